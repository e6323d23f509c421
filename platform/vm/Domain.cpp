// Domain: the Lua state's owner and the host side of every call into it.
//
// Every entry that runs Lua is a CallScope: the lock plus the entered count. Release, the owner-release of
// every Ref<Domain> that Create installs, defers the delete while the domain is entered; the outermost
// scope deletes it on its way out. Between that release and the exit, Self() makes a fresh owner (a new
// control block), so objects made then keep the domain as they always do. Calls into Lua go through the
// protected road (detail/Boundary.hpp) and the call paths of detail/Calls.hpp.
#include "platform/vm/Domain.hpp"

#include <cstdio>
#include <cstring>

#include "platform/vm/Assembly.hpp"
#include "platform/vm/Errors.hpp"
#include "platform/vm/detail/Boundary.hpp"
#include "platform/vm/detail/Bytes.hpp"
#include "platform/vm/detail/Calls.hpp"
#include "platform/vm/detail/ClassLibrary.hpp"
#include "platform/vm/detail/DomainState.hpp"
#include "platform/vm/detail/HostObjects.hpp"
#include "platform/vm/detail/LoadedTypes.hpp"
#include "platform/vm/detail/StateReaper.hpp"
#include "platform/vm/detail/Values.hpp"

namespace gh::vm {

using namespace detail;

namespace {

// Scripts load text only: `load`, `loadfile` and `dofile` refuse binary chunks, which only the host loads
// (as assembly images).
constexpr const char* kPrelude = R"(
local rawload, rawloadfile = load, loadfile
load = function(chunk, name, mode, ...)
    if select('#', ...) > 0 then return rawload(chunk, name, "t", ...) end
    return rawload(chunk, name, "t")
end
loadfile = function(file, mode, ...)
    if select('#', ...) > 0 then return rawloadfile(file, "t", ...) end
    return rawloadfile(file, "t")
end
dofile = function(file)
    local fn, err = loadfile(file)
    if not fn then error(err, 2) end
    return fn()
end
)";

// Registry references taken at domain creation and given back at once: later references (method
// functions, script objects) reuse these slots, which sit in the registry's array part, so pushing a
// cached method's function is an array read rather than a hash lookup.
constexpr int kReservedReferences = 1024;

// [-0, +0, m] Grows the registry's array part by kReservedReferences slots, left free for luaL_ref.
void ReserveReferences(lua_State* L) {
    // All slots are taken before one is given back; freeing each at once would hand out the same
    // slot again and again, and the array would not grow.
    int refs[kReservedReferences];
    for (int& r : refs) {
        // The value must not be nil, because luaL_ref answers nil with LUA_REFNIL and takes no
        // slot.
        lua_pushboolean(L, 1);
        r = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // Freed from last to first because luaL_ref reuses the slot freed most recently; later
    // references therefore start at the lowest index and fill upwards.
    for (int i = kReservedReferences; i-- > 0;) {
        luaL_unref(L, LUA_REGISTRYINDEX, refs[i]);
    }
}

// [-0, +0, e] The standard libraries, the boundary's and the layer's own libraries, the text-only `load`.
void OpenLibraries(lua_State* L) {
    // The standard libraries come first, since the prelude wraps their `load` and `loadfile`. The
    // slots are reserved last, after the libraries have taken whatever references they need.
    luaL_openlibs(L);
    OpenBoundary(L);
    OpenHostObjects(L);
    OpenBytes(L);
    OpenClassLibrary(L);
    // On failure the message is on top of the stack, and lua_error passes it on to the protected
    // call that Create runs this function in.
    if (luaL_loadbufferx(L, kPrelude, std::strlen(kPrelude), "=prelude", "t") != LUA_OK) {
        lua_error(L);
    }
    lua_call(L, 0, 0);
    ReserveReferences(L);
}

// An error outside any protected call: the layer never lets one happen, so it is a fault of the layer.
int Panic(lua_State* L) {
    // The type is tested first because lua_tostring would convert a number in place, which
    // allocates memory at a point where another error could not be handled.
    const char* message =
        lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
    std::fprintf(stderr, "Unprotected Lua error: %s\n", message);
    std::fflush(stderr);
    return 0;  // Lua aborts
}

// Finds the script object behind `instance`, going through the wrapper when an adaptor's object
// was passed. The result owns nothing and the local reference ends on return, so the caller's
// `instance` must keep the object alive during the call.
const ScriptObject* InstanceOf(const Method& m, const lang::Value& instance) {
    lang::ObjectRef o = instance.IsNull() ? nullptr : instance.Get<lang::ObjectRef>();
    if (auto* w = dynamic_cast<IWrapper*>(o.get())) {
        o = w->ILInstance();
    }
    auto* so = dynamic_cast<ScriptObject*>(o.get());
    if (!so) {
        // After unwrapping, `o` is the wrapper's script instance, so a wrapper without one is
        // reported as null too.
        throw lang::NullReferenceError("Failed to invoke '" + m.DeclaringType().FullName() + "." + m.Name() +
                                       "': the instance is " + (o ? "not a script object." : "null."));
    }
    return so;
}

}  // namespace

// `life` is a shared cell holding the domain's address. The destructor empties it, so whoever
// still holds the cell can tell that the domain is gone.
Domain::Domain() : state_(std::make_unique<DomainState>()) {
    state_->life = std::make_shared<Domain*>(this);
}

// The inner block ends before the delete because the mutex is a member of the domain: it must be
// unlocked before it is destroyed. While the domain is entered, only the flag is set.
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

// `d` is dead after this call, its mutex included, so the caller must have unlocked it before and
// may not touch the domain afterwards.
void CallScope::Finish(Domain& d) {
    delete &d;
}

// Gives the current owner when there is one, and otherwise makes a new one for a domain that was
// released while entered.
Ref<Domain> Domain::Self() {
    if (Ref<Domain> alive = std::static_pointer_cast<Domain>(weak_from_this().lock())) {
        return alive;
    }
    std::lock_guard lock(mutex_);
    // During destruction a new owner would delete the domain a second time, so the call raises
    // instead.
    if (dying_) {
        throw lang::InvalidOperationError("Failed to reference domain: it is being destroyed.");
    }
    // The new owner now decides the lifetime; with the flag still set, the outermost scope would
    // delete the domain while that owner holds it.
    releasePending_ = false;
    // Constructing the shared pointer also renews the expired weak reference, so the next Self()
    // finds this owner instead of making a second one.
    return Ref<Domain>(this, &Domain::Release);
}

// Builds the domain in dependency order: the heap before the state that allocates from it, then
// the back pointer, then the libraries. The flags argument is ignored. If a step raises, `d`
// releases the half-built domain.
Ref<Domain> Domain::Create(int /*compilationFlags*/) {
    Ref<Domain> d(new Domain(), &Domain::Release);
    d->state_->heap = std::make_unique<LuaHeap>();
    lua_State* L = lua_newstate(&LuaHeap::Allocate, d->state_->heap.get());
    if (!L) {
        throw lang::InvalidOperationError("Failed to create domain: Lua has no memory.");
    }
    lua_atpanic(L, &Panic);
    lua_setwarnf(
        L, [](void*, const char*, int) {}, nullptr);  // warnings (errors in finalizers) are dropped
    *static_cast<Domain**>(lua_getextraspace(L)) = d.get();
    // Stored before the libraries open, so that the destructor finds the state and disposes of it
    // should opening them fail.
    d->state_->L = L;
    d->state_->domain = d.get();
    // Opening libraries can raise Lua errors, and outside a protected call such an error would
    // reach Panic and abort the process.
    Protected(L, [](lua_State* S) { OpenLibraries(S); });
    PushMessageHandler(L);  // the outermost calls' handler, for the life of the state (see Call)
    return d;
}

Domain::~Domain() {
    // Set before the state goes away, so that a finalizer that asks for Self() gets an error
    // instead of an owner of a dying domain.
    dying_ = true;
    *state_->life = nullptr;
    // When HandOverState accepts the state, nothing is closed here; otherwise it is closed on the
    // spot. A domain closed earlier has no state and skips both.
    if (state_->L && !HandOverState(state_)) {
        lua_State* L = state_->L;
        state_->L = nullptr;  // script objects released by finalizers must not touch the closing state
        // The heap must still exist here, because closing the state frees its memory through the
        // heap's allocator.
        CloseState(L, *state_->heap);
    }
}

void detail::ThrowReleased() {
    throw lang::InvalidOperationError("Failed to enter domain: it has been released.");
}

// Shuts the Lua state down while the Domain object itself lives on. Later entries through
// OpenState raise, and a second Close finds no state and skips that part.
void Domain::Close() {
    CallScope scope(*this);
    // Strong references are collected first and the objects changed afterwards: dropping a host
    // object can run destructors, which could change the table while it is being walked.
    std::vector<Ref<ScriptObject>> live;
    for (auto& [key, weak] : state_->objects) {
        if (Ref<ScriptObject> so = weak.lock()) {
            live.push_back(so);
        }
    }
    // The host references are dropped while the state is still open, so destructors that run here
    // can still reach Lua.
    for (auto& so : live) {
        so->hostObject_.reset();
        so->handedOut_.reset();
    }
    if (state_->L) {
        lua_State* L = state_->L;
        // The loaded-types table outlives the state: make the script types not asked for yet.
        for (std::size_t n = DeclaredTypeCount(*state_); n > 0; --n) {
            // ScriptTypeAt counts from 1, so `n` runs from the count down to 1, whereas
            // ScriptTypeSlot counts from 0.
            ScriptTypeAt(L, static_cast<lua_Integer>(n));
        }
        // Cleared before closing, so that finalizers that call back into the domain get the closed
        // error instead of a state that is being torn down.
        state_->L = nullptr;
        CloseState(L, *state_->heap);
        // Only now is the heap unused. The destructor tests the state before it touches the heap,
        // so the empty pointer does no harm there.
        state_->heap.reset();
    }
}

// The base depth is subtracted because Create leaves its message handler on the stack for the life
// of the state. A closed domain reports 0.
int Domain::StackDepth() const {
    return state_->L ? lua_gettop(state_->L) - kBaseDepth : 0;
}

[[noreturn, gnu::noinline, gnu::cold]] static void ThrowClosed() {
    throw lang::InvalidOperationError("Failed to enter domain: it is closed.");
}

// Call this inside a CallScope: Close clears the pointer under the same lock, so a state read
// outside it could be closed by another thread.
lua_State* detail::OpenState(DomainState& s) {
    if (!s.L) [[unlikely]] {
        ThrowClosed();
    }
    return s.L;
}

// The image is verified before the domain is entered, so one that is refused with an error never
// reaches Lua. `image` must stay alive during the call, since a span of its bytes is passed on.
void Domain::LoadAssembly(const lang::Bytes& image, std::string_view name, const AssemblyKey& key) {
    lang::ThrowIfNull(image.IsNull(), "image");
    LoadChunk(VerifyAssemblyImageInPlace(image.Span(), key, name), name);
}

void Domain::LoadChunk(const lang::Bytes& chunk, std::string_view name) {
    lang::ThrowIfNull(chunk.IsNull(), "chunk");
    LoadChunk(std::span<const std::uint8_t>(chunk.Span()), name);
}

// [-0, +0, e] Loads and runs one chunk named `name`.
static void LoadAndRun(lua_State* L, std::span<const std::uint8_t> image, std::string_view name) {
    // Hands lua_load the whole image in one piece. The first read sets the remaining size to 0, so
    // the second returns null, which tells Lua that the input has ended.
    struct Reader {
        const char* data;
        std::size_t size;
        static const char* Read(lua_State*, void* self, std::size_t* size) {
            auto* r = static_cast<Reader*>(self);
            *size = r->size;
            r->size = 0;
            return *size == 0 ? nullptr : r->data;
        }
    } reader{reinterpret_cast<const char*>(image.data()), image.size()};
    // The leading "=" makes Lua print the name as given in messages, instead of treating it as
    // source text.
    std::string chunk = "=" + std::string(name);
    PushMessageHandler(L);
    // Unlike RunSource and the scripts' own `load`, this accepts both binary and text chunks.
    int status = lua_load(L, &Reader::Read, &reader, chunk.c_str(), "bt");
    if (status != LUA_OK) {
        ThrowCallError(L, status);
    }
    // Declarations make little garbage: the collector waits until the chunk has run.
    bool collecting = lua_gc(L, LUA_GCISRUNNING) != 0;
    // The previous state is remembered because a chunk can load another while it runs: the inner
    // load finds the collector stopped and leaves it so until the outer one is done.
    lua_gc(L, LUA_GCSTOP);
    // A destructor does the restart, so the collector also resumes when the chunk raises.
    struct Restart {
        lua_State* L;
        bool collecting;
        ~Restart() {
            if (collecting) {
                lua_gc(L, LUA_GCRESTART);
            }
        }
    } restart{L, collecting};
    PCall(L, 0, 0);
    // Removes the message handler pushed above; when an error skips this line, the caller's
    // StackGuard has to restore the stack.
    lua_pop(L, 1);
}

void Domain::LoadChunk(std::span<const std::uint8_t> image, std::string_view name) {
    CallScope scope(*this);
    lua_State* L = OpenState(*state_);
    StackGuard guard(L);
    if (!IsChunkSequence(image)) {
        LoadAndRun(L, image, name);
        return;
    }
    // One chunk per source, in order, each under its own name (a nameless one under `name`).
    for (const ChunkView& c : SplitChunks(image)) {
        // An error ends the loop, and whatever the earlier chunks declared stays in place.
        LoadAndRun(L, c.chunk, c.name.empty() ? name : c.name);
    }
}

lang::Value Domain::RunSource(std::string_view source, std::string_view chunkName) {
    CallScope scope(*this);
    lua_State* L = OpenState(*state_);
    StackGuard guard(L);
    std::string chunk = "=" + std::string(chunkName);
    // Taken before the handler is pushed, so that resetting to `base` removes both the handler and
    // the result.
    const int base = lua_gettop(L);
    PushMessageHandler(L);
    int status = luaL_loadbufferx(L, source.data(), source.size(), chunk.c_str(), "t");
    if (status != LUA_OK) {
        ThrowCallError(L, status);
    }
    PCall(L, 0, 1);
    // A chunk that returns nothing also ends up here, since the call asks for one result and Lua
    // fills it with nil.
    if (lua_isnil(L, -1)) {
        lua_settop(L, base);
        return {};
    }
    // Built once and reused; it makes the chunk's result convert as "object", whatever the script
    // returned.
    static const CallResult chunkResult{TypeOf("object"), "the chunk"};
    return TakeResult(L, chunkResult, base);
}

// --- Types ---

Ref<DomainType> Domain::FindType(std::string_view fullName) {
    {
        // A name that is already in the table needs only the lock. The lock is released before the
        // slower path enters the domain to look the type up.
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

// A view of a type from another domain gives null, as does an empty view.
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
    // The name may belong to a host type, which gives null; the test is also what makes the static
    // cast valid.
    return t && !t->IsHostType() ? std::static_pointer_cast<ScriptType>(t) : nullptr;
}

std::size_t Domain::LoadedTypeCount() const {
    std::lock_guard lock(mutex_);
    return DeclaredTypeCount(*state_) + state_->hostList.size();
}

// Script types come first, then host types: with 3 script and 2 host types, index 3 is the first
// host type and index 5 raises. Host types move up whenever the script count grows, so an index is
// good only until then.
Ref<DomainType> Domain::LoadedTypeAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    std::size_t scripts = DeclaredTypeCount(*state_);
    if (index >= scripts + state_->hostList.size()) {
        // LoadedTypeCount locks the mutex again while it is held here, so the mutex must stay one
        // that a thread can lock repeatedly.
        throw lang::IndexOutOfRangeError("Failed to read loaded type " + std::to_string(index) +
                                         ": the table holds " + std::to_string(LoadedTypeCount()) + ".");
    }
    return index < scripts ? ScriptTypeSlot(*state_, index) : state_->hostList[index - scripts];
}

// Copies the table under a single lock, in the order LoadedTypeAt uses, so later loads do not
// disturb a caller walking the result.
std::vector<Ref<DomainType>> Domain::LoadedTypes() const {
    std::lock_guard lock(mutex_);
    std::size_t scripts = DeclaredTypeCount(*state_);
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

[[noreturn, gnu::noinline, gnu::cold]] void ThrowForeign(const Method& m) {
    throw lang::InvalidOperationError("Failed to invoke '" + m.Name() +
                                      "': the method belongs to another domain.");
}

}  // namespace

lang::Value Domain::Invoke(const Ref<Method>& method, const lang::Value& instance,
                           std::span<const lang::Value> args) {
    const Method* m = method.get();
    // An empty handle or a host method gives a null value without an error, whereas BeginInvoke
    // raises for both.
    if (!m || m->IsHostMethod()) {
        return {};
    }
    CallScope scope(*this);
    if (m->DeclaringType().DomainPtr() != this) [[unlikely]] {
        ThrowForeign(*m);
    }
    // For a static method `instance` is ignored, even when it holds something.
    const ScriptObject* self = m->IsStatic() ? nullptr : InstanceOf(*m, instance);
    if (!m->GenericArguments().empty()) [[unlikely]] {
        return CallInstantiated(*state_, *m, self, args);
    }
    // Outermost tells Call whether this is the first entry on the stack, the case that the handler
    // left there by Create is meant for.
    return Call(*state_, m->FunctionRef(), self, args, m->Result(), scope.Outermost());
}

namespace {

// Searches the type, then its bases, and takes the first method whose name and counts agree, so a
// derived method hides a base one. Argument types play no part: given Run(int) and Run(string),
// one argument always picks the one listed first.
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
    // Held from the lookup through the call, so the domain cannot be deleted in between. Invoke
    // enters again inside it and is therefore not the outermost entry.
    CallScope scope(*this);
    Ref<DomainType> t = FindType(typeName);
    Ref<Method> m = t ? FindByCount(*t, methodName, args.size(), genericArgs.size()) : nullptr;
    // An unknown type or method gives a null value; only an argument that does not fit raises.
    if (!m) {
        return {};
    }
    if (!genericArgs.empty()) {
        // Done before the check below, so that arguments are compared with the parameter types of
        // the instantiated method.
        m = m->MakeGeneric(std::vector<Ref<DomainType>>(genericArgs.begin(), genericArgs.end()));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The index stays in range because FindByCount matched the parameter count to args.size().
        // Null arguments skip the check.
        ValueType want = m->ParameterValueTypes()[i];
        if (!args[i].IsNull() && !ValueAccepts(*this, args[i], want)) {
            throw lang::ArgumentError("Failed to invoke '" + t->FullName() + "." + m->Name() +
                                      "': argument " + std::to_string(i + 1) + " (" +
                                      lang::Value::KindName(args[i].GetKind()) +
                                      ") does not fit parameter type '" + std::string(want.name) + "'.");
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
    // The context receives an owning reference, so the domain stays alive while the invocation is
    // being prepared.
    return InvocationContext(Self(), method);
}

// --- Instantiation ---

Ref<ScriptObject> Domain::Instantiate(std::string_view fullName, std::span<const lang::Value> args) {
    // An unknown name, or one of a host type, gives null, whereas the overload taking a type
    // raises when the type is null.
    Ref<ScriptType> t = FindScriptType(fullName);
    return t ? Instantiate(t, args) : nullptr;
}

Ref<ScriptObject> Domain::Instantiate(const Ref<ScriptType>& type, std::span<const lang::Value> args) {
    lang::ThrowIfNull(!type, "type");
    CallScope scope(*this);
    // The last argument is what separates this from CreateUninitialized, which passes false and no
    // arguments.
    return NewObject(*state_, *type, args, true);
}

Ref<ScriptObject> Domain::CreateUninitialized(const Ref<ScriptType>& type) {
    lang::ThrowIfNull(!type, "type");
    CallScope scope(*this);
    return NewObject(*state_, *type, {}, false);
}

void Domain::Prewarm(std::string_view fullName, bool recursive) {
    CallScope scope(*this);
    // An unknown name is passed over silently. The scope above keeps lookup and preparation within
    // one entry.
    if (Ref<ScriptType> t = FindScriptType(fullName)) {
        t->Prepare(recursive);
    }
}

bool Domain::IsPrepared(std::string_view fullName) {
    // The lookup may enter the domain to find the type, so this is more than a read of a flag. An
    // unknown name gives false.
    Ref<ScriptType> t = FindScriptType(fullName);
    return t && t->IsPrepared();
}

// --- Registries ---

bool Domain::RegisterRedirection(const HostMethodInfo* method, Redirection handler) {
    lang::ThrowIfNull(method == nullptr, "method");
    lang::ThrowIfNull(!handler, "handler");
    std::lock_guard lock(mutex_);
    if (state_->boundMethods.count(method)) {
        return false;  // bound earlier: the binding keeps it
    }
    // The first handler for a method stays, and a later one gives false. The generation moves only
    // when the table changed, so a choice made under an older number can be recognised as
    // outdated.
    bool kept = state_->redirections.emplace(method, std::move(handler)).second;
    state_->redirectionGeneration += kept ? 1 : 0;
    return kept;
}

namespace {

// The reflected member of `cls` that binding `b` stands for: same name, staticness and declared
// parameter and result types; no generic method. Null when there is none.
const HostMethodInfo* MatchBinding(const HostClass& cls, const MethodBinding& b) {
    const HostReflection& r = HostReflection::Global();
    bool ctor = b.name == ".ctor";
    for (const HostMethodInfo& m : ctor ? cls.Constructors() : cls.Methods()) {
        if (m.name != b.name || m.isStatic != b.isStatic || m.genericParameterCount != 0 ||
            m.parameters.size() != b.parameters.size()) {
            continue;
        }
        // Types are compared by the names reflection gives them, so two descriptions of one type
        // match even when they were written differently.
        bool same = r.NameOf(m.result) == r.NameOf(b.result);
        for (std::size_t i = 0; i < m.parameters.size() && same; ++i) {
            same = r.NameOf(m.parameters[i]) == r.NameOf(b.parameters[i]);
        }
        if (same) {
            return &m;
        }
    }
    return nullptr;
}

}  // namespace

// Checks the whole group before the first write, so a refused group leaves the domain unchanged.
// Earlier registrations win over later ones for delegates, redirections, bound methods and fields.
void Domain::RegisterBindingGroup(BindingGroup group) {
    std::lock_guard lock(mutex_);
    auto refuse = [&](const std::string& reason) {
        throw lang::ArgumentError("Failed to register bindings of '" + group.typeName + "': " + reason + ".");
    };
    // With an invocation set, the type name is read as a delegate shape such as "void(int)", and
    // the group is finished here without looking for a host class.
    if (group.invoke) {
        lang::ShapeRef shape = ParseShape(group.typeName);
        if (!shape) {
            refuse("a delegate invocation needs a delegate shape");
        }
        if (!group.methods.empty() || !group.fields.empty() || !group.bound.empty() || group.copyValue ||
            group.defaultValue) {
            refuse("a delegate shape's group holds its invocation only");
        }
        // The first invocation for a shape stays in use, though a repeated group is still added to
        // the list of groups.
        if (!detail::FindBoundDelegate(*state_, shape)) {
            state_->boundDelegates.push_back({std::move(shape), group.invoke, nullptr});
        }
        state_->groups.push_back(std::move(group));
        return;
    }
    const HostClass* cls = HostReflection::Global().Find(group.typeName);
    if (!cls) {
        refuse("no host class has that name");
    }
    if ((group.copyValue || group.defaultValue) && !cls->IsValueRecord()) {
        refuse("it gives a copy or default, but the class is no value record");
    }
    // Every bound member is matched before anything is registered.
    std::vector<const HostMethodInfo*> matched;
    for (const MethodBinding& b : group.bound) {
        const HostMethodInfo* m = b.invoke ? MatchBinding(*cls, b) : nullptr;
        if (!m) {
            refuse("'" + b.name + "' matches no member of the class");
        }
        matched.push_back(m);
    }
    std::vector<const HostMemberInfo*> members;
    for (const FieldBinding& f : group.fields) {
        const HostMemberInfo* m = cls->FindMember(f.name);
        // A member whose staticness differs counts as missing. Only the push and store forms need
        // a member, so a field with just read or write may keep a null entry here.
        m = m && m->isStatic == f.isStatic ? m : nullptr;
        if ((f.push || f.store) && !m) {
            refuse("field '" + f.name + "' matches no field or property of the class");
        }
        if (f.isStatic && (f.read || f.write)) {
            refuse("static field '" + f.name + "' takes the direct form only");
        }
        members.push_back(m);
    }
    if (cls->IsValueRecord()) {
        state_->records[cls] = {group.copyValue, group.defaultValue};
    }
    // Redirections go in before bound methods, because a method that has a redirection takes no
    // binding in the loop below.
    for (auto& [method, handler] : group.methods) {
        RegisterRedirection(method, handler);
    }
    for (std::size_t i = 0; i < matched.size(); ++i) {
        if (!state_->redirections.count(matched[i]) &&
            state_->boundMethods
                .emplace(matched[i], detail::BoundMethodEntry{group.bound[i].invoke, group.bound[i].closure})
                .second) {
            ++state_->redirectionGeneration;
        }
    }
    auto& byName = state_->boundFields[cls];
    for (std::size_t i = 0; i < group.fields.size(); ++i) {
        const FieldBinding& f = group.fields[i];
        auto [it, fresh] = byName.try_emplace(f.name, detail::BoundFieldEntry{f, {cls, members[i], {}}});
        if (fresh) {
            // The name is taken from the stored entry rather than from `f`, which belongs to the
            // group that is moved away at the end.
            it->second.where.name = it->second.binding.name;
        }
    }
    // The handlers were copied into the redirection table above, so the stored group need not keep
    // its own.
    group.methods.clear();
    state_->groups.push_back(std::move(group));
}

void Domain::RegisterAdaptor(const Ref<Adaptor>& adaptor) {
    lang::ThrowIfNull(!adaptor, "adaptor");
    std::lock_guard lock(mutex_);
    std::string single = adaptor->BaseTypeName();
    // A single base type name takes precedence; the list is asked for only when that name is
    // empty.
    std::vector<std::string> names =
        single.empty() ? adaptor->BaseTypeNames() : std::vector<std::string>{single};
    if (names.empty()) {
        throw lang::ArgumentError("Failed to register adaptor '" + adaptor->WrapperTypeName() +
                                  "': it names no host type.");
    }
    // Every name is checked before one is added, so an adaptor for two types, one of them taken,
    // is registered for neither.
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
    // The match is by exact full name; base types are not searched, and null means that no adaptor
    // was registered under it.
    auto it = state_->adaptors.find(std::string(fullName));
    return it == state_->adaptors.end() ? nullptr : it->second;
}

}  // namespace gh::vm
