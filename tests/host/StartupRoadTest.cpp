// The start-up road on real archives in deterministic frames: the starter host's archive choice and
// loading, refused images, forwarding, the game host, the hand-over and the restart. Archives hold images
// signed with the build's signing key unless a test says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "gh/BuildSettings.hpp"
#include "host/Entry.hpp"
#include "host/ScriptArchive.hpp"
#include "host/VmEntryGame.hpp"
#include "host/VmEntryStarter.hpp"
#include "host/shared/AppGlobal.hpp"
#include "host/shared/KeyDefines.hpp"
#include "host/shared/LifecycleSingleton.hpp"
#include "host/shared/VmHelper.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/AssetArchiveWriter.hpp"
#include "platform/engine/Log.hpp"
#include "platform/vm/HostReflection.hpp"
#include "services/EncryptionMagic.hpp"
#include "tests/host/AppDefinesAccess.hpp"
#include "tests/support/EngineFixture.hpp"
#include "tests/support/SignedImage.hpp"

namespace gh::host {
namespace {

namespace fs = std::filesystem;
using services::EncryptionMagic;

// What scripts report: Test.Log.Add(text) appends a line.
struct TestLog : lang::Object {
    static inline std::vector<std::string> lines;
    static std::vector<std::string>& Lines() { return lines; }
    static void Add(lang::Text line) { lines.push_back(line.Str()); }
    // Whether the current helper's domain has prepared the script type `name`.
    static bool Prepared(lang::Text name) {
        return VmHelper::Ins && VmHelper::Ins->domain->IsPrepared(name.View());
    }
    static std::int32_t Count(lang::Text line) {
        return static_cast<std::int32_t>(std::count(lines.begin(), lines.end(), line.Str()));
    }
};

void RegisterTestLog() {
    static const bool once = [] {
        vm::HostReflection::Global()
            .Register<TestLog>("Test.Log")
            .Method("Add", &TestLog::Add)
            .Method("Count", &TestLog::Count)
            .Method("Prepared", &TestLog::Prepared);
        return true;
    }();
    (void)once;
}

// A starter whose every entry method logs; `tag` tells archives apart.
std::string StarterSource(const std::string& tag, const std::string& extra = "") {
    return R"lua(
local Log = import "Test.Log"
local Entry = class "Starter.Entry" {}
Entry.static.Enter = function() Log.Add("Enter )lua" +
           tag + R"lua(") end
Entry.static.Update = function() Log.Add("Update") end
Entry.static.LateUpdate = function() Log.Add("LateUpdate") end
Entry.static.OnApplicationFocus = sig({ "bool" }, function(f) Log.Add("Focus " .. tostring(f)) end)
Entry.static.OnApplicationPause = sig({ "bool" }, function(p) Log.Add("Pause " .. tostring(p)) end)
Entry.static.OnApplicationQuit = function() Log.Add("Quit") end
Entry.static.OnNativeCall = sig({ "string" }, function(t) Log.Add("Native " .. t) end)
Entry.static.Dispose = function() Log.Add("Dispose") end
)lua" + extra;
}

std::string GameSource(const std::string& ns, const std::string& tag) {
    return R"lua(
local Log = import "Test.Log"
local GameEntry = class ")lua" +
           (ns.empty() ? std::string() : ns + ".") + R"lua(GameEntry" {}
GameEntry.static.Entry = function() Log.Add("Game )lua" +
           tag + R"lua(") end
GameEntry.static.Update = function() Log.Add("GameUpdate") end
GameEntry.static.OnApplicationFocus = sig({ "bool" }, function(f) Log.Add("GameFocus " .. tostring(f)) end)
GameEntry.static.OnNativeCall = sig({ "string" }, function(t) Log.Add("GameNative " .. t) end)
)lua";
}

// A routine that counts its steps, forever.
lang::Ref<lang::Coroutine> CountSteps(int& steps) {
    for (;;) {
        ++steps;
        co_yield lang::Value();
    }
}

// On "OnStartNextCall" (beside the entry component) starts a counting routine on the lifecycle
// singleton, while the hand-over's message is handled.
class SingletonRoutineOnHandOver : public engine::Component {
  public:
    explicit SingletonRoutineOnHandOver(int& steps) : steps_(steps) {}
    void OnStartNextCall(lang::Value /*config*/) {
        LifecycleSingleton::Ins->StartRoutine(CountSteps(steps_));
    }
    static inline const engine::MethodTable Methods{
        {"OnStartNextCall", &SingletonRoutineOnHandOver::OnStartNextCall}};

