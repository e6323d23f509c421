// The sub-commands and their table. Each reads and checks its whole command line before it touches a
// file; usage problems raise UsageError, everything else (files, ciphers) the library's errors.
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>

#include "app/hostpack/BuildSettingsFile.hpp"
#include "app/hostpack/Hostpack.hpp"
#include "app/hostpack/Signing.hpp"
#include "gh/BuildSettings.hpp"
#include "host/ScriptArchive.hpp"
#include "host/shared/KeyDefines.hpp"
#include "platform/engine/AssetArchiveWriter.hpp"
#include "platform/lang/Error.hpp"
#include "platform/vm/Assembly.hpp"
#include "services/Base64.hpp"
#include "services/Des.hpp"
#include "services/EncryptionMagic.hpp"

namespace gh::app::hostpack {
namespace {

using services::EncryptionMagic;

// Gives a view of the text's own bytes, not a copy, so the text must outlive the span. Callers
// here pass strings that live until the call using the span returns.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --password (not empty) and --salt-hex (at least 8 bytes; the deployment's default salt if absent).
struct CipherOptions {
    // The salt stays empty when --salt-hex is absent, and Encrypt and Decrypt are then handed the
    // empty value. An empty salt cannot come from the command line itself: --salt-hex with an
    // empty value makes 0 bytes, which is under the minimum of 8 and is refused.
    lang::Text password;
    lang::Bytes salt;
};

// Shared by encrypt, decrypt and archive, so the three accept the same passwords and salts. The
// password is checked for being empty here because Required accepts an option given as
// "--password=", which is present but holds nothing.
CipherOptions ReadCipherOptions(const Invocation& invocation) {
    const std::string& password = invocation.Required("--password");
    if (password.empty()) {
        throw UsageError("Failed to read option '--password': it is empty.");
    }
    RequireUtf8(password, "--password");
    lang::Bytes salt;
    if (const auto hex = invocation.Option("--salt-hex")) {
        // The 0 turns off ParseHex's exact-length check and the 8 sets the minimum. So 16 digits
        // (8 bytes) or more pass, while 14 digits (7 bytes) raise UsageError.
        salt = lang::Bytes(ParseHex(*hex, "--salt-hex", 0, 8));
    }
    return {lang::Text(password), salt};
}

void RunEncrypt(const Invocation& invocation, std::ostream& /*out*/) {
    const CipherOptions options = ReadCipherOptions(invocation);
    const std::string& in = invocation.Positionals()[0];
    // The input is held whole in memory before the output is opened, which is what lets both
    // arguments name the same file.
    const lang::Bytes plain(ReadFile(in));
    const lang::Bytes enciphered = EncryptionMagic::Encrypt(plain, options.password, options.salt);
    WriteFileAtomically(invocation.Positionals()[1], enciphered.Span());
}

void RunDecrypt(const Invocation& invocation, std::ostream& /*out*/) {
    const CipherOptions options = ReadCipherOptions(invocation);
    const std::string& in = invocation.Positionals()[0];
    const lang::Bytes enciphered(ReadFile(in));
    lang::Bytes plain;
    // The cipher's own error knows nothing of files, so it is replaced by one naming the input and
    // the likely causes. It stays a CipherError, which Run reports with the failure status, not as
    // bad usage. OUT has not been touched at this point, so an earlier OUT survives a failed
    // decryption.
    try {
        plain = EncryptionMagic::Decrypt(enciphered, options.password, options.salt);
    } catch (const lang::CipherError&) {
        throw lang::CipherError(
            "Failed to decrypt '" + in +
            "': the padding does not check (wrong password or salt, or not an enciphered file).");
    }
    WriteFileAtomically(invocation.Positionals()[1], plain.Span());
}

// --key FILE (the signing key) or --unsigned; exactly one of them. Null for --unsigned.
std::optional<SigningKey> ReadSigningOptions(const Invocation& invocation) {
    // Parse stores a flag as an empty string, so has_value, not the text, tells whether --unsigned
    // was given.
    const auto key = invocation.Option("--key");
    const bool unsignedImage = invocation.Option("--unsigned").has_value();
    // The two sides are equal in just the two refused cases: both given (true == true) and neither
    // given (false == false). The message is then picked by whether --key was there.
    if (key.has_value() == unsignedImage) {
        throw UsageError(key ? "Failed to read options '--key' and '--unsigned': give only one of them."
                             : "Failed to read option '--key': give the signing key, or --unsigned for an "
                               "unsigned image.");
    }
    if (!key) {
        return std::nullopt;
    }
    // The key file is read here, so a missing or malformed key stops the command before the
    // assembly is read or an output is made.
    return SigningKey::Read(*key);
}

// The assembly image of the chunk in the file `path`, signed as the options say.
lang::Bytes ReadAndSign(const std::string& path, const std::optional<SigningKey>& key) {
    // A null key pointer asks MakeSignedImage for an unsigned image. Otherwise the pointer goes
    // into the caller's optional, which outlives the call.
    const std::vector<std::uint8_t> chunk = ReadFile(path);
    return lang::Bytes(MakeSignedImage(chunk, key ? &*key : nullptr));
}

// Writes the script archive of `asset` holding `assembly` (an image) enciphered under `password` and
// `salt` into `outDir`, and prints its file name.
void WriteScriptArchive(const std::string& asset, const lang::Text& password, const lang::Bytes& salt,
                        const std::filesystem::path& outDir, const lang::Bytes& assembly, std::ostream& out) {
    // The name is derived and checked first, so an asset name without a file name part fails
    // before a directory or file is made.
    const lang::Text textAssetName = host::ArchiveTextAssetName(lang::Text(asset));
    if (textAssetName.IsNullOrEmpty()) {
        throw UsageError("Failed to read asset name '" + asset + "': it has no file name part.");
    }
    engine::AssetArchiveWriter writer;
    writer.AddTextAsset(textAssetName, EncryptionMagic::Encrypt(assembly, password, salt));
    // The offset comes from the header shared with the host, not from a number typed here, so
    // packer and host agree on where the archive starts. Changing it means building both again,
    // and archives made earlier keep the old offset.
    const lang::Bytes file = writer.Write(static_cast<std::size_t>(host::KeyDefines::ABOffset));
    // The file name is made from the full asset name, whereas the text asset inside carries its
    // last path component without extension. Passing textAssetName here instead would produce a
    // file under another name than the one documented for the asset.
    const lang::Text fileName = host::ArchiveFileName(lang::Text(asset));
    // Directories are made after enciphering and archive building have succeeded, so a failure
    // there leaves no empty directory behind. The name is printed last, once the file is in place,
    // so a script can take a printed line as a finished archive.
    MakeDirectories(outDir);
    WriteFileAtomically(outDir / fileName.Str(), file.Span());
    out << fileName << "\n";
}

// Checks all its options, and reads the signing key, before it opens the assembly. The asset and
// password are required to be UTF-8 because the archive's file name and the cipher key are derived
// from their UTF-8 bytes.
void RunArchive(const Invocation& invocation, std::ostream& out) {
    const std::string& asset = invocation.Required("--asset");
    if (asset.empty()) {
        throw UsageError("Failed to read option '--asset': it is empty.");
    }
    RequireUtf8(asset, "--asset");
    const CipherOptions options = ReadCipherOptions(invocation);
    const std::filesystem::path outDir = invocation.Required("--out-dir");
    const auto key = ReadSigningOptions(invocation);
    const lang::Bytes assembly = ReadAndSign(invocation.Positionals()[0], key);
    WriteScriptArchive(asset, options.password, options.salt, outDir, assembly, out);
}

// Differs from RunArchive in where the values come from: asset name, password and salt are taken
// from the settings file and cannot be given on the command line. Both end in WriteScriptArchive,
// so the two kinds of archive have the same layout.
void RunStarterArchive(const Invocation& invocation, std::ostream& out) {
    const std::string& settingsPath = invocation.Required("--settings");
    const std::filesystem::path outDir = invocation.Required("--out-dir");
    const auto key = ReadSigningOptions(invocation);
    const DeploymentSettings settings = ReadBuildSettings(settingsPath);
    // A starter signed for another key than the build's would be refused by every client.
    if (key && !settings.assemblyPublicKeyHex.empty() &&
        key->PublicKey() != vm::AssemblyKey::FromHex(settings.assemblyPublicKeyHex)) {
        // Dereferencing the option is valid because key is set just when --key was given. The
        // comparison is skipped for an unsigned image, and also when the settings name no public
        // key, since there is then nothing to compare with. A mismatch is a FormatError, so it
        // exits with the failure status rather than as bad usage.
        throw lang::FormatError("Failed to sign the starter with '" + *invocation.Option("--key") +
                                "': its public key is not assemblyPublicKeyHex of '" + settingsPath + "'.");
    }
    const lang::Bytes assembly = ReadAndSign(invocation.Positionals()[0], key);
    WriteScriptArchive(settings.starterName, lang::Text(settings.starterPassword),
                       lang::Bytes(settings.starterSalt), outDir, assembly, out);
}

void RunVersion(const Invocation& invocation, std::ostream& /*out*/) {
    const std::string& text = invocation.Positionals()[0];
    std::int32_t version = 0;
    // from_chars takes decimal digits with an optional minus and accepts neither a plus sign nor
    // leading blanks. It stops at the first character that does not fit, so the end check is
    // needed to refuse "12x", which would otherwise be read as 12. A number beyond 32 bits sets
    // the error. A negative N such as -5 gets here as an argument, since Parse treats just "--" as
    // the start of an option.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw UsageError("Failed to read version '" + text + "': expected a whole number from " +
                         std::to_string(std::numeric_limits<std::int32_t>::min()) + " to " +
                         std::to_string(std::numeric_limits<std::int32_t>::max()) + ".");
    }
    // Shifting the unsigned form and writing the bytes one by one gives little-endian output
    // whatever the machine's own order. 258 becomes 02 01 00 00, and -1 becomes FF FF FF FF.
    const auto bits = static_cast<std::uint32_t>(version);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                   static_cast<std::uint8_t>(bits >> 16),
                                   static_cast<std::uint8_t>(bits >> 24)};
    WriteFileAtomically(invocation.Positionals()[1], bytes);
}

