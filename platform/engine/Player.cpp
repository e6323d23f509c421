// The player and its frame loop. The player owns one EngineState; the static facades reach it
// through gCurrent. Each phase of a frame iterates with indices over a size taken at its start, so
// what a callback adds waits for the next frame, and what it destroys is skipped at once (nulled list
// slots, destroyed flags); lists and object vectors are compacted only between passes.
#include "platform/engine/Player.hpp"

#include <algorithm>
#include <string>

#include "platform/engine/Log.hpp"
#include "platform/engine/StartupHook.hpp"
#include "platform/engine/detail/EngineState.hpp"
#include "platform/engine/detail/RoutineRunner.hpp"
#include "platform/engine/detail/WebTransport.hpp"
#include "platform/lang/Error.hpp"

namespace gh::engine {

namespace detail {
namespace {

EngineState* gCurrent = nullptr;

// A function-local static, so hooks can be registered from static initialisers in other source
// files, whatever order those run in.
std::vector<std::function<void()>>& StartupHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

// Index i means the same list here, in kListBits and in the state's lists, listed and listDirty;
// RunList also uses the enumerator's value as that index, so the orders must agree.
constexpr FrameList kLists[] = {FrameList::FixedUpdate, FrameList::Update, FrameList::LateUpdate};
constexpr std::uint32_t kListBits[] = {kFixedUpdate, kUpdate, kLateUpdate};

}  // namespace

EngineState* CurrentState() noexcept {
    return gCurrent;
}

EngineState& RequireState(std::string_view operation) {
    if (gCurrent == nullptr) {
        throw lang::InvalidOperationError("Failed to " + std::string(operation) + ": no player is current.");
    }
    return *gCurrent;
}

// Must not throw, as it is called from catch blocks in the middle of a pass. The log gets the full
// line with component and object names; the observer gets only the error's own message.
void ReportFailure(Component* component, std::string_view what, std::exception_ptr error) noexcept {
    try {
        const std::string message = lang::MessageOf(error);
        std::string line = "Failed to run " + std::string(what);
        if (component != nullptr) {
            line += " of '" + component->TypeName() + "' on '" + std::string(component->Name().View()) + "'";
        }
        Log::Error(line + ": " + message);
        if (gCurrent != nullptr && gCurrent->failureObserver) {
            lang::Ref<Component> ref;
            if (component != nullptr) {
                // A shared reference keeps the component alive while the observer runs.
                ref = std::static_pointer_cast<Component>(component->shared_from_this());
            }
            gCurrent->failureObserver(ref, message);
        }
    } catch (...) {
        // The report itself failed (a throwing sink or observer); nothing is left to tell.
    }
}

EngineState::EngineState(const PlayerOptions& opts) : options(opts), fixedDeltaTime(opts.fixedDeltaTime) {
    if (opts.mode == PlayerOptions::Mode::Deterministic) {
        // A negative real-time step stands for the frame time: frameTime 0.02 with realTimeStep -1
        // passes 0.02 for both.
        auto clockImpl = std::make_unique<DeterministicClock>(
            opts.frameTime, opts.realTimeStep < 0.0 ? opts.frameTime : opts.realTimeStep);
        // The plain pointer is taken before ownership moves into clock; SetRealTimeStep tests it
        // to tell the two modes apart.
        deterministicClock = clockImpl.get();
        clock = std::move(clockImpl);
    } else {
        clock = MakeRealClock();
    }
    SeedRandom(opts.randomSeed);
}

EngineState::~EngineState() = default;

// Gives the component one slot, valid in two parallel vectors: listed holds it as a member, lists
// holds it only while it takes part in the pass and null otherwise. Appending makes the call order
// the order of linking.
void EngineState::Link(Component& c) {
    const std::uint32_t callbacks = ComponentAccess::Callbacks(c);
    for (int i = 0; i < 3; ++i) {
        if (callbacks & kListBits[i]) {
            ComponentAccess::Slot(c, kLists[i]) = static_cast<std::uint32_t>(listed[i].size());
            listed[i].push_back(&c);
            lists[i].push_back(ComponentAccess::TakesPartIn(c, kLists[i]) ? &c : nullptr);
        }
    }
}

// Places are nulled, not erased, because a pass may be walking the list by index and other
// components' slots must stay valid. The dirty flag leaves the compaction to EndFrame.
void EngineState::Unlink(Component& c) {
    for (int i = 0; i < 3; ++i) {
        std::uint32_t& slot = ComponentAccess::Slot(c, kLists[i]);
        if (slot != ComponentAccess::kNoSlot) {
            lists[i][slot] = nullptr;
            listed[i][slot] = nullptr;
            slot = ComponentAccess::kNoSlot;
            listDirty[i] = true;
        }
    }
}

// Negative delays count as zero: at time 5, -1 second is due at 5. The current frame number is
// stored so that RunDelayedCalls can hold the call back until a later frame. Every entry added
// must be matched by one increment of the component's pending count.
void EngineState::Schedule(Component& c, std::string_view name, const MethodTable::Invoker* method,
                           double seconds) {
    DelayedCall call{
        time + std::max(seconds, 0.0), nextDelayedSeq++, frameCount, &c, std::string(name), method};
    // Sorted by due time; equal times keep their scheduling order.
    auto at = std::upper_bound(delayed.begin(), delayed.end(), call.due,
                               [](double due, const DelayedCall& d) { return due < d.due; });
    delayed.insert(at, std::move(call));
    ++ComponentAccess::PendingInvokes(c);
}

// A null name cancels every call of the component. Calls already picked for this frame sit in
// runningDelayed, which RunDelayedCalls is indexing, so they are nulled in place; those that have
// run have a null target and are not counted twice.
void EngineState::CancelDelayed(Component& c, const std::string_view* name) {
    auto matches = [&](const DelayedCall& d) {
        return d.target == &c && (name == nullptr || d.name == *name);
    };
    std::uint32_t& pending = ComponentAccess::PendingInvokes(c);
    for (auto& d : runningDelayed) {
        if (matches(d)) {
            d.target = nullptr;
            --pending;
        }
    }
    pending -= static_cast<std::uint32_t>(std::erase_if(delayed, matches));
}

// Both checks come before anything is destroyed, so a refused load leaves the present scene as it
// was.
void EngineState::LoadSceneNow(int buildIndex) {
    auto it = scenes.find(buildIndex);
    if (it == scenes.end()) {
        throw lang::ArgumentError("Failed to load scene '" + std::to_string(buildIndex) +
                                  "': no scene has that build index.");
    }
    if (buildingScene) {
        throw lang::InvalidOperationError("Failed to load scene '" + std::to_string(buildIndex) +
                                          "': a scene builder is running.");
    }
    // The copy keeps the loop valid if destroying an object changes the object list, and keeps
    // each object alive until the loop is done.
    const std::vector<lang::Ref<SceneObject>> snapshot = objects;
    for (const auto& object : snapshot) {
        if (!object->KeepsOnLoad()) {
            object->Destroy();
        }
    }
    // Set before the builder runs, so code in the builder already sees the new scene as active.
    activeScene = Scene{buildIndex, it->second.name};
    sceneLoadTime = time;
    const SceneBuilder builder = it->second.builder;  // a builder may re-register its own scene
    buildingScene = true;
    try {
        builder();
    } catch (...) {
        // Without this reset a builder that throws would make every later load fail as nested.
        buildingScene = false;
        throw;
    }
    buildingScene = false;
}

// Advances both time lines by one clock reading. With dt 0.02 and a time scale of 0.5,
// unscaledTime gains 0.02 and time gains 0.01; a scale of 0 holds time still. Delayed calls and
// fixed steps follow the scaled time.
void EngineState::BeginFrame() {
    ++frameCount;
    const double dt = clock->BeginFrame();
    unscaledDeltaTime = dt;
    unscaledTime += dt;
    deltaTime = dt * timeScale;
    time += deltaTime;
}

void EngineState::CompletePendingLoads() {
    // Taken out first, so a load requested by a scene builder waits for the next frame.
    auto loads = std::move(pendingLoads);
    pendingLoads.clear();
    for (auto& load : loads) {
        Guarded(nullptr, "scene load '" + std::to_string(load.buildIndex) + "'",
                [&] { LoadSceneNow(load.buildIndex); });
        // Outside the guard: the operation completes even when its load failed, so nothing waits
        // on it for ever.
        load.operation->Complete();
    }
}

void EngineState::RunDelayedCalls() {
    // A call made with delay 0 in frame 7 is due at once but runs in frame 8 at the earliest, so a
    // call that reschedules itself cannot loop within a frame. The tolerance absorbs rounding in
    // the summed frame times.
    auto due = [&](const DelayedCall& d) { return d.frame < frameCount && d.due <= time + kTimeTolerance; };
    for (auto& d : delayed) {
        if (due(d)) {
            runningDelayed.push_back(std::move(d));
            // Moving the entry leaves its plain target pointer in place; nulling it marks the husk
            // for the erase below.
            d.target = nullptr;
        }
    }
    std::erase_if(delayed, [](const DelayedCall& d) { return d.target == nullptr; });
    // Calls made or cancelled by these calls update `delayed` and `runningDelayed` in place.
    for (std::size_t i = 0; i < runningDelayed.size(); ++i) {
        Component* c = runningDelayed[i].target;
        if (c == nullptr) {
            continue;
        }
        // The entry is cleared and the count lowered before the call, so a cancel made from inside
        // the method cannot lower the count a second time.
        runningDelayed[i].target = nullptr;
        --ComponentAccess::PendingInvokes(*c);
        const MethodTable::Invoker* method = runningDelayed[i].method;
        Guarded(c, "delayed call '" + runningDelayed[i].name + "'", [&] { (*method)(*c, lang::Value()); });
    }
    runningDelayed.clear();
}

void EngineState::RunStartPhase() {
    std::vector<lang::Ref<Component>> batch;
    // Swapping empties pendingStart, so components created by a Start wait for the next frame and
    // the disabled ones below can be put back without disturbing this loop.
    batch.swap(pendingStart);
    for (const auto& c : batch) {
        if (c->IsDestroyed()) {
            continue;
        }
        if (!ComponentAccess::Enabled(*c)) {
            pendingStart.push_back(c);  // starts once enabled
            continue;
        }
        // Marked before the call, so a Start that throws is reported once and not tried again; the
        // component is still linked afterwards.
        ComponentAccess::SetStarted(*c);
        if (ComponentAccess::Callbacks(*c) & kStart) {
            Guarded(c.get(), "Start", [&] { ComponentAccess::Start(*c); });
        }
        // Start may have destroyed its own component, and the lists hold plain pointers, so such a
        // component must not enter them.
        if (!c->IsDestroyed()) {
            Link(*c);
        }
    }
}

// Runs one callback over its list in slot order. A failure is caught per component, so the rest of
// the pass still runs.
template <FrameList Which>
void EngineState::RunList() {
    auto& list = lists[static_cast<std::size_t>(Which)];
    const std::size_t count = list.size();
    // Components live apart on the heap: a few places ahead, fetch the component's first line (vtable
    // pointer, flags) and the line where its class's own fields begin, so a long pass does not wait on
    // memory at every call. (Written out in the loop: GCC drops a helper whose only effect is a
    // prefetch.)
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count && list[i + kAhead] != nullptr) {
            const auto* ahead = reinterpret_cast<const char*>(list[i + kAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(Component));
        }
        Component* c = list[i];
        // Checked at the moment of the call, so a component disabled by an earlier callback in the
        // same pass is skipped.
        if (c == nullptr || !ComponentAccess::Enabled(*c)) {
            continue;
        }
        try {
            if constexpr (Which == FrameList::FixedUpdate) {
                ComponentAccess::FixedUpdate(*c);
            } else if constexpr (Which == FrameList::Update) {
                ComponentAccess::Update(*c);
            } else {
                ComponentAccess::LateUpdate(*c);
            }
        } catch (...) {
            constexpr const char* kNames[] = {"FixedUpdate", "Update", "LateUpdate"};
            ReportFailure(c, kNames[static_cast<std::size_t>(Which)], std::current_exception());
        }
    }
}

void EngineState::RunFixedSteps() {
    inFixedStep = true;
    while (fixedTime + fixedDeltaTime <= time + kTimeTolerance) {
        fixedTime += fixedDeltaTime;
        RunList<FrameList::FixedUpdate>();
    }
    inFixedStep = false;
}

void EngineState::EndFrame() {
    for (std::size_t i = 0; i < 3; ++i) {
        if (!listDirty[i]) {
            continue;
        }
        // Destroyed places go; a place out of the pass stays with its component.
        auto& list = lists[i];
        auto& members = listed[i];
        std::size_t kept = 0;
        // Closes the gaps in both vectors together and keeps the order: A, null, C becomes A, C,
        // and C's slot changes from 2 to 1. kept never passes slot, so no unread place is
        // overwritten.
        for (std::size_t slot = 0; slot < members.size(); ++slot) {
            if (Component* c = members[slot]) {
                members[kept] = c;
                list[kept] = list[slot];
                ComponentAccess::Slot(*c, kLists[i]) = static_cast<std::uint32_t>(kept++);
            }
        }
        members.resize(kept);
        list.resize(kept);
        listDirty[i] = false;
    }
    CompactAnimators();
    if (objectsDirty) {
        std::erase_if(objects, [](const lang::Ref<SceneObject>& o) { return o->IsDestroyed(); });
        objectsDirty = false;
    }
    std::erase_if(pendingStart, [](const lang::Ref<Component>& c) { return c->IsDestroyed(); });
    // Released last, and outside the vector: a destructor may touch the engine.
    auto released = std::move(graveyard);
    // A moved-from vector has no promised contents, so it is emptied explicitly. Whatever a
    // destructor adds to it below is released at a later EndFrame.
    graveyard.clear();
    released.clear();
}

// quitting is set before the delivery, so a callback that leads back here does nothing; ended is
// set after it, once the callbacks have run.
void EngineState::FinishQuit() {
    if (quitting || ended) {
        return;
    }
    quitting = true;
    DeliverToAll(kOnApplicationQuit, "OnApplicationQuit",
                 [](Component& c) { ComponentAccess::OnApplicationQuit(c); });
    ended = true;
}

void EngineState::SeedRandom(std::uint32_t seed) noexcept {
    // splitmix64 spreads the seed over the generator's state (never all zero).
    std::uint64_t x = seed;
    // Each word takes the upper 32 bits of one mixed 64-bit value, so equal seeds give equal
    // sequences.
    for (auto& word : random) {
        x += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word = static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
    }
}

// One step of xoshiro128**. The result and t are both taken from the old random[1], so they must
// be computed before the exclusive-ors change it; the order of those lines is part of the
// sequence.
std::uint32_t EngineState::NextRandom() noexcept {
    auto rotl = [](std::uint32_t v, int k) { return (v << k) | (v >> (32 - k)); };
    const std::uint32_t result = rotl(random[1] * 5, 7) * 9;
    const std::uint32_t t = random[1] << 9;
    random[2] ^= random[0];
    random[3] ^= random[1];
    random[1] ^= random[2];
    random[0] ^= random[3];
    random[2] ^= t;
    random[3] = rotl(random[3], 11);
    return result;
}

}  // namespace detail

