// Domain types, method handles, script objects, invocation contexts and the redirection argument stack.
// Names (bases, parameters, fields) resolve lazily through the domain; resolution failures raise
// TypeLoadError at first use or at prewarming.
#include <algorithm>

#include "platform/vm/Domain.hpp"
#include "platform/vm/Errors.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/ClassLibrary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/HostObjects.hpp"
#include "platform/vm/detail/Values.hpp"

namespace gh::vm {

namespace {

// Splits at the last dot before any '<', so "Engine.SceneObject" gives {"Engine", "SceneObject"}.
// A name with no dot, a leading dot or a trailing "[]" stays whole with an empty namespace:
// "Engine.Node[]" gives {"", "Engine.Node[]"}.
std::pair<std::string, std::string> SplitName(const std::string& full) {
    auto dot = full.rfind('.', full.find('<'));  // "Collections.List<Engine.SceneObject>": "Collections"
    if (dot == std::string::npos || dot == 0 || full.ends_with("[]")) {
        return {"", full};
    }
    return {full.substr(0, dot), full.substr(dot + 1)};
}

// Turns a null lookup into TypeLoadError, so callers can use the result without a check. `context`
// goes into the message alone and has no part in the lookup.
Ref<DomainType> Resolve(Domain& d, const std::string& name, const std::string& context) {
    Ref<DomainType> t = d.FindType(name);
    if (!t) {
        throw TypeLoadError("Failed to resolve type '" + name + "' in '" + context +
                            "': the domain has no such type.");
    }
    return t;
}

}  // namespace

// --- NativeType ---

Ref<NativeType> NativeType::BaseType() const {
    // The view holds its type weakly because the type owns the view through view_; a strong
    // reference here would keep both alive forever. With the type gone the answer is null, while
    // an unresolvable base still throws from DomainType::BaseType.
    Ref<DomainType> t = type_.lock();
    Ref<DomainType> base = t ? t->BaseType() : nullptr;
    return base ? base->NativeView() : nullptr;
}

// --- DomainType ---

DomainType::DomainType(Domain& domain, std::string fullName, std::string baseName,
                       std::vector<std::string> interfaces)
    : life_(detail::StateOf(domain).life),
      domainRaw_(&domain),
      fullName_(std::move(fullName)),
      baseName_(std::move(baseName)),
      interfaces_(std::move(interfaces)) {
    auto [ns, name] = SplitName(fullName_);
    namespace_ = ns;
    name_ = name;
}

Ref<Domain> DomainType::GetDomain() const {
    // life_ points to a shared cell that may hold null, so a type that outlives its domain gets
    // null here rather than a stale pointer.
    return *life_ ? (*life_)->Self() : nullptr;
}

Ref<DomainType> DomainType::BaseType() {
    // An empty base name marks the top of a chain. The loops that walk BaseType() end on this
    // null.
    if (baseName_.empty()) {
        return nullptr;
    }
    // The base is cached weakly, so an expired entry is looked up again by name. A failed lookup
    // stores nothing and throws again on the next call.
    if (Ref<DomainType> b = base_.lock()) {
        return b;
    }
    Ref<DomainType> b = Resolve(*domainRaw_, baseName_, fullName_);
    base_ = b;
    return b;
}

Ref<NativeType> DomainType::NativeView() {
    // Built on first use and then kept, so repeated calls give the same view object. It can't be
    // built in the constructor: shared_from_this() needs a type already owned by a shared pointer.
    if (!view_) {
        auto v = std::make_shared<NativeType>();
        v->type_ = std::static_pointer_cast<DomainType>(shared_from_this());
        v->fullName_ = fullName_;
        v->name_ = name_;
        v->namespace_ = namespace_;
        view_ = v;
    }
    return view_;
}

// Searches from this type towards the root, so a method in a derived type hides one with the same
// name and count in a base. Parameter types play no part: with two overloads of equal count in one
// type, the first declared wins.
Ref<Method> DomainType::GetMethod(std::string_view name, int paramCount, bool declaredOnly) {
    for (Ref<DomainType> t = std::static_pointer_cast<DomainType>(shared_from_this()); t; t = t->BaseType()) {
        for (const Ref<Method>& m : t->DeclaredMethods()) {
            if (m->Name() == name && m->ParameterCount() == paramCount) {
                return m;
            }
        }
        if (declaredOnly) {
            break;
        }
    }
    return nullptr;
}

// The exact-signature search: types are compared by handle identity, and a null `returnType`
// accepts any result. Names are resolved for each candidate that passes the name and count tests,
// so one unresolvable parameter type throws TypeLoadError even if a later overload would match.
Ref<Method> DomainType::GetMethod(std::string_view name, const std::vector<Ref<DomainType>>& params,
                                  const std::vector<Ref<DomainType>>& genericArgs,
                                  const Ref<DomainType>& returnType, bool declaredOnly) {
    for (Ref<DomainType> t = std::static_pointer_cast<DomainType>(shared_from_this()); t; t = t->BaseType()) {
        for (const Ref<Method>& m : t->DeclaredMethods()) {
            // The count test also protects std::equal below, which takes no end for `params` and
            // would read past it if the method had more parameters.
            if (m->Name() != name || m->ParameterCount() != static_cast<int>(params.size()) ||
                m->GenericParameterCount() != static_cast<int>(genericArgs.size())) {
                continue;
            }
            // Parameter types of a generic method are known only after its arguments are put in,
            // so the comparison runs on an instantiated copy. A generic match is therefore a new
            // handle on each call, while a plain match is the type's own handle.
            Ref<Method> candidate = genericArgs.empty() ? m : m->MakeGeneric(genericArgs);
            std::vector<Ref<DomainType>> types = candidate->ParameterTypes();
            bool same = std::equal(types.begin(), types.end(), params.begin());
            if (same && (!returnType || candidate->ReturnType() == returnType)) {
                return candidate;
            }
        }
        if (declaredOnly) {
            break;
        }
    }
    return nullptr;
}

// Called on the object's actual type, this finds the most derived method with the name and
// parameter count of `m`. The type that declares `m` is not consulted.
Ref<Method> DomainType::ResolveVirtual(const Method& m) {
    return GetMethod(m.Name(), m.ParameterCount());
}

// Classes match by identity and interfaces by full name, at each level of the base chain.
// Interfaces that a listed interface itself extends are not followed, so they count only where a
// class in the chain lists them.
bool DomainType::IsAssignableTo(const DomainType& other) {
    for (Ref<DomainType> t = std::static_pointer_cast<DomainType>(shared_from_this()); t; t = t->BaseType()) {
        if (t.get() == &other) {
            return true;
        }
        for (const std::string& i : t->InterfaceNames()) {
            if (i == other.FullName()) {
                return true;
            }
        }
    }
    return false;
}

void DomainType::Prepare(bool recursive) {
    // The base is resolved even when `recursive` is false, so a missing direct base raises
    // TypeLoadError here rather than at first use.
    Ref<DomainType> base = BaseType();
    if (recursive && base) {
        base->Prepare(true);
    }
}

// --- HostType ---

HostType::HostType(Domain& domain, const HostClass& cls)
    : DomainType(domain, cls.FullName(), cls.BaseName(), cls.Interfaces()), cls_(cls) {}

const std::vector<Ref<Method>>& HostType::DeclaredMethods() {
    if (!built_) {
        built_ = true;
        auto names = [](const std::vector<HostTypeName>& ps) {
            std::vector<std::string> out;
            for (const HostTypeName& p : ps) {
                out.push_back(HostReflection::Global().NameOf(p));
            }
            return out;
        };
        // Generic parameters get positional names, so a count of 2 gives "T0" and "T1"; Method
        // treats a parameter as generic when its type text equals one of them. The address of
        // `info` is stored as the method's identity, which MethodFor relies on.
        for (const HostMethodInfo& info : cls_.Methods()) {
            std::vector<std::string> generics;
            for (int i = 0; i < info.genericParameterCount; ++i) {
                generics.push_back("T" + std::to_string(i));
            }
            methods_.push_back(std::make_shared<Method>(Method::Init{
                this, info.name, names(info.parameters), HostReflection::Global().NameOf(info.result),
                info.isStatic, std::move(generics), -2, &info}));
        }
    }
    return methods_;
}

// Compares descriptor addresses, not names, so overloads can't be confused.
Ref<Method> HostType::MethodFor(const HostMethodInfo& info) {
    for (const Ref<Method>& m : DeclaredMethods()) {
        if (m->HostInfo() == &info) {
            return m;
        }
    }
    // A constructor or a method of a base class: a handle made for the occasion.
    return std::make_shared<Method>(
        Method::Init{this, info.name, {}, "object", info.isStatic, {}, -2, &info});
}

// --- ScriptType ---

ScriptType::ScriptType(Domain& domain, long long classIndex, std::string fullName, std::string baseName,
                       std::vector<std::string> interfaces)
    : DomainType(domain, std::move(fullName), std::move(baseName), std::move(interfaces)),
      classIndex_(classIndex) {}

// A script type keeps one method per name and parameter count: adding Move(string) after Move(int)
// replaces the first and keeps its position in the list.
void ScriptType::AddMethod(Ref<Method> m) {
    for (Ref<Method>& old : methods_) {
        if (old->Name() == m->Name() && old->ParameterCount() == m->ParameterCount()) {
            old = std::move(m);
            return;
        }
    }
    methods_.push_back(std::move(m));
}

// Constructors are told apart by parameter count alone, so a later one with the same count takes
// the earlier one's place.
void ScriptType::AddConstructor(Ref<Method> m) {
    for (Ref<Method>& old : constructors_) {
        if (old->ParameterCount() == m->ParameterCount()) {
            old = std::move(m);
            return;
        }
    }
    constructors_.push_back(std::move(m));
}

const std::vector<Ref<Method>>& ScriptType::DeclaredMethods() {
    EnsureBuilt();
    return methods_;
}

const std::vector<Ref<Method>>& ScriptType::Constructors() {
    EnsureBuilt();
    return constructors_;
}

const std::vector<ScriptField>& ScriptType::Fields() {
    EnsureBuilt();
    return fields_;
}

// Resolves each name the type mentions so that errors surface now instead of during a call. Bases
// go first when `recursive` is set, and they are visited even if this type is already prepared.
void ScriptType::Prepare(bool recursive) {
    DomainType::Prepare(recursive);
    if (IsPrepared()) {
        return;
    }
    // Fields() also runs EnsureBuilt, which is why methods_ and constructors_ can be read directly
    // below.
    for (const ScriptField& f : Fields()) {
        Resolve(*domainRaw_, f.type, FullName() + "." + f.name);
    }
    // The results are dropped; the calls are made for the TypeLoadError they throw on an unknown
    // name.
    auto check = [](const Ref<Method>& m) {
        (void)m->ParameterTypes();
        (void)m->ReturnType();
    };
    std::for_each(methods_.begin(), methods_.end(), check);
    std::for_each(constructors_.begin(), constructors_.end(), check);
    // Set last, so a throw above leaves the type unprepared and the next call checks it again. The
    // release order publishes the finished work to a thread that reads the flag with acquire.
    prepared_.store(true, std::memory_order_release);
}

// Finds the nearest host class above this type, passing over script types in between; null if the
// chain has none.
Ref<HostType> ScriptType::HostBase() {
    for (Ref<DomainType> t = BaseType(); t; t = t->BaseType()) {
        if (t->IsHostType()) {
            return std::static_pointer_cast<HostType>(t);
        }
    }
    return nullptr;
}

// --- Method ---

Method::Method(Init init)
    : type_(init.type),
      name_(std::move(init.name)),
      paramTypes_(std::move(init.paramTypes)),
      returnType_(std::move(init.returnType)),
      isStatic_(init.isStatic),
      genericNames_(std::move(init.genericNames)),
      fnRef_(init.functionRef),
      host_(init.host) {
    // A generic parameter converts as "object"; the descriptors' texts point into this method's own names.
    auto describe = [this](const std::string& t) {
        // Only a whole-name match is generic: with "T0" declared, "T0" converts as "object" but
        // "List<T0>" is described under its own text.
        bool generic = std::find(genericNames_.begin(), genericNames_.end(), t) != genericNames_.end();
        return generic ? detail::TypeOf("object") : detail::TypeOf(t);
    };
    // The loop must read the members, since init's strings have been moved from. As the
    // descriptors refer to these strings, paramTypes_, returnType_ and name_ must stay unchanged
    // after construction.
    paramValueTypes_.reserve(paramTypes_.size());
    for (const std::string& p : paramTypes_) {
        paramValueTypes_.push_back(describe(p));
    }
    result_ = {describe(returnType_), name_};
}

// Resolves afresh on each call and keeps no cache. For a generic name the position in
// genericNames_ selects the argument: with "T0" declared, MakeGeneric({X}) yields X, and the open
// method yields the domain's root type. The domain must still be alive.
std::vector<Ref<DomainType>> Method::ParameterTypes() const {
    Ref<Domain> d = type_->GetDomain();
    std::vector<Ref<DomainType>> out;
    for (const std::string& p : paramTypes_) {
        auto g = std::find(genericNames_.begin(), genericNames_.end(), p);
        if (g != genericNames_.end()) {
            auto i = static_cast<std::size_t>(g - genericNames_.begin());
            out.push_back(i < genericArgs_.size() ? genericArgs_[i] : d->RootType());
        } else {
            out.push_back(Resolve(*d, p, type_->FullName() + "." + name_));
        }
    }
    return out;
}

// Follows the same rule as ParameterTypes: a generic name maps to its argument or the root type,
// and any other name must resolve.
Ref<DomainType> Method::ReturnType() const {
    Ref<Domain> d = type_->GetDomain();
    auto g = std::find(genericNames_.begin(), genericNames_.end(), returnType_);
    if (g != genericNames_.end()) {
        auto i = static_cast<std::size_t>(g - genericNames_.begin());
        return i < genericArgs_.size() ? genericArgs_[i] : d->RootType();
    }
    return Resolve(*d, returnType_, type_->FullName() + "." + name_);
}

Ref<Method> Method::MakeGeneric(std::vector<Ref<DomainType>> args) const {
    // One argument per declared name is required. A non-generic method accepts an empty list and
    // simply returns a copy of itself.
    if (args.size() != genericNames_.size()) {
        throw lang::ArgumentError("Failed to instantiate generic method '" + name_ + "': it takes " +
                                  std::to_string(genericNames_.size()) + " type arguments, not " +
                                  std::to_string(args.size()) + ".");
    }
    // The copy shares the function reference and host descriptor, so it runs the same code. The
    // arguments change what ParameterTypes and ReturnType report; the value descriptors still
    // convert generic parameters as "object".
    auto m = std::make_shared<Method>(
        Init{type_, name_, paramTypes_, returnType_, isStatic_, genericNames_, fnRef_, host_});
    m->genericArgs_ = std::move(args);
    return m;
}

lang::Text Method::ToString() const {
    std::string s = type_->FullName() + "." + name_ + "(";
    for (std::size_t i = 0; i < paramTypes_.size(); ++i) {
        s += (i ? ", " : "") + paramTypes_[i];
    }
    return lang::Text(s + ")");
}

// --- MethodDescriptor ---

bool MethodDescriptor::Exists(const Ref<ScriptObject>& self) {
    lang::ThrowIfNull(!self, "self");
    if (!looked_) {
        // The lookup runs once and a miss is remembered too, so the first object's type decides
        // the answer for later objects. looked_ is set afterwards, so a lookup that throws is
        // tried again.
        method_ = self->Type()->GetMethod(name_, paramCount_);
        looked_ = true;
    }
    return method_ != nullptr;
}

lang::Value MethodDescriptor::Invoke(const Ref<ScriptObject>& self, std::span<const lang::Value> args) {
    // A missing method gives an empty value, not an error. Use Exists to tell that apart from a
    // method that returned nothing.
    if (!Exists(self)) {
        return {};
    }
    return self->GetDomain()->Invoke(method_, lang::Value(self), args);
}

// --- ScriptObject ---

ScriptObject::~ScriptObject() {
    // The last reference may be dropped on any thread, so the map and the Lua registry are touched
    // under the domain's lock.
    auto lock = domain_->Lock();
    detail::DomainState& s = detail::StateOf(*domain_);
    // A newer handle for the same table may already sit under this key. Its entry is not expired
    // and must stay, or the table would lose its current handle.
    if (auto it = s.objects.find(table_); it != s.objects.end() && it->second.expired()) {
        s.objects.erase(it);
    }
    // A closed domain has no Lua state, and its registry slots went with it.
    if (s.L) {
        luaL_unref(s.L, LUA_REGISTRYINDEX, ref_);
    }
}

namespace {

// Callers enter a CallScope first, so the state can't be closed between this check and its use.
// HostObject and ScriptObjectLink::Get do not use it because they answer null for a closed domain.
lua_State* OpenFor(Domain& d, const char* operation, std::string_view name) {
    lua_State* L = detail::StateOf(d).L;
    if (!L) {
        throw lang::InvalidOperationError(std::string("Failed to ") + operation + " field '" +
                                          std::string(name) + "': the domain is closed.");
    }
    return L;
}

}  // namespace

lang::ObjectRef ScriptObject::HostObject() const {
    detail::CallScope scope(*domain_);  // guards the caches too
    // While host code keeps a reference handed out earlier, it gets that one again and no second
    // holder is built.
    if (lang::ObjectRef given = handedOut_.lock()) {
        return given;
    }
    lang::ObjectRef wrapper = hostObject_.lock();
    if (!wrapper) {
        // The handle may be newer than the link: the state keeps the wrapper.
        lua_State* L = detail::StateOf(*domain_).L;
        if (!L) {
            return nullptr;
        }
        // Raw gets and pops raise nothing, so this read needs no protected call.
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
        wrapper = detail::HostSideOf(L, -1);
        lua_pop(L, 1);
        if (!wrapper) {
            return nullptr;
        }
        hostObject_ = wrapper;
    }
    // The reference host code gets holds this object (and so the wrapper's table) while it is kept.
    struct Held {
        Ref<const ScriptObject> object;
        lang::ObjectRef wrapper;
    };
    auto held = std::make_shared<Held>(
        Held{std::static_pointer_cast<const ScriptObject>(shared_from_this()), wrapper});
    // An aliasing pointer: it points at the wrapper but owns `held`, which owns both the wrapper
    // and this object. handedOut_ is weak, so the caches form no ownership cycle and the holder
    // goes with the last host copy.
    lang::ObjectRef given(held, wrapper.get());
    handedOut_ = given;
    return given;
}

void ScriptObject::SetHostObject(const lang::ObjectRef& wrapper) {
    detail::CallScope scope(*domain_);
    lua_State* L = OpenFor(*domain_, "link", "host object");
    detail::StackGuard guard(L);
    // Linking in the Lua state comes first: if it throws, the two caches below still describe the
    // old link.
    detail::Protected(L, [&](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, ref_);
        detail::LinkWrapper(S, -1, wrapper);
    });
    hostObject_ = wrapper;
    // Without this, HostObject would go on returning the previous wrapper for as long as someone
    // held it.
    handedOut_.reset();
}

