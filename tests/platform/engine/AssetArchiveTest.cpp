// Asset archives: round trip through the writer and the opener, unloading, every kind of damage the
// opener must reject, and a fuzz-style sweep of truncations and bit flips.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/engine/AssetArchive.hpp"
#include "platform/engine/AssetArchiveWriter.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::engine::testkit {
namespace {

namespace fs = std::filesystem;

class Archives : public ::testing::Test {
  protected:
    Archives() : dir_(fs::temp_directory_path() / ("gh-archive-test-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~Archives() override { fs::remove_all(dir_); }

    lang::Text WriteFile(const std::string& name, std::span<const std::uint8_t> bytes) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return lang::Text(path.string());
    }

    static AssetArchiveWriter SampleWriter() {
        AssetArchiveWriter writer;
        writer.AddTextAsset("config.json", lang::Bytes::From(R"({"lang":"en"})"));
        writer.AddTextAsset("empty.txt", lang::Bytes::From(""));
        writer.AddEntry(static_cast<AssetKind>(9), "icon.img", lang::Bytes::From("\x89PNG"));
        writer.AddTextAsset("notes/readme.md", lang::Bytes::From("# Notes\n\xE2\x9C\x93 done\n"));
        return writer;
    }

    LogCapture log;
    fs::path dir_;
};

TEST_F(Archives, RoundTripAtAnOffsetWithCrc) {
    // Guards the format end to end: entries by name, kinds, leading padding, and the CRC covering
    // exactly the archive's bytes (checked against zlib over the written data).
    const auto writer = SampleWriter();
    const lang::Bytes file = writer.Write(13);
    const auto archiveBytes = file.Span().subspan(13);
    EXPECT_EQ(writer.Crc(), crc32_z(0L, archiveBytes.data(), archiveBytes.size()));
    const lang::Text path = WriteFile("sample.bundle", file.Span());

    auto archive = AssetArchive::Open(path, writer.Crc(), 13);
    ASSERT_NE(archive, nullptr);
    struct Expect {
        const char* name;
        const char* text;  // null: not loadable as text
    };
    const Expect expects[] = {
        {"config.json", R"({"lang":"en"})"},
        {"empty.txt", ""},
        {"notes/readme.md", "# Notes\n\xE2\x9C\x93 done\n"},
        {"icon.img", nullptr},
        {"missing.txt", nullptr},
        {"config", nullptr},
    };
    for (const auto& e : expects) {
        SCOPED_TRACE(e.name);
        auto asset = archive->LoadTextAsset(e.name);
        if (e.text == nullptr) {
            EXPECT_EQ(asset, nullptr);
            continue;
        }
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->Name(), lang::Text(e.name));
        EXPECT_EQ(asset->GetText(), lang::Text(e.text));
        EXPECT_TRUE(lang::Bytes::SameContent(asset->GetBytes(), lang::Bytes::From(e.text)));
    }
    EXPECT_NE(AssetArchive::Open(path, 0, 13), nullptr) << "a zero CRC skips the check";
    EXPECT_TRUE(log.Errors().empty());
}

TEST_F(Archives, UnloadDestroysLoadedAssetsOnlyWhenAsked) {
    // Guards Unload: the flag decides whether loaded assets die; the archive refuses loads afterwards.
    const lang::Text path = WriteFile("a.bundle", SampleWriter().Write().Span());
    for (bool unloadAll : {false, true}) {
        SCOPED_TRACE(unloadAll);
        auto archive = AssetArchive::Open(path);
        auto asset = archive->LoadTextAsset("config.json");
        archive->Unload(unloadAll);
        archive->Unload(!unloadAll);
        EXPECT_TRUE(archive->IsUnloaded());
        EXPECT_EQ(IsAlive(asset), !unloadAll);
        if (unloadAll) {
            EXPECT_THROW((void)asset->GetText(), lang::InvalidOperationError);
        } else {
            EXPECT_EQ(asset->GetText(), lang::Text(R"({"lang":"en"})"));
        }
        EXPECT_THROW(archive->LoadTextAsset("config.json"), lang::InvalidOperationError);
    }
}

TEST_F(Archives, TextAssetReadsItsBytesOnceFromTheOpenFile) {
    // Guards the one copy of an entry's bytes: the asset's own array is shared, not copied, by
    // SharedBytes (GetBytes still makes a new one), it lives on after an unload without destruction,
    // and a file cut short after opening fails the load instead of yielding short bytes.
    const auto file = SampleWriter().Write().Vector();
    const lang::Text path = WriteFile("a.bundle", file);
    auto archive = AssetArchive::Open(path);
    auto asset = archive->LoadTextAsset("notes/readme.md");
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->SharedBytes(), asset->SharedBytes());
    EXPECT_NE(asset->GetBytes(), asset->SharedBytes());
    const lang::Bytes shared = asset->SharedBytes();
    archive->Unload(false);
    EXPECT_TRUE(lang::Bytes::SameContent(shared, lang::Bytes::From("# Notes\n\xE2\x9C\x93 done\n")));
    EXPECT_EQ(asset->SharedBytes(), shared);

    auto reopened = AssetArchive::Open(path);
    fs::resize_file(fs::path(path.Str()), file.size() - 4);
    EXPECT_THROW(reopened->LoadTextAsset("notes/readme.md"), lang::FormatError);
}

// Little-endian patching of a written archive.
void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

