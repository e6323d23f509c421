// hostpack's sub-commands run in-process: formats against EncryptionMagic, the build-settings file
// against config/build-settings.json, and the exit status and message for bad input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "app/hostpack/Signing.hpp"
#include "gh/BuildSettings.hpp"
#include "host/ScriptArchive.hpp"
#include "platform/engine/AssetArchive.hpp"
#include "platform/vm/AssemblyImage.hpp"
#include "platform/vm/Domain.hpp"
#include "platform/vm/Errors.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"
#include "services/EncryptionMagic.hpp"
#include "tests/app/HostpackTestSupport.hpp"

namespace gh::app::hostpack {
namespace {

using services::EncryptionMagic;
using test::RunTool;

// A command line that must fail: its exit status and a text its message names.
struct BadInput {
    // Leads each check's failure text in ExpectCleanFailures, so a failing run tells which row of
    // the table it came from.
    const char* what;
    std::vector<std::string> args;
    int status;
    // Looked for anywhere in the error text, so it may be a whole sentence, a path or just an
    // option's name.
    std::string mentions;
};

// The fixture gives the tests a scratch directory: they name files through Path() and read the
// directory back with Entries(). Several tests compare Entries() with an exact list of names in
// alphabetical order, so a stray file fails them just as a missing one does.
class HostpackTest : public test::ScratchTest {
  protected:
    // Each case fails with its status and an error line naming its text, and leaves the directory as
    // `setUp` lists it.
    void ExpectCleanFailures(std::span<const BadInput> cases, const std::vector<std::string>& setUp) const {
        // The cases share one directory and run in order. None may rely on what an earlier one
        // did, and a file left behind by one case shows up in the cases after it too.
        for (const auto& c : cases) {
            const auto result = RunTool(c.args);
            EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
            EXPECT_NE(result.err.find(c.mentions), std::string::npos) << c.what << ": " << result.err;
            // rfind with position 0 can match only at the very start, so this asks for the prefix
            // itself, not for the word somewhere in the message.
            EXPECT_EQ(result.err.rfind("hostpack: ", 0), 0u) << c.what << ": " << result.err;
            EXPECT_TRUE(result.out.empty()) << c.what;
            // This compares names, not contents. A caller whose inputs could be overwritten or
            // swapped for another kind of file must check that itself afterwards.
            EXPECT_EQ(Entries(), setUp) << c.what;
        }
    }
};

// The length comes from the string, so zero bytes inside it are kept. A literal that holds a zero
// byte must therefore reach this as a std::string built with an explicit length.
lang::Bytes BytesOf(const std::string& s) {
    return lang::Bytes::From(std::string_view(s));
}

// Guards that encrypt writes exactly EncryptionMagic's format (default salt when none is given)
// and that decrypt restores the file.
TEST_F(HostpackTest, EncryptWritesTheHostFormatAndDecryptRestores) {
    // saltHex and salt are one salt written twice: as the tool's option takes it, and as the raw
    // bytes given to EncryptionMagic. The two must be changed together.
    struct Case {
        std::size_t length;
        const char* saltHex;  // null: the default salt
        std::string salt;
    };
    // The lengths take in the empty file and both 16 and 17 bytes, on and just past a 16-byte
    // edge; the salts are 16 and 8 bytes long. The first salt starts with a zero byte, so its
    // string needs the explicit length 16; the second holds none and can be a plain literal.
    const Case cases[] = {
        {0, nullptr, ""},
        {17, nullptr, ""},
        {5000, "00112233445566778899aabbccddeeff",
         std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)},
        {16, "0102030405060708", "\x01\x02\x03\x04\x05\x06\x07\x08"},
    };
    // The rows reuse the files "in", "enc" and "dec", so from the second row on the tool also has
    // to replace an output that already exists.
    for (const auto& c : cases) {
        const std::string plain = test::Pattern(c.length);
        test::WriteText(Path("in"), plain);
        std::vector<std::string> saltArgs;
        lang::Bytes salt;
        // Without saltHex the option is left out and salt stays empty. The comparison below then
        // demands that an empty salt in the library and an absent option in the tool give the same
        // bytes.
        if (c.saltHex != nullptr) {
            saltArgs = {"--salt-hex", c.saltHex};
            salt = BytesOf(c.salt);
        }
        // The input and output paths have to stay the last two arguments, because the decrypt run
        // below rewrites them by position. The password holds a character beyond ASCII, so the
        // tool and the library must also agree on the bytes they make of it.
        auto args = std::vector<std::string>{"encrypt", "--password", "pässword"};
        args.insert(args.end(), saltArgs.begin(), saltArgs.end());
        args.insert(args.end(), {Path("in"), Path("enc")});
        ASSERT_EQ(RunTool(args).status, 0) << c.length;
        // The tool's file is compared with the library's own result, because a round trip through
        // the tool alone would also succeed with a format the host cannot read.
        const auto expected = EncryptionMagic::Encrypt(BytesOf(plain), "pässword", salt);
        EXPECT_EQ(test::ReadText(Path("enc")), std::string(expected.AsStringView())) << c.length;

        // The same argument list is turned round: {encrypt, options, in, enc} becomes {decrypt,
        // options, enc, dec}. The password and salt stay in place, so both directions run under
        // the same ones.
        args[0] = "decrypt";
        args.back() = Path("dec");
        args[args.size() - 2] = Path("enc");
        ASSERT_EQ(RunTool(args).status, 0) << c.length;
        EXPECT_EQ(test::ReadText(Path("dec")), plain) << c.length;
    }
}

// Guards the version file: 4 bytes, little-endian, two's complement, the whole int range.
TEST_F(HostpackTest, VersionFileIsFourBytesLittleEndianSigned) {
    // 258 is 0x0102 and must be stored as 02 01 00 00, which tells the byte order apart. The last
    // two rows are the ends of the int range: 2147483647 ends in 7f and -2147483648 in 80. The
    // strings carry the length 4 because most of them hold zero bytes, where a bare literal would
    // stop.
    const std::pair<const char*, std::string> cases[] = {
        {"0", std::string("\x00\x00\x00\x00", 4)},
        {"1", std::string("\x01\x00\x00\x00", 4)},
        {"258", std::string("\x02\x01\x00\x00", 4)},
        {"-1", std::string("\xff\xff\xff\xff", 4)},
        {"2147483647", std::string("\xff\xff\xff\x7f", 4)},
        {"-2147483648", std::string("\x00\x00\x00\x80", 4)},
    };
    // The number is passed as a bare argument, so "-1" and "-2147483648" must be taken as values
    // although they begin with a dash like an option.
    for (const auto& [number, bytes] : cases) {
        ASSERT_EQ(RunTool({"version", number, Path("version")}).status, 0) << number;
        EXPECT_EQ(test::ReadText(Path("version")), bytes) << number;
    }
}

// Guards the error contract: bad input exits 1 (failure) or 2 (usage) with a message naming the
// file or option, and leaves no output or temporary file behind.
TEST_F(HostpackTest, BadInputFailsClearlyAndLeavesNoFile) {
    // This file plays several parts below: a good input, an input that was never enciphered, the
    // target of a symbolic link, and a path component that is not a directory.
    test::WriteText(Path("plain"), "some plain bytes");
    ASSERT_EQ(RunTool({"encrypt", "--password", "right", Path("plain"), Path("enc")}).status, 0);
    std::filesystem::create_directory(Path("sub"));
    test::WriteText(Path("sub/keep"), "x");
    // Opening a FIFO for writing blocks until a reader comes, and there is none here; renaming a
    // file over it would replace it. The tool has to look at the kind of the output before it does
    // either.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(Path("plain"), Path("link"));
    // A check that follows links finds nothing at this path, since the target does not exist. Only
    // a look at the link itself tells that the name is taken.
    std::filesystem::create_symlink(Path("nowhere"), Path("dangling"));
    test::WriteText(Path("blank.lua"), " \n\t\n");
    // The long comment has level 2, so the "]]" inside it does not close it and only "]==]" does.
    // An empty long comment follows, then a line comment that ends with the file instead of a
    // newline.
    test::WriteText(Path("comments.lua"), "-- a note\n--[==[ a long\n]] note ]==] --[[]]\n-- last");
    // Taken after the last fixture file is made; anything created later would count as left behind
    // by a case.
    const auto setUp = Entries();
    // Status 2 is for what the command line alone shows to be wrong, status 1 for what turns up in
    // the files. Some rows sit just past an edge: 2147483648 is one above the largest int,
    // fourteen hex digits make a salt of 7 bytes, and fifteen make no whole number of bytes. The
    // second DES key looks like 8 characters but its last one takes two bytes, so it counts as 9.
    // "\xC3" opens a two-byte UTF-8 character that never ends.
    const BadInput cases[] = {
        {"missing input", {"encrypt", "--password", "p", Path("missing"), Path("out")}, 1, Path("missing")},
        {"input is a directory",
         {"encrypt", "--password", "p", dir_.string(), Path("out")},
         1,
         dir_.string()},
        {"output directory missing",
         {"encrypt", "--password", "p", Path("plain"), Path("nodir/out")},
         1,
         "nodir/out"},
        {"output under a file", {"version", "3", Path("plain/out")}, 1, "plain/out"},
        {"output is a directory", {"version", "3", Path("sub")}, 1, "it is a directory, not a regular file"},
        {"output is a FIFO",
         {"encrypt", "--password", "p", Path("plain"), Path("fifo")},
         1,
         "it is a FIFO, not a regular file"},
        {"output is a symbolic link", {"version", "3", Path("link")}, 1, "it is a symbolic link"},
        {"output is a dangling symbolic link",
         {"version", "3", Path("dangling")},
         1,
         "it is a symbolic link"},
        {"out-dir under a file",
         {"archive", "--asset", "A", "--password", "p", "--out-dir", Path("plain/out"), "--unsigned",
          Path("plain")},
         1,
         "Failed to make directory '" + Path("plain/out") + "': Not a directory."},
        {"out-dir is a FIFO",
         {"archive", "--asset", "A", "--password", "p", "--out-dir", Path("fifo"), "--unsigned",
          Path("plain")},
         1,
         Path("fifo")},
        {"compile of blank sources",
         {"compile", "--name", "G", Path("out"), Path("blank.lua"), Path("comments.lua")},
         1,
         "the sources hold no code"},
        {"compile without sources", {"compile", "--name", "G", Path("out")}, 2, "at least 2 argument(s)"},
        {"wrong password", {"decrypt", "--password", "wrong", Path("enc"), Path("out")}, 1, Path("enc")},
        {"not enciphered", {"decrypt", "--password", "right", Path("plain"), Path("out")}, 1, Path("plain")},
        {"bad hex",
         {"encrypt", "--password", "p", "--salt-hex", "00112233445566zz", Path("plain"), Path("out")},
         2,
         "--salt-hex"},
        {"odd hex",
         {"encrypt", "--password", "p", "--salt-hex", "001122334455667", Path("plain"), Path("out")},
         2,
         "--salt-hex"},
        {"short salt",
         {"decrypt", "--password", "p", "--salt-hex", "00112233445566", Path("enc"), Path("out")},
         2,
         "--salt-hex"},
        {"empty password", {"encrypt", "--password", "", Path("plain"), Path("out")}, 2, "--password"},
        {"no password", {"decrypt", Path("enc"), Path("out")}, 2, "--password"},
        {"password twice",
         {"encrypt", "--password", "a", "--password=b", Path("plain"), Path("out")},
         2,
         "--password"},
        {"option without value", {"encrypt", Path("plain"), Path("out"), "--password"}, 2, "--password"},
        {"unknown option", {"version", "--force", "x", "1", Path("out")}, 2, "--force"},
        {"missing argument", {"version", "1"}, 2, "version"},
        {"extra argument", {"des-string", "--key", "Gh8k2Pq!", "a", "b"}, 2, "des-string"},
        {"unknown command", {"archiv"}, 2, "archiv"},
        {"help on an unknown command", {"help", "archiv"}, 2, "archiv"},
        {"help on two commands", {"help", "encrypt", "decrypt"}, 2, "help"},
        {"version not a number", {"version", "1x", Path("out")}, 2, "1x"},
        {"version too large", {"version", "2147483648", Path("out")}, 2, "2147483648"},
        {"version empty", {"version", "", Path("out")}, 2, "version"},
        {"DES key of 7 bytes", {"des-string", "--key", "Gh8k2Pq", "text"}, 2, "--key"},
        {"DES key of 9 bytes", {"des-string", "--key", "Gh8k2Pq\xC3\xA9", "text"}, 2, "--key"},
        {"text not UTF-8", {"des-string", "--key", "Gh8k2Pq!", "\xC3"}, 2, "TEXT"},
    };
    ExpectCleanFailures(cases, setUp);
    // The name list cannot show these: the FIFO and the link must still be what they were, not
    // regular files of the same name, and "plain" must not have been written through the link.
    EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo")));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
    EXPECT_EQ(test::ReadText(Path("plain")), "some plain bytes");
}

// Guards the script archive layout: 6 unread bytes, then an asset archive whose text asset (the
// asset name's stem) deciphers to the assembly; the file is named by the lower-case MD5 rule.
TEST_F(HostpackTest, ArchiveHoldsTheEncipheredAssemblyUnderTheNameRule) {
    // The payload is arbitrary bytes, not a compiled chunk: archive wraps what it is given without
    // reading it as script.
    const std::string assembly = test::Pattern(3000);
    test::WriteText(Path("asm"), assembly);
    // The "out" directory does not exist yet, so the tool has to make it. --unsigned is needed
    // because archive refuses to run without a choice between it and --key.
    const auto result = RunTool({"archive", "--asset", "games/Hero.bytes", "--password", "pw", "--salt-hex",
                                 "0011223344556677", "--out-dir", Path("out"), "--unsigned", Path("asm")});
    ASSERT_EQ(result.status, 0) << result.err;
    // The expected name comes from the host's own function, so the tool and the host are held to
    // one naming rule. The tool prints just that name, without the directory.
    const std::string fileName = host::ArchiveFileName("games/Hero.bytes").Str();
    EXPECT_EQ(result.out, fileName + "\n");
    // The last argument tells Open to pass over the 6 leading bytes; the asset archive proper
    // starts after them.
    auto archive = engine::AssetArchive::Open(lang::Text(Path("out/" + fileName)), 0, 6);
    ASSERT_TRUE(archive);
    // "games/Hero.bytes" loses its folder and its extension, which leaves "Hero" as the name
    // inside the archive.
    auto asset = archive->LoadTextAsset("Hero");
    ASSERT_TRUE(asset);
    // The salt starts with a zero byte, hence the explicit length 8. The deciphered text should be
    // 3072 bytes: 8 of header, 64 of signature and the 3000 of the payload.
    const auto plain = EncryptionMagic::Decrypt(asset->GetBytes(), "pw",
                                                BytesOf(std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8)));
    // An unsigned image: the header with an all-zero signature, then the assembly.
    EXPECT_EQ(std::string(plain.AsStringView()),
              std::string("GHAI\x02\0\0\0", 8) + std::string(64, '\0') + assembly);

