// The run loop, the option parser, file helpers and hex. Parsing is table-driven: a command accepts
// exactly the options its entry lists ("--name VALUE" or "--name=VALUE", each at most once) and its
// flags ("--name", at most once), "--" ends the options, and "--help" anywhere after the command (or
// "help COMMAND") shows that command's help.
#include "app/hostpack/Hostpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>

#include "platform/lang/Error.hpp"
#include "services/TextCodec.hpp"

namespace gh::app::hostpack {
namespace {

// The error number is a parameter, not read from errno here, so that callers can save it before
// clean-up calls change it. The operation is a verb that completes "Failed to", such as "read".
[[noreturn]] void ThrowIo(const char* operation, const std::filesystem::path& path, int error) {
    throw lang::IOError(std::string("Failed to ") + operation + " '" + path.string() +
                        "': " + std::generic_category().message(error) + ".");
}

// What `mode` names when it is not a regular file, for "it is a FIFO, not a regular file".
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

// Refuses an existing `path` that is not a regular file: renaming over it would replace a device, a
// FIFO or a symbolic link (not the file it names) with a regular file.
void RequireRegularOrMissing(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the link itself, so a symbolic link is seen as one, even when its target is
    // missing. A missing path is fine, as the file will be created; other errors, such as a parent
    // that cannot be searched, are reported.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return;
        }
        ThrowIo("write", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw lang::IOError("Failed to write '" + path.string() + "': it is " + KindOf(info.st_mode) +
                            ", not a regular file.");
    }
}

void PrintCommandList(std::ostream& out) {
    out << "usage: hostpack <command> [options] [arguments]\n"
           "       hostpack <command> --help, or hostpack help <command>\n"
           "       hostpack --version\n\n"
           "commands:\n";
    for (const Command& command : Commands()) {
        out << "  " << command.usage << "\n      " << command.summary << "\n";
    }
    out << "\nexit status: 0 success, 1 failure, 2 bad usage. Output files are written whole or not at "
           "all.\n";
}

void PrintCommandHelp(const Command& command, std::ostream& out) {
    out << "usage: hostpack " << command.usage << "\n\n" << command.summary << "\n";
    if (!command.details.empty()) {
        out << "\n" << command.details << "\n";
    }
}

// Names must match in full; abbreviations are not accepted. Returns null for an unknown name,
// which Run reports along with the command list.
const Command* Find(std::string_view name) {
    for (const Command& command : Commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

bool Listed(const std::vector<std::string_view>& names, std::string_view option) {
    for (std::string_view known : names) {
        if (known == option) {
            return true;
        }
    }
    return false;
}

// Sorts the arguments into options and positionals in one pass, so the two may be mixed in any
// order. It checks names, duplicates and counts against the table; what a value may be is left to
// the command's function.
Invocation Parse(const Command& command, std::span<const std::string> args) {
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A single dash does not start an option, so "-5" and "-" are positionals. After "--",
        // arguments that begin with two dashes are positionals as well.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first '=', so "--password=a=b" gives the value "a=b". Without one, substr
        // receives npos and the name is the whole argument.
        const auto equals = arg.find('=');
        std::string name = arg.substr(0, equals);
        // A flag with a value, such as "--strip=1", does not match here and falls through to the
        // options check, where it is refused unless listed there too.
        if (equals == std::string::npos && Listed(command.flags, name)) {
            if (!options.emplace(name, std::string()).second) {
                throw UsageError("Failed to read option '" + name + "': it is given twice.");
            }
            continue;
        }
        if (!Listed(command.options, name)) {
            throw UsageError("Failed to parse '" + std::string(command.name) + "': unknown option '" + name +
                             "'.");
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, even one that starts
            // with dashes, and the increment keeps the loop from reading it again.
            value = args[++i];
        } else {
            throw UsageError("Failed to read option '" + name + "': it needs a value.");
        }
        if (!options.emplace(name, std::move(value)).second) {
            throw UsageError("Failed to read option '" + name + "': it is given twice.");
        }
    }
    if (command.morePositionals ? positionals.size() < command.positionals
                                : positionals.size() != command.positionals) {
        throw UsageError("Failed to parse '" + std::string(command.name) + "': it takes " +
                         (command.morePositionals ? "at least " : "") + std::to_string(command.positionals) +
                         " argument(s), got " + std::to_string(positionals.size()) + ".");
    }
    return Invocation(std::move(options), std::move(positionals));
}

// Checked before parsing, so help appears even when the rest of the command line is wrong. It does
// not know which arguments are values: "--password -h" shows help, while "--password=-h" passes
// "-h" as the password. Arguments after "--" are not looked at.
bool AsksForHelp(std::span<const std::string> args) {
    for (const std::string& arg : args) {
        if (arg == "--") {
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            return true;
        }
    }
    return false;
}

}  // namespace

// Tells an absent option (nullopt) from one given with an empty value or a flag (an empty string).
std::optional<std::string> Invocation::Option(std::string_view name) const {
    const auto it = options_.find(name);
    if (it == options_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Returns a reference into this object's map, so it must not outlive the Invocation. Being present
// is enough here; callers that cannot use an empty value check for that themselves.
const std::string& Invocation::Required(std::string_view name) const {
    const auto it = options_.find(name);
    if (it == options_.end()) {
        throw UsageError("Failed to read option '" + std::string(name) + "': it is required.");
    }
    return it->second;
}

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        PrintCommandList(err);
        // Being called with nothing is bad usage, so the list goes to the error stream; asked for
        // with --help, the same list goes to standard output with status 0.
        return kExitUsage;
    }
    if (args[0] == "--version") {
        out << "hostpack " << GH_VERSION << "\n";
        return kExitSuccess;
    }
    const bool helpCommand = args[0] == "help";
    if (args[0] == "--help" || args[0] == "-h" || (helpCommand && args.size() == 1)) {
        PrintCommandList(out);
        return kExitSuccess;
    }
    if (helpCommand && args.size() > 2) {
        err << "hostpack: Failed to parse 'help': it takes at most 1 argument(s), got " << args.size() - 1
            << ".\nusage: hostpack help [COMMAND]\n";
        return kExitUsage;
    }
    const std::string& name = helpCommand ? args[1] : args[0];
    const Command* command = Find(name);
    if (command == nullptr) {
        err << "hostpack: Failed to parse the command line: unknown command '" << name << "'.\n\n";
        PrintCommandList(err);
        return kExitUsage;
    }
    if (helpCommand) {
        PrintCommandHelp(*command, out);
        return kExitSuccess;
    }
    const auto rest = args.subspan(1);
    if (AsksForHelp(rest)) {
        PrintCommandHelp(*command, out);
        return kExitSuccess;
    }
    try {
        // The parsed Invocation is a temporary that lives until run returns, so the references the
        // commands take from it hold throughout. Bad usage adds the command's usage line and gives
        // status 2; other standard exceptions give just their message and status 1.
        command->run(Parse(*command, rest), out);
        return kExitSuccess;
    } catch (const UsageError& e) {
        err << "hostpack: " << e.what() << "\nusage: hostpack " << command->usage << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "hostpack: " << e.what() << "\n";
        return kExitFailure;
    }
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowIo("read", path, errno);
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read is no failure, so the read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved before close, which may change errno. Opening a directory for reading can
            // succeed, and the error then turns up here at the first read.
            const int error = errno;
            ::close(fd);
            ThrowIo("read", path, error);
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    ::close(fd);
    return bytes;
}

void MakeDirectories(const std::filesystem::path& directory) {
    std::error_code ec;
    // Makes missing parents too, and a directory that is already there is not an error.
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        throw lang::IOError("Failed to make directory '" + directory.string() + "': " + ec.message() + ".");
    }
}