lang::ObjectRef ScriptObject::HostSideOrSelf() {
    lang::ObjectRef host = HostObject();
    return host ? host : std::static_pointer_cast<lang::Object>(shared_from_this());
}

// --- ScriptObjectLink ---

void ScriptObjectLink::Set(const Ref<ScriptObject>& object) {
    // Keeps no strong reference. The table's address and the weak domain are what let Get make a
    // handle again after this one dies; a null `object` clears all four fields.
    handle_ = object;
    object_ = object.get();
    domain_ = object ? object->GetDomain() : nullptr;
    table_ = object ? object->table_ : nullptr;
    if (!object) {
        return;
    }
    Domain& d = *object->GetDomain();
    detail::CallScope scope(d);
    lua_State* L = OpenFor(d, "link", "script object");
    detail::StackGuard guard(L);
    // Records the table in the Lua state, where Get later asks for it by the address in table_.
    detail::Protected(L, [&](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, object->ref_);
        detail::RecordLinkedTable(S, -1);
    });
}

Ref<ScriptObject> ScriptObjectLink::Get() const {
    if (Ref<ScriptObject> alive = handle_.lock()) {
        return alive;
    }
    // An unset link, or one whose domain is gone, has nothing to search and gives null.
    Ref<Domain> d = table_ ? domain_.lock() : nullptr;
    if (!d) {
        return nullptr;
    }
    Ref<ScriptObject> found;
    {
        detail::CallScope scope(*d);
        lua_State* L = detail::StateOf(*d).L;
        if (!L) {
            return nullptr;
        }
        detail::StackGuard guard(L);
        detail::Protected(L, [&](lua_State* S) {
            detail::PushLinkedTable(S, table_);
            // Anything but a table means it is no longer there, so `found` stays null.
            if (lua_type(S, -1) == LUA_TTABLE) {
                found = detail::ObjectOfTable(S, -1);
            }
        });
    }
    // Caches the new handle so the next Get skips Lua while it lives. A miss clears handle_ and
    // object_ but leaves table_, so later calls search again.
    handle_ = found;
    object_ = found.get();
    return found;
}