    // An empty asset name is refused as bad usage, while the missing input file in the next check
    // is an ordinary failure.
    EXPECT_EQ(RunTool({"archive", "--asset", "", "--password", "pw", "--out-dir", Path("out"), "--unsigned",
                       Path("asm")})
                  .status,
              2);
    EXPECT_EQ(RunTool({"archive", "--asset", "A", "--password", "pw", "--out-dir", Path("out"), "--unsigned",
                       Path("nope")})
                  .status,
              1);
}

// Guards that the starter archive is the one the host looks for under the build settings: its name and
// password deciphered from the stored strings, its salt the starter salt.
TEST_F(HostpackTest, StarterArchiveFollowsTheBuildSettings) {
    test::WriteText(Path("asm"), "return 42");
    // The tool reads the settings file at run time, while the checks below use the constants in
    // build::. Both must stem from the same settings, or the names and passwords will not agree.
    const auto result = RunTool({"starter-archive", "--settings", GH_BUILD_SETTINGS_PATH, "--out-dir",
                                 Path("out"), "--key", GH_ASSEMBLY_SIGNING_KEY_PATH, Path("asm")});
    ASSERT_EQ(result.status, 0) << result.err;
    // The name and password are held enciphered under this key text. Deciphering them here,
    // instead of writing them out, lets the test follow a change of the settings.
    const lang::Text key(build::kStarterKeyText);
    const lang::Text name = EncryptionMagic::DecryptDEString(lang::Text(build::kStarterName), key);
    const lang::Text password = EncryptionMagic::DecryptDEString(lang::Text(build::kStarterPassword), key);
    const std::string fileName = host::ArchiveFileName(name).Str();
    EXPECT_EQ(result.out, fileName + "\n");
    auto archive = engine::AssetArchive::Open(lang::Text(Path("out/" + fileName)), 0, 6);
    ASSERT_TRUE(archive);
    auto asset = archive->LoadTextAsset(host::ArchiveTextAssetName(name).View());
    ASSERT_TRUE(asset);
    const auto plain =
        EncryptionMagic::Decrypt(asset->GetBytes(), password, lang::Bytes::From(build::kStarterSalt));
    // Verification uses the public key from the build settings, so the signing key passed above
    // must be its private half. What comes back is the assembly without its header and signature.
    const auto chunk =
        vm::VerifyAssemblyImage(plain.Span(), vm::AssemblyKey::FromRaw(build::kAssemblyPublicKey));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "return 42");

    // A number stands where a string is expected. The fault lies in a file's content, so the
    // status is 1 and the message names the field; --unsigned keeps a signing key from being the
    // cause.
    test::WriteText(Path("bad.json"), "{\"starterKeyText\": 3}");
    const auto bad = RunTool({"starter-archive", "--settings", Path("bad.json"), "--out-dir", Path("out2"),
                              "--unsigned", Path("asm")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("starterKeyText"), std::string::npos) << bad.err;
}

