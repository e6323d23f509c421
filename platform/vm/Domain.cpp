// Domain: the Lua state's owner and the host side of every call into it.
//
// Every entry that runs Lua is a CallScope: the lock plus the entered count. Release, the owner-release of
// every Ref<Domain> that Create installs, defers the delete while the domain is entered; the outermost
// scope deletes it on its way out. Between that release and the exit, Self() makes a fresh owner (a new
// control block), so objects made then keep the domain as they always do. Calls into Lua are one lua_pcall
// with MessageHandler below the function. Arguments that need no allocation are
// pushed directly; otherwise a C thunk pushes them inside the protected call, so a failing push is a Lua
// error like any other.
#include "platform/vm/Domain.hpp"

#include <cstring>

#include "platform/vm/Errors.hpp"
#include "platform/vm/detail/State.hpp"

namespace gh::vm {

using namespace detail;

namespace {

enum class JobKind { Call, Construct, Uninitialized };

struct CallJob {
    JobKind kind = JobKind::Call;
    const Method* method = nullptr;
    int fnRef = LUA_NOREF;        // the function to call: the method's, or a delegate's
    std::string_view resultType;  // declared result type of the call
    ScriptType* type = nullptr;
    const ScriptObject* self = nullptr;
    std::span<const Ref<DomainType>> generics;
    std::span<const lang::Value> args;
    lang::Value result;
};

std::string_view EffectiveType(const Method& m, std::size_t i) {
    const std::string& t = m.ParameterTypeNames()[i];
    for (const std::string& g : m.GenericParameterNames()) {
        if (g == t) {
            return "object";
        }
    }
    return t;
}

std::string_view ResultType(const Method& m) {
    for (const std::string& g : m.GenericParameterNames()) {
        if (g == m.ReturnTypeName()) {
            return "object";
        }
    }
    return m.ReturnTypeName();
}

void StoreResult(lua_State* L, CallJob& job) {
    if (job.kind != JobKind::Call) {
        job.result = lang::Value(ObjectOfTable(L, -1));
        return;
    }
    std::string_view resultType = job.method ? ResultType(*job.method) : job.resultType;
    if (lua_type(L, -1) != LUA_TNIL && resultType != "void") {
        // nil is null for every declared type: the common result of a frame callback skips conversion
        job.result =
            ToValue(L, -1, resultType, "the result of",
                    job.method ? std::string_view(job.method->Name()) : std::string_view("a delegate"));
    }
}

int CallThunkBody(lua_State* L) {
    auto* job = static_cast<CallJob*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    int n = 0;
    if (job->kind == JobKind::Call) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, job->fnRef);
        if (job->self) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, job->self->TableRef());
            ++n;
        }
        for (const Ref<DomainType>& g : job->generics) {
            PushType(L, *g);
            ++n;
        }
    } else {
        PushType(L, *job->type);
        if (job->kind == JobKind::Uninitialized) {
            PushNewInstance(L, 1);
            StoreResult(L, *job);
            return 0;
        }
        lua_pushcfunction(L, &Construct);
        lua_insert(L, 1);
    }
    luaL_checkstack(L, static_cast<int>(job->args.size()) + 4, "too many arguments");
    for (const lang::Value& a : job->args) {
        PushValue(L, a);
        ++n;
    }
    lua_call(L, job->kind == JobKind::Call ? n : n + 1, 1);
    StoreResult(L, *job);
    return 0;
}

int OpenBody(lua_State* L) {
    OpenLibraries(L);
    return 0;
}

const ScriptObject* InstanceOf(const Method& m, const lang::Value& instance) {
    lang::ObjectRef o = instance.IsNull() ? nullptr : instance.Get<lang::ObjectRef>();
    if (auto* w = dynamic_cast<IWrapper*>(o.get())) {
        o = w->ILInstance();
    }
    auto* so = dynamic_cast<ScriptObject*>(o.get());
    if (!so) {
        throw lang::NullReferenceError("Failed to invoke '" + m.DeclaringType().FullName() + "." + m.Name() +
                                       "': the instance is " + (o ? "not a script object." : "null."));
    }
    return so;
}

}  // namespace

