// The web request task against an HTTP server on 127.0.0.1 started by each test: the address and form
// that reach the server, attempts and retries, stops, the success rule and the data the end steps
// clear. Every wait is bounded in frames and in wall time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vm/Domain.hpp"
#include "tasks/MURLRequest.hpp"
#include "tasks/TasksRegistration.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/tasks/TaskFixture.hpp"

namespace gh::tasks::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lang::Ref;
using lang::Text;

MURLRequest::ParamArray Pairs(std::vector<std::pair<const char*, const char*>> pairs) {
    std::vector<Ref<TextPair>> items;
    for (const auto& [name, value] : pairs) {
        items.push_back(std::make_shared<TextPair>(name ? Text(name) : Text(), value ? Text(value) : Text()));
    }
    return std::make_shared<lang::Array<Ref<TextPair>>>(std::move(items));
}

// What a finished callback saw.
struct Outcome {
    int calls = 0;
    bool success = false;
    bool networkError = false;
    bool httpError = false;
    std::string text = "(null)";
    bool rawData = false;
    int frame = -1;
};

class RequestTest : public TaskFixture {
  protected:
    // Runs frames until `done` holds, at most `limit` of wall time; returns whether it holds.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 4000ms) {
        return gh::testkit::RunFramesUntil(player, done, limit);
    }
    // Records the request's state in `out` when it finishes.
    void Watch(const Ref<MURLRequest>& request, Outcome& out) {
        request->AddOnFinished(MAsyncTask::FinishedCallback([&out, r = request.get()] {
            ++out.calls;
            out.success = r->Success;
            out.networkError = r->isNetworkError;
            out.httpError = r->isHttpError;
            out.text = r->Text().IsNull() ? "(null)" : std::string(r->Text().View());
            out.rawData = !r->RawData().IsNull();
            out.frame = engine::Time::FrameCount();
        }));
    }
    bool RunUntilFinished(const Outcome& out, std::chrono::milliseconds limit = 4000ms) {
        return RunUntil([&] { return out.calls > 0; }, limit);
    }
    // The frames in which an address was logged, one per attempt.
    std::vector<int> attemptFrames;
    std::size_t SeenAttempts() {
        while (attemptFrames.size() < log.Infos().size()) {
            attemptFrames.push_back(engine::Time::FrameCount());
        }
        return attemptFrames.size();
    }

    testkit::LoopbackServer server;
};