// Guards keygen: a PEM private key of mode 0600 whose public key is what it prints (or writes with
// --public-out); an existing file is refused and kept as it was, and nothing else is written then.
TEST_F(HostpackTest, KeygenWritesAPrivatePairAndNeverReplacesAKey) {
    const auto printed = RunTool({"keygen", Path("key.pem")});
    ASSERT_EQ(printed.status, 0) << printed.err;
    // The mask 0777 drops the file-type bits of st_mode and leaves the permissions, which must
    // give the group and others nothing.
    struct stat info {};
    ASSERT_EQ(::stat(Path("key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The key is read back from the file, which shows that the printed public key belongs to the
    // private key that was stored.
    EXPECT_EQ(printed.out, SigningKey::Read(Path("key.pem")).PublicKey().Hex() + "\n");

    const std::string before = test::ReadText(Path("key.pem"));
    // --public-out names a new file here, so the refusal has to cover it as well: the directory
    // listing below must still hold nothing but the old key.
    const auto again = RunTool({"keygen", "--public-out", Path("pub"), Path("key.pem")});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(Path("key.pem")), std::string::npos) << again.err;
    EXPECT_EQ(test::ReadText(Path("key.pem")), before);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"key.pem"}));

    ASSERT_EQ(RunTool({"keygen", "--public-out", Path("pub"), Path("other.pem")}).status, 0);
    EXPECT_EQ(test::ReadText(Path("pub")), SigningKey::Read(Path("other.pem")).PublicKey().Hex() + "\n");
    EXPECT_NE(test::ReadText(Path("pub")), printed.out) << "each pair is new";
    // Here it is the public file that cannot be written, since its directory is missing. Whichever
    // of the two is written first, no private key may remain once the other has failed.
    EXPECT_EQ(RunTool({"keygen", "--public-out", Path("nodir/pub"), Path("third.pem")}).status, 1);
    EXPECT_FALSE(std::filesystem::exists(Path("third.pem"))) << "a failed keygen leaves no private key";
}