void RunDesString(const Invocation& invocation, std::ostream& out) {
    const std::string& key = invocation.Required("--key");
    // The length counts bytes, not characters: a key text of four two-byte characters passes,
    // while eight such characters are 16 bytes and are refused.
    if (key.size() != services::kDesKeyLength) {
        throw UsageError("Failed to read option '--key': it must be 8 UTF-8 bytes, got " +
                         std::to_string(key.size()) + ".");
    }
    RequireUtf8(key, "--key");
    const std::string& text = invocation.Positionals()[0];
    RequireUtf8(text, "TEXT");
    // The IV is the one compiled into this tool, not one from a settings file. A string for a
    // settings file with another IV has to be made by the settings command, or it will not
    // decipher there. The output grows in steps: 8 bytes of text are padded to 16, which makes 24
    // Base64 characters, whereas 7 bytes stay in one block and make 12.
    out << services::EncodeBase64(services::DesCbcEncrypt(AsBytes(key), build::kDesIv, AsBytes(text)))
        << "\n";
}

std::vector<std::uint8_t> HexOrRandom(const Invocation& invocation, std::string_view option,
                                      std::size_t length) {
    // A given value must have exactly the length asked for; it is never padded or cut. Random
    // bytes are made just when the option is absent, so a mistyped value is an error and not
    // silently replaced by a random one.
    if (const auto hex = invocation.Option(option)) {
        return ParseHex(*hex, option, length);
    }
    std::vector<std::uint8_t> bytes(length);
    // RAND_bytes returns 1 on success and other values on failure. Without the check a failure
    // would leave the vector's zeros in use as a salt or IV.
    if (RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) {
        throw lang::CipherError("Failed to make random bytes for '" + std::string(option) +
                                "': OpenSSL refused.");
    }
    return bytes;
}