lang::Value ScriptObject::GetField(std::string_view name) const {
    detail::CallScope scope(*domain_);
    lua_State* L = OpenFor(*domain_, "read", name);
    detail::StackGuard guard(L);
    lang::Value v;
    detail::Protected(L, [&](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, ref_);
        lua_pushlstring(S, name.data(), name.size());
        // The raw get reads the table's own entry and bypasses __index. Pushing the name can raise
        // a memory error, which is why it sits inside the protected body.
        lua_rawget(S, -2);
        v = detail::ToValue(S, -1, {}, "field", name);
    });
    return v;
}

void ScriptObject::SetField(std::string_view name, const lang::Value& value) {
    detail::CallScope scope(*domain_);
    lua_State* L = OpenFor(*domain_, "write", name);
    // The check runs before the Lua stack is touched. A name that Fields() doesn't list is written
    // without a type check.
    for (const ScriptField& f : type_->Fields()) {
        if (f.name == name && !detail::ValueAccepts(*domain_, value, detail::TypeOf(f.type))) {
            throw lang::ArgumentError("Failed to write field '" + std::string(name) + "': a " +
                                      lang::Value::KindName(value.GetKind()) + " does not fit '" + f.type +
                                      "'.");
        }
    }
    detail::StackGuard guard(L);
    detail::Protected(L, [&](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, ref_);
        lua_pushlstring(S, name.data(), name.size());
        detail::PushValue(S, value);
        // The stack is [table, name, value], so the table is at -3. The raw set bypasses
        // __newindex.
        lua_rawset(S, -3);
    });
}