TEST_F(Archives, DamagedArchivesAreRejectedWithTheirErrorKind) {
    // Guards the opener's failure contract for each kind of damage.
    AssetArchiveWriter writer;
    writer.AddTextAsset("a", lang::Bytes::From("alpha"));
    writer.AddTextAsset("b", lang::Bytes::From("beta"));
    const auto good = writer.Write().Vector();
    // Layout: header 20; record "a" at 20 (kind, len, name, offset at 24, length at 32); record "b" at 40
    // (offset at 44); table ends at 60.
    ASSERT_EQ(good.size(), 60u + 9u);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        bool passCrc;
    };
    const Case cases[] = {
        {"bad magic", [](auto& b) { b[0] = 'X'; }, false},
        {"unknown version", [](auto& b) { Put(b, 4, 2, 2); }, false},
        {"unknown flags", [](auto& b) { Put(b, 6, 1, 2); }, false},
        {"header cut short", [](auto& b) { b.resize(19); }, false},
        {"empty file", [](auto& b) { b.clear(); }, false},
        {"data cut short", [](auto& b) { b.pop_back(); }, false},
        {"length beyond the file", [](auto& b) { Put(b, 8, 1ull << 40, 8); }, false},
        {"length shorter than the header", [](auto& b) { Put(b, 8, 4, 8); }, false},
        {"entry count beyond the data", [](auto& b) { Put(b, 16, 0xffffffffu, 4); }, false},
        {"one entry too many", [](auto& b) { Put(b, 16, 3, 4); }, false},
        {"empty name", [](auto& b) { Put(b, 21, 0, 2); }, false},
        {"name beyond the table", [](auto& b) { Put(b, 41, 900, 2); }, false},
        {"data offset beyond the archive", [](auto& b) { Put(b, 24, 1000, 8); }, false},
        {"data offset inside the table", [](auto& b) { Put(b, 44, 30, 8); }, false},
        {"data length wraps around", [](auto& b) { Put(b, 32, ~0ull - 10, 8); }, false},
        {"duplicate names", [](auto& b) { b[43] = 'a'; }, false},
        {"CRC mismatch", [](auto& b) { b.back() ^= 0x20; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.damage(bytes);
        const lang::Text path = WriteFile("damaged.bundle", bytes);
        EXPECT_THROW(AssetArchive::Open(path, c.passCrc ? writer.Crc() : 0), lang::FormatError);
    }
    const lang::Text path = WriteFile("good.bundle", good);
    EXPECT_THROW(AssetArchive::Open(path, 0, good.size() + 1), lang::FormatError);
    EXPECT_THROW(AssetArchive::Open(path, 0, 1), lang::FormatError);
    EXPECT_THROW(AssetArchive::Open(lang::Text(dir_.string())), lang::IOError);
    EXPECT_THROW(AssetArchive::Open(lang::Text()), lang::ArgumentNullError);

    EXPECT_EQ(AssetArchive::Open(lang::Text((dir_ / "absent.bundle").string())), nullptr);
    EXPECT_TRUE(log.HasError("absent.bundle': no file at that path"));
}

TEST_F(Archives, TruncationsAndBitFlipsNeverCrash) {
    // Guards robustness: any prefix or single-bit flip of a valid archive either opens or raises
    // FormatError, and with the CRC given every flip is caught.
    const auto writer = SampleWriter();
    const auto good = writer.Write().Vector();
    for (std::size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        const lang::Text path = WriteFile("cut.bundle", std::span(good).first(length));
        EXPECT_THROW(AssetArchive::Open(path), lang::FormatError);
    }
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> bit(0, good.size() * 8 - 1);
    for (int round = 0; round < 600; ++round) {
        auto bytes = good;
        const std::size_t flips = 1 + round % 3;
        for (std::size_t i = 0; i < flips; ++i) {
            const std::size_t at = bit(rng);
            bytes[at / 8] ^= static_cast<std::uint8_t>(1u << (at % 8));
        }
        SCOPED_TRACE(round);
        const lang::Text path = WriteFile("flipped.bundle", bytes);
        try {
            if (auto archive = AssetArchive::Open(path)) {
                for (const char* name : {"config.json", "empty.txt", "icon.img", "notes/readme.md"}) {
                    if (auto asset = archive->LoadTextAsset(name)) {
                        (void)asset->GetText();
                    }
                }
            }
        } catch (const lang::FormatError&) {
        }
        if (flips == 1) {
            EXPECT_THROW(AssetArchive::Open(path, writer.Crc()), lang::FormatError);
        }
    }
}

TEST(ArchiveWriter, RejectsBadNames) {
    // Guards the writer's argument contract, so it cannot produce archives the opener rejects.
    AssetArchiveWriter writer;
    writer.AddTextAsset("a", lang::Bytes::From("x"));
    EXPECT_THROW(writer.AddTextAsset("a", lang::Bytes::From("y")), lang::ArgumentError);
    EXPECT_THROW(writer.AddTextAsset("", lang::Bytes::From("y")), lang::ArgumentError);
    EXPECT_THROW(writer.AddTextAsset(lang::Text(std::string(1025, 'n')), lang::Bytes::From("y")),
                 lang::ArgumentError);
    EXPECT_THROW(writer.AddTextAsset(lang::Text(), lang::Bytes::From("y")), lang::ArgumentNullError);
    EXPECT_THROW(writer.AddTextAsset("b", lang::Bytes()), lang::ArgumentNullError);
}

}  // namespace
}  // namespace gh::engine::testkit