// Gathers the fields and leaves the size and character rules for the texts to FormatBuildSettings,
// whose errors name the option. The whole text is formed before the first output, so a refused
// value prints no partial file. Two runs that leave out a salt or IV print different settings,
// even with the same names and passwords.
void RunSettings(const Invocation& invocation, std::ostream& out) {
    DeploymentSettings settings;
    settings.keyText = invocation.Required("--key-text");
    settings.starterName = invocation.Required("--starter-name");
    settings.starterPassword = invocation.Required("--starter-password");
    settings.starterNamespace = invocation.Required("--starter-namespace");
    settings.starterSalt = HexOrRandom(invocation, "--starter-salt-hex", 16);
    settings.defaultSalt = HexOrRandom(invocation, "--default-salt-hex", 16);
    settings.desIv = HexOrRandom(invocation, "--des-iv-hex", services::kDesBlockLength);
    settings.assemblyPublicKeyHex = invocation.Option("--assembly-public-key-hex").value_or("");
    out << FormatBuildSettings(settings);
}

// Makes the pair; the private key file is created exclusively with mode 0600 (an existing file is
// refused, never replaced), and removed again when a later step fails.
void RunKeygen(const Invocation& invocation, std::ostream& out) {
    const std::string& path = invocation.Positionals()[0];
    const auto publicOut = invocation.Option("--public-out");
    // The pair and both of its texts are made before the file is created, so a failure in making
    // them leaves nothing to remove.
    const SigningKey key = SigningKey::Generate();
    const std::string pem = key.PrivatePem();
    const std::string publicHex = key.PublicKey().Hex() + "\n";
    // O_EXCL makes the existence check and the creation one step, so no other process can slip a
    // file in between, and a symbolic link at the path is refused too. WriteFileAtomically would
    // not do here: it replaces an existing file and sets mode 0644.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw lang::IOError("Failed to write '" + path + "': " +
                            (errno == EEXIST ? std::string("it exists; a key is never replaced")
                                             : std::string(std::strerror(errno))) +
                            ".");
    }
    // Declared after the open has succeeded, so its destructor can remove just the file this run
    // created, never one that was there before. It runs on each exception thrown from here on.
    struct RemoveUnlessDone {
        const std::string& path;
        bool done = false;
        ~RemoveUnlessDone() {
            if (!done) {
                ::unlink(path.c_str());
            }
        }
    } guard{path};
    // A short count is treated as a failure, because part of a PEM text is no usable key. errno is
    // saved at once, since the close that follows may overwrite it.
    const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    const int writeError = errno;
    // close comes first in the condition so that the descriptor is released even when the write
    // failed. With the operands swapped, a failed write would skip it.
    if (::close(fd) != 0 || !written) {
        throw lang::IOError("Failed to write '" + path + "': " + std::strerror(written ? errno : writeError) +
                            ".");
    }
    if (publicOut) {
        WriteFileAtomically(*publicOut, AsBytes(publicHex));
    } else {
        out << publicHex;
    }
    // Set after the public key has been delivered. If --public-out cannot be written, the guard is
    // still armed and the private key file goes too, so the same command can be run again without
    // hitting the refusal of existing files.
    guard.done = true;
}

