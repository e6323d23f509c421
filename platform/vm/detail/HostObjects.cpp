// Host objects are userdata { object, class } under one metatable per class; the weak-valued object cache
// gives one object one userdata. The metatable's __index reads members and hands out method closures, cached
// per class; host delegates' metatable also calls them (ScriptDelegates.hpp). Type proxies are userdata {
// host type } whose user value caches their static closures.
//
// A method closure has one upvalue: the light userdata of its call site (class, name, staticness, and its
// overloads with their signatures and redirections), owned by the domain for the life of the state; the
// closure of a name whose one overload is bound is that member's own body, over the site's BoundCall. A
// host method's parameter and result types are resolved once per domain into its signature.
#include "platform/vm/detail/HostObjects.hpp"

#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/lang/InlineVector.hpp"
#include "platform/vm/Binding.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/ClassLibrary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/Registry.hpp"
#include "platform/vm/detail/ScriptDelegates.hpp"
#include "platform/vm/detail/Sequences.hpp"
#include "platform/vm/detail/StateReaper.hpp"
#include "platform/vm/detail/Values.hpp"

namespace gh::vm::detail {

// A host method's declared types, resolved for one domain. The descriptors' texts point into `names`.
struct HostSignature {
    std::vector<std::string> names;  // parameters, then the result
    std::vector<ValueType> params;
    ValueType result;
};

// One overload as a call site sees it: the member, its signature in this domain, and its redirection
// (looked up again when the domain's redirections changed since).
struct HostOverload {
    const HostMethodInfo* info;
    const HostSignature* sig;
    int arity;  // generic arguments + parameters
    const Redirection* redirect = nullptr;
    Ref<Method> handle;                      // the redirected method's handle
    BoundInvoke bound = nullptr;             // the bound method's direct body (never with a redirect)
    int (*closure)(lua_State* L) = nullptr;  // the same body as a closure over `HostCallSite::call`
};

// What a method closure calls: the class, the member name, whether it is static, and its overloads in
// resolution order, gathered once when the closure is made (registrations of host classes end before
// scripts run).
struct HostCallSite {
    const HostClass* cls;
    std::string name;
    bool isStatic;
    std::vector<HostOverload> overloads;
    std::uint64_t redirections = ~std::uint64_t{0};  // the registry generation the redirects are from
    BoundCall call{};  // what a direct closure's body gets (its upvalue points here)
};

DomainState::DomainState() = default;
DomainState::~DomainState() = default;

namespace {

using namespace registry;

struct ProxyBox {
    HostType* type;
};

std::string_view ViewAt(lua_State* L, int idx) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    return {s, n};
}

// --- The base chain of host classes: one walk ---

const HostClass* BaseOf(const HostClass* c) {
    return c->BaseName().empty() ? nullptr : HostReflection::Global().Find(c->BaseName());
}

// The first of `cls` and its bases (nearest first) for which `test` holds; null when none does.
template <class Test>
const HostClass* FindInChain(const HostClass* cls, Test test) {
    for (const HostClass* c = cls; c; c = BaseOf(c)) {
        if (test(c)) {
            return c;
        }
    }
    return nullptr;
}

// Visits the overloads of `name` in resolution order (constructors for ".ctor": the class's own; methods:
// the class's, then its bases'), until `visit` returns false.
template <class Visit>
void ForEachOverload(const HostClass* cls, std::string_view name, bool isStatic, Visit visit) {
    if (name == ".ctor") {
        for (const HostMethodInfo& m : cls->Constructors()) {
            if (!visit(m)) {
                return;
            }
        }
        return;
    }
    FindInChain(cls, [&](const HostClass* c) {
        for (const HostMethodInfo& m : c->Methods()) {
            if (m.name == name && m.isStatic == isStatic && !visit(m)) {
                return true;
            }
        }
        return false;
    });
}

const HostMemberInfo* FindMember(const HostClass* cls, std::string_view name, bool isStatic) {
    const HostMemberInfo* found = nullptr;
    FindInChain(cls, [&](const HostClass* c) {
        found = c->FindMember(name);
        return found && found->isStatic == isStatic;
    });
    return found && found->isStatic == isStatic ? found : nullptr;
}

// The field binding of `name` on `cls` or its bases (nearest first) with the staticness asked; null when
// there is none.
const BoundFieldEntry* FindBound(DomainState& s, const HostClass* cls, std::string_view name, bool isStatic) {
    if (s.boundFields.empty()) [[likely]] {
        return nullptr;
    }
    const BoundFieldEntry* found = nullptr;
    FindInChain(cls, [&](const HostClass* c) {
        auto byClass = s.boundFields.find(c);
        if (byClass == s.boundFields.end()) {
            return false;
        }
        auto it = byClass->second.find(name);
        found = it == byClass->second.end() ? nullptr : &it->second;
        return found != nullptr;
    });
    return found && found->binding.isStatic == isStatic ? found : nullptr;
}

const HostSignature& SignatureOf(DomainState& s, const HostMethodInfo& m) {
    std::unique_ptr<HostSignature>& sig = s.signatures[&m];
    if (!sig) {
        auto made = std::make_unique<HostSignature>();
        for (const HostTypeName& p : m.parameters) {
            made->names.push_back(HostReflection::Global().NameOf(p));
        }
        made->names.push_back(HostReflection::Global().NameOf(m.result));
        for (std::size_t i = 0; i < m.parameters.size(); ++i) {
            made->params.push_back(TypeOf(made->names[i]));
        }
        made->result = TypeOf(made->names.back());
        sig = std::move(made);
    }
    return *sig;
}

// The overload rule: the first overload with the call's argument count whose every parameter accepts its
// argument (generic arguments first, as type values). A single overload of that count is taken without the
// test: converting its arguments explains a misfit better.
const HostOverload* Resolve(lua_State* L, const HostCallSite& site, int first, int given) {
    const HostOverload* only = nullptr;
    int fitting = 0;
    for (const HostOverload& o : site.overloads) {
        if (o.arity == given) {
            only = &o;
            ++fitting;
        }
    }
    if (fitting <= 1) {
        return only;
    }
    for (const HostOverload& o : site.overloads) {
        if (o.arity != given) {
            continue;
        }
        int g = o.info->genericParameterCount;
        bool fits = true;
        for (int i = 0; i < g && fits; ++i) {
            fits = TypeOfValue(L, first + i) != nullptr;
        }
        for (std::size_t i = 0; i < o.sig->params.size() && fits; ++i) {
            fits = Accepts(L, first + g + static_cast<int>(i), o.sig->params[i]);
        }
        if (fits) {
            return &o;
        }
    }
    return nullptr;
}

bool HasOverloads(const HostClass* cls, std::string_view name, bool isStatic) {
    bool any = false;
    ForEachOverload(cls, name, isStatic, [&](const HostMethodInfo&) { return !(any = true); });
    return any;
}

// The handle of a redirected host method, made once per domain.
const Ref<Method>& HandleFor(Domain& d, const HostClass* cls, const HostMethodInfo* m) {
    auto& handles = StateOf(d).redirectHandles;
    auto it = handles.find(m);
    if (it == handles.end()) {
        auto ht = std::static_pointer_cast<HostType>(d.FindType(cls->FullName()));
        it = handles.emplace(m, ht->MethodFor(*m)).first;
    }
    return it->second;
}

// Brings the call site's redirects up to date with the domain's registry.
void RefreshRedirects(Domain& d, HostCallSite& site) {
    DomainState& s = StateOf(d);
    if (site.redirections == s.redirectionGeneration) [[likely]] {
        return;
    }
    for (HostOverload& o : site.overloads) {
        auto it = s.redirections.find(o.info);
        o.redirect = it == s.redirections.end() ? nullptr : &it->second;  // map nodes stay put
        o.handle = o.redirect ? HandleFor(d, site.cls, o.info) : nullptr;
        auto bound = s.boundMethods.find(o.info);
        o.bound = bound == s.boundMethods.end() ? nullptr : bound->second.invoke;
        o.closure = bound == s.boundMethods.end() ? nullptr : bound->second.closure;
    }
    site.redirections = s.redirectionGeneration;
}

// Runs the redirection of `o`: the instance (for instance methods) and the arguments on a fresh argument
// stack, the handler, and the first slot as the result when the handler leaves one.
lang::Value Redirect(Domain& d, const HostCallSite& site, const HostOverload& o, const lang::ObjectRef& self,
                     std::span<const lang::Value> args, const std::vector<Ref<DomainType>>& generics,
                     bool& hasResult) {
    Ref<Method> instantiated = generics.empty() ? nullptr : o.handle->MakeGeneric(generics);
    Interpreter in(d);
    int slot = 0;
    if (!site.isStatic) {
        in.Write(slot++, lang::Value(self));
    }
    for (const lang::Value& a : args) {
        in.Write(slot++, a);
    }
    int top = (*o.redirect)(in, in.Top(), in.Managed(), instantiated ? *instantiated : *o.handle,
                            site.name == ".ctor");
    hasResult = top > 0;
    return hasResult ? in.Read(0) : lang::Value();
}

// The instance at 1 of a call of `cls`'s instance method `name`: a host object, or a script object below a
// host base (which calls its wrapper's members with itself as `self`). Raises NullReferenceError for none.
lang::ObjectRef InstanceAt(lua_State* L, const HostClass* cls, std::string_view name) {
    const lang::ObjectRef* box = TestHost(L, 1);
    lang::ObjectRef self = box ? *box : HostSideOf(L, 1);
    if (!self || (!box && !cls->IsInstance(*self))) {
        throw lang::NullReferenceError("Failed to call '" + cls->FullName() + "." + std::string(name) +
                                       "': the instance is missing (call it with ':').");
    }
    return self;
}

// A method closure's body: [-n, +(0|1), e] the arguments (self first for instance methods) -> the result.
int CallHost(lua_State* L) {
    auto& site = *static_cast<HostCallSite*>(lua_touserdata(L, lua_upvalueindex(1)));
    Domain& d = DomainOf(L);
    int first = site.isStatic ? 1 : 2;
    int given = lua_gettop(L) - first + 1;
    lang::ObjectRef self = site.isStatic ? nullptr : InstanceAt(L, site.cls, site.name);
    const HostOverload* o = Resolve(L, site, first, given);
    if (!o) {
        throw lang::ArgumentError("Failed to call '" + site.cls->FullName() + "." + site.name +
                                  "': no overload takes these " + std::to_string(given) + " arguments.");
    }
    RefreshRedirects(d, site);
    if (o->bound) {
        return o->bound(L, {site.cls, o->info, first});
    }
    const HostMethodInfo& m = *o->info;
    std::vector<Ref<DomainType>> generics;
    for (int i = 0; i < m.genericParameterCount; ++i) {
        generics.push_back(TypeOfValue(L, first + i));
    }
    // Small calls use inline storage: no allocation per call.
    lang::InlineVector<lang::Value, 6> values;
    for (std::size_t i = 0; i < o->sig->params.size(); ++i) {
        int idx = first + m.genericParameterCount + static_cast<int>(i);
        ConvertInto(L, idx, o->sig->params[i], values.emplace_back(), "an argument of", site.name);
    }
    bool hasResult = o->sig->result.word != Word::Void;
    lang::Value result = o->redirect ? Redirect(d, site, *o, self, values.Span(), generics, hasResult)
                                     : m.invoke(self, values.Span(), generics);
    if (!hasResult) {
        return 0;
    }
    PushValue(L, result);
    return 1;
}

// [-0, +1, m] Pushes the method closure for `name`, with its call site: the bound body for a name with
// one overload that is bound (with no resolution), else the reflected call. `meta` is the metatable of
// the objects of exactly `cls` that the closure is for (null when none).
void PushMethodClosure(lua_State* L, const HostClass* cls, std::string_view name, bool isStatic,
                       const void* meta) {
    Domain& d = DomainOf(L);
    DomainState& s = StateOf(d);
    auto site = std::make_unique<HostCallSite>(HostCallSite{cls, std::string(name), isStatic, {}});
    ForEachOverload(cls, name, isStatic, [&](const HostMethodInfo& m) {
        site->overloads.push_back({&m, &SignatureOf(s, m),
                                   static_cast<int>(m.parameters.size()) + m.genericParameterCount, nullptr,
                                   nullptr});
        return true;
    });
    RefreshRedirects(d, *site);
    const bool direct = site->overloads.size() == 1 && site->overloads.front().closure;
    HostCallSite& made = *s.callSites.emplace_back(std::move(site));
    if (direct) {
        made.call = {cls, made.overloads.front().info, isStatic ? 1 : 2, meta};
        lua_pushlightuserdata(L, &made.call);
        lua_pushcclosure(L, made.overloads.front().closure, 1);  // made with the trampoline (Binding.hpp)
    } else {
        lua_pushlightuserdata(L, &made);
        PushClosure<CallHost>(L, 1);
    }
}

// [-0, +(0|1), e] Pushes the field or property `name` (bound fields first); 0 when there is none, -1 when
// `name` is a method.
int PushMember(lua_State* L, const HostClass* cls, const lang::ObjectRef& self, bool isStatic,
               std::string_view name) {
    DomainState& s = StateOf(DomainOf(L));
    lang::Value value;
    const BoundFieldEntry* b = FindBound(s, cls, name, isStatic);
    if (b && b->binding.push) {
        b->binding.push(L, self.get(), cls);
        return 1;
    }
    if (b && b->binding.read) {
        value = b->binding.read(self);
    } else if (const HostMemberInfo* m = FindMember(cls, name, isStatic)) {
        if (!m->get) {
            throw lang::InvalidOperationError("Failed to read '" + cls->FullName() + "." + std::string(name) +
                                              "': it is write-only.");
        }
        value = m->get(self);
    } else {
        return HasOverloads(cls, name, isStatic) ? -1 : 0;
    }
    PushValue(L, value);
    return 1;
}

// [-0, +0, e] Writes the value at 3 to the field or property named at 2 (bound fields first).
void WriteMember(lua_State* L, const HostClass* cls, const lang::ObjectRef& self, bool isStatic) {
    std::string_view name = ViewAt(L, 2);
    if (const BoundFieldEntry* b = FindBound(StateOf(DomainOf(L)), cls, name, isStatic)) {
        if (b->binding.store) {
            b->binding.store(L, 3, self.get(), b->where);
            return;
        }
        if (b->binding.write) {
            b->binding.write(self, ToValue(L, 3, {}, "field", name));
            return;
        }
    }
    const HostMemberInfo* m = FindMember(cls, name, isStatic);
    if (!m || !m->set) {
        throw lang::InvalidOperationError(
            "Failed to write '" + cls->FullName() + "." + std::string(name) +
            "': " + (m ? "it is read-only." : "there is no such field or property."));
    }
    std::string type = HostReflection::Global().NameOf(m->type);
    m->set(self, ToValue(L, 3, TypeOf(type), "member", name));
}

// IndexMember for a key that the cache (at `cache`) lacks, whose nil is on top: [-1, +1, e].
[[gnu::noinline]] int IndexUncached(lua_State* L, const HostClass* cls, const lang::ObjectRef& self,
                                    bool isStatic, int cache) {
    lua_pop(L, 1);
    if (lua_type(L, 2) != LUA_TSTRING) {
        return 0;
    }
    std::string_view name = ViewAt(L, 2);  // the key at 2 keeps the text alive
    if (const BoundFieldEntry* b = FindBound(StateOf(DomainOf(L)), cls, name, isStatic);
        b && b->binding.push) {
        lua_pushvalue(L, 2);
        lua_pushlightuserdata(L, const_cast<BoundFieldEntry*>(b));
        lua_rawset(L, cache);
        b->binding.push(L, self.get(), cls);
        return 1;
    }
    if (int found = PushMember(L, cls, self, isStatic, name); found >= 0) {
        if (found == 0) {
            NoteMissingMember(L, cls->FullName(), 2);
        }
        return found;
    }
    const void* meta = nullptr;
    if (!isStatic && lua_getmetatable(L, 1)) {
        meta = lua_topointer(L, -1);
        lua_pop(L, 1);
    }
    PushMethodClosure(L, cls, name, isStatic, meta);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, cache);
    return 1;
}