Domain::Domain() : state_(std::make_unique<DomainState>()) {
    state_->life = std::make_shared<Domain*>(this);
}

void Domain::Release(Domain* d) {
    {
        std::lock_guard lock(d->mutex_);
        if (d->entered_ > 0) {
            d->releasePending_ = true;
            return;
        }
    }
    delete d;
}

void CallScope::Finish(Domain& d) {
    delete &d;
}

Ref<Domain> Domain::Self() {
    if (Ref<Domain> alive = std::static_pointer_cast<Domain>(weak_from_this().lock())) {
        return alive;
    }
    std::lock_guard lock(mutex_);
    if (dying_) {
        throw lang::InvalidOperationError("Failed to reference domain: it is being destroyed.");
    }
    releasePending_ = false;
    return Ref<Domain>(this, &Domain::Release);
}

Ref<Domain> Domain::Create(int /*compilationFlags*/) {
    Ref<Domain> d(new Domain(), &Domain::Release);
    lua_State* L = luaL_newstate();
    if (!L) {
        throw lang::InvalidOperationError("Failed to create domain: Lua has no memory.");
    }
    *static_cast<Domain**>(lua_getextraspace(L)) = d.get();
    d->state_->L = L;
    d->state_->domain = d.get();
    lua_pushcfunction(L, &Lua<OpenBody>);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        ThrowFromLua(L, LUA_ERRRUN);
    }
    return d;
}

Domain::~Domain() {
    dying_ = true;
    *state_->life = nullptr;
    if (state_->L) {
        lua_State* L = state_->L;
        state_->L = nullptr;  // script objects released by finalizers must not touch the closing state
        lua_close(L);
    }
}

void Domain::Close() {
    CallScope scope(*this);
    std::vector<Ref<ScriptObject>> live;
    for (auto& [key, weak] : state_->objects) {
        if (Ref<ScriptObject> so = weak.lock()) {
            live.push_back(so);
        }
    }
    for (auto& so : live) {
        so->SetHostObject(nullptr);
    }
    if (state_->L) {
        lua_State* L = state_->L;
        // The loaded-types table outlives the state: make the script types not asked for yet.
        for (std::size_t n = DeclaredTypeCount(L); n > 0; --n) {
            ScriptTypeAt(L, static_cast<lua_Integer>(n));
        }
        state_->L = nullptr;
        lua_close(L);
    }
}

int Domain::StackDepth() const {
    return state_->L ? lua_gettop(state_->L) : 0;
}

[[noreturn, gnu::noinline, gnu::cold]] static void ThrowClosed() {
    throw lang::InvalidOperationError("Failed to enter domain: it is closed.");
}

static lua_State* Open(DomainState& s) {
    if (!s.L) [[unlikely]] {
        ThrowClosed();
    }
    return s.L;
}

void Domain::LoadAssembly(const lang::Bytes& image, std::string_view name) {
    lang::ThrowIfNull(image.IsNull(), "image");
    LoadAssembly(std::span<const std::uint8_t>(image.Span()), name);
}