// Guards the signing options of archive and starter-archive: a key that is missing, unreadable, not a
// PEM private key, of another kind or cut short, a settings key that does not parse or is not the
// signing key's pair, and a missing or doubled choice each fail with exit 1 or 2, a message naming the
// file or option, and no output.
TEST_F(HostpackTest, BadSigningKeysFailClearlyAndLeaveNoFile) {
    test::WriteText(Path("asm"), "return 1");
    // Two pairs are needed: the first one signs, the second lends a public key that is well formed
    // but does not match.
    ASSERT_EQ(RunTool({"keygen", Path("key.pem")}).status, 0);
    ASSERT_EQ(RunTool({"keygen", Path("other.pem")}).status, 0);
    const std::string pem = test::ReadText(Path("key.pem"));
    // With the usual PKCS#8 frame, the BEGIN line and its newline take 28 characters and the END
    // line with its newline 26. The first 40 and the last 26 characters thus keep both frame lines
    // and only 12 characters of Base64 between them: it still looks like PEM, but the key data is
    // cut off.
    test::WriteText(Path("cut.pem"), pem.substr(0, 40) + pem.substr(pem.size() - 26));
    test::WriteText(Path("garbage.pem"), test::Pattern(32));
    std::filesystem::create_directory(Path("dir.pem"));
    // X25519 gives a valid PEM private key of another algorithm, so reading it succeeds and only a
    // check of the key's kind can refuse it. The openssl command has to be on the path for this
    // test.
    ASSERT_EQ(test::Shell("openssl genpkey -algorithm X25519 -out " + test::Quote(Path("x25519.pem"))).status,
              0);
    ASSERT_EQ(test::Shell("openssl pkey -in " + test::Quote(Path("key.pem")) + " -pubout -out " +
                          test::Quote(Path("public.pem")))
                  .status,
              0);
    // The project's real settings are the base, so in the files made below nothing but the public
    // key can be the cause of a refusal.
    auto settings = nlohmann::json::parse(test::ReadText(GH_BUILD_SETTINGS_PATH));
    // The lambda changes the one shared settings object. Each call overwrites the same field, so
    // the last key does not linger and the other fields stay as they were read.
    auto writeSettings = [&](const std::string& name, const std::string& keyHex) {
        settings["assemblyPublicKeyHex"] = keyHex;
        test::WriteText(Path(name), settings.dump());
    };
    // The first key has the right 64 characters but one is no hex digit. The second is proper hex
    // of 62 digits, which makes 31 bytes, one short of an Ed25519 public key.
    writeSettings("bad-hex.json", std::string(63, 'a') + "z");
    writeSettings("short.json", std::string(62, 'a'));
    writeSettings("theirs.json", SigningKey::Read(Path("other.pem")).PublicKey().Hex());
    writeSettings("ours.json", SigningKey::Read(Path("key.pem")).PublicKey().Hex());
    const auto setUp = Entries();
    // The signing options are the one part that varies; they go between the fixed options and the
    // input file.
    auto archive = [&](std::vector<std::string> signing) {
        std::vector<std::string> args = {"archive", "--asset",   "A",        "--password",
                                         "pw",      "--out-dir", Path("out")};
        args.insert(args.end(), signing.begin(), signing.end());
        args.push_back(Path("asm"));
        return args;
    };
    auto starter = [&](const std::string& settingsFile, const std::string& key) {
        return std::vector<std::string>{"starter-archive", "--settings", Path(settingsFile), "--out-dir",
                                        Path("out"),       "--key",      Path(key),          Path("asm")};
    };
    // No directory "out" exists in the set-up list. A run that made its output directory and then
    // failed on the key or the settings would therefore be caught by the comparison of names.
    const BadInput cases[] = {
        {"missing key file", archive({"--key", Path("none.pem")}), 1, Path("none.pem")},
        {"key file is a directory", archive({"--key", Path("dir.pem")}), 1, Path("dir.pem")},
        {"not PEM", archive({"--key", Path("garbage.pem")}), 1, "no PEM private key"},
        {"cut short", archive({"--key", Path("cut.pem")}), 1, Path("cut.pem")},
        {"a public key", archive({"--key", Path("public.pem")}), 1, "no PEM private key"},
        {"another kind", archive({"--key", Path("x25519.pem")}), 1, "X25519 key, not Ed25519"},
        {"neither --key nor --unsigned", archive({}), 2, "--unsigned"},
        {"both", archive({"--key", Path("key.pem"), "--unsigned"}), 2, "--unsigned"},
        {"settings key not hex", starter("bad-hex.json", "key.pem"), 1, "assemblyPublicKeyHex"},
        {"settings key short", starter("short.json", "key.pem"), 1, "assemblyPublicKeyHex"},
        {"settings key of another pair", starter("theirs.json", "key.pem"), 1, "assemblyPublicKeyHex"},
    };
    ExpectCleanFailures(cases, setUp);
    // The counterpart of the refused starter cases: the same command with a matching settings key
    // succeeds, so those refusals come from the key and not from the rest of the command line.
    EXPECT_EQ(RunTool(starter("ours.json", "key.pem")).status, 0) << "the settings key's own pair signs";
}