// Whether Lua source that compiles holds anything but blanks and comments ("--" to the line's end,
// or "--[[ ]]" with any number of '=' between the brackets).
bool HoldsCode(std::string_view source) {
    // At the top of each round, i stands outside any comment, either at a blank, at a "--", or at
    // the first character of code. RunCompile calls this after the source has compiled, so an
    // unclosed long comment need not be reported here.
    std::size_t i = 0;
    while (i < source.size()) {
        if (std::isspace(static_cast<unsigned char>(source[i])) != 0) {
            ++i;
            continue;
        }
        if (source.substr(i, 2) != "--") {
            return true;
        }
        i += 2;
        // The level is the number of '=' after the first bracket. "--[==[" gives level 2 and is a
        // long comment if a second '[' follows; "--[= note" gives level 1 with no second bracket
        // and so is an ordinary line comment.
        std::size_t level = 0;
        if (i < source.size() && source[i] == '[') {
            while (i + 1 + level < source.size() && source[i + 1 + level] == '=') {
                ++level;
            }
        }
        if (i + 1 + level < source.size() && source[i] == '[' && source[i + 1 + level] == '[') {
            // The closing bracket must have the same level: for level 2, "]==]" ends the comment
            // and "]]" inside it does not. That closer is level + 2 characters long, here 4, which
            // is how far i moves past its start.
            const auto close = source.find("]" + std::string(level, '=') + "]", i);
            i = close == std::string_view::npos ? source.size() : close + level + 2;
        } else {
            // Stops on the newline itself, which the next round skips as a blank. On a last line
            // without a newline, find returns npos, and min turns that into the end of the source.
            i = std::min(source.find('\n', i), source.size());
        }
    }
    return false;
}

