// The client: its command line in-process, and the binary run on the demo content.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

#include "app/gamehost/Client.hpp"

namespace gh::app::gamehost {
namespace {

// Guards the option and event grammar, and that bad usage is refused with the option named.
TEST(GamehostOptions, ParsesEventsAndRefusesBadUsage) {
    const std::vector<std::string> args = {
        "--assets",          "a",       "--data",        "d",       "--frames", "10", "--event",
        "5:native=hi there", "--event", "2:focus=false", "--event", "7:quit"};
    const ClientOptions o = ParseOptions(args);
    EXPECT_EQ(o.assets, "a");
    EXPECT_EQ(o.frames, 10);
    ASSERT_EQ(o.events.size(), 3u);
    EXPECT_EQ(o.events[0].frame, 2) << "events are ordered by frame";
    EXPECT_EQ(o.events[0].kind, DeviceEvent::Kind::Focus);
    EXPECT_FALSE(o.events[0].flag);
    EXPECT_EQ(o.events[1].text, "hi there");
    EXPECT_EQ(o.events[2].kind, DeviceEvent::Kind::Quit);

    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--assets", "a"}, "--data"},
        {{"--assets", "a", "--data", "d", "--frames", "-1"}, "--frames"},
        {{"--assets", "a", "--data", "d", "--seconds", "x"}, "--seconds"},
        {{"--assets", "a", "--data", "d", "--event", "5:focus=maybe"}, "5:focus=maybe"},
        {{"--assets", "a", "--data", "d", "--event", "focus=true"}, "focus=true"},
        {{"--assets", "a", "--data", "d", "--event", "3:jump"}, "3:jump"},
        {{"--assets", "a", "--data", "d", "--bogus"}, "--bogus"},
        {{"--assets"}, "--assets"},
    };
    for (const auto& [line, mentions] : bad) {
        try {
            ParseOptions(line);
            ADD_FAILURE() << "accepted: " << mentions;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(ParseOptions(std::vector<std::string>{"--help"}).help);
}

struct Ran {
    int status;
    std::string out;
};

Ran RunBinary(const std::string& args) {
    const std::string command = std::string(GH_GAMEHOST_PATH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) {
        out += buffer.data();
    }
    const int status = pipe ? ::pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The whole road on the demo content: the starter enters, hands over, the game enters and quits.
TEST(GamehostBinary, RunsTheDemoToItsQuit) {
    const std::string content = std::string(GH_DEMO_DIR);
    const Ran ran = RunBinary("--assets " + content + "/assets --data " + content +
                              "/data --event 40:focus=false --event 41:pause=true --event 42:native=hello");
    EXPECT_EQ(ran.status, 0) << ran.out;
    for (const char* line :
         {"starter: enter (shipped version 1, downloaded version -1)", "starter: hand-over after 30 frames",
          "starter: dispose", "game: entry", "game: focus false", "game: pause true",
          "game: native call hello", "game: quit after 300 frames", "game: application quit",
          "entry components: Entry LifecycleSingleton VmEntryGame", "host VmEntryStarter: disposed, removed",
          "host VmEntryGame: running", "failures: 0"}) {
        EXPECT_NE(ran.out.find(line), std::string::npos) << "missing: " << line << "\n" << ran.out;
    }
}

// Without content no script host runs: exit status 1, and bad usage exits 2.
TEST(GamehostBinary, ExitStatusTellsWhetherAHostRuns) {
    EXPECT_EQ(RunBinary("--assets /nonexistent --data /nonexistent --frames 20").status, 1);
    EXPECT_EQ(RunBinary("--frames 20").status, 2);
    EXPECT_EQ(RunBinary("--help").status, 0);
}

}  // namespace
}  // namespace gh::app::gamehost