lang::Text ScriptObject::ToString() const {
    Ref<Method> m = type_->GetMethod("ToString", 0);
    // Only a ToString written in script is called; with a host one, or none, the text is the
    // type's full name. A script result that isn't text falls back to it as well.
    if (m && !m->IsHostMethod()) {
        lang::Value v =
            domain_->Invoke(m,
                            lang::Value(std::const_pointer_cast<ScriptObject>(
                                std::static_pointer_cast<const ScriptObject>(shared_from_this()))),
                            {});
        return v.Is<lang::Text>() ? v.Get<lang::Text>() : lang::Text(type_->FullName());
    }
    return lang::Text(type_->FullName());
}

// --- InvocationContext ---

InvocationContext::InvocationContext(Ref<Domain> domain, Ref<Method> method)
    : domain_(std::move(domain)), lock_(domain_->Lock()), method_(std::move(method)) {}

// A host wrapper is replaced by its script instance, so the method receives the script object. A
// null reference fails the cast and is pushed as null.
void InvocationContext::PushObject(const lang::ObjectRef& o) {
    if (auto* w = dynamic_cast<IWrapper*>(o.get())) {
        values_.emplace_back(w->ILInstance());
    } else {
        values_.emplace_back(o);
    }
}

// Objects take the PushObject path, so wrappers are unwrapped whichever push is used.
void InvocationContext::Push(const lang::Value& v) {
    if (v.Is<lang::ObjectRef>()) {
        PushObject(v.Get<lang::ObjectRef>());
    } else {
        values_.push_back(v);
    }
}

