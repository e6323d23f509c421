/*
 * Pins down the host's small shared helpers and constants: the version reader, the bundle suffix,
 * the download directory with its platform names, and the fixed keys. Version cases go through a
 * temporary directory, so each byte layout is read once from a file and once from memory and must
 * give the same number. The download path is cached in a static, so its test clears that cache
 * before it starts and again at its end, and no other test inherits the path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "host/shared/APPUtils.hpp"
#include "host/shared/AppDefines.hpp"
#include "host/shared/KeyDefines.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/Player.hpp"
#include "tests/host/AppDefinesAccess.hpp"

namespace gh::host {

namespace {

namespace fs = std::filesystem;

// Owns one directory for its lifetime and removes it with all its contents at the end. The process
// id keeps test processes running at the same time apart, and the counter keeps instances within
// one process apart.
class TempDir {
  public:
    TempDir()
        : path_(fs::temp_directory_path() /
                ("gh-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    fs::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        auto p = path_ / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the bytes are on disk before the path reaches the reader.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

  private:
    static inline int counter_ = 0;
    fs::path path_;
};

struct VersionCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t expected;
};

// Version bytes are little-endian signed; short content reads as "no version".
TEST(ReadVer, FileAndBytesAgreeOnEveryLayout) {
    // In "high byte" the fourth byte 0x80 sets bit 31, which gives INT32_MIN. Ten bytes read as 1
    // because the first four alone count. A stored -1 gives the same result as a missing version,
    // so callers cannot tell the two apart.
    const std::vector<VersionCase> cases = {
        {"42", {0x2A, 0, 0, 0}, 42},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"high byte", {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
        {"three bytes", {1, 2, 3}, -1},
        {"empty", {}, -1},
        {"ten bytes", {1, 0, 0, 0, 9, 9, 9, 9, 9, 9}, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto file = dir.Write("ver", c.bytes);
        EXPECT_EQ(APPUtils::ReadVer(lang::Text(file.string())), c.expected) << c.what;
        EXPECT_EQ(APPUtils::ReadVer(lang::Bytes(c.bytes)), c.expected) << c.what;
    }
    EXPECT_EQ(APPUtils::ReadVer(lang::Text((dir.path() / "missing").string())), -1);
    EXPECT_EQ(APPUtils::ReadVer(lang::Text()), -1);
    EXPECT_EQ(APPUtils::ReadVer(lang::Bytes()), -1);
    EXPECT_EQ(APPUtils::ReadVer(lang::Text(dir.path().string())), -1) << "a directory is not a version file";
}

TEST(ABExtension, AppendsBundle) {
    EXPECT_EQ(APPUtils::ABExtension(""), lang::Text(".bundle"));
    EXPECT_EQ(APPUtils::ABExtension(lang::Text()), lang::Text(".bundle"));
    EXPECT_EQ(APPUtils::ABExtension("ab"), lang::Text("ab.bundle"));
}

// The download directory is fixed at the first call, whatever the persistent directory becomes.
TEST(GetDLCPath, FixedAtFirstCall) {
    engine::Player player;
    AppDefinesTestAccess::Reset();
    engine::Application::SetPersistentDataPath("/data/one");
    const lang::Text first = AppDefines::GetDLCPath();
    EXPECT_EQ(first, lang::Text("/data/one/dlc"));
    engine::Application::SetPersistentDataPath("/data/two");
    EXPECT_EQ(AppDefines::GetDLCPath(), first);
    AppDefinesTestAccess::Reset();
}

TEST(GetDLCPlatformDirName, MapsEveryListedPlatform) {
    using P = engine::RuntimePlatform;
    // Several numbers share one name, as 0, 1 and 8 do for "IOS"; 999 shows that an unlisted value
    // falls back to "Others" and does not raise.
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "IOS"},      {1, "IOS"},    {8, "IOS"},     {2, "Windows"}, {7, "Windows"},
        {11, "Android"}, {17, "WebGL"}, {13, "Others"}, {16, "Others"}, {999, "Others"},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(AppDefines::GetDLCPlatformDirName(static_cast<P>(value)), lang::Text(name)) << value;
    }
}

TEST(KeyDefines, FixedValuesAndSizes) {
    EXPECT_EQ(KeyDefines::FILE_VER, lang::Text("ver"));
    EXPECT_EQ(KeyDefines::AOTCodeVer, lang::Text("AOTCodeVer"));
    EXPECT_EQ(KeyDefines::ABOffset, 6u);
    // For these three texts the length alone is checked, so another value of the same length still
    // passes here.
    EXPECT_EQ(KeyDefines::Starter.Length(), 24u);
    EXPECT_EQ(KeyDefines::EncryptPasswordStarter.Length(), 32u);
    EXPECT_EQ(KeyDefines::EncryptSaltStarter.Length(), 16u);
    EXPECT_TRUE(AppDefines::ProtoPoolEnabled);
    EXPECT_EQ(AppDefines::DLCDirName, lang::Text("dlc"));
}

}  // namespace
}  // namespace gh::host
