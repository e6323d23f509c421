// Damaged starter archives: the demo's starter built with the hostpack binary and signed with the build's
// key, one bit flipped or the file cut short at points named by the archive layout
// (platform/engine/AssetArchive.hpp), and the gamehost binary run on each, as the shipped copy and as a
// downloaded copy over an intact shipped one. Every run must end by itself within its time limit, without a
// signal, with the documented exit status: the damaged shipped copy fails the starter host (status 1); a
// damaged downloaded copy falls back to the shipped one, which enters (status 0), or, when its cipher text
// does not decipher, fails the starter host as the shipped copy would.
//
// Points inside the cipher text are named by what a flip there does to the image. A flip in cipher
// block k garbles plain block k and flips the same bit of plain block k + 1 (CBC), so a flip at cipher
// byte p - 16 reaches image byte p. The signed image is a header (8 bytes), the signature (64 bytes),
// then the chunk: a flip anywhere in it fails the image check, so it never reaches the interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/HostpackTestSupport.hpp"
#include "tests/app/SplashFrames.hpp"

namespace gh::app::hostpack::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kImageHeader = 8;
constexpr std::size_t kSignature = 64;
constexpr std::size_t kBlock = 16;
constexpr int kSecondsPerRun = 30;

// Where things are in the starter archive file, read from its bytes.
struct Layout {
    std::size_t archive = 0;  // the archive's first byte (the header's magic)
    std::size_t table = 0;    // the entry table
    std::size_t nameLength = 0;
    std::size_t data = 0;  // the enciphered image
    std::size_t dataLength = 0;
};

std::uint64_t ReadLittle(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    }
    return value;
}

Layout ReadLayout(const std::string& file) {
    Layout l;
    l.archive = file.find("GHAR");
    l.table = l.archive + 20;
    l.nameLength = ReadLittle(file, l.table + 1, 2);
    l.data = l.archive + ReadLittle(file, l.table + 3 + l.nameLength, 8);
    l.dataLength = ReadLittle(file, l.table + 3 + l.nameLength + 8, 8);
    return l;
}

struct Damage {
    const char* name;
    std::function<std::size_t(const Layout&)> at;
    std::uint8_t mask;  // 0: cut the file short at that offset
    // Only the image check refuses it (or, downloaded, falls back from it): it damages the image or
    // leaves the archive opening without one.
    bool needsImageCheck;
};

// Cipher byte whose flip reaches image byte `p` (p >= 16).
std::size_t Reaching(const Layout& l, std::size_t p) {
    return l.data + p - kBlock;
}

const Damage kDamages[] = {
    {"archive magic", [](const Layout& l) { return l.archive; }, 0x01, false},
    {"archive version", [](const Layout& l) { return l.archive + 4; }, 0x02, false},
    {"archive flags", [](const Layout& l) { return l.archive + 6; }, 0x01, false},
    {"archive length, low bit", [](const Layout& l) { return l.archive + 8; }, 0x01, false},
    {"archive length, high byte", [](const Layout& l) { return l.archive + 15; }, 0x80, false},
    {"entry count", [](const Layout& l) { return l.archive + 16; }, 0x02, false},
    {"entry kind", [](const Layout& l) { return l.table; }, 0x02, true},
    {"entry name length", [](const Layout& l) { return l.table + 1; }, 0x01, false},
    {"entry name", [](const Layout& l) { return l.table + 3; }, 0x20, true},
    {"entry data offset", [](const Layout& l) { return l.table + 3 + l.nameLength; }, 0x01, false},
    {"entry data length", [](const Layout& l) { return l.table + 3 + l.nameLength + 8; }, 0x10, true},
    {"cipher first block (image header)", [](const Layout& l) { return l.data + 4; }, 0x01, true},
    {"image signature", [](const Layout& l) { return Reaching(l, kImageHeader + 32); }, 0x01, true},
    {"image chunk start", [](const Layout& l) { return Reaching(l, kImageHeader + kSignature + 24); }, 0x01,
     true},
    {"cipher middle block", [](const Layout& l) { return l.data + l.dataLength / kBlock / 2 * kBlock + 5; },
     0x40, true},
    {"cipher block before the last (image end)",
     [](const Layout& l) { return l.data + l.dataLength - 2 * kBlock + 3; }, 0x08, true},
    {"padding length byte", [](const Layout& l) { return l.data + l.dataLength - kBlock - 1; }, 0x01, true},
    {"cipher last block", [](const Layout& l) { return l.data + l.dataLength - 7; }, 0x80, true},
    {"cut inside the archive header", [](const Layout& l) { return l.archive + 10; }, 0, false},
    {"cut inside the entry table", [](const Layout& l) { return l.table + 5; }, 0, false},
    {"cut before the cipher text", [](const Layout& l) { return l.data; }, 0, false},
    {"cut inside the image header block", [](const Layout& l) { return l.data + kBlock / 2; }, 0, false},
    {"cut after the signature", [](const Layout& l) { return l.data + kImageHeader + kSignature; }, 0, false},
    {"cut in the middle of the cipher text", [](const Layout& l) { return l.data + l.dataLength / 2; }, 0,
     false},
    {"cut one block short", [](const Layout& l) { return l.data + l.dataLength - kBlock; }, 0, false},
    {"cut one byte short", [](const Layout& l) { return l.data + l.dataLength - 1; }, 0, false},
};

struct Outcome {
    bool signaled = false;
    bool hung = false;
    int status = -1;
    std::string out;
};

