// The services' classes reached from a fixture script (fixtures/services.lua) in a domain over a running
// player: the script's own asserts check the answers, the host checks when its callbacks ran.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/shared/HostTypesRegistration.hpp"
#include "platform/vm/Domain.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::host {
namespace {

std::string ReadFixture(const std::string& file) {
    std::ifstream in(std::string(GH_HOST_FIXTURES) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServicesScriptTest : public engine::testkit::EngineFixture {
  protected:
    void SetUp() override {
        RegisterHostTypes();
        StartPlayer();
        domain = vm::Domain::Create();
    }
    std::int32_t Completions() {
        return domain->Invoke("Test.Services", "Completions", lang::Value(), {}).Get<std::int32_t>();
    }

    vm::Ref<vm::Domain> domain;
};

// Guards the script path of the filter's asynchronous load: onComplete runs neither inside the call nor
// twice, comes in a later frame with the list installed (its words tested there), and a damaged load
// still calls it and keeps the list. The synchronous checks (versions, checksums, helpers, a list
// handed over) run in Start.
TEST_F(ServicesScriptTest, ScriptTestsAWordAfterAnAsynchronousLoad) {
    domain->RunSource(ReadFixture("services.lua"), "services.lua");
    domain->Invoke("Test.Services", "Start", lang::Value(), {});
    EXPECT_EQ(Completions(), 0) << "onComplete ran inside the call";
    EXPECT_TRUE(player.RunUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Completions() >= 2;
        },
        5000));
    player.RunFrames(3);
    EXPECT_EQ(Completions(), 2) << "each load calls onComplete once";
    for (const auto& f : failures) {
        ADD_FAILURE() << "onComplete failed: " << f.message;
    }
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_EQ(domain->StackDepth(), 0);
    domain->Close();
}

}  // namespace
}  // namespace gh::host