// Each source is compiled alone, named by its file name, so that its syntax errors, runtime messages and
// tracebacks name the file and its own line; the chunks, in the order given, make one chunk sequence.
void RunCompile(const Invocation& invocation, std::ostream& /*out*/) {
    const std::string& name = invocation.Required("--name");
    if (name.empty()) {
        throw UsageError("Failed to read option '--name': it is empty.");
    }
    RequireUtf8(name, "--name");
    const bool strip = invocation.Option("--strip").has_value();
    // The first positional is OUT and the sources start at index 1. The table entry asks for at
    // least two, so there is at least one source.
    const auto& positionals = invocation.Positionals();
    std::vector<vm::NamedChunk> chunks;
    bool holdsCode = false;
    for (std::size_t i = 1; i < positionals.size(); ++i) {
        const std::vector<std::uint8_t> bytes = ReadFile(positionals[i]);
        const std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        (void)vm::CompileAssembly(source, positionals[i], true);  // a syntax error names the path given
        // Tested over all sources together: a file of comments is accepted as long as another one
        // holds code. Once one does, the scan is skipped for the rest.
        holdsCode = holdsCode || HoldsCode(source);
        std::string file = std::filesystem::path(positionals[i]).filename().string();
        // The second compilation is the one kept. It carries just the file name, so the directory
        // of the machine that built it does not get into the chunk. Two sources of the same name
        // in different directories therefore show the same name in tracebacks.
        const lang::Bytes chunk = vm::CompileAssembly(source, file, strip);
        chunks.push_back(
            {std::move(file), std::vector<std::uint8_t>(chunk.Span().begin(), chunk.Span().end())});
    }
    if (!holdsCode) {
        throw lang::FormatError("Failed to compile '" + positionals[0] +
                                "': the sources hold no code, only blanks and comments.");
    }
    // Reached after all sources have compiled, so an error in the last one leaves an earlier OUT
    // as it was.
    WriteFileAtomically(positionals[0], vm::JoinChunks(chunks));
}

// Shown by both encrypt and decrypt. It states the cipher's parameters in words, so a change to
// the file format has to be made here as well.
constexpr std::string_view kCipherDetails =
    "The file format is the host's enciphered assembly: AES-CBC with PKCS#7 padding, nothing else in the\n"
    "file. Key and IV are one PBKDF2-HMAC-SHA1 stream over the password's UTF-8 bytes and the salt, 2\n"
    "iterations: its first 32 bytes are the key, the next 16 the IV.\n"
    "  --password P     the password (not empty)\n"
    "  --salt-hex HEX   the salt, at least 8 bytes (default: the deployment's default salt)\n"
    "OUT is written whole or not at all; OUT may be IN.";

}  // namespace

