// Two comparisons, each side measured in the same run, best round against best round:
// - stepping: one frame of 10,000 running tasks on the lifecycle singleton against one frame of 10,000
//   bare coroutine routines that yield null, with the allocations of the stepped frames counted (the
//   tasks' must be none);
// - requests: 200 requests in flight to a loopback server while frames run unpaced: the longest frame
//   against an idle frame (frames never wait on the network), and the time until every request has
//   finished against libcurl's multi interface driving the same 200 requests alone.
// Prints the ratios; the exit status is 1 when one exceeds its limit or a task frame allocated.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host/shared/LifecycleSingleton.hpp"
#include "platform/engine/Log.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/lang/Coroutine.hpp"
#include "tasks/MURLRequest.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

std::atomic<long> allocations{0};
std::atomic<bool> counting{false};

}  // namespace

// Out of line, so the compiler does not pair the inlined free with a sized operator new it sees.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using gh::engine::Player;
using gh::engine::PlayerOptions;
using gh::engine::SceneObject;
using gh::lang::Ref;

constexpr int kRoutines = 10000;
constexpr int kSteps = 40;
constexpr int kRounds = 9;
constexpr int kRequests = 200;
constexpr double kStepLimit = 1.2;
constexpr double kRequestLimit = 1.3;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A task that runs until stopped and does nothing in its hooks.
class IdleTask final : public gh::tasks::MAsyncTask {
  protected:
    void OnStart() override {}
    void OnStop() override {}
    void OnDispose() override {}
};

class Host final : public gh::engine::Component {};

Ref<gh::lang::Coroutine> YieldNull() {
    for (;;) {
        co_yield gh::lang::Value();
    }
}

struct StepResult {
    double perFrame;
    long allocationsPerFrame;
};

// One frame's best time over kSteps frames, with the frames' allocations.
StepResult TimeSteps(Player& player) {
    player.Step();
    double best = 1e9;
    allocations = 0;
    counting = true;
    for (int i = 0; i < kSteps; ++i) {
        const auto start = Clock::now();
        player.Step();
        best = std::min(best, Seconds(Clock::now() - start));
    }
    counting = false;
    return {best, allocations / kSteps};
}

StepResult TaskFrame() {
    Player player(PlayerOptions{});
    auto singleton = SceneObject::Create("Lifecycle")->AddComponent<gh::host::LifecycleSingleton>();
    std::vector<Ref<IdleTask>> tasks;
    for (int i = 0; i < kRoutines; ++i) {
        tasks.push_back(std::make_shared<IdleTask>());
        tasks.back()->Start(false);
    }
    const StepResult r = TimeSteps(player);
    gh::host::LifecycleSingleton::Ins.reset();
    return r;
}

StepResult CoroutineFrame() {
    Player player(PlayerOptions{});
    auto host = SceneObject::Create("Host")->AddComponent<Host>();
    for (int i = 0; i < kRoutines; ++i) {
        host->StartRoutine(YieldNull());
    }
    return TimeSteps(player);
}

struct RequestResult {
    double total;
    double sendFrame;     // the frame whose steps build and send all 200 requests
    double longestFrame;  // the longest frame after it, with the requests in flight
    double idleFrame;
};