Player::Player(PlayerOptions options) {
    if (detail::gCurrent != nullptr) {
        throw lang::InvalidOperationError("Failed to create player: another player is current.");
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(options.frameTime > 0.0) || !(options.fixedDeltaTime > 0.0f)) {
        throw lang::ArgumentError(
            "Failed to create player: frame time and fixed delta time must be positive.");
    }
    state_ = std::make_unique<detail::EngineState>(options);
    state_->owner = this;
    // Set only once the checks have passed and the state exists, so a failed construction leaves
    // no player current.
    detail::gCurrent = state_.get();
    state_->previousContext = lang::SynchronizationContext::Current();
    lang::SynchronizationContext::SetCurrent(&state_->mainQueue);
}

// Tears down while the state is still current, so code run by the destruction of objects can reach
// the engine through the facades. Routines are stopped before their list is cleared, and gCurrent
// goes last.
Player::~Player() {
    auto& e = *state_;
    const std::vector<lang::Ref<SceneObject>> objects = e.objects;
    for (const auto& object : objects) {
        object->Destroy();
    }
    for (const auto& r : e.routines) {
        detail::RoutineRunner::Stop(*r);
    }
    e.routines.clear();
    e.delayed.clear();
    e.pendingStart.clear();
    e.objects.clear();
    e.graveyard.clear();
    // Requests still in flight end as aborted; the ones held elsewhere outlive the transport.
    e.web.reset();
    // Restores the earlier context only if this player's queue is still installed; one set by
    // somebody else since then is left alone.
    if (lang::SynchronizationContext::Current() == &e.mainQueue) {
        lang::SynchronizationContext::SetCurrent(e.previousContext);
    }
    detail::gCurrent = nullptr;
}