// Runs gamehost on a content folder under the per-run time limit.
Outcome RunGamehost(const fs::path& dir) {
    // timeout(1): 124 when the limit passed; 128 + N when the program died of signal N.
    const ShellResult ran =
        Shell("timeout -k 5 " + std::to_string(kSecondsPerRun) + " " + Quote(GH_GAMEHOST_PATH) +
              " --assets " + Quote((dir / "assets").string()) + " --data " + Quote((dir / "data").string()) +
              " --frames " + gh::app::gamehost::testing::AfterSplash(60) + " 2>&1");
    Outcome o;
    o.hung = ran.status == 124 || ran.status == 137;
    o.signaled = !o.hung && ran.status > 128;
    o.status = ran.status;
    o.out = ran.out;
    return o;
}

class DamagedStarter : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gamehost-flips-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const std::string hostpack = Quote(GH_HOSTPACK_PATH);
        const fs::path chunk = dir_ / "starter.luac";
        ASSERT_EQ(Shell(hostpack + " compile --name Starter " + Quote(chunk.string()) + " " +
                        Quote(GH_DEMO_STARTER_SOURCE))
                      .status,
                  0);
        const ShellResult archived =
            Shell(hostpack + " starter-archive --settings " + Quote(GH_BUILD_SETTINGS_PATH) + " --key " +
                  Quote(GH_ASSEMBLY_SIGNING_KEY_PATH) + " --out-dir " + Quote((dir_ / "built").string()) +
                  " " + Quote(chunk.string()));
        ASSERT_EQ(archived.status, 0);
        for (const auto& entry : fs::directory_iterator(dir_ / "built")) {
            archiveName_ = entry.path().filename().string();
        }
        starter_ = ReadText(dir_ / "built" / archiveName_);
        layout_ = ReadLayout(starter_);
        ASSERT_NE(layout_.archive, std::string::npos);
        ASSERT_EQ(layout_.data + layout_.dataLength, starter_.size());
        // A signed image carries its header before the chunk, whichever step adds it.
        const std::string compiled = ReadText(chunk);
        ASSERT_GT(layout_.dataLength, compiled.size() + kBlock) << "the starter image carries its signature";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A fresh content folder: the demo's assets with the built starter, and `damaged` as the shipped
    // starter or as a downloaded one (version 2, over the intact shipped copy).
    fs::path Content(const std::string& damaged, bool downloaded) {
        const fs::path run = dir_ / "run";
        fs::remove_all(run);
        fs::create_directories(run / "data" / "dlc");
        fs::copy(fs::path(GH_DEMO_DIR) / "assets", run / "assets");
        WriteText(run / "assets" / archiveName_, downloaded ? starter_ : damaged);
        if (downloaded) {
            WriteText(run / "data" / "dlc" / archiveName_, damaged);
            EXPECT_EQ(Shell(Quote(GH_HOSTPACK_PATH) + " version 2 " + Quote((run / "data/dlc/ver").string()))
                          .status,
                      0);
        }
        return run;
    }

    // What went wrong with one run, or "" when it did what the damage calls for.
    static std::string Judge(const Outcome& o, bool downloaded) {
        if (o.hung) {
            return "hung past " + std::to_string(kSecondsPerRun) + " s";
        }
        if (o.signaled) {
            return "died of signal " + std::to_string(o.status - 128);
        }
        const bool refused =
            o.status == 1 && o.out.find("host VmEntryStarter: failed\n") != std::string::npos;
        if (downloaded) {
            // A downloaded copy that cannot be opened or verified gives way to the shipped one; one whose
            // cipher text does not decipher ends the start-up, as on the shipped copy.
            const bool fellBack =
                o.status == 0 &&
                o.out.find("starter: enter (shipped version 1, downloaded version 2)") != std::string::npos;
            if (!fellBack && !refused) {
                return "neither a fall-back to the shipped starter nor a refusal (status " +
                       std::to_string(o.status) + ")";
            }
        } else if (!refused) {
            return "the damaged starter was not refused (status " + std::to_string(o.status) + ")";
        }
        return "";
    }

    // Runs every damage of the table with `needsImageCheck`, in both placements; returns the failures.
    std::vector<std::string> RunTable(bool needsImageCheck) {
        std::vector<std::string> failed;
        for (const auto& d : kDamages) {
            if (d.needsImageCheck != needsImageCheck) {
                continue;
            }
            const std::size_t at = d.at(layout_);
            std::string damaged = starter_;
            if (d.mask != 0) {
                damaged[at] = static_cast<char>(damaged[at] ^ d.mask);
            } else {
                damaged.resize(at);
            }
            for (const bool downloaded : {false, true}) {
                const std::string problem = Judge(RunGamehost(Content(damaged, downloaded)), downloaded);
                if (!problem.empty()) {
                    failed.push_back(std::string(d.name) + " at " + std::to_string(at) +
                                     (downloaded ? " (downloaded): " : " (shipped): ") + problem);
                }
            }
        }
        return failed;
    }

    fs::path dir_;
    std::string archiveName_;
    std::string starter_;
    Layout layout_;
};

TEST_F(DamagedStarter, DamagedArchiveStructureIsRefusedOrFallsBack) {
    // Guards the archive opener and the archive choice against flips in the header and entry table and
    // against files cut short: no crash, no hang, the shipped copy refused, a downloaded one replaced.
    for (const auto& failure : RunTable(false)) {
        ADD_FAILURE() << failure;
    }
}

TEST_F(DamagedStarter, FlippedImageNeverReachesTheInterpreter) {
    // Guards the image check: a flipped bit anywhere in the cipher text (header, signature, chunk,
    // padding) is refused before loading, so it neither crashes nor runs damaged code.
    for (const auto& failure : RunTable(true)) {
        ADD_FAILURE() << failure;
    }
}

}  // namespace
}  // namespace gh::app::hostpack::test
