// Runs every ```lua example of docs/scripting.md, so the reference page stays true. Each example runs in a
// new domain set up as the script initializer sets one up (the host's classes, the JSON mapper's and the
// component redirections, the adaptors, the bound members), with a deterministic player; then ten frames of 0.1 s run, and an example that defines a
// global `check` has it called.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bridges/AdaptorRegister.hpp"
#include "bridges/BridgesRegistration.hpp"
#include "bridges/HostBindingRegister.hpp"
#include "bridges/HostRedirectionRegister.hpp"
#include "platform/json/JsonMapper.hpp"
#include "platform/lang/Task.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::bridges::test {
namespace {

using lang::Ref;

// Test.Work.Later(): stands for any host method that gives a worker task.
struct Work : lang::Object {
    static Ref<lang::Task<void>> Later() {
        return lang::Task<void>::Run([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    }
};

std::vector<std::string> LuaExamples(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> blocks;
    std::string line, current;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```lua") {
            inside = true;
            current.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(current);
        } else if (inside) {
            current += line + "\n";
        }
    }
    EXPECT_FALSE(inside) << "unterminated example";
    return blocks;
}

Ref<vm::Domain> ExampleDomain() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterBridgeTypes();
        vm::HostReflection::Global().Register<Work>("Test.Work").Method("Later", &Work::Later);
    });
    Ref<vm::Domain> d = vm::Domain::Create();
    json::RegisterRedirections(d);
    std::make_shared<HostRedirectionRegister>()->Register(d);
    AdaptorRegister().Register(d);
    HostBindingRegister().Register(d);
    return d;
}

// Guards the reference page: each example runs without error, its check holds after the frames, and the
// stack is left balanced.
TEST(ScriptingDoc, EveryExampleRuns) {
    std::vector<std::string> examples = LuaExamples(GH_DOCS "/scripting.md");
    EXPECT_GE(examples.size(), 8u);
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const std::string name = "example" + std::to_string(i + 1);
        engine::Player player(engine::testkit::DeterministicOptions());
        std::vector<std::string> failures;
        player.SetFailureObserver(
            [&](const Ref<engine::Component>&, std::string_view message) { failures.emplace_back(message); });
        player.Start();
        Ref<vm::Domain> d = ExampleDomain();
        EXPECT_NO_THROW(d->RunSource(examples[i], name)) << name << ":\n" << examples[i];
        for (int frame = 0; frame < 10; ++frame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // worker tasks end between frames
            player.RunFrames(1);
        }
        EXPECT_NO_THROW(d->RunSource("if check then check() end", name + " check")) << name << ":\n"
                                                                                    << examples[i];
        EXPECT_TRUE(failures.empty()) << name << ": " << (failures.empty() ? "" : failures.front());
        EXPECT_EQ(d->StackDepth(), 0);
        d->Close();  // callbacks the example left on its objects hold the domain
    }
}

}  // namespace
}  // namespace gh::bridges::test