// The __index of host objects and type proxies: [-0, +1, e] the closure cached under the key (the table
// at `cache`), else the member read now, else a new method closure, cached. A direct-form bound field is
// cached too, as the light userdata of its entry (bindings are registered before scripts read members).
// The cached part is inlined into the metamethods.
[[gnu::always_inline]] inline int IndexMember(lua_State* L, const HostClass* cls, const lang::ObjectRef& self,
                                              bool isStatic, int cache) {
    lua_pushvalue(L, 2);
    if (int cached = lua_rawget(L, cache); cached == LUA_TLIGHTUSERDATA) {
        // The value goes above the entry: the caller takes the top one.
        static_cast<const BoundFieldEntry*>(lua_touserdata(L, -1))->binding.push(L, self.get(), cls);
        return 1;
    } else if (cached != LUA_TNIL) [[likely]] {
        return 1;
    }
    return IndexUncached(L, cls, self, isStatic, cache);
}

HostBox& BoxAt(lua_State* L, int idx) {
    return *static_cast<HostBox*>(lua_touserdata(L, idx));
}

HostType& ProxyAt(lua_State* L, int idx) {
    return *static_cast<ProxyBox*>(lua_touserdata(L, idx))->type;
}

// Host objects' metamethods. __index: upvalue 1 the closure cache of the object's class.
[[gnu::always_inline]] inline int HostIndex(lua_State* L) {
    const HostBox& box = BoxAt(L, 1);
    return IndexMember(L, box.cls, box.obj, false, lua_upvalueindex(1));
}

