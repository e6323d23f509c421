// A domain dropped on a thread with a synchronization context: its Lua state closes on the worker, and
// what the state held of the host is released on the dropping thread, from the context.
#include <atomic>
#include <thread>

#include "platform/lang/SynchronizationContext.hpp"
#include "platform/vm/detail/StateReaper.hpp"

#include "tests/platform/vm/VmFixture.hpp"

namespace gh::vm::test {
namespace {

// Test.Tracked: records the thread its last instance died on.
struct Tracked : lang::Object {
    static std::atomic<int> alive;
    static std::thread::id diedOn;
    Tracked() { ++alive; }
    ~Tracked() override {
        diedOn = std::this_thread::get_id();
        --alive;
    }
    static void Throw() { throw lang::InvalidOperationError("thrown from a finalizer"); }
    static lang::Bytes Flags() {
        static lang::Bytes flags(2);
        return flags;
    }
};
std::atomic<int> Tracked::alive{0};
std::thread::id Tracked::diedOn;

void RegisterTracked() {
    static std::once_flag once;
    std::call_once(once, [] {
        HostReflection::Global()
            .Register<Tracked>("Test.Tracked")
            .Constructor<>()
            .Method("Flags", &Tracked::Flags)
            .Method("Throw", &Tracked::Throw);
    });
}

class ContextScope {
  public:
    ContextScope() { lang::SynchronizationContext::SetCurrent(&queue); }
    ~ContextScope() { lang::SynchronizationContext::SetCurrent(nullptr); }
    lang::PostQueue queue;
};

// Guards the hand-over of a dropped domain: finalizers run off the thread (a host call from one is
// refused, not run there), and the host object the script held dies on the thread that dropped it.
TEST(DomainRelease, DroppedDomainClosesOffThreadAndReleasesHostObjectsOnTheDroppingThread) {
    RegisterTracked();
    ContextScope context;
    lang::Bytes flags = Tracked::Flags();
    flags.At(0) = 0;
    flags.At(1) = 0;
    Ref<Domain> d = Domain::Create();
    d->RunSource(R"(
        local T = import('Test.Tracked')
        kept = T()
        local flags = T.Flags()
        setmetatable({}, { __gc = function()
            flags[0] = 1
            T.Flags()  -- refused: the state no longer names a domain
            flags[1] = 1
        end })
    )",
                 "release");
    ASSERT_EQ(Tracked::alive, 1);
    d.reset();
    detail::WaitForReleasedStates();
    EXPECT_EQ(flags.At(0), 1) << "the finalizer ran while the state closed";
    EXPECT_EQ(flags.At(1), 0) << "the host call from the finalizer was refused";
    EXPECT_EQ(Tracked::alive, 1) << "the host object waits for the dropping thread";
    context.queue.Drain([](std::exception_ptr) { FAIL() << "a posted release failed"; });
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(Tracked::diedOn, std::this_thread::get_id());
}

// Without a context the state closes at once, on the dropping thread; a host error that a finalizer
// raises meanwhile is dropped with the state (the leak checker watches it).
TEST(DomainRelease, DroppedDomainWithoutAContextClosesAtOnce) {
    RegisterTracked();
    Ref<Domain> d = Domain::Create();
    d->RunSource(R"(
        local T = import('Test.Tracked')
        kept = T()
        setmetatable({}, { __gc = function() T.Throw() end })
    )",
                 "release");
    ASSERT_EQ(Tracked::alive, 1);
    d.reset();
    EXPECT_EQ(Tracked::alive, 0);
}

}  // namespace
}  // namespace gh::vm::test