// Guards that a failed write keeps an existing output file as it was.
TEST_F(HostpackTest, FailedDecryptKeepsTheOldOutput) {
    test::WriteText(Path("plain"), "plain");
    // The old content differs from what any decryption here could give, so a truncated or partly
    // written file would be noticed.
    test::WriteText(Path("out"), "old");
    ASSERT_EQ(RunTool({"encrypt", "--password", "right", Path("plain"), Path("enc")}).status, 0);
    EXPECT_EQ(RunTool({"decrypt", "--password", "wrong", Path("enc"), Path("out")}).status, 1);
    EXPECT_EQ(test::ReadText(Path("out")), "old");
    // The list also rules out a temporary file left beside the output.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"enc", "out", "plain"}));
}

// Guards "written whole or not at all" when the write itself fails: with the file size limit below the
// output's size and SIGXFSZ ignored, write() fails part-way (EFBIG); the old output stays as it was and
// no temporary file is left beside it.
TEST_F(HostpackTest, FailedWriteKeepsTheOldOutputAndLeavesNoTemporary) {
    test::WriteText(Path("plain"), test::Pattern(64 * 1024));
    test::WriteText(Path("out"), "old");
    // An ignored signal stays ignored across exec; otherwise SIGXFSZ would kill the tool before it
    // could report or tidy up. The shell counts the limit of 8 in blocks of 512 or 1024 bytes, so
    // it is 4 or 8 KiB, far below the 64 KiB to be written. It is set in the child shell and does
    // not bind the test process, which has already made its own files.
    const auto result = test::Shell("trap '' XFSZ; ulimit -f 8; " + test::Quote(GH_HOSTPACK_PATH) +
                                    " encrypt --password pw " + test::Quote(Path("plain")) + " " +
                                    test::Quote(Path("out")) + " 2>&1");
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("Failed to write '" + Path("out") + "'"), std::string::npos) << result.out;
    EXPECT_EQ(test::ReadText(Path("out")), "old");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"out", "plain"}));
}

// Guards that an --out-dir whose parent cannot be written reports the permission error, not "No such
// file or directory". Root ignores permission bits, so as root the tool runs without the capabilities
// that override them.
TEST_F(HostpackTest, OutDirUnderAnUnwritableParentReportsThePermissionError) {
    // Stays empty for an ordinary user, for whom the permission bits already count.
    std::string prefix;
    if (::geteuid() == 0) {
        if (!test::OnPath("setpriv")) {
            GTEST_SKIP() << "running as root without setpriv to drop the override capabilities";
        }
        // Taking both capabilities out of the bounding set keeps them from the tool when it is
        // executed, even though it still runs as root. The test process keeps its own.
        prefix = "setpriv --bounding-set=-dac_override,-dac_read_search -- ";
    }
    test::WriteText(Path("asm"), "return 1");
    std::filesystem::create_directory(Path("locked"));
    // Read and execute let the tool enter and list the directory, while making an entry in it
    // needs the write permission that is withheld.
    std::filesystem::permissions(Path("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto result = test::Shell(
        prefix + test::Quote(GH_HOSTPACK_PATH) + " archive --asset A --password p --unsigned --out-dir " +
        test::Quote(Path("locked/out")) + " " + test::Quote(Path("asm")) + " 2>&1");
    // Done before the checks, so a failed one cannot leave a locked directory behind for whatever
    // comes after.
    std::filesystem::permissions(Path("locked"), std::filesystem::perms::owner_all);
    EXPECT_EQ(result.status, 1) << result.out;
    // The whole output is compared, so a second message or a different reason would fail as well.
    EXPECT_EQ(result.out,
              "hostpack: Failed to make directory '" + Path("locked/out") + "': Permission denied.\n");
    EXPECT_TRUE(std::filesystem::is_empty(Path("locked")));
}

// Guards des-string against the host's reader under the deployment's key text and IV.
TEST_F(HostpackTest, DesStringIsReadByDecryptDEString) {
    // DES works on blocks of 8 bytes and the padding adds 1 to 8. The empty text fills one block
    // of padding, "exactly8" needs a second block for padding alone, and the last text has fewer
    // characters than its 10 bytes.
    for (const char* text : {"StarterAsm", "", "exactly8", "na\xC3\xAFve \xE2\x9C\x93"}) {
        const auto result = RunTool({"des-string", "--key", std::string(build::kStarterKeyText), text});
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(result.out.back(), '\n');
        // The newline only ends the printed line. It is cut off so that the rest is the stored
        // string as the settings would hold it.
        const std::string stored = result.out.substr(0, result.out.size() - 1);
        // The reader takes no IV argument, so the tool, run without an IV option, must have used
        // the one the host is built with.
        EXPECT_EQ(EncryptionMagic::DecryptDEString(stored, lang::Text(build::kStarterKeyText)),
                  lang::Text(text));
    }
}

// A complete, valid call with fixed salts and IV, which leaves nothing to chance. Each option and
// its value are separate words; the test of refused sizes relies on that to swap a single value.
std::vector<std::string> SettingsArgs(const std::string& name, const std::string& password,
                                      const std::string& ns) {
    return {"settings",
            "--key-text",
            "Gh8k2Pq!",
            "--starter-name",
            name,
            "--starter-password",
            password,
            "--starter-namespace",
            ns,
            "--starter-salt-hex",
            "000102030405060708090a0b0c0d0e0f",
            "--default-salt-hex",
            "101112131415161718191a1b1c1d1e1f",
            "--des-iv-hex",
            "2021222324252627"};
}

// Undoes one stored string step by step with the IV it is given. EncryptionMagic's reader would
// not do here, since it takes no IV and these settings carry their own.
std::string Decipher(const std::string& stored, const std::string& key, const std::string& ivHex) {
    const auto cipherText = services::DecodeBase64(stored);
    // A fatal assertion cannot be used in a function that returns a value. The check only records
    // the failure, and the empty fallback below lets the call go on when the Base64 is bad.
    EXPECT_TRUE(cipherText.has_value()) << stored;
    std::vector<std::uint8_t> iv;
    // Two digits make one byte: "2021222324252627" becomes the 8 bytes 0x20 to 0x27, one DES
    // block. The number of digits must be even.
    for (std::size_t i = 0; i < ivHex.size(); i += 2) {
        iv.push_back(static_cast<std::uint8_t>(std::stoi(ivHex.substr(i, 2), nullptr, 16)));
    }
    const auto plain =
        services::DesCbcDecrypt(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), iv,
                                cipherText.value_or(std::vector<std::uint8_t>{}));
    return {plain.begin(), plain.end()};
}