int HostNewIndex(lua_State* L) {
    HostBox& box = BoxAt(L, 1);
    WriteMember(L, box.cls, box.obj, false);
    return 0;
}

// While the worker closes a dropped domain's state, the object goes back to the domain's thread.
int HostGc(lua_State* L) {
    HostBox& box = BoxAt(L, 1);
    if (std::vector<lang::ObjectRef>* deferred = DeferredReleases(); deferred && box.obj) {
        deferred->push_back(std::move(box.obj));
    }
    box.~HostBox();
    return 0;
}

// An object whose ToString is the root type's (its C++ type name) shows its script-visible full name.
int HostToString(lua_State* L) {
    const HostBox& box = BoxAt(L, 1);
    const lang::ObjectRef& o = box.obj;
    std::string s = o ? o->ToString().Str() : "null";
    if (o && s == o->TypeName()) {
        s = box.cls->FullName();
    }
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int HostEq(lua_State* L) {
    const lang::ObjectRef* a = TestHost(L, 1);
    const lang::ObjectRef* b = TestHost(L, 2);
    lua_pushboolean(L, a && b && lang::ObjectEquals(*a, *b));
    return 1;
}

// Arrays' and lists' metamethods: integer keys are elements, other keys members as above. The objects
// are lang::Sequence: their classes are registered for exactly their (final) C++ types.
lang::Sequence& SequenceAt(lua_State* L, int idx) {
    return static_cast<lang::Sequence&>(*BoxAt(L, idx).obj);
}

// __index: upvalues as HostIndex's.
int SequenceIndex(lua_State* L) {
    if (lua_type(L, 2) == LUA_TNUMBER) {
        PushElement(L, SequenceAt(L, 1), 2);
        return 1;
    }
    return HostIndex(L);
}

// __newindex: upvalue 1 the collection type.
int SequenceNewIndex(lua_State* L) {
    if (lua_type(L, 2) != LUA_TNUMBER) {
        return HostNewIndex(L);
    }
    auto* type = static_cast<const CollectionType*>(lua_touserdata(L, lua_upvalueindex(1)));
    WriteElement(L, SequenceAt(L, 1), *type, 2, 3);
    return 0;
}

int SequenceLen(lua_State* L) {
    lua_pushinteger(L, SequenceAt(L, 1).Size());
    return 1;
}

// [-0, +1, m] Pushes the metatable of `cls`'s objects, made on first use; host delegates (`delegate`) have
// one of their own.
void PushHostMeta(lua_State* L, const HostClass* cls, bool delegate) {
    const void* key = delegate ? static_cast<const void*>(&kDelegateMeta) : cls;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kHostMetas);
    if (lua_rawgetp(L, -1, key) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    static const luaL_Reg kFunctions[] = {FunctionEntry<HostNewIndex>("__newindex"),
                                          FunctionEntry<HostGc>("__gc"),
                                          FunctionEntry<HostToString>("__tostring"),
                                          FunctionEntry<HostEq>("__eq"),
                                          {nullptr, nullptr}};
    lua_createtable(L, 0, 8);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -2, &kHostMetas);  // marks host metatables (see TestHost)
    luaL_setfuncs(L, kFunctions, 0);
    const CollectionType* collection = FindCollectionType(*cls);
    lua_newtable(L);  // the closure cache
    if (collection) {
        PushClosure<SequenceIndex>(L, 1);
        lua_setfield(L, -2, "__index");
        lua_pushlightuserdata(L, const_cast<CollectionType*>(collection));
        PushClosure<SequenceNewIndex>(L, 1);
        lua_setfield(L, -2, "__newindex");
        if (!collection->isList) {
            PushFunction<SequenceLen>(L);
            lua_setfield(L, -2, "__len");
        }
    } else {
        if (delegate) {  // callable, and Invoke is cached from the start
            PushFunction<InvokeHostDelegate>(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, "Invoke");
            lua_setfield(L, -3, "__call");
        }
        PushClosure<HostIndex>(L, 1);
        lua_setfield(L, -2, "__index");
    }
    lua_pushlstring(L, cls->FullName().data(), cls->FullName().size());
    lua_setfield(L, -2, "__name");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, key);
    lua_remove(L, -2);
}