void Domain::LoadAssembly(std::span<const std::uint8_t> image, std::string_view name) {
    CallScope scope(*this);
    lua_State* L = Open(*state_);
    StackGuard guard(L);
    struct Reader {
        const char* data;
        std::size_t size;
        static const char* Read(lua_State*, void* self, std::size_t* size) {
            auto* r = static_cast<Reader*>(self);
            *size = r->size;
            r->size = 0;
            return r->size == 0 && *size == 0 ? nullptr : r->data;
        }
    } reader{reinterpret_cast<const char*>(image.data()), image.size()};
    std::string chunk = "=" + std::string(name);
    int base = lua_gettop(L) + 1;
    lua_pushcfunction(L, &MessageHandler);
    int status = lua_load(L, &Reader::Read, &reader, chunk.c_str(), "bt");
    if (status == LUA_OK) {
        // Declarations make little garbage: the collector waits until the assembly has run.
        bool collecting = lua_gc(L, LUA_GCISRUNNING) != 0;
        lua_gc(L, LUA_GCSTOP);
        status = lua_pcall(L, 0, 0, base);
        if (collecting) {
            lua_gc(L, LUA_GCRESTART);
        }
    }
    if (status != LUA_OK) {
        lua_remove(L, base);
        ThrowFromLua(L, status);
    }
    lua_settop(L, base - 1);
}

lang::Value Domain::RunSource(std::string_view source, std::string_view chunkName) {
    CallScope scope(*this);
    lua_State* L = Open(*state_);
    StackGuard guard(L);
    std::string chunk = "=" + std::string(chunkName);
    int base = lua_gettop(L) + 1;
    lua_pushcfunction(L, &MessageHandler);
    int status = luaL_loadbufferx(L, source.data(), source.size(), chunk.c_str(), "t");
    if (status == LUA_OK) {
        status = lua_pcall(L, 0, 1, base);
    }
    if (status != LUA_OK) {
        lua_remove(L, base);
        ThrowFromLua(L, status);
    }
    lang::Value result;
    try {
        result = ToValue(L, -1, "object", "the chunk's result");
    } catch (...) {
        lua_settop(L, base - 1);
        throw;
    }
    lua_settop(L, base - 1);
    return result;
}

// --- Types ---

Ref<DomainType> Domain::FindType(std::string_view fullName) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = state_->byName.find(fullName); it != state_->byName.end()) {
            return it->second;
        }
    }
    CallScope scope(*this);
    return LookUpType(*this, fullName, true);
}

Ref<DomainType> Domain::FindType(const std::type_info& cppType) {
    const HostClass* cls = HostReflection::Global().Find(cppType);
    return cls ? FindType(cls->FullName()) : nullptr;
}

Ref<DomainType> Domain::FindType(const Ref<NativeType>& view) {
    Ref<DomainType> t = view ? view->GetDomainType() : nullptr;
    return t && t->BelongsTo(*this) ? t : nullptr;
}

Ref<ScriptType> Domain::FindScriptType(std::string_view fullName) {
    Ref<DomainType> t;
    {
        std::lock_guard lock(mutex_);
        if (auto it = state_->byName.find(fullName); it != state_->byName.end()) {
            t = it->second;
        }
    }
    if (!t) {
        CallScope scope(*this);
        t = LookUpType(*this, fullName, false);
    }
    return t && !t->IsHostType() ? std::static_pointer_cast<ScriptType>(t) : nullptr;
}

namespace {

std::size_t ScriptTypeCount(const DomainState& s) {
    return s.declHeads.size();
}

// Script type `index` (0-based, below ScriptTypeCount), made now if it was not.
Ref<DomainType> ScriptTypeSlot(DomainState& s, std::size_t index) {
    if (s.L) {
        ScriptTypeAt(s.L, static_cast<lua_Integer>(index + 1));
    }
    return s.types[index];
}

}  // namespace

std::size_t Domain::LoadedTypeCount() const {
    std::lock_guard lock(mutex_);
    return ScriptTypeCount(*state_) + state_->hostList.size();
}

Ref<DomainType> Domain::LoadedTypeAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    std::size_t scripts = ScriptTypeCount(*state_);
    if (index >= scripts + state_->hostList.size()) {
        throw lang::IndexOutOfRangeError("Failed to read loaded type " + std::to_string(index) +
                                         ": the table holds " + std::to_string(LoadedTypeCount()) + ".");
    }
    return index < scripts ? ScriptTypeSlot(*state_, index) : state_->hostList[index - scripts];
}