// Guards the settings file: the same keys in the same order as the project's file, stored strings
// that decipher to what was given, and fresh random salts when none are given.
TEST_F(HostpackTest, SettingsFileMatchesTheProjectFormat) {
    const auto result = RunTool(SettingsArgs("StarterAsm", "starter-demo-pw-2024", "Starter"));
    ASSERT_EQ(result.status, 0) << result.err;
    // The ordered type keeps the keys as they stand in the text. The plain json type sorts them
    // and would hide a difference in order.
    const auto made = nlohmann::ordered_json::parse(result.out);
    const auto project = nlohmann::ordered_json::parse(test::ReadText(GH_BUILD_SETTINGS_PATH));
    std::vector<std::string> madeKeys, projectKeys;
    for (const auto& [key, value] : made.items()) {
        madeKeys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    for (const auto& [key, value] : project.items()) {
        projectKeys.push_back(key);
    }
    EXPECT_EQ(madeKeys, projectKeys);
    EXPECT_EQ(made["comment"], project["comment"]);
    // The key and IV are taken from the produced file, not from the arguments, so the file must
    // hold everything needed to decipher its own strings.
    const std::string key = made["starterKeyText"];
    const std::string iv = made["desIvHex"];
    EXPECT_EQ(Decipher(made["starterName"], key, iv), "StarterAsm");
    EXPECT_EQ(Decipher(made["starterPassword"], key, iv), "starter-demo-pw-2024");
    EXPECT_EQ(Decipher(made["starterNamespace"], key, iv), "Starter");
    EXPECT_EQ(made["starterSaltHex"], "000102030405060708090a0b0c0d0e0f");

    // Neither the salts nor the IV are given here, so the tool has to make them up on each run.
    const std::vector<std::string> randomArgs = {"settings",
                                                 "--key-text",
                                                 "Gh8k2Pq!",
                                                 "--starter-name",
                                                 "StarterAsm",
                                                 "--starter-password",
                                                 "starter-demo-pw-2024",
                                                 "--starter-namespace",
                                                 "S"};
    const auto first = nlohmann::ordered_json::parse(RunTool(randomArgs).out);
    const auto second = nlohmann::ordered_json::parse(RunTool(randomArgs).out);
    for (const char* field : {"starterSaltHex", "defaultSaltHex", "desIvHex"}) {
        // The same arguments ran twice, so a difference can only come from the random values. For
        // the 8-byte IV two runs agree by chance once in 2^64; for the 16-byte salts it is rarer
        // still.
        EXPECT_NE(first[field], second[field]) << field;
        EXPECT_EQ(first[field].get<std::string>().size(), std::string(project[field]).size()) << field;
    }
    // The string must decipher under the random IV of its own run, which shows that the IV written
    // out is the one that was used.
    EXPECT_EQ(Decipher(second["starterNamespace"], "Gh8k2Pq!", second["desIvHex"]), "S");
}

// Guards the size rules of the stored strings (24, 32 and 12 Base64 characters) at both edges,
// and the key text's rules, each refusal naming its option.
TEST_F(HostpackTest, SettingsRefusesSizesTheBuildCannotRead) {
    const std::string name = "StarterAsm", password = "starter-demo-pw-2024", ns = "Starter";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string refused;  // empty: accepted
    };
    // The list is taken by value, so the shared base is not altered. The word after the option is
    // replaced; an option that is not in the list leaves everything as it was, so the name must be
    // spelt as in SettingsArgs.
    auto with = [](std::vector<std::string> args, const std::string& option, const std::string& value) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == option) {
                args[i + 1] = value;
            }
        }
        return args;
    };
    const auto base = SettingsArgs(name, password, ns);
    // Padding adds 1 to 8 bytes, so 8 to 15 bytes fill 16, 16 to 23 fill 24 and 0 to 7 fill 8. The
    // name, password and namespace must each land in their own range; a name of 7 or 16 bytes
    // falls outside. Length counts in bytes: eight accented letters are 16 bytes and too long. The
    // key with a multi-byte character has the right 8 bytes and is still refused. The default salt
    // that is not hex has the right 32 characters, so its last digit alone is wrong.
    const Case cases[] = {
        {"name of 8 bytes", with(base, "--starter-name", "Starter8"), ""},
        {"name of 15 bytes", with(base, "--starter-name", "StarterAssembly"), ""},
        {"name of 7 bytes", with(base, "--starter-name", "Starter"), "--starter-name"},
        {"name of 16 bytes", with(base, "--starter-name", "StarterAssemblyX"), "--starter-name"},
        {"name of 8 characters, 16 bytes",
         with(base, "--starter-name", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
         "--starter-name"},
        {"name not UTF-8", with(base, "--starter-name", "Starter\xFF"), "--starter-name"},
        {"password of 16 bytes", with(base, "--starter-password", "0123456789abcdef"), ""},
        {"password of 23 bytes", with(base, "--starter-password", "0123456789abcdefghijklm"), ""},
        {"password of 15 bytes", with(base, "--starter-password", "0123456789abcde"), "--starter-password"},
        {"password of 24 bytes", with(base, "--starter-password", "0123456789abcdefghijklmn"),
         "--starter-password"},
        {"empty namespace", with(base, "--starter-namespace", ""), ""},
        {"namespace of 8 bytes", with(base, "--starter-namespace", "Starter8"), "--starter-namespace"},
        {"key of 7 bytes", with(base, "--key-text", "Gh8k2Pq"), "--key-text"},
        {"key of 9 bytes", with(base, "--key-text", "Gh8k2Pq!!"), "--key-text"},
        {"key with a quote", with(base, "--key-text", "Gh8k2Pq\""), "--key-text"},
        {"key with a backslash", with(base, "--key-text", "Gh8k2Pq\\"), "--key-text"},
        {"key with a multi-byte character", with(base, "--key-text", "Gh8k2P\xC3\xA9"), "--key-text"},
        {"salt of 15 bytes", with(base, "--starter-salt-hex", "000102030405060708090a0b0c0d0e"),
         "--starter-salt-hex"},
        {"default salt not hex", with(base, "--default-salt-hex", "1011121314151617181920212223242x"),
         "--default-salt-hex"},
        {"IV of 9 bytes", with(base, "--des-iv-hex", "202122232425262728"), "--des-iv-hex"},
        {"missing namespace",
         {"settings", "--key-text", "Gh8k2Pq!", "--starter-name", name, "--starter-password", password},
         "--starter-namespace"},
    };
    for (const auto& c : cases) {
        const auto result = RunTool(c.args);
        if (c.refused.empty()) {
            // This has to stop the test on failure, because the output is parsed next and an empty
            // text would make the parser throw.
            ASSERT_EQ(result.status, 0) << c.what << ": " << result.err;
            const auto made = nlohmann::ordered_json::parse(result.out);
            // Base64 writes 4 characters for every 3 bytes or part of them, so 16, 24 and 8
            // enciphered bytes give 24, 32 and 12 characters. All three are checked in each
            // accepted case, not just the value that was changed.
            EXPECT_EQ(made["starterName"].get<std::string>().size(), 24u) << c.what;
            EXPECT_EQ(made["starterPassword"].get<std::string>().size(), 32u) << c.what;
            EXPECT_EQ(made["starterNamespace"].get<std::string>().size(), 12u) << c.what;
        } else {
            EXPECT_EQ(result.status, 2) << c.what;
            EXPECT_NE(result.err.find(c.refused), std::string::npos) << c.what << ": " << result.err;
            EXPECT_TRUE(result.out.empty()) << c.what;
        }
    }
}