// Type proxies' metamethods: static members, and constructors through __call.
int ProxyIndex(lua_State* L) {
    lua_settop(L, 2);
    lua_getiuservalue(L, 1, 1);  // 3: the static closure cache
    return IndexMember(L, &ProxyAt(L, 1).Class(), nullptr, true, 3);
}

int ProxyNewIndex(lua_State* L) {
    WriteMember(L, &ProxyAt(L, 1).Class(), nullptr, true);
    return 0;
}

// The constructor closure is cached with the statics, under ".ctor" (no member can have that name).
int ProxyCall(lua_State* L) {
    const HostClass* cls = &ProxyAt(L, 1).Class();
    lua_getiuservalue(L, 1, 1);
    if (lua_getfield(L, -1, ".ctor") != LUA_TFUNCTION) {
        lua_pop(L, 1);
        PushMethodClosure(L, cls, ".ctor", true, nullptr);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, ".ctor");
    }
    lua_replace(L, 1);  // [ctor, args..., cache]
    lua_pop(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int ProxyToString(lua_State* L) {
    const std::string& name = ProxyAt(L, 1).FullName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

}  // namespace

void PushHostObject(lua_State* L, const lang::ObjectRef& o) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectCache);
    if (lua_rawgetp(L, -1, o.get()) == LUA_TUSERDATA) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    const HostClass* cls = HostReflection::Global().ClassOf(*o);
    lang::ObjectRef own = CrossingObject(DomainOf(L), *cls, o);
    void* ud = lua_newuserdatauv(L, sizeof(HostBox), 0);
    new (ud) HostBox{std::move(own), cls};
    PushHostMeta(L, cls, dynamic_cast<const lang::detail::DelegateList*>(o.get()) != nullptr);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, BoxAt(L, -1).obj.get());
    lua_remove(L, -2);
}

