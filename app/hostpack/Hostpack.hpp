// The content tool's framework: a table of sub-commands, a small option parser and the run loop that
// turns outcomes into exit statuses (0 success, 1 failure, 2 bad usage). A sub-command is one entry
// in Commands() (Commands.cpp) and one function; it raises UsageError for a bad command line and any
// other exception for a failure, and writes its files with WriteFileAtomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gh::app::hostpack {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command line the tool cannot accept: exit status 2, the command's usage is shown.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A parsed command line: options by name (with their leading "--") and the positional arguments.
class Invocation {
  public:
    Invocation(std::map<std::string, std::string, std::less<>> options, std::vector<std::string> positionals)
        : options_(std::move(options)), positionals_(std::move(positionals)) {}

    // The value of `name`, or none when it was not given.
    std::optional<std::string> Option(std::string_view name) const;
    // The value of `name`; raises UsageError when it was not given.
    const std::string& Required(std::string_view name) const;
    const std::vector<std::string>& Positionals() const noexcept { return positionals_; }

  private:
    std::map<std::string, std::string, std::less<>> options_;
    std::vector<std::string> positionals_;
};

struct Command {
    std::string_view name;
    // The synopsis after "hostpack", e.g. "version N OUT".
    std::string_view usage;
    // One line for the command list, then the longer text for "hostpack <name> --help".
    std::string_view summary;
    std::string_view details;
    // The options it accepts (each takes a value), and how many positional arguments it needs.
    std::vector<std::string_view> options;
    std::size_t positionals;
    // Runs the command; normal output goes to `out`. Raises UsageError or any other exception.
    void (*run)(const Invocation& invocation, std::ostream& out);
    // Options that take no value (Option() gives "" when one is present), and whether `positionals` is
    // the least number of positional arguments rather than the exact one.
    std::vector<std::string_view> flags = {};
    bool morePositionals = false;
};

// Every sub-command, in the order the help lists them.
std::span<const Command> Commands();

// Runs the tool on `args` (without the program name). Returns the exit status; output goes to
// `out`, error lines ("hostpack: <message>") and usage to `err`. Never raises.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// Makes `directory` and its missing parents; raises lang::IOError ("Failed to make directory 'DIR':
// <reason>.", the reason from the call that failed) on failure.
void MakeDirectories(const std::filesystem::path& directory);
// Files. Both raise lang::IOError ("Failed to read 'PATH': <reason>.") on failure.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
// Writes to a temporary file beside `path` and renames it over `path` once complete, so a failure
// leaves neither a partial `path` nor the temporary behind. An existing `path` that is not a regular
// file (a directory, FIFO, device, socket or symbolic link) is refused before anything is written.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Hex digits (either case, two per byte) of exactly `length` bytes, or at least `minLength` when
// `length` is 0. Raises UsageError naming `option`.
std::vector<std::uint8_t> ParseHex(std::string_view text, std::string_view option, std::size_t length,
                                   std::size_t minLength = 0);
std::string FormatHex(std::span<const std::uint8_t> bytes);

// Raises UsageError naming `what` (an option or argument) unless `text` is well-formed UTF-8.
void RequireUtf8(std::string_view text, std::string_view what);

}  // namespace gh::app::hostpack