// Guards the usage text: every command is listed, in the help and in the README, and has its own help
// both as "COMMAND --help" and "help COMMAND"; no arguments is bad usage.
TEST_F(HostpackTest, HelpListsEveryCommand) {
    const auto help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(RunTool({"help"}).out, help.out);
    // The path starts from this source file, so the source tree must be there when the test runs,
    // not only when it is built.
    const std::string readme =
        test::ReadText(std::filesystem::path(__FILE__).parent_path() / "../../app/hostpack/README.md");
    ASSERT_FALSE(readme.empty());
    // The loop runs over the tool's own command table, so a command added there without a row in
    // the README fails here.
    for (const Command& command : Commands()) {
        EXPECT_NE(help.out.find(std::string(command.usage)), std::string::npos) << command.name;
        // The backtick before the name keeps "archive" from being satisfied by the row of
        // "starter-archive", and the space after it keeps out longer names that begin alike.
        EXPECT_NE(readme.find("| `" + std::string(command.name) + " "), std::string::npos) << command.name;
        const auto own = RunTool({std::string(command.name), "--help"});
        EXPECT_EQ(own.status, 0) << command.name;
        EXPECT_EQ(own.out.rfind("usage: hostpack " + std::string(command.name), 0), 0u) << command.name;
        const auto viaHelp = RunTool({"help", std::string(command.name)});
        EXPECT_EQ(viaHelp.status, 0) << command.name;
        EXPECT_EQ(viaHelp.out, own.out) << command.name;
    }
    const auto version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("hostpack ", 0), 0u) << version.out;
    // "hostpack \n" is 10 characters long, so anything longer must carry some text between the
    // name and the end of the line.
    EXPECT_GT(version.out.size(), std::string("hostpack \n").size()) << version.out;
    const auto none = RunTool({});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("usage:"), std::string::npos);
}