const lang::ObjectRef* TestHost(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) {
        return nullptr;
    }
    lua_rawgetp(L, -1, &kHostMetas);  // host metatables carry themselves under kHostMetas
    bool isHost = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return isHost ? &BoxAt(L, idx).obj : nullptr;
}

const HostClass& HostClassAt(lua_State* L, int idx) {
    return *BoxAt(L, idx).cls;
}

HostType* TestProxy(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TUSERDATA && HasMeta(L, idx, &kProxyMeta) ? &ProxyAt(L, idx) : nullptr;
}

void PushType(lua_State* L, DomainType& t) {
    if (!t.IsHostType()) {
        PushClassTable(L, static_cast<ScriptType&>(t).ClassIndex());
        return;
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kProxies);
    if (lua_rawgetp(L, -1, &t) != LUA_TUSERDATA) {
        lua_pop(L, 1);
        void* ud = lua_newuserdatauv(L, sizeof(ProxyBox), 1);
        new (ud) ProxyBox{static_cast<HostType*>(&t)};
        lua_newtable(L);  // cache of static method closures
        lua_setiuservalue(L, -2, 1);
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kProxyMeta);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, -3, &t);
    }
    lua_remove(L, -2);
}

Ref<DomainType> TypeOfValue(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TTABLE) {
        if (ScriptType* t = ClassTableType(L, idx)) {
            return std::static_pointer_cast<DomainType>(t->shared_from_this());
        }
    }
    if (HostType* t = TestProxy(L, idx)) {
        return std::static_pointer_cast<DomainType>(t->shared_from_this());
    }
    return nullptr;
}