  private:
    int& steps_;
};

struct StarterSecrets {
    lang::Text name, password, ns;
};

StarterSecrets Starter() {
    const lang::Text key(build::kStarterKeyText);
    return {EncryptionMagic::DecryptDEString(KeyDefines::Starter, key),
            EncryptionMagic::DecryptDEString(KeyDefines::EncryptPasswordStarter, key),
            EncryptionMagic::DecryptDEString(lang::Text(build::kStarterNamespace), key)};
}

class StartupRoadTest : public engine::testkit::EngineFixture {
  protected:
    void SetUp() override {
        RegisterTestLog();
        TestLog::lines.clear();
        VmHelper::Ins.reset();
        LifecycleSingleton::Ins.reset();
        AppGlobal::internalVer = AppGlobal::externalVer = 0;
        root_ = fs::temp_directory_path() / ("gh-road-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(Assets());
        fs::create_directories(Dlc());
        engine::Application::SetShippedAssetsPath(lang::Text(Assets().string()));
        engine::Application::SetPersistentDataPath(lang::Text((root_ / "data").string()));
        AppDefinesTestAccess::Reset();
        AddScene(1, "Main", [] { engine::SceneObject::Create("Entry")->AddComponent<Entry>(); });
    }
    void TearDown() override {
        VmHelper::Ins.reset();
        LifecycleSingleton::Ins.reset();
        AppDefinesTestAccess::Reset();
        fs::remove_all(root_);
    }

  public:
    fs::path Assets() const { return root_ / "assets"; }
    fs::path Dlc() const { return root_ / "data" / "dlc"; }

  protected:
    static void WriteBytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void WriteVersion(const fs::path& dir, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                   static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
        WriteBytes(dir / "ver", b);
    }
    // A script archive holding `image` enciphered under `password` and `salt`; the file's path.
    static fs::path WriteArchiveImage(const fs::path& dir, const lang::Text& name, const lang::Text& password,
                                      const lang::Bytes& salt, const lang::Bytes& image) {
        engine::AssetArchiveWriter writer;
        writer.AddTextAsset(ArchiveTextAssetName(name), EncryptionMagic::Encrypt(image, password, salt));
        const fs::path path = dir / ArchiveFileName(name).Str();
        WriteBytes(path, writer.Write(6).Span());
        return path;
    }
    // The same holding the signed image of `source`.
    static void WriteArchive(const fs::path& dir, const lang::Text& name, const lang::Text& password,
                             const lang::Bytes& salt, const std::string& source) {
        WriteArchiveImage(dir, name, password, salt, testkit::SignedImage(source));
    }
    static void WriteStarter(const fs::path& dir, const std::string& source) {
        const auto s = Starter();
        WriteArchive(dir, s.name, s.password, KeyDefines::EncryptSaltStarter, source);
    }

    // Runs the starter road: the boot at the first call, a restart after that; then frames until the new
    // starter host has left its loading state.
    void RunStarter(int maxFrames = 30) {
        lang::Ref<VmEntryStarter> old = FindStarter();
        if (!player.IsRunning()) {
            StartPlayer(1);
            engine::Log::SetEnabled(true);  // the boot switched it off; the tests read its error lines
        } else {
            AppGlobal::OnStartRestartCall();
        }
        player.RunUntil(
            [&old] {
                auto s = FindStarter();
                return s && s != old && s->GetState() != ScriptHost::State::Loading;
            },
            maxFrames);
    }
    // Hands over with `config` and runs until the newest game host has left its loading state.
    void HandOver(const lang::Ref<GameEntryConfig>& config, int maxFrames = 30) {
        const std::size_t before = Games().size();
        AppGlobal::OnStartNextCall(config);
        player.RunUntil(
            [before] {
                auto games = Games();
                return games.size() > before && games.back()->GetState() != ScriptHost::State::Loading;
            },
            maxFrames);
    }
    // Clears the script log, runs one frame, then delivers a focus change, a pause change and the
    // message "OnNativeCall" with `text`; returns what the scripts logged.
    std::vector<std::string> FrameAndEvents(bool focus, bool pause, const std::string& text) {
        TestLog::lines.clear();
        player.RunFrames(1);
        player.DeliverFocus(focus);
        player.DeliverPause(pause);
        EntryObject()->SendMessage("OnNativeCall", lang::Value(lang::Text(text)));
        return TestLog::lines;
    }
    static lang::Ref<engine::SceneObject> EntryObject() { return engine::SceneObject::Find("Entry"); }
    static lang::Ref<VmEntryStarter> FindStarter() {
        auto e = EntryObject();
        return e ? e->GetComponent<VmEntryStarter>() : nullptr;
    }
    static std::vector<lang::Ref<VmEntryGame>> Games() {
        auto e = EntryObject();
        return e ? e->GetComponents<VmEntryGame>() : std::vector<lang::Ref<VmEntryGame>>{};
    }
    static int Count(const std::string& line) { return TestLog::Count(lang::Text(line)); }
    static lang::Ref<GameEntryConfig> Config(const std::string& name, const std::string& ns,
                                             const std::string& password, lang::Bytes salt) {
        auto c = std::make_shared<GameEntryConfig>();
        c->name = lang::Text(name);
        c->ns = lang::Text(ns);
        c->decryptionKey = lang::Text(password);
        c->decryptionSalt = std::move(salt);
        return c;
    }
    void ResetFiles() {
        fs::remove_all(root_);
        fs::create_directories(Assets());
        fs::create_directories(Dlc());
    }

    fs::path root_;
};

// Shipped against downloaded copy by the two version files (a missing shipped one reads -1); each case
// runs the whole road again through a restart.
TEST_F(StartupRoadTest, StarterChoosesArchiveByVersionFiles) {
    struct Case {
        std::optional<std::int32_t> shipped, downloaded;
        bool downloadedArchive;
        const char* loaded;
        std::int32_t internalVer, externalVer;
    };
    const Case cases[] = {
        {3, 4, true, "downloaded", 3, 4},
        {3, 4, false, "shipped", 3, 4},
        {4, 4, true, "shipped", 4, 4},
        {std::nullopt, 0, true, "downloaded", -1, 0},
        {5, std::nullopt, true, "shipped", 5, -1},
        {5, 4, true, "shipped", 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shipped.value_or(-99) << " vs " << c.downloaded.value_or(-99));
        ResetFiles();
        WriteStarter(Assets(), StarterSource("shipped"));
        if (c.downloadedArchive) {
            WriteStarter(Dlc(), StarterSource("downloaded"));
        }
        if (c.shipped) {
            WriteVersion(Assets(), *c.shipped);
        }
        if (c.downloaded) {
            WriteVersion(Dlc(), *c.downloaded);
        }
        TestLog::lines.clear();
        RunStarter();
        ASSERT_TRUE(FindStarter());
        EXPECT_EQ(FindStarter()->GetState(), ScriptHost::State::Running);
        EXPECT_EQ(Count(std::string("Enter ") + c.loaded), 1);
        EXPECT_EQ(AppGlobal::internalVer, c.internalVer);
        EXPECT_EQ(AppGlobal::externalVer, c.externalVer);
    }
    EXPECT_TRUE(failures.empty());
}

// The chosen archive raising on opening falls back to the other one, from byte 6.
TEST_F(StartupRoadTest, DamagedChosenArchiveFallsBack) {
    WriteVersion(Assets(), 1);
    WriteVersion(Dlc(), 2);
    WriteStarter(Assets(), StarterSource("shipped"));
    WriteBytes(Dlc() / ArchiveFileName(Starter().name).Str(), std::vector<std::uint8_t>(64, 0xAB));
    RunStarter();
    EXPECT_EQ(Count("Enter shipped"), 1);
}

// Images that must not reach the interpreter, each as an archive would bring it.
struct RefusedImage {
    const char* what;
    std::function<lang::Bytes(const std::string& source)> make;
};
const RefusedImage kRefusedImages[] = {
    {"unsigned",
     [](const std::string& source) {
         return lang::Bytes(app::hostpack::MakeSignedImage(lang::Bytes::From(source).Span(), nullptr));
     }},
    {"bad signature",
     [](const std::string& source) {
         lang::Bytes image = testkit::SignedImage(source);
         image.Span()[40] ^= 0x04;
         return image;
     }},
    {"chunk changed after signing",
     [](const std::string& source) {
         lang::Bytes image = testkit::SignedImage(source);
         image.Span()[image.Length() - 2] ^= 0x01;
         return image;
     }},
    {"shorter than its header",
     [](const std::string& source) {
         const lang::Bytes image = testkit::SignedImage(source);
         return lang::Bytes::From(image.Span().first(vm::kAssemblyImageHeaderSize - 1));
     }},
    {"a bare chunk", [](const std::string& source) { return lang::Bytes::From(source); }},
    {"signed by another key",
     [](const std::string& source) {
         const auto other = app::hostpack::SigningKey::Generate();
         return lang::Bytes(app::hostpack::MakeSignedImage(lang::Bytes::From(source).Span(), &other));
     }},
};

// A downloaded starter whose image is refused is an archive that cannot be opened: the shipped copy
// loads instead, after an error line naming the downloaded archive. A refused shipped starter (or a
// refused copy reached by the fall-back) ends start-up with its error line; nothing of it runs.
TEST_F(StartupRoadTest, RefusedStarterImageFallsBackToTheShippedCopy) {
    const auto s = Starter();
    for (const auto& refused : kRefusedImages) {
        SCOPED_TRACE(refused.what);
        for (const bool shippedGood : {true, false}) {
            SCOPED_TRACE(shippedGood ? "shipped copy good" : "shipped copy refused too");
            ResetFiles();
            WriteVersion(Assets(), 1);
            WriteVersion(Dlc(), 2);
            const fs::path downloaded =
                WriteArchiveImage(Dlc(), s.name, s.password, KeyDefines::EncryptSaltStarter,
                                  refused.make(StarterSource("downloaded")));
            const std::string shippedSource = StarterSource("shipped");
            const fs::path shipped = WriteArchiveImage(
                Assets(), s.name, s.password, KeyDefines::EncryptSaltStarter,
                shippedGood ? testkit::SignedImage(shippedSource) : refused.make(shippedSource));
            log.Clear();
            failures.clear();
            TestLog::lines.clear();
            RunStarter();
            ASSERT_TRUE(FindStarter());
            EXPECT_TRUE(log.HasError("Failed to load script archive '" + downloaded.string() + "'"));
            EXPECT_EQ(log.HasError("Failed to load script archive '" + shipped.string() + "'"), !shippedGood);
            EXPECT_EQ(Count("Enter downloaded"), 0);
            EXPECT_EQ(Count("Enter shipped"), shippedGood ? 1 : 0);
            EXPECT_EQ(FindStarter()->GetState(),
                      shippedGood ? ScriptHost::State::Running : ScriptHost::State::Failed);
            EXPECT_TRUE(failures.empty()) << "a refused image is an error line, not a raised error";
        }
    }
}

// A game image that is refused fails the game's load as a missing entry type would: an error line naming
// the archive, no helper, nothing of it runs, and no other copy is tried.
TEST_F(StartupRoadTest, RefusedGameImageFailsTheLoad) {
    WriteStarter(Assets(), StarterSource("shipped"));
    WriteVersion(Assets(), 1);
    RunStarter();
    WriteVersion(Dlc(), 2);
    WriteArchive(Assets(), "Game", "pw", lang::Bytes(), GameSource("Game", "shipped"));
    for (const auto& refused : kRefusedImages) {
        SCOPED_TRACE(refused.what);
        const fs::path path = WriteArchiveImage(Dlc(), "Game", "pw", lang::Bytes(),
                                                refused.make(GameSource("Game", "downloaded")));
        log.Clear();
        failures.clear();
        TestLog::lines.clear();
        HandOver(Config("Game", "Game", "pw", lang::Bytes()));
        ASSERT_FALSE(Games().empty());
        EXPECT_EQ(Games().back()->GetState(), ScriptHost::State::Failed);
        EXPECT_TRUE(log.HasError("Failed to load script archive '" + path.string() + "'"));
        EXPECT_EQ(Count("Game downloaded"), 0);
        EXPECT_EQ(Count("Game shipped"), 0);
        EXPECT_TRUE(failures.empty());
    }
}

// Failures end start-up quietly: nothing is called or forwarded, and the client keeps running.
TEST_F(StartupRoadTest, LoadingFailuresEndStartup) {
    struct Case {
        const char* what;
        std::function<void(StartupRoadTest&)> prepare;
        bool errorLine, reported;
    };
    const Case cases[] = {
        {"no archive", [](StartupRoadTest&) {}, true, false},
        {"missing text asset",
         [](StartupRoadTest& t) {
             engine::AssetArchiveWriter writer;
             writer.AddTextAsset("other", lang::Bytes::From("x"));
             WriteBytes(t.Assets() / ArchiveFileName(Starter().name).Str(), writer.Write(6).Span());
         },
         false, true},
        {"wrong password",
         [](StartupRoadTest& t) {
             WriteArchive(t.Assets(), Starter().name, "not the password", KeyDefines::EncryptSaltStarter,
                          StarterSource("shipped"));
         },
         false, true},
        {"missing entry type",
         [](StartupRoadTest& t) { WriteStarter(t.Assets(), "class \"Starter.Other\" {}"); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetFiles();
        c.prepare(*this);
        log.Clear();
        failures.clear();
        TestLog::lines.clear();
        RunStarter();
        player.DeliverFocus(false);
        player.RunFrames(2);
        EXPECT_TRUE(TestLog::lines.empty());
        EXPECT_EQ(log.HasError("Failed to open script archive"), c.errorLine);
        EXPECT_EQ(!failures.empty(), c.reported);
        ASSERT_TRUE(FindStarter());
        EXPECT_EQ(FindStarter()->GetState(), ScriptHost::State::Failed);
    }
}

// Every event reaches its cached method; a method the type lacks (or declares with another parameter
// count) is never called; nothing reaches the script before "Enter" or after Dispose.
TEST_F(StartupRoadTest, ForwardsEveryEventOnlyWhileRunning) {
    WriteStarter(Assets(), R"lua(
local Log = import "Test.Log"
local Entry = class "Starter.Entry" {}
Entry.static.Enter = function() Log.Add("Enter") end
Entry.static.Update = function() Log.Add("Update") end
Entry.static.LateUpdate = function() Log.Add("LateUpdate") end
Entry.static.OnApplicationFocus = sig({ "bool" }, function(f) Log.Add("Focus " .. tostring(f)) end)
Entry.static.OnApplicationPause = function() Log.Add("Pause without a parameter") end
Entry.static.OnApplicationQuit = function() Log.Add("Quit") end
Entry.static.OnNativeCall = sig({ "string" }, function(t) Log.Add("Native " .. t) end)
Entry.static.Dispose = function() Log.Add("Dispose") end
)lua");
    StartPlayer(1);
    player.RunFrames(1);
    player.DeliverFocus(true);
    EntryObject()->SendMessage("OnNativeCall", lang::Value("early"));
    EXPECT_TRUE(TestLog::lines.empty()) << "nothing is forwarded before Enter";
    player.RunUntil([] { return FindStarter()->GetState() == ScriptHost::State::Running; }, 30);
    ASSERT_FALSE(TestLog::lines.empty());
    ASSERT_EQ(TestLog::lines.front(), "Enter");

    EXPECT_EQ(FrameAndEvents(false, true, "hello"),
              (std::vector<std::string>{"Update", "LateUpdate", "Focus false", "Native hello"}));

    auto starter = FindStarter();
    starter->Dispose();
    starter->Dispose();
    EXPECT_EQ(Count("Dispose"), 1);
    EXPECT_EQ(starter->GetState(), ScriptHost::State::Disposed);
    EXPECT_EQ(VmHelper::Ins, nullptr);
    TestLog::lines.clear();
    player.RunFrames(2);
    player.DeliverFocus(true);
    EntryObject()->SendMessage("OnNativeCall", lang::Value("late"));
    EXPECT_TRUE(TestLog::lines.empty()) << "nothing is forwarded after Dispose";
}

// An "Enter" that raises leaves the starter running: the types were prewarmed and the methods cached
// before the call, so frames and events go on reaching the script; the failure is reported.
TEST_F(StartupRoadTest, EnterThatRaisesLeavesTheStarterRunning) {
    WriteStarter(Assets(), StarterSource("shipped", R"lua(
class "Starter.Downloader" {}
Entry.static.Enter = function()
    Log.Add("Enter sees Downloader prepared: " .. tostring(Log.Prepared("Starter.Downloader")))
    error("Enter failed")
end
)lua"));
    RunStarter();
    ASSERT_TRUE(FindStarter());
    EXPECT_EQ(FindStarter()->GetState(), ScriptHost::State::Running);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().message.find("Enter failed"), std::string::npos) << failures.front().message;
    ASSERT_FALSE(TestLog::lines.empty());
    EXPECT_EQ(TestLog::lines.front(), "Enter sees Downloader prepared: true");

    EXPECT_EQ(
        FrameAndEvents(true, false, "after"),
        (std::vector<std::string>{"Update", "LateUpdate", "Focus true", "Pause false", "Native after"}));
    EXPECT_EQ(FindStarter()->GetState(), ScriptHost::State::Running);
}

// Hand-over: the starter is disposed and removed, the game host loads one frame later, Ins is replaced,
// the singleton's routines stop; a second hand-over adds a second game host.
TEST_F(StartupRoadTest, HandOverLoadsTheGame) {
    WriteStarter(Assets(), StarterSource("shipped"));
    WriteArchive(Assets(), "games/Game.bytes", "game-pw", lang::Bytes::From("0123456789abcdef"),
                 GameSource("Game", "one"));
    RunStarter();
    auto starterHelper = VmHelper::Ins;
    int singletonSteps = 0;
    LifecycleSingleton::Ins->StartRoutine(CountSteps(singletonSteps));
    int stepsOfRoutineFromMessage = 0;
    EntryObject()->AddComponent<SingletonRoutineOnHandOver>(stepsOfRoutineFromMessage);
    auto starter = FindStarter();

    AppGlobal::OnStartNextCall(
        Config("games/Game.bytes", "Game", "game-pw", lang::Bytes::From("0123456789abcdef")));
    const int stepsOfRoutineAtHandOver = stepsOfRoutineFromMessage;
    EXPECT_EQ(Count("Dispose"), 1);
    EXPECT_FALSE(engine::IsAlive(starter));
    EXPECT_EQ(VmHelper::Ins, nullptr);
    ASSERT_EQ(Games().size(), 1u);
    const int stepsAtHandOver = singletonSteps;
    player.RunFrames(1);
    EXPECT_EQ(Count("Game one"), 0) << "the game host waits one frame";
    player.RunUntil([] { return Games().front()->GetState() != ScriptHost::State::Loading; }, 10);
    EXPECT_EQ(Count("Game one"), 1);
    EXPECT_NE(VmHelper::Ins, nullptr);
    EXPECT_NE(VmHelper::Ins, starterHelper);
    EXPECT_EQ(singletonSteps, stepsAtHandOver) << "the singleton's routines stop at the hand-over";
    EXPECT_GT(stepsOfRoutineFromMessage, stepsOfRoutineAtHandOver)
        << "the routines stop before the message: one started while it is handled runs on";

    HandOver(Config("games/Game.bytes", "Game", "game-pw", lang::Bytes::From("0123456789abcdef")));
    ASSERT_EQ(Games().size(), 2u);
    TestLog::lines.clear();
    player.RunFrames(1);
    EXPECT_EQ(Count("GameUpdate"), 2) << "both game hosts forward";
    EXPECT_TRUE(failures.empty());
}

// A starter script whose "Dispose" raises stops the hand-over and the restart there: the starter stays,
// still loaded and forwarding, and no game host or new starter host is added.
TEST_F(StartupRoadTest, RaisingDisposeStopsHandOverAndRestart) {
    struct Case {
        const char* what;
        std::function<void()> request;
    };
    const Case cases[] = {
        {"hand-over", [] { AppGlobal::OnStartNextCall(Config("Game", "Game", "pw", lang::Bytes())); }},
        {"restart", [] { AppGlobal::OnStartRestartCall(); }},
    };
    WriteStarter(
        Assets(),
        StarterSource("shipped", "Entry.static.Dispose = function() error(\"Dispose failed\") end\n"));
    WriteArchive(Assets(), "Game", "pw", lang::Bytes(), GameSource("Game", "one"));
    RunStarter();
    const auto starter = FindStarter();
    ASSERT_TRUE(starter);
    const auto starterHelper = VmHelper::Ins;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        failures.clear();
        c.request();
        player.RunFrames(4);
        ASSERT_FALSE(failures.empty());
        EXPECT_NE(failures.front().message.find("Dispose failed"), std::string::npos)
            << failures.front().message;
        EXPECT_EQ(FindStarter(), starter) << "neither removed nor replaced";
        EXPECT_EQ(EntryObject()->GetComponents<VmEntryStarter>().size(), 1u);
        EXPECT_TRUE(Games().empty());
        EXPECT_EQ(VmHelper::Ins, starterHelper) << "the starter's domain is not released";
        EXPECT_EQ(
            FrameAndEvents(true, false, "still"),
            (std::vector<std::string>{"Update", "LateUpdate", "Focus true", "Pause false", "Native still"}));
    }
}

// The game host's configuration: namespace, versions, default salt, null configuration and fields.
TEST_F(StartupRoadTest, GameHostFollowsItsConfiguration) {
    WriteStarter(Assets(), StarterSource("shipped"));
    WriteVersion(Assets(), 4);
    RunStarter();
    EXPECT_EQ(AppGlobal::internalVer, 4);

    // Downloaded version now 5 with the downloaded archive present: it is loaded.
    WriteVersion(Dlc(), 5);
    WriteArchive(Assets(), "Game", "pw", lang::Bytes(), GameSource("N", "shipped"));
    WriteArchive(Dlc(), "Game", "pw", lang::Bytes(), GameSource("N", "downloaded"));
    HandOver(Config("Game", "N", "pw", lang::Bytes()));
    EXPECT_EQ(Count("Game downloaded"), 1) << "null salt means the default salt";
    EXPECT_EQ(AppGlobal::externalVer, 5);

    // The scripts raised the shipped version above the downloaded one: the shipped copy.
    AppGlobal::internalVer = 10;
    WriteVersion(Dlc(), 9);
    HandOver(Config("Game", "N", "pw", lang::Bytes()));
    EXPECT_EQ(Count("Game shipped"), 1);

    // No namespace: the type is "GameEntry" itself.
    WriteArchive(Assets(), "Bare", "pw", lang::Bytes(), GameSource("", "bare"));
    HandOver(Config("Bare", "", "pw", lang::Bytes()));
    EXPECT_EQ(Count("Game bare"), 1);

    failures.clear();
    HandOver(nullptr);
    ASSERT_FALSE(Games().empty());
    EXPECT_EQ(Games().back()->GetState(), ScriptHost::State::Failed);
    // A message whose argument is no configuration adds a game host without one.
    EntryObject()->SendMessage("OnStartNextCall", lang::Value("not a configuration"));
    player.RunFrames(3);
    EXPECT_EQ(Games().back()->GetState(), ScriptHost::State::Failed);
    EXPECT_TRUE(failures.empty()) << "no configuration ends loading without an error";
    AppGlobal::externalVer = 77;  // the downloaded version file reads 9
    HandOver(std::make_shared<GameEntryConfig>());
    EXPECT_EQ(Games().back()->GetState(), ScriptHost::State::Failed);
    EXPECT_FALSE(failures.empty()) << "a null name fails in the digest";
    EXPECT_EQ(AppGlobal::externalVer, 77) << "the digest comes before the downloaded version is read";
}

// The prewarm lists: a failure of a named type is ignored, the numbered loop stops at its first failure,
// and the game's names carry its namespace only on the socket type.
TEST_F(StartupRoadTest, PrewarmSkipsFailuresAndStopsTheNumberedLoop) {
    std::string starterTypes = R"lua(
class("Starter.Downloader", "Starter.Missing") {}
class "Starter.TaskClearDumpedAssets" {}
)lua";
    for (int i = 0; i < 10; ++i) {
        starterTypes += "class(\"Starter.ThreadPrewarm" + std::to_string(i) + "\"" +
                        (i == 3 ? ", \"Starter.Missing\"" : "") + ") {}\n";
    }
    WriteStarter(Assets(), StarterSource("shipped", starterTypes));
    RunStarter();
    ASSERT_EQ(Count("Enter shipped"), 1) << "loading completes despite the failures";
    auto& domain = *VmHelper::Ins->domain;
    EXPECT_FALSE(domain.IsPrepared("Starter.Downloader"));
    EXPECT_TRUE(domain.IsPrepared("Starter.TaskClearDumpedAssets"));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(domain.IsPrepared("Starter.ThreadPrewarm" + std::to_string(i)), i < 3) << i;
    }