RequestResult TaskRequests() {
    gh::testkit::LoopbackServer server(std::chrono::seconds(30));
    Player player(PlayerOptions{});
    auto singleton = SceneObject::Create("Lifecycle")->AddComponent<gh::host::LifecycleSingleton>();
    std::vector<double> idle;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        player.Step();
        idle.push_back(Seconds(Clock::now() - start));
    }
    std::nth_element(idle.begin(), idle.begin() + idle.size() / 2, idle.end());
    int finished = 0;
    const gh::lang::Text url(server.Url("/hello"));
    const auto start = Clock::now();
    std::vector<Ref<gh::tasks::MURLRequest>> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(gh::tasks::MURLRequest::Query(url));
        requests.back()->AddOnFinished(gh::tasks::MAsyncTask::FinishedCallback([&finished] { ++finished; }));
    }
    double longest = 0;
    double send = 0;
    const auto deadline = start + std::chrono::seconds(20);
    for (int frames = 0; finished < kRequests && Clock::now() < deadline; ++frames) {
        const auto frame = Clock::now();
        player.Step();
        const double took = Seconds(Clock::now() - frame);
        (frames == 0 ? send : longest) = std::max(frames == 0 ? send : longest, took);
    }
    const double total = Seconds(Clock::now() - start);
    int succeeded = 0;
    for (const auto& r : requests) {
        succeeded += r->Success ? 1 : 0;
    }
    gh::host::LifecycleSingleton::Ins.reset();
    if (succeeded != kRequests) {
        std::fprintf(stderr, "only %d of %d requests succeeded\n", succeeded, kRequests);
        std::exit(2);
    }
    return {total, send, longest, idle[idle.size() / 2]};
}

double CurlMultiRequests() {
    gh::testkit::LoopbackServer server(std::chrono::seconds(30));
    const std::string url = server.Url("/hello?r=1");
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    std::vector<std::string> bodies(kRequests);
    auto write = +[](char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    };
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
        curl_multi_add_handle(multi, easy);
        handles.push_back(easy);
    }
    int running = 1;
    while (running > 0) {
        curl_multi_perform(multi, &running);
        if (running > 0) {
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }
    const double total = Seconds(Clock::now() - start);
    for (CURL* easy : handles) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    return total;
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    gh::engine::Log::SetEnabled(false);  // as at boot: the requests' address lines stay silent
    StepResult task{1e9, 0};
    StepResult bare{1e9, 0};
    long taskAllocations = 0;
    for (int round = 0; round < kRounds; ++round) {
        const StepResult t = TaskFrame();
        const StepResult c = CoroutineFrame();
        task.perFrame = std::min(task.perFrame, t.perFrame);
        bare.perFrame = std::min(bare.perFrame, c.perFrame);
        taskAllocations = std::max(taskAllocations, t.allocationsPerFrame);
        bare.allocationsPerFrame = std::max(bare.allocationsPerFrame, c.allocationsPerFrame);
    }
    const double stepRatio = task.perFrame / bare.perFrame;
    std::printf("frame of %d running tasks: %.1f us, %ld allocations\n", kRoutines, task.perFrame * 1e6,
                taskAllocations);
    std::printf("frame of %d bare coroutines: %.1f us, %ld allocations\n", kRoutines, bare.perFrame * 1e6,
                bare.allocationsPerFrame);
    std::printf("tasks / coroutines (limit %.2f): %.3f %s\n", kStepLimit, stepRatio,
                stepRatio <= kStepLimit ? "ok" : "OVER LIMIT");

    RequestResult best{1e9, 1e9, 1e9, 1e9};
    double curlBest = 1e9;
    for (int round = 0; round < 5; ++round) {
        const RequestResult r = TaskRequests();
        best.total = std::min(best.total, r.total);
        best.sendFrame = std::min(best.sendFrame, r.sendFrame);
        best.longestFrame = std::min(best.longestFrame, r.longestFrame);
        best.idleFrame = std::min(best.idleFrame, r.idleFrame);
        curlBest = std::min(curlBest, CurlMultiRequests());
    }
    const double requestRatio = best.total / curlBest;
    std::printf("\n%d requests: %.2f ms through tasks, %.2f ms through curl multi alone\n", kRequests,
                best.total * 1e3, curlBest * 1e3);
    std::printf("frame that sends them %.1f us; longest frame in flight %.1f us; idle frame %.2f us\n",
                best.sendFrame * 1e6, best.longestFrame * 1e6, best.idleFrame * 1e6);
    std::printf("tasks / curl multi (limit %.2f): %.3f %s\n", kRequestLimit, requestRatio,
                requestRatio <= kRequestLimit ? "ok" : "OVER LIMIT");
    curl_global_cleanup();
    const bool ok = stepRatio <= kStepLimit && requestRatio <= kRequestLimit && taskAllocations == 0;
    return ok ? 0 : 1;
}