bool PushWrapperOf(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) {
        return false;
    }
    idx = lua_absindex(L, idx);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kWrappers);
    lua_pushvalue(L, idx);
    if (lua_rawget(L, -2) != LUA_TUSERDATA) {
        lua_pop(L, 2);
        return false;
    }
    lua_remove(L, -2);
    return true;
}

lang::ObjectRef HostSideOf(lua_State* L, int idx) {
    if (!PushWrapperOf(L, idx)) {
        return nullptr;
    }
    const lang::ObjectRef* o = TestHost(L, -1);
    lang::ObjectRef host = o ? *o : nullptr;
    lua_pop(L, 1);
    return host;
}

void RecordLinkedTable(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kLinked);
    lua_pushvalue(L, idx);
    lua_rawsetp(L, -2, lua_topointer(L, idx));
    lua_pop(L, 1);
}

void LinkWrapper(lua_State* L, int idx, const lang::ObjectRef& wrapper) {
    idx = lua_absindex(L, idx);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kWrappers);
    lua_pushvalue(L, idx);
    if (wrapper) {
        PushHostObject(L, wrapper);
    } else {
        lua_pushnil(L);
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
    RecordLinkedTable(L, idx);
}

void PushLinkedTable(lua_State* L, const void* table) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kLinked);
    lua_rawgetp(L, -1, table);
    lua_remove(L, -2);
}