Player* Player::Current() noexcept {
    // The state and the player come and go together; the facade only needs to know one exists.
    return detail::gCurrent != nullptr ? detail::gCurrent->owner : nullptr;
}

// Registering an index again replaces its earlier name and builder.
void Player::RegisterScene(int buildIndex, lang::Text name, SceneBuilder builder) {
    if (buildIndex < 0) {
        throw lang::ArgumentError("Failed to register scene '" + std::to_string(buildIndex) +
                                  "': the build index is negative.");
    }
    lang::ThrowIfNull(!builder, "builder");
    state_->scenes[buildIndex] = detail::EngineState::SceneEntry{std::move(name), std::move(builder)};
}

void Player::Start() {
    // -1 means starting without a scene, which the other overload accepts for any negative index.
    Start(state_->scenes.contains(0) ? 0 : -1);
}

void Player::Start(int firstScene) {
    auto& e = *state_;
    if (e.started) {
        throw lang::InvalidOperationError("Failed to start the player: it has already started.");
    }
    if (firstScene >= 0 && !e.scenes.contains(firstScene)) {
        throw lang::ArgumentError("Failed to start the player: no scene has build index '" +
                                  std::to_string(firstScene) + "'.");
    }
    // Set before the hooks run, so a hook that calls Start again gets an error instead of starting
    // twice.
    e.started = true;
    // A copy, so a hook may register another one during the loop; the new one is not run by this
    // start.
    const auto hooks = detail::StartupHooks();
    for (const auto& hook : hooks) {
        detail::Guarded(nullptr, "start-up hook", hook);
    }
    if (firstScene >= 0) {
        // Not guarded, unlike loads made during a frame: an exception from the first scene's
        // builder reaches the caller.
        e.LoadSceneNow(firstScene);
    }
}