std::vector<Ref<DomainType>> Domain::LoadedTypes() const {
    std::lock_guard lock(mutex_);
    std::size_t scripts = ScriptTypeCount(*state_);
    std::vector<Ref<DomainType>> all;
    all.reserve(scripts + state_->hostList.size());
    for (std::size_t i = 0; i < scripts; ++i) {
        all.push_back(ScriptTypeSlot(*state_, i));
    }
    all.insert(all.end(), state_->hostList.begin(), state_->hostList.end());
    return all;
}

Ref<DomainType> Domain::RootType() {
    return FindType("object");
}

// --- Invocation ---

namespace {

// The call through the thunk: for constructions, generic arguments and arguments that need allocating.
lang::Value RunThunk(DomainState& s, CallJob& job) {
    lua_State* L = Open(s);
    StackGuard guard(L);
    if (!lua_checkstack(L, 3)) {
        throw lang::InvalidOperationError("Failed to invoke: the Lua stack is full.");
    }
    lua_pushcfunction(L, &MessageHandler);
    lua_pushcfunction(L, &Lua<CallThunkBody>);
    lua_pushlightuserdata(L, &job);
    int status = lua_pcall(L, 1, 0, -3);
    if (status != LUA_OK) {
        lua_remove(L, -2);
        ThrowFromLua(L, status);
    }
    lua_pop(L, 1);
    return std::move(job.result);
}

// Call's path for arguments that need allocating.
[[gnu::noinline]] lang::Value CallThroughThunk(DomainState& s, int fnRef, const ScriptObject* self,
                                               std::span<const lang::Value> args, const Method* method,
                                               std::string_view resultType) {
    CallJob job;
    job.method = method;
    job.fnRef = fnRef;
    job.resultType = resultType;
    job.self = self;
    job.args = args;
    return RunThunk(s, job);
}

// [-2, +0] After a call failed: drops the handler below the error, then throws.
[[noreturn, gnu::noinline]] void ThrowCallError(lua_State* L, int status) {
    lua_remove(L, -2);
    ThrowFromLua(L, status);
}

// [-2, +0] Converts the non-nil result above the handler and drops both.
[[gnu::noinline]] lang::Value TakeResult(lua_State* L, const Method* method, std::string_view resultType) {
    lang::Value result;
    try {
        std::string_view type = method ? ResultType(*method) : resultType;
        if (type != "void") {
            result = ToValue(L, -1, type, "the result of",
                             method ? std::string_view(method->Name()) : std::string_view("a delegate"));
        }
    } catch (...) {
        lua_pop(L, 2);
        throw;
    }
    lua_pop(L, 2);
    return result;
}

// A call of script function `fnRef` with `self` (when not null) and `args`, its result converted to
// `method`'s result type (or `resultType` for a delegate). The frame callback's path: handler, function
// and arguments go straight onto the stack and the call is one lua_pcall; arguments that need allocating
// go through the thunk instead. The rare paths are out of line, so the common one stays short.
// Stack room: C++ code runs in a C frame (or the base frame), which Lua gives LUA_MINSTACK slots above
// its arguments, so a frame holding `base` values has at least LUA_MINSTACK - base free; only a call
// needing more asks Lua for room. The results come back in any number (no nil adjusted for a function
// returning nothing, the common case of a frame callback); the first one counts.
[[gnu::always_inline]] inline lang::Value Call(DomainState& s, int fnRef, const ScriptObject* self,
                                               std::span<const lang::Value> args, const Method* method,
                                               std::string_view resultType) {
    lua_State* L = Open(s);
    StackGuard guard(L);
    const int base = lua_gettop(L);
    if (base + static_cast<int>(args.size()) + 3 > LUA_MINSTACK &&
        !lua_checkstack(L, static_cast<int>(args.size()) + 3)) [[unlikely]] {
        throw lang::InvalidOperationError("Failed to invoke: the Lua stack is full.");
    }
    lua_pushcfunction(L, &MessageHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, fnRef);
    int n = 0;
    if (self) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, self->TableRef());
        ++n;
    }
    for (const lang::Value& a : args) {
        if (!PushValueRaw(L, a)) [[unlikely]] {
            lua_settop(L, base);
            return CallThroughThunk(s, fnRef, self, args, method, resultType);
        }
        ++n;
    }
    int status = lua_pcall(L, n, LUA_MULTRET, base + 1);
    if (status != LUA_OK) [[unlikely]] {
        ThrowCallError(L, status);
    }
    if (lua_gettop(L) == base + 1) {  // no result: nothing to convert
        lua_settop(L, base);
        return {};
    }
    lua_settop(L, base + 2);
    return TakeResult(L, method, resultType);
}

}  // namespace