int AdaptedIndex(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    if (lua_gettable(L, lua_upvalueindex(1)) != LUA_TNIL || lua_type(L, 2) != LUA_TSTRING) {
        return 1;
    }
    lua_pop(L, 1);
    if (!PushWrapperOf(L, 1)) {
        return 0;
    }
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);  // the host object's __index: its field, property or method
    return 1;
}

int AdaptedNewIndex(lua_State* L) {
    lua_settop(L, 3);
    lang::ObjectRef host = lua_type(L, 2) == LUA_TSTRING ? HostSideOf(L, 1) : nullptr;
    if (host) {
        std::string_view name = ViewAt(L, 2);
        bool declared = false;
        for (ScriptType* t = InstanceType(L, 1); t && !declared; t = ScriptBaseOf(*t)) {
            for (const ScriptField& f : t->Fields()) {
                declared = declared || f.name == name;
            }
        }
        const HostClass* cls = HostReflection::Global().ClassOf(*host);
        const HostMemberInfo* m = FindMember(cls, name, false);
        const BoundFieldEntry* b = FindBound(StateOf(DomainOf(L)), cls, name, false);
        if (!declared && ((m && m->set) || (b && (b->binding.write || b->binding.store)))) {
            PushHostObject(L, host);
            lua_replace(L, 1);  // [host, key, value]
            lua_settable(L, 1);
            return 0;
        }
    }
    lua_rawset(L, 1);
    return 0;
}