TEST_F(RequestTest, AddressAndFormReachTheServerAsBuilt) {
    // Guards the address (suffix always appended, GET pairs last first and unescaped, a null name or
    // value adding no text) and the POST form (pairs in order, no body without pairs).
    struct Case {
        const char* name;
        std::string url;
        bool post;
        bool suffix;
        MURLRequest::ParamArray params;
        std::string expected;  // "{r}" stands for the frame of the attempt
    };
    const Case cases[] = {
        {"get pairs", server.Url("/target"), false, true, Pairs({{"x", "1"}, {"y", "2"}}),
         "/target?r={r}&y=2&x=1"},
        {"url with query", server.Url("/target?c=1"), false, true, nullptr, "/target?c=1?r={r}"},
        {"no suffix", server.Url("/target"), false, false, nullptr, "/target?"},
        {"null parts", server.Url("/target"), false, false, Pairs({{"a", nullptr}, {nullptr, "b"}}),
         "/target?&=b&a="},
        {"empty pairs", server.Url("/target"), false, true, Pairs({}), "/target?r={r}"},
        {"post form", server.Url("/echo"), true, true, Pairs({{"x", "1"}, {"y", "2 3"}}),
         "POST\napplication/x-www-form-urlencoded\nx=1&y=2%203"},
        {"post without pairs", server.Url("/echo"), true, true, nullptr, "POST\n(none)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out;
        auto request =
            MURLRequest::Query(Text(c.url))->SetPost(c.post)->SetRandomSuffix(c.suffix)->SetParams(c.params);
        const int attemptFrame = engine::Time::FrameCount() + 1;
        Watch(request, out);
        ASSERT_TRUE(RunUntilFinished(out));
        std::string expected = c.expected;
        if (const auto at = expected.find("{r}"); at != std::string::npos) {
            expected.replace(at, 3, std::to_string(attemptFrame));
        }
        EXPECT_TRUE(out.success);
        EXPECT_EQ(out.text, expected);
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(RequestTest, EmptyUrlFinishesTwoFramesLaterWithoutSending) {
    // Guards the empty address: the start on the next frame, the end steps on the one after, failed.
    Outcome out;
    const int frame = engine::Time::FrameCount();
    auto request = MURLRequest::Query(Text(""));
    Watch(request, out);
    player.RunFrames(3);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.frame, frame + 2);
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(log.Infos().empty());
}

TEST_F(RequestTest, RetriesWaitBetweenAttemptsOnly) {
    // Guards the retries: RetryTimes 2 against an unreachable port makes three attempts with a wait of
    // 0.5 to 2 s of real time (5 to 20 frames of 0.1 s) between two, then fails with isNetworkError.
    Outcome out;
    auto request =
        MURLRequest::Query(Text("http://127.0.0.1:" + std::to_string(testkit::ClosedPort()) + "/x"))
            ->SetRetryTimes(2);
    Watch(request, out);
    ASSERT_TRUE(RunUntil([&] {
        SeenAttempts();
        return out.calls > 0;
    }));
    ASSERT_EQ(SeenAttempts(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        const int gap = attemptFrames[i] - attemptFrames[i - 1];
        EXPECT_GE(gap, 5) << "attempt " << i;
        EXPECT_LE(gap, 21) << "attempt " << i;
    }
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.networkError);
    EXPECT_FALSE(out.httpError);
}

TEST_F(RequestTest, RetryTotalsWrapInThirtyTwoBits) {
    // Guards the attempt total RetryTimes + 1: -1 and the largest value make no attempt and finish at
    // the first step; a retried error status succeeds once the server answers.
    for (const int retries : {-1, INT_MAX}) {
        SCOPED_TRACE(retries);
        Outcome out;
        auto request = MURLRequest::Query(Text(server.Url("/hello")))->SetRetryTimes(retries);
        Watch(request, out);
        player.RunFrames(3);
        EXPECT_EQ(out.calls, 1);
        EXPECT_FALSE(out.success);
    }
    EXPECT_TRUE(log.Infos().empty());
    EXPECT_EQ(server.Count("GET /hello"), 0);

    server.SetFailTimes(2);
    Outcome out;
    auto request = MURLRequest::Query(Text(server.Url("/flaky")))->SetRetryTimes(2);
    Watch(request, out);
    ASSERT_TRUE(RunUntilFinished(out, 8000ms));
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.text, "ok");
    EXPECT_FALSE(out.httpError);
    EXPECT_EQ(server.Count("GET /flaky"), 3);
}

TEST_F(RequestTest, TimeoutEndsAnAttemptAsANetworkError) {
    // Guards the time-out of an attempt: a server that never answers ends it after its second.
    Outcome out;
    const auto start = Clock::now();
    auto request = MURLRequest::Query(Text(server.Url("/hang")))->SetTimeout(1);
    Watch(request, out);
    ASSERT_TRUE(RunUntilFinished(out));
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_TRUE(out.networkError);
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(server.WaitFor("closed /hang"));
}

TEST_F(RequestTest, EarlierDataSurvivesAFailedRunWithoutAutoDispose) {
    // Guards the success rule with old data and the error status: a second run that gets a 404 sets
    // isHttpError, keeps the first run's RawData and Text, and succeeds; with AutoDispose on the data
    // is there inside the callback and gone after the end steps.
    for (const bool autoDispose : {false, true}) {
        SCOPED_TRACE(autoDispose);
        Outcome first;
        Outcome second;
        auto request = MURLRequest::Query(Text(server.Url("/hello")))->SetAutoDispose(autoDispose);
        request->SetCustomDatas(std::make_shared<lang::Array<lang::Value>>(1));
        Watch(request, first);
        ASSERT_TRUE(RunUntilFinished(first));
        player.RunFrames(1);
        EXPECT_EQ(first.text, "Hello, wörld");
        EXPECT_EQ(request->Url().IsNull(), autoDispose);
        EXPECT_EQ(request->RawData().IsNull(), autoDispose);
        EXPECT_EQ(request->CustomDatas() == nullptr, autoDispose);
        request->StartQuery(Text(server.Url("/missing")));
        Watch(request, second);
        ASSERT_TRUE(RunUntilFinished(second));
        EXPECT_TRUE(second.httpError);
        EXPECT_EQ(second.success, !autoDispose);
        EXPECT_EQ(second.text, autoDispose ? "(null)" : "Hello, wörld");
    }
}

TEST_F(RequestTest, StopEndsTheRunInFlightOrBetweenAttempts) {
    // Guards Stop: in flight the attempt is aborted (the server sees the connection go) and the flags
    // stay false; between attempts the failed one is complete, nothing is sent again, and its flags stay.
    {
        Outcome out;
        auto request = MURLRequest::Query(Text(server.Url("/hang")))->SetTimeout(0);
        Watch(request, out);
        ASSERT_TRUE(RunUntil([&] { return server.WaitFor("open /hang", 0ms); }));
        request->Stop();
        player.RunFrames(1);
        EXPECT_EQ(out.calls, 1);
        EXPECT_FALSE(out.success);
        EXPECT_FALSE(out.networkError);
        EXPECT_TRUE(server.WaitFor("closed /hang"));
    }
    {
        Outcome out;
        auto request = MURLRequest::Query(Text(server.Url("/broken")))->SetRetryTimes(1);
        Watch(request, out);
        ASSERT_TRUE(RunUntil([&] { return request->isHttpError; }));
        request->Stop();
        player.RunFrames(30);
        EXPECT_EQ(out.calls, 1);
        EXPECT_TRUE(out.httpError);
        EXPECT_EQ(server.Count("GET /broken"), 1);
    }
}

TEST_F(RequestTest, StartQueryOnABusyRequestChangesTheNextAttemptsAddress) {
    // Guards StartQuery while busy: nothing new starts, but the running query uses the new address from
    // its next attempt.
    server.SetFailTimes(1);
    Outcome out;
    auto request = MURLRequest::Query(Text(server.Url("/flaky")))->SetRetryTimes(1);
    Watch(request, out);
    player.RunFrames(1);
    EXPECT_EQ(request->StartQuery(Text(server.Url("/target"))), request);
    ASSERT_TRUE(RunUntilFinished(out, 6000ms));
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.text.starts_with("/target?r=")) << out.text;
    EXPECT_EQ(server.Count("GET /flaky"), 1);
}