lang::Value InvocationContext::Invoke() {
    // The arguments are taken out before the call, so the context is empty for the next one even
    // if this one throws. The clear() is needed because a moved-from vector's contents are
    // unspecified.
    std::vector<lang::Value> values = std::move(values_);
    values_.clear();
    if (method_->IsStatic()) {
        return domain_->Invoke(method_, {}, values);
    }
    if (values.empty()) {
        throw lang::NullReferenceError("Failed to invoke '" + method_->Name() + "': no instance was pushed.");
    }
    // The first value pushed is the instance and the rest are arguments: pushing obj, 1, 2 calls
    // obj's method with (1, 2).
    return domain_->Invoke(method_, values[0], std::span<const lang::Value>(values).subspan(1));
}

// --- Interpreter ---

lang::Value Interpreter::Read(int slot) const {
    // Slots 0 to Top() - 1 are readable; Write also accepts Top() itself, which grows the stack by
    // one.
    if (slot < 0 || slot >= Top()) {
        throw lang::IndexOutOfRangeError("Failed to read stack slot " + std::to_string(slot) +
                                         ": the top is " + std::to_string(Top()) + ".");
    }
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    // A slot holds either an index into managed_, when that is 0 or more, or a plain value.
    return s.managed >= 0 ? lang::Value(managed_[static_cast<std::size_t>(s.managed)]) : s.value;
}