    std::string gameTypes = GameSource("N", "one") + "class \"N.ZySocket\" {}\n";
    for (int i = 0; i < 10; ++i) {
        gameTypes += "class \"ZySocket.ThreadPrewarm" + std::to_string(i) + "\" {}\n";
    }
    WriteArchive(Assets(), "Game", "pw", lang::Bytes(), gameTypes);
    HandOver(Config("Game", "N", "pw", lang::Bytes()));
    auto& game = *VmHelper::Ins->domain;
    EXPECT_TRUE(game.IsPrepared("N.ZySocket"));
    EXPECT_TRUE(game.IsPrepared("ZySocket.ThreadPrewarm9"));
}

// Restart: the old starter disposed at once, a new one two frames later; a game host keeps running.
TEST_F(StartupRoadTest, RestartBringsUpANewStarterTwoFramesLater) {
    WriteStarter(Assets(), StarterSource("shipped"));
    WriteArchive(Assets(), "Game", "pw", lang::Bytes(), GameSource("Game", "one"));
    RunStarter();
    HandOver(Config("Game", "Game", "pw", lang::Bytes()));
    ASSERT_EQ(Games().size(), 1u);
    auto game = Games().front();
    auto gameHelper = VmHelper::Ins;

    AppGlobal::OnStartRestartCall();
    EXPECT_FALSE(FindStarter());
    player.RunFrames(1);
    EXPECT_FALSE(FindStarter()) << "not on the first frame";
    player.RunFrames(1);
    ASSERT_TRUE(FindStarter()) << "on the second frame";
    player.RunUntil([] { return FindStarter()->GetState() != ScriptHost::State::Loading; }, 30);
    EXPECT_EQ(Count("Enter shipped"), 2);
    EXPECT_NE(VmHelper::Ins, gameHelper) << "the new starter's helper replaces Ins";
    TestLog::lines.clear();
    player.RunFrames(1);
    EXPECT_EQ(Count("GameUpdate"), 1) << "the game host keeps forwarding";
    EXPECT_EQ(game->GetState(), ScriptHost::State::Running);
}

