// The client: its command line in-process, and the binary run on the demo content.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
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

// Runs `program` with `args` through the shell, standard error joined to the output.
Ran RunProgram(const std::string& program, const std::string& args) {
    const std::string command = program + " " + args + " 2>&1";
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

Ran RunBinary(const std::string& args) {
    return RunProgram(GH_GAMEHOST_PATH, args);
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

// A starter whose "Enter" raises stays running and forwarding, but the reported failure fails the run
// (exit status 1); the same starter entering cleanly exits 0. The content is made with hostpack.
TEST(GamehostBinary, ScriptFailureFailsTheRunWhileTheHostRuns) {
    struct Case {
        const char* enterBody;
        const char* failures;
        int status;
    };
    const Case cases[] = {
        {"error('Enter failed')", "failures: 1\n  VmEntryStarter: ", 1},
        {"", "failures: 0\n", 0},
    };
    std::string pattern = (std::filesystem::temp_directory_path() / "gamehost-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string hostpack = GH_HOSTPACK_PATH;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enterBody);
        std::filesystem::remove_all(dir / "assets");
        std::filesystem::create_directories(dir / "data");
        std::ofstream(dir / "Entry.lua") << "local Entry = class \"Starter.Entry\" {}\n"
                                         << "Entry.static.Enter = function() " << c.enterBody << " end\n"
                                         << "Entry.static.Update = function() end\n";
        ASSERT_EQ(RunProgram(hostpack, "compile --name Starter " + (dir / "starter.luac").string() + " " +
                                           (dir / "Entry.lua").string())
                      .status,
                  0);
        ASSERT_EQ(
            RunProgram(hostpack, "starter-archive --settings " + std::string(GH_BUILD_SETTINGS_PATH) +
                                     " --out-dir " + (dir / "assets").string() + " --key " +
                                     GH_ASSEMBLY_SIGNING_KEY_PATH + " " + (dir / "starter.luac").string())
                .status,
            0);
        const Ran ran = RunBinary("--assets " + (dir / "assets").string() + " --data " +
                                  (dir / "data").string() + " --frames 20");
        EXPECT_EQ(ran.status, c.status) << ran.out;
        EXPECT_NE(ran.out.find("host VmEntryStarter: running\n"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("  Update: found, "), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("  Update: found, 0 calls"), std::string::npos) << "Update is forwarded\n"
                                                                               << ran.out;
        EXPECT_NE(ran.out.find(c.failures), std::string::npos) << ran.out;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gh::app::gamehost