// Guards compile: the sources run in order, each its own chunk named by its file (its own locals, its own
// line numbers); line information is kept unless --strip; a syntax error fails naming its file and line
// and writes nothing.
TEST_F(HostpackTest, CompileKeepsEachSourceItsOwnChunkAndNamesSyntaxErrors) {
    test::WriteText(Path("a.lua"), "local n = 1\norder = { 'a' }\nfunction Fail() error('boom') end\n");
    // In a chunk of its own n is unset here, so second becomes 0 + 10 = 10; if the two sources
    // were joined into one chunk, a.lua's local would make it 11. Appending to order works only if
    // a.lua has run first.
    test::WriteText(Path("b.lua"), "local n = (n or 0) + 10\norder[#order + 1] = 'b'\nsecond = n");
    test::WriteText(Path("bad.lua"), "x = 1\ny = = 2\n");
    // Calls the loaded Fail and hands back the message of the error it raises, so that each case
    // can look for a source position in it.
    auto errorOf = [](const vm::Ref<vm::Domain>& d) {
        try {
            d->RunSource("Fail()", "probe");
        } catch (const vm::ScriptError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    struct Case {
        bool strip;
        bool lineKept;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        std::vector<std::string> args = {"compile",   "--name",      "Game.dll",
                                         Path("out"), Path("a.lua"), Path("b.lua")};
        // Inserted right after the command's name, ahead of the other options.
        if (c.strip) {
            args.insert(args.begin() + 1, "--strip");
        }
        const auto result = RunTool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const lang::Bytes image(ReadFile(Path("out")));
        // The image opens with the escape byte and "GHS". The hex escape ends before the G, which
        // is no hex digit, so these are four bytes.
        ASSERT_EQ(image.AsStringView().substr(0, 4), "\x1bGHS");
        auto d = vm::Domain::Create();
        d->LoadChunk(image, "Game.dll");
        // "ab" shows the order in which the sources ran and "10" that b.lua did not see the local
        // of a.lua.
        EXPECT_EQ(d->RunSource("return table.concat(order) .. second", "probe"),
                  lang::Value(lang::Text("ab10")));
        EXPECT_EQ(errorOf(d).find("a.lua:3: boom") != std::string::npos, c.lineKept) << errorOf(d);
    }
    // The output of the loop above is part of this list, so the comparison afterwards is about
    // "new" and any temporary file.
    const auto before = Entries();
    const auto bad = RunTool({"compile", "--name", "Game.dll", Path("new"), Path("a.lua"), Path("bad.lua")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(Path("bad.lua") + ":2:"), std::string::npos) << bad.err;
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(RunTool({"compile", "--name", "Game.dll", Path("new")}).status, 2);
    EXPECT_EQ(RunTool({"compile", "--name", "", Path("new"), Path("a.lua")}).status, 2);
    EXPECT_EQ(RunTool({"compile", "--strip", "--strip", "--name", "G", Path("new"), Path("a.lua")}).status,
              2);
}

// Guards the empty-assembly check: code after blanks and comments of every form counts, and a comment
// that only looks like a long one ends at its line.
TEST_F(HostpackTest, CompileTellsCodeFromComments) {
    // A long comment closes only at a bracket of its own level: in the third row "]]" does not end
    // "[=[", so x = 1 is still comment, while in the fourth "]]" ends "[[" and x = 1 is code. In
    // the sixth "[=" lacks its second bracket, so it is a line comment and y = 2 on the next line
    // counts.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"--[[ x = 1 ]]\n", false},
        {"--[=[ ]] x = 1 ]=]", false},
        {"--[[ ]] x = 1", true},
        {"--[==[ ]=] ]==]\nx = 1", true},
        {"--[= x = 1\ny = 2", true},
        {"-- note\n\tx = 1", true},
        {"--\nx = 1", true},
    };
    for (const auto& [source, holdsCode] : cases) {
        test::WriteText(Path("s.lua"), source);
        const auto result = RunTool({"compile", "--name", "G", Path("out"), Path("s.lua")});
        EXPECT_EQ(result.status, holdsCode ? 0 : 1) << source << ": " << result.err;
        EXPECT_EQ(std::filesystem::exists(Path("out")), holdsCode) << source;
        // Without this an output from an accepted case would still be there when the next one
        // checks for its absence. Removing a file that does not exist is no error.
        std::filesystem::remove(Path("out"));
    }
}

// Guards the executable's wiring of arguments, streams and exit status, and a missing DES provider.
TEST_F(HostpackTest, BinaryReportsExitStatus) {
    // The commands pass through a shell, so paths are quoted in case they hold characters the
    // shell would act on.
    const std::string tool = test::Quote(GH_HOSTPACK_PATH);
    EXPECT_EQ(test::Shell(tool + " --help >/dev/null").status, 0);
    EXPECT_EQ(test::Shell(tool + " bogus 2>/dev/null").status, 2);
    EXPECT_EQ(test::Shell(tool + " encrypt --password p " + test::Quote(Path("missing")) + " " +
                          test::Quote(Path("out")) + " 2>/dev/null")
                  .status,
              1);
    // The echo runs only if the tool exits 0, and the exact comparison then shows that version
    // prints nothing of its own.
    const auto written = test::Shell(tool + " version 7 " + test::Quote(Path("v")) + " && echo ok");
    EXPECT_EQ(written.out, "ok\n");
    EXPECT_EQ(test::ReadText(Path("v")), std::string("\x07\x00\x00\x00", 4));
    // Without OpenSSL's legacy provider DES fails like any other failure.
    const auto noLegacy = test::Shell("OPENSSL_MODULES=" + test::Quote(Path("none")) + " " + tool +
                                      " des-string --key 'Gh8k2Pq!' text 2>&1");
    // OpenSSL looks for its provider modules in the directory named by OPENSSL_MODULES. Pointing
    // it at one that does not exist keeps the legacy provider, which holds single DES, from
    // loading, for this one command only.
    EXPECT_EQ(noLegacy.status, 1);
    EXPECT_NE(noLegacy.out.find("Failed to load 'DES-CBC'"), std::string::npos) << noLegacy.out;
}

}  // namespace
}  // namespace gh::app::hostpack