namespace {

// Invoke's rare paths, out of line so the common one keeps a small frame.
[[noreturn, gnu::noinline, gnu::cold]] void ThrowForeign(const Method& m) {
    throw lang::InvalidOperationError("Failed to invoke '" + m.Name() +
                                      "': the method belongs to another domain.");
}

[[gnu::noinline]] lang::Value InvokeInstantiated(DomainState& s, const Method& m, const ScriptObject* self,
                                                 std::span<const lang::Value> args) {
    CallJob job;
    job.method = &m;
    job.fnRef = m.FunctionRef();
    job.args = args;
    job.generics = m.GenericArguments();
    job.self = self;
    return RunThunk(s, job);
}

}  // namespace

lang::Value Domain::Invoke(const Ref<Method>& method, const lang::Value& instance,
                           std::span<const lang::Value> args) {
    const Method* m = method.get();
    if (!m || m->IsHostMethod()) {
        return {};
    }
    CallScope scope(*this);
    if (m->DeclaringType().DomainPtr() != this) [[unlikely]] {
        ThrowForeign(*m);
    }
    const ScriptObject* self = m->IsStatic() ? nullptr : InstanceOf(*m, instance);
    if (!m->GenericArguments().empty()) [[unlikely]] {
        return InvokeInstantiated(*state_, *m, self, args);
    }
    return Call(*state_, m->FunctionRef(), self, args, m, {});
}

namespace {

Ref<Method> FindByCount(DomainType& t, std::string_view name, std::size_t count, std::size_t generics) {
    for (Ref<DomainType> cur = std::static_pointer_cast<DomainType>(t.shared_from_this()); cur;
         cur = cur->BaseType()) {
        for (const Ref<Method>& m : cur->DeclaredMethods()) {
            if (m->Name() == name && m->ParameterCount() == static_cast<int>(count) &&
                m->GenericParameterCount() == static_cast<int>(generics)) {
                return m;
            }
        }
    }
    return nullptr;
}

}  // namespace

lang::Value Domain::Invoke(std::string_view typeName, std::string_view methodName,
                           const lang::Value& instance, std::span<const lang::Value> args) {
    return InvokeGeneric(typeName, methodName, {}, instance, args);
}

lang::Value Domain::InvokeGeneric(std::string_view typeName, std::string_view methodName,
                                  std::span<const Ref<DomainType>> genericArgs, const lang::Value& instance,
                                  std::span<const lang::Value> args) {
    CallScope scope(*this);
    Ref<DomainType> t = FindType(typeName);
    Ref<Method> m = t ? FindByCount(*t, methodName, args.size(), genericArgs.size()) : nullptr;
    if (!m) {
        return {};
    }
    if (!genericArgs.empty()) {
        m = m->MakeGeneric(std::vector<Ref<DomainType>>(genericArgs.begin(), genericArgs.end()));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view want = EffectiveType(*m, i);
        if (!args[i].IsNull() && !ValueAccepts(*this, args[i], want)) {
            throw lang::ArgumentError("Failed to invoke '" + t->FullName() + "." + m->Name() +
                                      "': argument " + std::to_string(i + 1) + " (" +
                                      lang::Value::KindName(args[i].GetKind()) +
                                      ") does not fit parameter type '" + std::string(want) + "'.");
        }
    }
    return Invoke(m, instance, args);
}

