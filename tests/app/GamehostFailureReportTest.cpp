// The client's report of script errors: each distinct error once on standard error with its traceback
// and a repeat count, every failure counted in the summary, bounded memory, and a reason for a failed host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/gamehost/FailureReport.hpp"
#include "tests/app/SplashFrames.hpp"

extern char** environ;

namespace gh::app::gamehost {
namespace {

namespace fs = std::filesystem;

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ChildRun {
    int status = -1;
    std::string out, err;
    long maxRssKb = 0;
};

// Runs `program` with `args`, its output and error streams in files under `dir`; the peak resident
// size is this child's own (wait4), not the largest of all children. `memoryRun`: in a sanitizer build
// the child frees memory at once (no quarantine), so that its peak size measures what it keeps.
ChildRun Spawn(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
               bool memoryRun = false) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    for (char** e = environ; *e != nullptr; ++e) {
        if (!memoryRun || std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) {
            environment.emplace_back(*e);
        }
    }
    if (memoryRun) {
        environment.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") +
                              (asanOptions && *asanOptions ? ":" : "") + "quarantine_size_mb=0");
    }
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string outPath = (dir / "run.out").string();
    const std::string errPath = (dir / "run.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ChildRun run;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

class GamehostFailures : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gamehost-failures-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A signed starter archive in dir/assets made with hostpack from `sources` (name, text).
    void MakeStarter(const std::vector<std::pair<std::string, std::string>>& sources) {
        std::vector<std::string> args{"compile", "--name", "Starter", (dir_ / "starter.luac").string()};
        for (const auto& [name, text] : sources) {
            std::ofstream(dir_ / name) << text;
            args.push_back((dir_ / name).string());
        }
        ASSERT_EQ(Spawn(dir_, GH_HOSTPACK_PATH, args).status, 0);
        ASSERT_EQ(Spawn(dir_, GH_HOSTPACK_PATH,
                        {"starter-archive", "--settings", GH_BUILD_SETTINGS_PATH, "--out-dir",
                         (dir_ / "assets").string(), "--key", GH_ASSEMBLY_SIGNING_KEY_PATH,
                         (dir_ / "starter.luac").string()})
                      .status,
                  0);
    }

    // Runs the client for `frames` frames after its splash.
    ChildRun RunClient(long frames, bool memoryRun = false) {
        return Spawn(dir_, GH_GAMEHOST_PATH,
                     {"--assets", (dir_ / "assets").string(), "--data", (dir_ / "data").string(), "--frames",
                      testing::AfterSplash(frames)},
                     memoryRun);
    }

    fs::path dir_;
};

// Guards against an error repeated every frame flooding standard error or growing the client's memory
// with one entry per failure, while the summary still counts every one.
TEST_F(GamehostFailures, ErrorRepeatedEveryFrameIsShownOnceAndCountedInFlatMemory) {
    MakeStarter(
        {{"Entry.lua",
          "local Entry = class \"Starter.Entry\" {}\n"
          "Entry.static.Enter = function() end\n"
          "Entry.static.Update = function() Failing.Update() end\n"},
         {"rt.lua", "Failing = {}\nfunction Failing.Update()\n    local t = nil; return t.field\nend\n"}});
    const ChildRun shortRun = RunClient(2000, true);
    const ChildRun longRun = RunClient(100000, true);
    for (const ChildRun* run : {&shortRun, &longRun}) {
        EXPECT_EQ(run->status, 1) << run->out << run->err;
        // The second source's own name and line, not a line counted through the joined sources.
        EXPECT_EQ(CountOf(run->err,
                          "VmEntryStarter: rt.lua:3: attempt to index a nil value (local 't')\n"
                          "stack traceback:\n"),
                  1u)
            << run->err;
        EXPECT_EQ(CountOf(run->err, "gamehost: script error in VmEntryStarter: "), 1u) << run->err;
        for (const char* frame : {"\trt.lua:3: in field 'Update'", "\tEntry.lua:3: in function"}) {
            EXPECT_NE(run->err.find(frame), std::string::npos) << "the traceback\n" << run->err;
        }
    }
    // Update runs from the third frame after the splash on (the starter loads over the first two; scene
    // 1 loads at the start of the frame after the splash asked for it).
    EXPECT_NE(longRun.err.find("(repeated 99997 more times) script error in VmEntryStarter"),
              std::string::npos)
        << longRun.err;
    EXPECT_NE(longRun.out.find("failures: 99998\n  VmEntryStarter: "), std::string::npos) << longRun.out;
    EXPECT_NE(longRun.out.find("(99998 times)\n"), std::string::npos) << longRun.out;
    // Keeping each failure's text alone (some 150 bytes) for 98,000 more failures would add about 15 MB;
    // runs differ by a few MB of noise.
    EXPECT_LT(longRun.maxRssKb - shortRun.maxRssKb, 8 * 1024)
        << "peak KB: " << shortRun.maxRssKb << " then " << longRun.maxRssKb;
}

// Guards that a host whose loading ended tells why in the summary, with the log off, whatever was wrong
// with the starter archive.
TEST_F(GamehostFailures, FailedHostGivesItsReason) {
    MakeStarter(
        {{"Entry.lua", "local Entry = class \"Starter.Entry\" {}\nEntry.static.Enter = function() end\n"}});
    fs::path archive;
    for (const auto& entry : fs::directory_iterator(dir_ / "assets")) {
        if (entry.path().extension() == ".bundle") {
            archive = entry.path();
        }
    }
    ASSERT_FALSE(archive.empty());
    const std::string good = ReadFile(archive);
    struct Case {
        const char* name;
        std::string bytes;
        bool present;
    };
    const Case cases[] = {
        {"missing", "", false},
        {"empty", "", true},
        {"truncated", good.substr(0, good.size() / 2), true},
        {"random", std::string(good.size(), '\x5a'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(archive);
        if (c.present) {
            std::ofstream(archive, std::ios::binary) << c.bytes;
        }
        const ChildRun run = RunClient(10);
        EXPECT_EQ(run.status, 1);
        const auto at = run.out.find("host VmEntryStarter: failed\n  reason: Failed to ");
        EXPECT_NE(at, std::string::npos) << run.out;
    }
    // A sound archive whose assembly lacks the entry type.
    MakeStarter({{"Other.lua", "local Other = class \"Starter.Other\" {}\n"}});
    const ChildRun run = RunClient(10);
    EXPECT_NE(run.out.find("host VmEntryStarter: failed\n  reason: Failed to find entry type 'Entry': "),
              std::string::npos)
        << run.out;
}

// Guards that a run of ever-different errors keeps a bounded number of them and says what it dropped.
TEST(GamehostFailureReport, DistinctFailuresAreCappedAndStillCounted) {
    std::ostringstream err, out;
    FailureReport report(err);
    const std::size_t total = FailureReport::kMaxDistinct + 36;
    for (std::size_t i = 0; i < total; ++i) {
        report.AddFailure("Host", "error " + std::to_string(i), "");
        report.AddLogLine(engine::LogLevel::Error, "line " + std::to_string(i));
    }
    report.Finish();
    report.WriteSummary(out);
    EXPECT_EQ(report.FailureCount(), total);
    EXPECT_EQ(CountOf(out.str(), "\n  Host: error "), FailureReport::kMaxDistinct) << out.str();
    EXPECT_NE(out.str().find("  (36 more of other kinds, not kept)\n"), std::string::npos) << out.str();
    EXPECT_EQ(CountOf(err.str(), "gamehost: script error in Host: "), FailureReport::kMaxDistinct);
    EXPECT_EQ(CountOf(err.str(), "further ones are counted, not shown"), 1u) << err.str();
}

}  // namespace
}  // namespace gh::app::gamehost