std::span<const Command> Commands() {
    // Built on the first call and kept until the program ends, so the span and the pointers Find
    // returns stay valid. Each entry is also a contract for its function: Parse refuses options
    // not listed here, and the positional count is what lets the functions index Positionals()
    // without a check. An option added to a function must be added to its entry too. Entries that
    // leave out the flags and the final true take no flags and an exact number of arguments.
    static const Command kCommands[] = {
        {"encrypt",
         "encrypt --password P [--salt-hex HEX] IN OUT",
         "Encipher the file IN into OUT as the host's Decrypt reads it.",
         kCipherDetails,
         {"--password", "--salt-hex"},
         2,
         &RunEncrypt},
        {"decrypt",
         "decrypt --password P [--salt-hex HEX] IN OUT",
         "Decipher the file IN, made by encrypt, into OUT.",
         kCipherDetails,
         {"--password", "--salt-hex"},
         2,
         &RunDecrypt},
        {"archive",
         "archive --asset NAME --password P [--salt-hex HEX] --out-dir DIR (--key FILE | --unsigned) "
         "ASSEMBLY",
         "Sign ASSEMBLY and encipher it into the script archive of asset NAME, in DIR; print its file name.",
         "ASSEMBLY is a chunk (compiled by compile, or Lua source). Its assembly image is \"GHAI\", the\n"
         "format version 1 and flags 0 (2 bytes each, little-endian), the Ed25519 signature (64 bytes) of\n"
         "those 8 bytes followed by the chunk, then the chunk.\n"
         "The archive's file name is the lower-case MD5 hex of NAME's UTF-8 bytes followed by \".bundle\".\n"
         "The file holds 6 unread bytes, then an asset archive with one text asset, named by NAME's last\n"
         "path component without its extension, whose bytes are the image enciphered as by encrypt.\n"
         "  --asset NAME     the script asset's name, as the host is given it\n"
         "  --password P     the assembly's password (not empty)\n"
         "  --salt-hex HEX   the salt, at least 8 bytes (default: the deployment's default salt)\n"
         "  --out-dir DIR    where the archive goes (made when missing)\n"
         "  --key FILE       the Ed25519 private key (PEM) that signs the image, as keygen writes it\n"
         "  --unsigned       an unsigned image instead (for tests: the host refuses it)",
         {"--asset", "--password", "--salt-hex", "--out-dir", "--key"},
         1,
         &RunArchive,
         {"--unsigned"}},
        {"starter-archive",
         "starter-archive --settings FILE --out-dir DIR (--key FILE | --unsigned) ASSEMBLY",
         "Sign ASSEMBLY and encipher it into the starter's script archive as a build-settings file says.",
         "The starter's asset name and password are the stored strings of FILE (a build-settings file,\n"
         "as settings prints it) deciphered under its key text and IV; the salt is its starter salt. The\n"
         "image and the archive are made as by archive. When FILE names an assemblyPublicKeyHex, the\n"
         "signing key must be its pair.\n"
         "  --settings FILE  the build-settings file (e.g. config/build-settings.json)\n"
         "  --out-dir DIR    where the archive goes (made when missing)\n"
         "  --key FILE       the Ed25519 private key (PEM) that signs the image\n"
         "  --unsigned       an unsigned image instead (for tests: the host refuses it)",
         {"--settings", "--out-dir", "--key"},
         1,
         &RunStarterArchive,
         {"--unsigned"}},
        {"keygen",
         "keygen [--public-out FILE] PRIVATE_KEY_FILE",
         "Make an Ed25519 key pair for signing assembly images; print its public key.",
         "PRIVATE_KEY_FILE gets the private key as PKCS#8 PEM, mode 0600; an existing file is refused. The\n"
         "public key, 64 hex digits, goes to standard output, or to FILE with --public-out; it is what\n"
         "assemblyPublicKeyHex of the build settings holds. Keep the private key out of the repository.\n"
         "  --public-out FILE  write the public key there instead of printing it",
         {"--public-out"},
         1,
         &RunKeygen},
        {"version",
         "version N OUT",
         "Write the version file OUT holding N.",
         "OUT gets 4 bytes: N as a signed 32-bit number, little-endian.",
         {},
         2,
         &RunVersion},
        {"des-string",
         "des-string --key KEYTEXT TEXT",
         "Print the DES stored string of TEXT under KEYTEXT.",
         "The stored string is Base64 (standard alphabet, padded, one line) of DES-CBC with PKCS#7 padding,\n"
         "keyed by the UTF-8 bytes of KEYTEXT (exactly 8 bytes), with the deployment's DES IV.",
         {"--key"},
         1,
         &RunDesString},
        {"settings",
         "settings --key-text K --starter-name NAME --starter-password P --starter-namespace NS\n"
         "           [--starter-salt-hex HEX] [--default-salt-hex HEX] [--des-iv-hex HEX]\n"
         "           [--assembly-public-key-hex HEX]",
         "Print a build-settings file (the format of config/build-settings.json).",
         "The starter's name, password and namespace are stored as DES strings under the key text and the\n"
         "DES IV of the new file.\n"
         "  --key-text K            8 bytes of printable ASCII, not '\"' or '\\'\n"
         "  --starter-name NAME     the starter asset's name, 8 to 15 UTF-8 bytes\n"
         "  --starter-password P    the starter assembly's password, 16 to 23 UTF-8 bytes\n"
         "  --starter-namespace NS  the starter's script namespace, at most 7 UTF-8 bytes\n"
         "  --starter-salt-hex HEX  the starter assembly's salt, 16 bytes\n"
         "  --default-salt-hex HEX  the default assembly salt, 16 bytes\n"
         "  --des-iv-hex HEX        the IV of the stored strings, 8 bytes\n"
         "  --assembly-public-key-hex HEX  the public key (keygen) images are signed for; default: none,\n"
         "                          the build makes and uses a demo key\n"
         "A salt or IV not given is made from random bytes; keep the file, content made under it needs it.",
         {"--key-text", "--starter-name", "--starter-password", "--starter-namespace", "--starter-salt-hex",
          "--default-salt-hex", "--des-iv-hex", "--assembly-public-key-hex"},
         0,
         &RunSettings},
        {"compile",
         "compile --name CHUNKNAME [--strip] OUT SOURCE...",
         "Compile the Lua SOURCE files into the script assembly OUT: one precompiled chunk per source,\n"
         "named by its file name, in the order given.",
         "The sources make one chunk named CHUNKNAME, the name that tracebacks show: each source runs in\n"
         "its own do-block, in the order given, so its top-level locals stay its own and a top-level\n"
         "'return' ends the whole assembly. Line numbers in tracebacks count through the sources as\n"
         "concatenated, each followed by one line holding 'end'.\n"
         "  --name CHUNKNAME  the assembly's chunk name (not empty)\n"
         "  --strip           leave out line information and local names\n"
         "A syntax error fails naming its file and line, and sources that hold no code (only blanks and\n"
         "comments) are refused; OUT is written whole or not at all.",
         {"--name"},
         2,
         &RunCompile,
         {"--strip"},
         true},
    };
    return kCommands;
}

}  // namespace gh::app::hostpack