// Writes a temporary file and renames it over the path, so a reader finds the old content or the
// new, never a part. Once a step has failed, the error == 0 tests skip the later ones except
// close, and the first error is the one reported.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    RequireRegularOrMissing(path);
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    // The temporary file lies beside its target because rename cannot cross file systems:
    // "out/a.bin" is first written as "out/.a.bin.tmp-" and six characters. mkstemp puts those
    // characters into the string itself, which is why it is not const.
    std::string temporary = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        ThrowIo("write", path, errno);
    }
    int error = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and an
    // interrupted call is repeated. With no bytes to write the loop is skipped and the result is
    // an empty file.
    for (std::size_t written = 0; error == 0 && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
    }
    // mkstemp creates the file readable by its owner alone; this opens it for reading by others
    // before it gets its final name.
    if (error == 0 && ::fchmod(fd, 0644) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        ThrowIo("write", path, error);
    }
}

// A length of 0 means that no exact size is asked for; minLength applies separately. Upper and
// lower case digits are both accepted, but not a "0x" prefix or blanks between bytes.
std::vector<std::uint8_t> ParseHex(std::string_view text, std::string_view option, std::size_t length,
                                   std::size_t minLength) {
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const std::string what = "Failed to read option '" + std::string(option) + "'";
    if (text.size() % 2 != 0) {
        throw UsageError(what + ": '" + std::string(text) + "' is not whole bytes of hex digits.");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError(what + ": '" + std::string(text) + "' is not hexadecimal.");
        }
        // The first digit is the high half: "3f" gives 3 << 4 | 15, which is 63.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    if (length != 0 && bytes.size() != length) {
        throw UsageError(what + ": expected " + std::to_string(length) + " bytes (" +
                         std::to_string(length * 2) + " hex digits), got " + std::to_string(bytes.size()) +
                         ".");
    }
    if (bytes.size() < minLength) {
        throw UsageError(what + ": expected at least " + std::to_string(minLength) + " bytes, got " +
                         std::to_string(bytes.size()) + ".");
    }
    return bytes;
}

std::string FormatHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // Two digits per byte, leading zero included, so 10 becomes "0a". Output is lower case,
        // and ParseHex reads it back to the same bytes.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

void RequireUtf8(std::string_view text, std::string_view what) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    // A malformed sequence is replaced in decoding, so the result then differs from the input.
    // Text that already holds a properly encoded replacement character comes back unchanged and
    // passes.
    if (services::DecodeUtf8Replacing(bytes) != text) {
        throw UsageError("Failed to read '" + std::string(what) + "': the text is not well-formed UTF-8.");
    }
}

}  // namespace gh::app::hostpack