// A restart while the starter is still loading disposes of it without its script's Dispose.
TEST_F(StartupRoadTest, RestartWhileLoadingStartsOver) {
    WriteStarter(Assets(), StarterSource("shipped"));
    StartPlayer(1);
    player.RunFrames(1);
    auto loading = FindStarter();
    ASSERT_TRUE(loading);
    ASSERT_EQ(loading->GetState(), ScriptHost::State::Loading);
    AppGlobal::OnStartRestartCall();
    EXPECT_FALSE(engine::IsAlive(loading));
    player.RunUntil([] { return FindStarter() && FindStarter()->GetState() == ScriptHost::State::Running; },
                    30);
    EXPECT_EQ(Count("Dispose"), 0);
    EXPECT_EQ(Count("Enter shipped"), 1);
}

// Hand-over and restart asked for by the starter script itself, from its Update and from a routine's
// step: the starter's domain is disposed while its own call runs.
TEST_F(StartupRoadTest, HandOverAndRestartFromInsideScriptCalls) {
    const std::string fromUpdate = R"lua(
local AppGlobal = import "AppGlobal"
local Config = import "GameEntryConfig"
Entry.static.Update = function()
    Log.Add("Update")
    local c = Config()
    c.name = "Game"; c.ns = "Game"; c.decryptionKey = "pw"
    AppGlobal.OnStartNextCall(c)
    Log.Add("after hand-over")
end
)lua";
    WriteStarter(Assets(), StarterSource("shipped", fromUpdate));
    WriteArchive(Assets(), "Game", "pw", lang::Bytes(), GameSource("Game", "one"));
    RunStarter();
    player.RunUntil(
        [] { return !Games().empty() && Games().front()->GetState() == ScriptHost::State::Running; }, 30);
    EXPECT_EQ(Count("after hand-over"), 1) << "the script finishes its call on the disposed domain";
    EXPECT_EQ(Count("Game one"), 1);
    EXPECT_TRUE(failures.empty());

    const std::string restartFromUpdate = R"lua(
local AppGlobal = import "AppGlobal"
Entry.static.Update = function()
    Log.Add("Update")
    if Log.Count("restart asked") == 0 then Log.Add("restart asked"); AppGlobal.OnStartRestartCall() end
end
)lua";
    WriteStarter(Assets(), StarterSource("again", restartFromUpdate));
    RunStarter();
    player.RunUntil([] { return Count("Enter again") == 2; }, 30);
    EXPECT_EQ(Count("Enter again"), 2) << "a new starter came up after the script's own restart";

    // From a routine step on the starter component itself: the hand-over destroys the routine's owner.
    auto starter = FindStarter();
    starter->StartRoutine([]() -> lang::Ref<lang::Coroutine> {
        co_yield lang::Value();
        AppGlobal::OnStartNextCall(Config("Game", "Game", "pw", lang::Bytes()));
        TestLog::Lines().push_back("after");
    }());
    const std::size_t games = Games().size();
    player.RunUntil([games] { return Games().size() > games; }, 5);
    EXPECT_FALSE(engine::IsAlive(starter));
    EXPECT_EQ(Count("after"), 1);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace gh::host