// Runs one frame and returns false once the player has ended. The order of phases matters: new
// components start before the fixed steps, so they get their first callbacks in the same frame,
// and LateUpdate follows animation, so it sees the frame's animated state.
bool Player::Step() {
    auto& e = *state_;
    if (e.inFrame) {
        throw lang::InvalidOperationError("Failed to step the player: a frame is already running.");
    }
    if (!e.started) {
        Start();
    }
    if (e.ended) {
        return false;
    }
    // A quit requested between frames ends the player without another frame; one requested during
    // a frame lets that frame finish first, as the second check below shows.
    if (e.quitRequested) {
        e.FinishQuit();
        return false;
    }
    e.inFrame = true;
    e.BeginFrame();
    e.CompletePendingLoads();
    if (e.web) {
        e.web->Perform();
    }
    e.mainQueue.Drain(
        [](std::exception_ptr error) { detail::ReportFailure(nullptr, "posted callback", error); });
    e.RunDelayedCalls();
    e.RunStartPhase();
    e.RunFixedSteps();
    detail::RoutineRunner::RunPhase(e);
    e.RunList<detail::FrameList::Update>();
    e.RunAnimation();
    e.RunList<detail::FrameList::LateUpdate>();
    e.EndFrame();
    e.inFrame = false;
    if (e.quitRequested) {
        e.FinishQuit();
    }
    e.clock->EndFrame(e.targetFrameRate);
    return !e.ended;
}

