// The tasks reached from scripts: a request made, configured and read by a script, and the callback
// overloads and typed variants as scripts see them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/vm/Domain.hpp"
#include "tasks/MURLRequest.hpp"
#include "tasks/TasksRegistration.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/tasks/TaskFixture.hpp"

namespace gh::tasks::test {
namespace {

// Runs Lua chunks in a new script domain for each test and checks from C++ what they left behind.
// A chunk declares the class Test.Probe, whose static fields collect results and whose static
// functions hand them back through the domain's Invoke. The chunk must therefore run first, then
// the player's frames that let the tasks progress, and last the reads. The loopback server answers
// the request that needs a real reply.
class TasksScriptTest : public TaskFixture {
  protected:
    void SetUp() override {
        RegisterTaskTypes();
        domain = vm::Domain::Create();
    }
    // The stack depth is read while the domain is still open. EXPECT rather than ASSERT lets Close
    // run even when the depth is wrong.
    void TearDown() override {
        EXPECT_EQ(domain->StackDepth(), 0);
        domain->Close();
    }
    // Calls a static function of Test.Probe without arguments rather than reading a variable, so a
    // chunk must have declared that function first.
    lang::Value Global(const std::string& name) {
        return domain->Invoke("Test.Probe", name, lang::Value(), {});
    }

    lang::Ref<vm::Domain> domain;
    testkit::LoopbackServer server;
};

// The chunk's asserts after Start run before the test advances another frame, which is why the
// request is expected to be still busy there.
TEST_F(TasksScriptTest, ScriptQueriesWithPairsAndReadsTheAnswerInItsCallback) {
    // Guards the script path: Query, fluent setters, Params as a TextPair array, the argument-less
    // callback, the typed Start cast, and reading Text and Success inside the callback.
    domain->RunSource(R"lua(
        local MURLRequest = import "Main.MURLRequest"
        local MAsyncTask = import "Main.MAsyncTask"
        local TextPair = import "Main.TextPair"
        local Pairs = import "Main.TextPair[]"
        local Probe = class "Test.Probe" { statics = { text = { "string", nil }, calls = { "int", 0 } } }
        Probe.static.Text = sig({}, "string", function() return Probe.text end)
        Probe.static.Calls = sig({}, "int", function() return Probe.calls end)
        local params = Pairs(2)
        params[0] = TextPair("x", "1")
        params[1] = TextPair("y", "2")
        local request = MURLRequest.Query(")lua" +
                          server.Url("/target") + R"lua(")
        request:SetParams(params):SetRetryTimes(1)
        request:AddOnFinished(function()
            Probe.calls = Probe.calls + 1
            if request.Success then Probe.text = request.Text end
        end)
        assert(request:Start(MURLRequest, false) == request)
        local ok, e = pcall(function() return request:AddOnFinished(TextPair, function() end) end)
        assert(not ok and e.kind == "InvalidCastError", tostring(e))
        assert(request.busying and request.Timeout == 5 and request.RandomSuffix)
    )lua",
                      "probe.lua");
    // Frames do not wait for the network, so a wall-clock limit bounds the wait. On expiry the
    // predicate also returns true, and the check on Calls below then reports 0 instead of 1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    player.RunUntil(
        [&] {
            // Gives the server's reply real time to arrive between polls.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return Global("Calls").Get<std::int32_t>() > 0 || std::chrono::steady_clock::now() > deadline;
        },
        100000);
    // Extra frames after the first callback would expose a second one, as Calls would then be 2.
    player.RunFrames(2);
    EXPECT_EQ(Global("Calls").Get<std::int32_t>(), 1);
    // Copied into a string because the view comes from a temporary value that is gone after this
    // statement.
    const std::string text(Global("Text").Get<lang::Text>().View());
    // The parameters are expected in reverse array order: x then y in the script, y=2 then x=1 in
    // the query. The value of r is left unchecked between prefix and suffix.
    EXPECT_TRUE(text.starts_with("/target?r=") && text.ends_with("&y=2&x=1")) << text;
    for (const auto& f : failures) {
        ADD_FAILURE() << f.message;
    }
}

TEST_F(TasksScriptTest, ProgressCallbackNeedsItsShapeRegistered) {
    // Guards the progress callback's conversion: refused with the shape named until the domain's
    // delegate registry knows "void(float)", then called with the weighted progress.
    domain->RunSource(R"lua(
        local MURLRequest = import "Main.MURLRequest"
        local Probe = class "Test.Probe" { statics = { seen = { "string", "" } } }
        Probe.static.Seen = sig({}, "string", function() return Probe.seen end)
        local ok, e = pcall(function() MURLRequest():AddOnProgress(function(p) end) end)
        assert(not ok and tostring(e.message):find("void(float)", 1, true), tostring(e.message))
        Probe.static.Try = function()
            local r = MURLRequest()
            r.progressWeight = 0.5
            r:AddOnProgress(function(p) Probe.seen = Probe.seen .. p .. " " end)
            r:Start(false)
        end
    )lua",
                      "probe.lua");
    // Must come after the chunk, whose pcall expects the refusal, and before Try, which makes the
    // same conversion without a pcall.
    domain->Delegates().RegisterMethodDelegate({lang::TypeDesc::Named("float")});
    domain->Invoke("Test.Probe", "Try", lang::Value(), {});
    player.RunFrames(3);
    // Each call appends its value and a space, so the string fixes both the number of calls and
    // their order: 0 * 0.5 gives 0.0, then 1 * 0.5 gives 0.5.
    EXPECT_EQ(std::string(domain->Invoke("Test.Probe", "Seen", lang::Value(), {}).Get<lang::Text>().View()),
              "0.0 0.5 ");
}

}  // namespace
}  // namespace gh::tasks::test