TEST_F(RequestTest, RestartBeforeTheNextStepLeavesOneQueryRoutine) {
    // Guards the double routine: Stop and a new start in one frame abort the stopped run's attempt, so
    // only the new run's answer lands and the callbacks fire once.
    Outcome out;
    auto request = MURLRequest::Query(Text(server.Url("/hang")))->SetTimeout(0)->SetAutoDispose(false);
    ASSERT_TRUE(RunUntil([&] { return server.WaitFor("open /hang", 0ms); }));
    request->Stop();
    request->StartQuery(Text(server.Url("/hello")));
    Watch(request, out);
    ASSERT_TRUE(RunUntilFinished(out));
    EXPECT_TRUE(server.WaitFor("closed /hang"));
    player.RunFrames(3);
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.text, "Hello, wörld");
    EXPECT_FALSE(request->busying());
}

TEST_F(RequestTest, BadAddressesFailTheQueryRoutineAndLeaveTheTaskBusy) {
    // Guards what the query routine does not catch: a relative address and a POST pair with a null name
    // are reported by the engine, no finish is recorded, and only Stop ends the run.
    struct Case {
        const char* name;
        const char* url;
        MURLRequest::ParamArray params;
    };
    const Case cases[] = {
        {"relative", "relative/x", nullptr},
        {"null form name", "", Pairs({{nullptr, "v"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        Outcome out;
        const std::string url = *c.url ? std::string(c.url) : server.Url("/echo");
        auto request = MURLRequest::Query(Text(url))->SetPost(c.params != nullptr)->SetParams(c.params);
        Watch(request, out);
        player.RunFrames(3);
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_EQ(out.calls, 0);
        EXPECT_TRUE(request->busying());
        request->Stop();
        player.RunFrames(1);
        EXPECT_EQ(out.calls, 1);
        EXPECT_FALSE(out.success);
    }
}

TEST_F(RequestTest, HandOverStopsBothRoutinesWithoutEndSteps) {
    // Guards stopping every routine on the singleton mid-attempt: no callback fires, the task stays busy,
    // and Stop makes it idle without end steps.
    Outcome out;
    auto request = MURLRequest::Query(Text(server.Url("/slow")));
    Watch(request, out);
    player.RunFrames(1);
    singleton->StopAllRoutines();
    player.RunFrames(10);
    std::this_thread::sleep_for(400ms);
    player.RunFrames(3);
    EXPECT_EQ(out.calls, 0);
    EXPECT_TRUE(request->busying());
    request->Stop();
    player.RunFrames(2);
    EXPECT_FALSE(request->busying());
    EXPECT_EQ(out.calls, 0);
}

TEST_F(RequestTest, FileAddressIgnoresTheSuffix) {
    // Guards a file address: the "?r=" suffix does not change the file that is read.
    const auto dir = std::filesystem::temp_directory_path() / ("gh-tasks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ver", std::ios::binary) << "1\n";
    Outcome out;
    auto request = MURLRequest::Query(Text("file://" + (dir / "ver").string()));
    Watch(request, out);
    ASSERT_TRUE(RunUntilFinished(out));
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.text, "1\n");
}

TEST_F(RequestTest, FromJsonGivesTheDefaultForNoTextAndForFailures) {
    // Guards FromJson's refusal to raise: null text, empty text and a text the mapper refuses give the
    // type's default.
    RegisterTaskTypes();
    auto domain = vm::Domain::Create();
    const auto pairType = domain->FindType("Main.TextPair");
    const auto intType = domain->FindType("int");
    ASSERT_TRUE(pairType && intType);
    Outcome out;
    lang::Value inside;
    auto request = MURLRequest::Query(Text(server.Url("/hello")));
    request->AddOnFinished(MAsyncTask::FinishedCallback([&] {
        inside = request->FromJson(*intType);
        ++out.calls;
    }));
    EXPECT_TRUE(request->FromJson(*pairType).IsNull());
    EXPECT_EQ(request->FromJson(*intType).Get<std::int32_t>(), 0);
    ASSERT_TRUE(RunUntilFinished(out));
    EXPECT_EQ(inside.Get<std::int32_t>(), 0) << "'Hello, wörld' is no JSON number";
    domain->Close();
}

TEST_F(RequestTest, FromJsonDecodesTheAnswerIntoTheGivenType) {
    // Guards the mapper behind FromJson: a good answer decodes into a script type and a type word.
    RegisterTaskTypes();
    auto domain = vm::Domain::Create();
    domain->RunSource("class 'Fix.Score' { fields = { value = { 'int', 0 }, name = { 'string', nil } } }", "fix");
    const auto dir = std::filesystem::temp_directory_path() / ("gh-json-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "score.json", std::ios::binary) << R"({"value": 7, "name": "best"})";
    Outcome out;
    Ref<vm::ScriptObject> score;
    lang::Value number;
    auto request = MURLRequest::Query(Text("file://" + (dir / "score.json").string()));
    request->AddOnFinished(MAsyncTask::FinishedCallback([&] {
        // The answer is read while the request finishes: AutoDispose clears it afterwards.
        score = request->FromJson(*domain->FindType("Fix.Score")).GetObject<vm::ScriptObject>();
        number = request->FromJson(*domain->FindType("int"));
        ++out.calls;
    }));
    ASSERT_TRUE(RunUntilFinished(out));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(score);
    EXPECT_EQ(score->GetField("value"), lang::Value(std::int32_t{7}));
    EXPECT_EQ(score->GetField("name"), lang::Value(Text("best")));
    EXPECT_EQ(number, lang::Value(std::int32_t{0})) << "an object is no int: the default";
    domain->Close();
}

}  // namespace
}  // namespace gh::tasks::test