InvocationContext Domain::BeginInvoke(const Ref<Method>& method) {
    if (!method) {
        throw lang::InvalidOperationError("Failed to begin invocation: the method handle is empty.");
    }
    if (method->IsHostMethod()) {
        throw lang::InvalidOperationError("Failed to begin invocation of '" + method->Name() +
                                          "': it is a host method.");
    }
    return InvocationContext(Self(), method);
}

// --- Instantiation ---

Ref<ScriptObject> Domain::Instantiate(std::string_view fullName, std::span<const lang::Value> args) {
    Ref<ScriptType> t = FindScriptType(fullName);
    return t ? Instantiate(t, args) : nullptr;
}

Ref<ScriptObject> Domain::Instantiate(const Ref<ScriptType>& type, std::span<const lang::Value> args) {
    lang::ThrowIfNull(!type, "type");
    CallScope scope(*this);
    CallJob job;
    job.kind = JobKind::Construct;
    job.type = type.get();
    job.args = args;
    return RunThunk(*state_, job).GetObject<ScriptObject>();
}

Ref<ScriptObject> Domain::CreateUninitialized(const Ref<ScriptType>& type) {
    lang::ThrowIfNull(!type, "type");
    CallScope scope(*this);
    CallJob job;
    job.kind = JobKind::Uninitialized;
    job.type = type.get();
    return RunThunk(*state_, job).GetObject<ScriptObject>();
}

void Domain::Prewarm(std::string_view fullName, bool recursive) {
    CallScope scope(*this);
    if (Ref<ScriptType> t = FindScriptType(fullName)) {
        t->Prepare(recursive);
    }
}

bool Domain::IsPrepared(std::string_view fullName) {
    Ref<ScriptType> t = FindScriptType(fullName);
    return t && t->IsPrepared();
}

// --- Registries ---

bool Domain::RegisterRedirection(const HostMethodInfo* method, Redirection handler) {
    lang::ThrowIfNull(method == nullptr, "method");
    lang::ThrowIfNull(!handler, "handler");
    std::lock_guard lock(mutex_);
    return state_->redirections.emplace(method, std::move(handler)).second;
}

void Domain::RegisterBindingGroup(BindingGroup group) {
    std::lock_guard lock(mutex_);
    const HostClass* cls = HostReflection::Global().Find(group.typeName);
    if (!cls) {
        throw lang::ArgumentError("Failed to register bindings of '" + group.typeName +
                                  "': no host class has that name.");
    }
    for (auto& [method, handler] : group.methods) {
        RegisterRedirection(method, handler);
    }
    for (const FieldBinding& f : group.fields) {
        state_->boundFields.emplace(std::pair<const HostClass*, std::string>(cls, f.name), f);
    }
    group.methods.clear();
    state_->groups.push_back(std::move(group));
}

void Domain::RegisterAdaptor(const Ref<Adaptor>& adaptor) {
    lang::ThrowIfNull(!adaptor, "adaptor");
    std::lock_guard lock(mutex_);
    std::string single = adaptor->BaseTypeName();
    std::vector<std::string> names =
        single.empty() ? adaptor->BaseTypeNames() : std::vector<std::string>{single};
    if (names.empty()) {
        throw lang::ArgumentError("Failed to register adaptor '" + adaptor->WrapperTypeName() +
                                  "': it names no host type.");
    }
    for (const std::string& n : names) {
        if (state_->adaptors.count(n)) {
            throw lang::InvalidOperationError("Failed to register adaptor '" + adaptor->WrapperTypeName() +
                                              "': host type '" + n + "' has an adaptor already.");
        }
    }
    for (const std::string& n : names) {
        state_->adaptors.emplace(n, adaptor);
    }
}

