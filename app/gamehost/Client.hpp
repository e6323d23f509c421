// The client: starts the engine with the host and runs it on a content folder, as a phone would. It
// plays the device: focus, pause, quit and native calls given on the command line reach the engine at
// the frames they name. At the end it prints a summary of the run (frames, the components on "Entry",
// the entry methods each script host found and called, why a host failed, the failures the engine
// reported).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace gh::app::gamehost {

inline constexpr int kExitSuccess = 0;
// No script host running at the end, or a failure reported during the run.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// A run ended by a signal exits 128 + the signal's number: 130 for SIGINT, 143 for SIGTERM.
inline constexpr int kExitSignalBase = 128;

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A device event, delivered after frame `frame` has run.
struct DeviceEvent {
    enum class Kind { Focus, Pause, Native, Quit };
    long frame = 0;
    Kind kind = Kind::Quit;
    bool flag = false;
    std::string text;
};

// The component that drives the splash scene.
enum class SplashKind { FlowLight, Plain };

struct ClientOptions {
    std::string assets;
    std::string data;
    std::optional<long> frames;
    std::optional<double> seconds;
    bool realtime = false;
    std::optional<std::string> culture;
    SplashKind splash = SplashKind::FlowLight;
    std::vector<DeviceEvent> events;
    bool help = false;
    bool version = false;
};

// Parses the command line (without the program name). Every option with a value takes it as the
// next argument or after '=' ("--frames=10"). Raises UsageError with a message naming the option at
// fault: unknown, missing or ill-formed values, a value given to a switch, a culture ICU does not know,
// a splash other than "flowlight" or "plain".
ClientOptions ParseOptions(std::span<const std::string> args);
// One event: "FRAME:focus=true|false", "FRAME:pause=true|false", "FRAME:native=TEXT" or "FRAME:quit".
DeviceEvent ParseEvent(const std::string& text);

// The usage text, and the one line that --version prints.
std::string Usage();
std::string Version();

// Asks Run to end after its current frame (or before its first, when it has not begun one), as ended
// by `signal`. Async-signal-safe: it only stores the number in a lock-free flag.
void RequestStop(int signal) noexcept;

// Runs the client; the summary goes to `out`, each script error and the engine log to `err` as they
// come (a repeated error once, with its count at the end). The run ends at the frame or time limit,
// when the scripts quit, on RequestStop, or once no script host on "Entry" is loading or running and
// nothing is left that could add one (no routine or delayed call pending on a component of "Entry");
// the last two print an "ended:" line with the reason. Returns kExitSignalBase + the signal after
// RequestStop; otherwise kExitSuccess when a script host on "Entry" is running at the end and the engine
// reported no failure during the run, kExitFailed otherwise.
int Run(const ClientOptions& options, std::ostream& out, std::ostream& err);

}  // namespace gh::app::gamehost
