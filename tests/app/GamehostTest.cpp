// The client: its command line in-process, and the binary run on the demo content.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/gamehost/Client.hpp"
#include "tests/app/SplashFrames.hpp"

namespace gh::app::gamehost {
namespace {

using testing::AfterSplash;

// Guards the option and event grammar, with values after the option or after '='.
TEST(GamehostOptions, ReadsValuesAfterTheOptionOrAfterEquals) {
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

    const std::vector<std::string> attached = {"--assets=a",    "--data",          "d=e",
                                               "--frames=10",   "--culture=tr-TR", "--event=5:native=x=y",
                                               "--seconds=1.5", "--splash=plain"};
    const ClientOptions p = ParseOptions(attached);
    EXPECT_EQ(p.assets, "a");
    EXPECT_EQ(p.data, "d=e") << "a separate value keeps its '='";
    EXPECT_EQ(p.frames, 10);
    EXPECT_EQ(p.culture, "tr-TR");
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].text, "x=y") << "only the first '=' ends the option's name";
    EXPECT_EQ(p.seconds, 1.5);
    EXPECT_EQ(p.splash, SplashKind::Plain);
    EXPECT_EQ(o.splash, SplashKind::FlowLight) << "the flowing light is the default";
    for (const char* culture : {"es-419", "sr-Latn-RS", "tr_TR", "en"}) {
        const std::vector<std::string> line = {"--assets", "a", "--data", "d", "--culture", culture};
        EXPECT_EQ(ParseOptions(line).culture, culture) << "a culture ICU knows is accepted";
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

// The whole road on the demo content: the splash asks for scene 1 once its clip and effect have run,
// then the starter enters, hands over, the game enters and quits.
TEST(GamehostBinary, RunsTheDemoToItsQuit) {
    const std::string content = std::string(GH_DEMO_DIR);
    const Ran ran = RunBinary("--assets " + content + "/assets --data " + content + "/data --event " +
                              AfterSplash(40) + ":focus=false --event " + AfterSplash(41) +
                              ":pause=true --event " + AfterSplash(42) + ":native=hello");
    EXPECT_EQ(ran.status, 0) << ran.out;
    for (const char* line :
         {"splash: SplashFlowLight, scene 1 began loading at 5.00 s",
          "starter: enter (shipped version 1, downloaded version -1)", "starter: hand-over after 30 frames",
          "starter: dispose", "game: entry", "game: focus false", "game: pause true",
          "game: native call hello", "game: shipped ver read through a request: 1", "game: path of 11 nodes",
          "game: quit after 300 frames", "game: application quit",
          "entry components: Entry LifecycleSingleton VmEntryGame", "host VmEntryStarter: disposed, removed",
          "host VmEntryGame: running", "failures: 0"}) {
        EXPECT_NE(ran.out.find(line), std::string::npos) << "missing: " << line << "\n" << ran.out;
    }
}

// Guards the client option: the plain splash asks for scene 1 1 s after its 2 s clip, and the road
// starts only then (a frame limit that ends during the splash finds no "Entry").
TEST(GamehostBinary, PlainSplashMovesOnAfterItsClip) {
    const std::string content = "--assets " + std::string(GH_DEMO_DIR) + "/assets --data " +
                                std::string(GH_DEMO_DIR) + "/data --splash plain";
    const Ran early = RunBinary(content + " --frames 170");
    EXPECT_NE(early.out.find("splash: Splash, scene 1 not loaded\n"), std::string::npos) << early.out;
    EXPECT_NE(early.out.find("entry components:\n"), std::string::npos) << early.out;
    const Ran ran = RunBinary(content + " --frames 220");
    EXPECT_NE(ran.out.find("splash: Splash, scene 1 began loading at 3.00 s\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("starter: enter"), std::string::npos) << ran.out;
}

// Without content no script host runs: exit status 1, and bad usage exits 2.
TEST(GamehostBinary, ExitStatusTellsWhetherAHostRuns) {
    EXPECT_EQ(RunBinary("--assets /nonexistent --data /nonexistent --frames 20").status, 1);
    EXPECT_EQ(RunBinary("--frames 20").status, 2);
    EXPECT_EQ(RunBinary("--help").status, 0);
}

// A temporary folder, removed with its contents.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gamehost-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Makes `dir`/assets, a signed starter archive of the one source `entryLua`, and an empty `dir`/data.
// Returns the client options for that content.
std::string MakeStarterContent(const std::filesystem::path& dir, const std::string& entryLua) {
    std::filesystem::remove_all(dir / "assets");
    std::filesystem::remove_all(dir / "data");
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "Entry.lua") << entryLua;
    const std::string hostpack = GH_HOSTPACK_PATH;
    EXPECT_EQ(RunProgram(hostpack, "compile --name Starter " + (dir / "starter.luac").string() + " " +
                                       (dir / "Entry.lua").string())
                  .status,
              0);
    EXPECT_EQ(RunProgram(hostpack, "starter-archive --settings " + std::string(GH_BUILD_SETTINGS_PATH) +
                                       " --out-dir " + (dir / "assets").string() + " --key " +
                                       GH_ASSEMBLY_SIGNING_KEY_PATH + " " + (dir / "starter.luac").string())
                  .status,
              0);
    return "--assets " + (dir / "assets").string() + " --data " + (dir / "data").string();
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
    const TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enterBody);
        const std::string content =
            MakeStarterContent(dir.path, std::string("local Entry = class \"Starter.Entry\" {}\n") +
                                             "Entry.static.Enter = function() " + c.enterBody + " end\n" +
                                             "Entry.static.Update = function() end\n");
        const Ran ran = RunBinary(content + " --frames " + AfterSplash(20));
        EXPECT_EQ(ran.status, c.status) << ran.out;
        EXPECT_NE(ran.out.find("host VmEntryStarter: running\n"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("  Update: found, "), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("  Update: found, 0 calls"), std::string::npos) << "Update is forwarded\n"
                                                                               << ran.out;
        EXPECT_NE(ran.out.find(c.failures), std::string::npos) << ran.out;
    }
}

// Every bad command line exits 2 with exactly one line naming the problem and the pointer to --help
// (not the whole usage text); --version and --help exit 0.
TEST(GamehostBinary, BadUsageNamesTheProblemInOneLine) {
    struct Case {
        const char* args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"--frames 20", 2, "Failed to start: --assets DIR and --data DIR are required."},
        {"--assets a", 2, "Failed to start: --assets DIR and --data DIR are required."},
        {"--assets", 2, "Failed to read option '--assets': it needs a value."},
        {"--assets a --data d --frames -1", 2,
         "Failed to read option '--frames': '-1' is not a whole number >= 0."},
        {"--assets a --data d --frames=", 2,
         "Failed to read option '--frames': '' is not a whole number >= 0."},
        {"--assets a --data d --seconds x", 2,
         "Failed to read option '--seconds': 'x' is not a number >= 0."},
        {"--assets a --data d --event 5:focus=maybe", 2,
         "Failed to read event '5:focus=maybe': expected true or false."},
        {"--assets a --data d --event focus=true", 2,
         "Failed to read event 'focus=true': expected FRAME:KIND[=VALUE]."},
        {"--assets a --data d --event=3:jump", 2,
         "Failed to read event '3:jump': the kind is focus=, pause=, native= or quit."},
        {"--assets a --data d --splash fancy", 2,
         "Failed to read option '--splash': 'fancy' is not flowlight or plain."},
        {"--assets a --data d --bogus", 2, "Failed to read option '--bogus': unknown option."},
        {"--assets a --data d --bogus=1", 2, "Failed to read option '--bogus': unknown option."},
        {"--assets a --data d --realtime=yes", 2, "Failed to read option '--realtime': it takes no value."},
        {"--help=1", 2, "Failed to read option '--help': it takes no value."},
        {"--assets a --data d --culture xx-YY", 2,
         "Failed to read option '--culture': 'xx-YY' is not a culture ICU knows."},
        {"--assets a --data d --culture en-ZZ", 2,
         "Failed to read option '--culture': 'en-ZZ' is not a culture ICU knows."},
        {"--assets a --data d --culture 'not a tag'", 2,
         "Failed to read option '--culture': 'not a tag' is not a culture ICU knows."},
        {"--assets a --data d --culture ''", 2,
         "Failed to read option '--culture': '' is not a culture ICU knows."},
        {"--assets a --data d --culture=", 2,
         "Failed to read option '--culture': '' is not a culture ICU knows."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran ran = RunBinary(c.args);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, std::string("gamehost: ") + c.message + "\ntry 'gamehost --help'\n");
    }
    const Ran version = RunBinary("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("gamehost ", 0), 0u) << version.out;
    EXPECT_EQ(RunBinary("--help").status, 0);
}

// Without a frame limit the run ends, with the reason and exit status 1, once the start-up road has left
// no script host loading or running and nothing that could add one: no content at all, or a hand-over
// to a game that fails to load. A restart's frames without a host do not end it.
TEST(GamehostBinary, RunEndsOnceNothingCanStartAHost) {
    const std::string ended =
        "ended: no script host is loading or running, and nothing is left to start one\n";
    const TempDir dir;
    {
        SCOPED_TRACE("no content");
        const Ran ran =
            RunProgram("timeout 60 " + std::string(GH_GAMEHOST_PATH),
                       "--assets " + (dir.path / "nonexistent").string() + " --data " + dir.path.string());
        EXPECT_EQ(ran.status, 1) << ran.out;
        EXPECT_NE(ran.out.find(ended), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("host VmEntryStarter: failed\n"), std::string::npos) << ran.out;
    }
    const std::string prologue =
        "local AppGlobal = import \"AppGlobal\"\n"
        "local GameEntryConfig = import \"GameEntryConfig\"\n"
        "local Entry = class \"Starter.Entry\" {}\n"
        "Entry.static.Enter = function() end\n";
    {
        SCOPED_TRACE("hand-over to a missing game");
        const std::string content =
            MakeStarterContent(dir.path, prologue +
                                             "Entry.static.Update = function()\n"
                                             "  local config = GameEntryConfig()\n"
                                             "  config.name = \"missing/Game.bytes\"\n"
                                             "  config.ns = \"Game\"\n"
                                             "  config.decryptionKey = \"key\"\n"
                                             "  config.decryptionSalt = bytes.new(\"0123456789abcdef\")\n"
                                             "  AppGlobal.OnStartNextCall(config)\n"
                                             "end\n");
        const Ran ran = RunProgram("timeout 60 " + std::string(GH_GAMEHOST_PATH), content);
        EXPECT_EQ(ran.status, 1) << ran.out;
        EXPECT_NE(ran.out.find(ended), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("host VmEntryStarter: disposed, removed\n"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("host VmEntryGame: failed\n"), std::string::npos) << ran.out;
    }
    {
        SCOPED_TRACE("restart on every first frame");
        const std::string content = MakeStarterContent(
            dir.path, prologue + "Entry.static.Update = function() AppGlobal.OnStartRestartCall() end\n");
        const Ran ran = RunBinary(content + " --frames " + AfterSplash(40));
        EXPECT_NE(ran.out.find("frames: " + AfterSplash(40) + "\n"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("ended:"), std::string::npos) << ran.out;
    }
}

// Whether process `pid` catches `signal` (its handler is installed), from its /proc status.
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
        }
    }
    return false;
}

// SIGINT and SIGTERM end a real-time run after the current frame: the summary is printed with the
// reason, and the exit status is 128 + the signal's number.
TEST(GamehostBinary, SignalEndsTheRunWithItsSummary) {
    struct Case {
        int signal;
        int status;
        const char* ended;
    };
    const Case cases[] = {{SIGINT, 130, "ended: stopped by SIGINT\n"},
                          {SIGTERM, 143, "ended: stopped by SIGTERM\n"}};
    const TempDir dir;
    const std::string content = std::string(GH_DEMO_DIR);
    std::filesystem::copy(content + "/data", dir.path / "data", std::filesystem::copy_options::recursive);
    const std::string assets = content + "/assets";
    const std::string data = (dir.path / "data").string();
    const std::string outPath = (dir.path / "out").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ended);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execl(GH_GAMEHOST_PATH, GH_GAMEHOST_PATH, "--assets", assets.c_str(), "--data", data.c_str(),
                    "--realtime", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The demo quits after the 5 s splash and 300 real-time frames (5 s): the signal comes long before.
        for (int i = 0; i < 400 && !Catches(pid, c.signal); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(Catches(pid, c.signal));
        ::kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::stringstream out;
        out << std::ifstream(outPath).rdbuf();
        ASSERT_TRUE(WIFEXITED(status)) << out.str();
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out.str();
        EXPECT_NE(out.str().find(c.ended), std::string::npos) << out.str();
        // The signal may come before the first frame (a slow machine): the summary is whole all the same.
        EXPECT_NE(out.str().find("frames: "), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("entry components:"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("failures: 0\n"), std::string::npos) << out.str();
    }
}

}  // namespace
}  // namespace gh::app::gamehost