Ref<Adaptor> Domain::FindAdaptor(std::string_view fullName) const {
    std::lock_guard lock(mutex_);
    auto it = state_->adaptors.find(std::string(fullName));
    return it == state_->adaptors.end() ? nullptr : it->second;
}

// --- Declarations built at first use ---

namespace detail {

void BuildDeclarations(ScriptType& t) {
    if (!*t.life_) {
        throw lang::InvalidOperationError("Failed to read the declarations of '" + t.FullName() +
                                          "': its domain is gone.");
    }
    Domain& d = *t.DomainPtr();
    CallScope scope(d);
    if (t.built_.load(std::memory_order_relaxed) || t.building_) {
        return;  // built meanwhile, or asked again from inside the build (a finalizer): what exists serves
    }
    lua_State* L = d.State().L;
    if (!L) {
        throw lang::InvalidOperationError("Failed to read the declarations of '" + t.FullName() +
                                          "': the domain is closed.");
    }
    StackGuard guard(L);
    t.building_ = true;
    int base = lua_gettop(L) + 1;
    lua_pushcfunction(L, &MessageHandler);
    lua_pushcfunction(L, &BuildTypeEntry);
    lua_pushlightuserdata(L, &t);
    int status = lua_pcall(L, 1, 0, base);
    t.building_ = false;
    if (status != LUA_OK) {
        t.methods_.clear();
        t.constructors_.clear();
        t.fields_.clear();
        lua_remove(L, base);
        ThrowFromLua(L, status);
    }
    lua_settop(L, base - 1);
    t.built_.store(true, std::memory_order_release);
}

}  // namespace detail

// --- Delegates over script functions ---

namespace detail {

namespace {

// Holds one script function for the delegates made from it; keeps the domain alive.
struct ScriptFunction {
    ScriptFunction(Ref<Domain> d, int r) : domain(std::move(d)), ref(r) {}
    ScriptFunction(const ScriptFunction&) = delete;
    ScriptFunction& operator=(const ScriptFunction&) = delete;
    Ref<Domain> domain;
    int ref;
    ~ScriptFunction() {
        auto lock = domain->Lock();
        if (lua_State* L = domain->State().L) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        }
    }
};

}  // namespace

bool IsDelegateType(Domain& d, std::string_view type) {
    return type.find('(') != std::string_view::npos || d.Delegates().FindConvertor(type) != nullptr;
}

lang::MulticastDelegate FunctionToDelegate(lua_State* L, int idx, std::string_view type) {
    Domain& d = DomainOf(L);
    const DelegateRegistry::Entry* convertor = d.Delegates().FindConvertor(type);
    lang::ShapeRef shape = convertor ? convertor->shape : ParseShape(type);
    if (!shape) {
        throw lang::ArgumentError("Failed to convert script function to delegate '" + std::string(type) +
                                  "': it is no delegate type.");
    }
    if (!d.Delegates().IsKnown(*shape)) {
        throw lang::InvalidOperationError("Failed to convert script function to delegate '" +
                                          std::string(type) + "': the delegate shape '" + shape->ToString() +
                                          "' is not registered.");
    }
    auto id = reinterpret_cast<std::uintptr_t>(lua_topointer(L, idx));
    lua_pushvalue(L, idx);
    auto fn = std::make_shared<ScriptFunction>(d.Self(), luaL_ref(L, LUA_REGISTRYINDEX));
    std::string result(shape->Result().Name());
    lang::MulticastDelegate act = lang::MulticastDelegate::Create(
        shape, nullptr, lang::FunctionId::Script(&d, id), [fn, result](std::span<const lang::Value> args) {
            Ref<Domain> keep = fn->domain;  // the delegate may be dropped during its own call
            CallScope scope(*keep);
            return Call(keep->State(), fn->ref, nullptr, args, nullptr, result);
        });
    return convertor ? convertor->convertor(act) : act;
}

}  // namespace detail

}  // namespace gh::vm
