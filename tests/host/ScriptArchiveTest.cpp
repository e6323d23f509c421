#include "host/ScriptArchive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "host/shared/AppDefines.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/AssetArchiveWriter.hpp"
#include "platform/engine/Player.hpp"
#include "platform/lang/Error.hpp"
#include "tests/host/AppDefinesAccess.hpp"

namespace gh::host {

namespace {

namespace fs = std::filesystem;

// A shipped-assets and a persistent-data directory under a fresh temporary folder, with a player.
class ScriptArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("gh-archive-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "assets");
        fs::create_directories(root_ / "data" / "dlc");
        engine::Application::SetShippedAssetsPath(lang::Text((root_ / "assets").string()));
        engine::Application::SetPersistentDataPath(lang::Text((root_ / "data").string()));
        AppDefinesTestAccess::Reset();
    }
    void TearDown() override {
        AppDefinesTestAccess::Reset();
        fs::remove_all(root_);
    }

    fs::path Shipped() const { return root_ / "assets" / kFile; }
    fs::path Downloaded() const { return root_ / "data" / "dlc" / kFile; }

    // A valid script archive whose one text asset says where it lies.
    static void WriteArchive(const fs::path& path, const std::string& marker) {
        engine::AssetArchiveWriter writer;
        writer.AddTextAsset("asset", lang::Bytes::From(marker));
        WriteBytes(path, writer.Write(6).Span());
    }
    static void WriteBytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string Marker(const OpenedArchive& opened) {
        return opened.archive->LoadTextAsset("asset")->GetText().Str();
    }

    static constexpr const char* kFile = "0123.bundle";
    engine::Player player;
    fs::path root_;
};

// The downloaded copy wins only when the shipped version is strictly lower and the file exists; only then
// is the shipped copy left untried (a refused downloaded starter falls back to it).
TEST_F(ScriptArchiveTest, ChoosesByVersionsAndPresence) {
    struct Case {
        std::int32_t shipped, downloaded;
        bool downloadedPresent;
        const char* expected;
    };
    const Case cases[] = {
        {3, 4, true, "downloaded"},  {3, 4, false, "shipped"}, {4, 4, true, "shipped"},
        {-1, 0, true, "downloaded"}, {5, 4, true, "shipped"},  {-1, -1, true, "shipped"},
    };
    WriteArchive(Shipped(), "shipped");
    for (const auto& c : cases) {
        fs::remove(Downloaded());
        if (c.downloadedPresent) {
            WriteArchive(Downloaded(), "downloaded");
        }
        auto opened = OpenScriptArchive(kFile, c.shipped, c.downloaded);
        ASSERT_TRUE(opened.archive) << c.shipped << " vs " << c.downloaded;
        EXPECT_EQ(Marker(opened), c.expected) << c.shipped << " vs " << c.downloaded;
        EXPECT_EQ(opened.lastPath.Str(),
                  (std::string(c.expected) == "shipped" ? Shipped() : Downloaded()).string());
        EXPECT_EQ(opened.shippedUntried, std::string(c.expected) == "downloaded")
            << "what a refused image may retry";
    }
    const auto shipped = OpenShippedScriptArchive(kFile);
    ASSERT_TRUE(shipped.archive);
    EXPECT_EQ(Marker(shipped), "shipped");
    EXPECT_FALSE(shipped.shippedUntried);
}

// A chosen copy that raises on opening falls back to the other one, still opened from byte 6; the shipped
// copy counts as tried then, so a refused image there is not retried.
TEST_F(ScriptArchiveTest, DamagedChoiceFallsBackToTheOther) {
    WriteArchive(Downloaded(), "downloaded");
    WriteBytes(Shipped(), std::vector<std::uint8_t>(40, 0xEE));
    auto opened = OpenScriptArchive(kFile, 4, 4);
    ASSERT_TRUE(opened.archive);
    EXPECT_EQ(Marker(opened), "downloaded");
    EXPECT_EQ(opened.lastPath.Str(), Downloaded().string());
    EXPECT_FALSE(opened.shippedUntried) << "the shipped copy was tried first";

    WriteArchive(Shipped(), "shipped");
    WriteBytes(Downloaded(), std::vector<std::uint8_t>(40, 0xEE));
    opened = OpenScriptArchive(kFile, 1, 2);
    ASSERT_TRUE(opened.archive);
    EXPECT_EQ(Marker(opened), "shipped");
}

// Both copies damaged: the second attempt's error reaches the caller.
TEST_F(ScriptArchiveTest, SecondFailurePropagates) {
    WriteBytes(Shipped(), std::vector<std::uint8_t>(40, 0xEE));
    WriteBytes(Downloaded(), std::vector<std::uint8_t>(40, 0xEE));
    EXPECT_THROW(OpenScriptArchive(kFile, 4, 4), lang::FormatError);
}

// No file at the chosen path: none, and the path of that attempt for the error line.
TEST_F(ScriptArchiveTest, MissingArchiveGivesNoneWithItsPath) {
    auto opened = OpenScriptArchive(kFile, 0, 0);
    EXPECT_FALSE(opened.archive);
    EXPECT_EQ(opened.lastPath.Str(), Shipped().string());
}

TEST(ArchiveNames, FileNameIsLowerMd5HexAndAssetNameIsTheStem) {
    auto isArchiveName = [](const std::string& s) {
        return s.size() == 39 && s.ends_with(".bundle") && std::all_of(s.begin(), s.begin() + 32, [](char c) {
                   return std::isxdigit(c) && !std::isupper(c);
               });
    };
    for (const char* name : {"", "StarterAsm", "dir/Game.bytes", "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_TRUE(isArchiveName(ArchiveFileName(name).Str())) << name;
    }
    EXPECT_EQ(ArchiveFileName("abc"), lang::Text("900150983cd24fb0d6963f7d28e17f72.bundle"));  // RFC 1321
    EXPECT_NE(ArchiveFileName("dir/Game.bytes"), ArchiveFileName("Game"));
    EXPECT_THROW(ArchiveFileName(lang::Text()), lang::ArgumentError);

    EXPECT_EQ(ArchiveTextAssetName("games/Hero.v2.bytes"), lang::Text("Hero.v2"));
    EXPECT_EQ(ArchiveTextAssetName("Starter"), lang::Text("Starter"));
    EXPECT_TRUE(ArchiveTextAssetName(lang::Text()).IsNull());
}

}  // namespace
}  // namespace gh::host