// A count of zero or less runs nothing and just reports whether the player is running, which is
// false before the start.
bool Player::RunFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        if (!Step()) {
            return false;
        }
    }
    return IsRunning();
}

// The predicate is asked before the first frame and after each one, so it may hold without any
// frame. With maxFrames 2, at most two frames run. It is asked once more on the way out, so a last
// frame that ends the player can still satisfy it, and it must bear being called twice in a row.
bool Player::RunUntil(const std::function<bool()>& predicate, int maxFrames) {
    for (int i = 0;; ++i) {
        if (predicate()) {
            return true;
        }
        if (i >= maxFrames || !Step()) {
            return predicate();
        }
    }
}

void Player::Run() {
    while (Step()) {
    }
}

bool Player::IsRunning() const noexcept {
    return state_->started && !state_->ended;
}

// Delivered at once on the calling thread, not queued for the next frame; the same goes for
// DeliverPause.
void Player::DeliverFocus(bool hasFocus) {
    state_->DeliverToAll(detail::kOnApplicationFocus, "OnApplicationFocus",
                         [&](Component& c) { detail::ComponentAccess::OnApplicationFocus(c, hasFocus); });
}

void Player::DeliverPause(bool paused) {
    state_->DeliverToAll(detail::kOnApplicationPause, "OnApplicationPause",
                         [&](Component& c) { detail::ComponentAccess::OnApplicationPause(c, paused); });
}

void Player::SetRealTimeStep(double seconds) {
    if (seconds < 0.0) {
        throw lang::ArgumentError("Failed to set real-time step '" + std::to_string(seconds) +
                                  "': it is negative.");
    }
    // The pointer is set only in deterministic mode; the real clock has no step to change.
    if (state_->deterministicClock == nullptr) {
        throw lang::InvalidOperationError("Failed to set real-time step: the player runs in real time.");
    }
    state_->deterministicClock->SetRealStep(seconds);
}

void Player::SetFailureObserver(FailureObserver observer) {
    state_->failureObserver = std::move(observer);
}

lang::PostQueue& Player::MainThreadQueue() noexcept {
    return state_->mainQueue;
}

void StartupHook::Register(std::function<void()> hook) {
    // Empty functions are dropped here, as calling one would throw. The list outlives any player,
    // so each player that starts runs all the hooks registered by then.
    if (hook) {
        detail::StartupHooks().push_back(std::move(hook));
    }
}

}  // namespace gh::engine