void Interpreter::Write(int slot, const lang::Value& v) {
    if (slot < 0 || slot > Top()) {
        throw lang::IndexOutOfRangeError("Failed to write stack slot " + std::to_string(slot) +
                                         ": the top is " + std::to_string(Top()) + ".");
    }
    Slot& s = slot == Top() ? slots_.emplace_back() : slots_[static_cast<std::size_t>(slot)];
    if (v.Is<lang::ObjectRef>()) {
        // A slot that already holds an object keeps its index and has the entry overwritten;
        // otherwise a new entry goes at the end. With two entries present, the next object gets
        // index 2.
        if (s.managed < 0) {
            s.managed = static_cast<int>(managed_.size());
            managed_.emplace_back();
        }
        managed_[static_cast<std::size_t>(s.managed)] = v.Get<lang::ObjectRef>();
        s.value = {};
    } else {
        if (s.managed >= 0) {
            // Nulling the entry releases the object. The entry itself stays, because erasing it
            // would shift the indexes other slots hold.
            managed_[static_cast<std::size_t>(s.managed)] = nullptr;
            s.managed = -1;
        }
        s.value = v;
    }
}

// Empties the slot and drops any object in it, but does not lower the top. The range rule is
// Write's, so freeing at Top() adds an empty slot.
void Interpreter::Free(int slot) {
    Write(slot, lang::Value());
}

}  // namespace gh::vm