// --- The slow roads of bound members (Binding.hpp) ---

lang::Value ConvertBoundArgument(lua_State* L, const BoundCall& call, int idx, int i) {
    const HostSignature& sig = SignatureOf(StateOf(DomainOf(L)), *call.info);
    return ToValue(L, idx, sig.params[static_cast<std::size_t>(i)], "an argument of", call.info->name);
}

lang::Value ConvertBoundField(lua_State* L, const BoundField& field, int idx) {
    const std::string& type = HostReflection::Global().NameOf(field.info->type);
    return ToValue(L, idx, TypeOf(type), "member", field.name);
}

lang::ObjectRef BoundSelf(lua_State* L, const BoundCall& call) {
    return InstanceAt(L, call.cls, call.info->name);
}

void ThrowBoundArgCount(lua_State* L, const BoundCall& call) {
    throw lang::ArgumentError("Failed to call '" + call.cls->FullName() + "." + call.info->name +
                              "': no overload takes these " + std::to_string(lua_gettop(L) - call.first + 1) +
                              " arguments.");
}

void ThrowNotInstance(const std::type_info& type) {
    throw lang::NullReferenceError("Failed to reach member: the instance is null or not a '" +
                                   std::string(type.name()) + "'.");
}

void PushBoxed(lua_State* L, const lang::Value& v) {
    PushValue(L, v);
}

const lang::ObjectRef* HostObjectAt(lua_State* L, int idx) {
    const lang::ObjectRef* o = TestHost(L, idx);
    return o && *o && !HostClassAt(L, idx).IsValueRecord() ? o : nullptr;
}

namespace {

// [-0, +0, m] A new table with weak keys or values under `key` in the registry.
void NewWeakTable(lua_State* L, const void* key, const char* mode) {
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

}  // namespace

void OpenHostObjects(lua_State* L) {
    NewWeakTable(L, &kObjectCache, "v");
    NewWeakTable(L, &kWrappers, "k");
    NewWeakTable(L, &kLinked, "v");
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kHostMetas);
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kProxies);
    static const luaL_Reg kProxyFunctions[] = {FunctionEntry<ProxyIndex>("__index"),
                                               FunctionEntry<ProxyNewIndex>("__newindex"),
                                               FunctionEntry<ProxyCall>("__call"),
                                               FunctionEntry<ProxyToString>("__tostring"),
                                               {nullptr, nullptr}};
    lua_createtable(L, 0, 4);
    luaL_setfuncs(L, kProxyFunctions, 0);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kProxyMeta);
}

}  // namespace gh::vm::detail

namespace gh::vm {

Redirection ReflectedHandler(const HostMethodInfo& method) {
    const HostMethodInfo* m = &method;
    return [m](Interpreter& in, int top, std::vector<lang::ObjectRef>&, const Method& called, bool) {
        int first = top - static_cast<int>(m->parameters.size());
        int base = m->isStatic ? first : first - 1;
        lang::ObjectRef self = m->isStatic ? nullptr : in.Read(base).Get<lang::ObjectRef>();
        lang::InlineVector<lang::Value, 6> args;
        for (int i = first; i < top; ++i) {
            args.emplace_back(in.Read(i));
        }
        lang::Value result = m->invoke(self, args.Span(), called.GenericArguments());
        if (!m->result.cpp && m->result.word == "void") {
            return base;
        }
        in.Write(base, result);
        return base + 1;
    };
}

}  // namespace gh::vm
