// The client's run: a player with the splash scene (build index 0: an animated image whose splash
// component moves on to scene 1 once the first clip has played) and the entry scene (build index 1: the
// object "Entry" with the entry component), device events at their frames, and a watch over the script hosts
// that ever stood on "Entry" for the summary and for ending the run once none can start.
#include "app/gamehost/Client.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>

#include "app/gamehost/FailureReport.hpp"
#include "host/Entry.hpp"
#include "host/ScriptHost.hpp"
#include "platform/engine/Animation.hpp"
#include "platform/engine/Application.hpp"
#include "platform/engine/Graphic.hpp"
#include "platform/engine/Player.hpp"
#include "platform/engine/Scene.hpp"
#include "platform/engine/SceneObject.hpp"
#include "platform/engine/Shader.hpp"
#include "platform/engine/Time.hpp"
#include "platform/lang/Culture.hpp"
#include "splash/Splash.hpp"
#include "splash/SplashFlowLight.hpp"

namespace gh::app::gamehost {
namespace {

// Reads the whole text or raises UsageError. from_chars stops at the first character it can't use,
// so the end check turns down "12x", and a number too large for long comes back as an error. "-1"
// parses and falls to the last test.
long ParseCount(const std::string& text, const std::string& option) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        throw UsageError("Failed to read option '" + option + "': '" + text +
                         "' is not a whole number >= 0.");
    }
    return value;
}

// Takes just the two exact lower-case words. An event without a value, such as "5:focus", arrives
// here as an empty text and is refused as well.
bool ParseFlag(const std::string& text, const std::string& event) {
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    throw UsageError("Failed to read event '" + event + "': expected true or false.");
}

// The splash scene's animation: one clip, played once, that the splash component waits for.
constexpr float kSplashClipSeconds = 2.0f;

// Scene 0: the animated splash image with the chosen component.
void BuildSplash(SplashKind kind) {
    auto object = engine::SceneObject::Create("Splash");
    auto clip = std::make_shared<engine::AnimationClip>(kSplashClipSeconds, engine::WrapMode::Once);
    object->AddComponent<engine::Animator>(
        std::make_shared<engine::AnimatorController>(std::vector<lang::Ref<engine::AnimationClip>>{clip}));
    object->AddComponent<engine::Image>()->SetSprite(
        std::make_shared<engine::Sprite>(engine::Rect{0, 0, 1024, 512}, 1024, 1024));
    if (kind == SplashKind::Plain) {
        object->AddComponent<splash::Splash>();
    } else {
        object->AddComponent<splash::SplashFlowLight>();
    }
}

// Cuts the type name after its last "::", so "a::b::Foo" prints as "Foo". A name without a
// qualifier is returned whole.
std::string ShortName(const lang::Object& o) {
    std::string name = o.TypeName();
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

const char* StateName(host::ScriptHost::State state) {
    switch (state) {
        case host::ScriptHost::State::Loading:
            return "loading";
        case host::ScriptHost::State::Failed:
            return "failed";
        case host::ScriptHost::State::Running:
            return "running";
        case host::ScriptHost::State::Disposed:
            return "disposed";
    }
    return "?";
}

// The signal that asked the run to stop, or 0.
volatile std::sig_atomic_t gStopSignal = 0;

// The engine log goes through the report while the run lasts.
class LogSinkScope {
  public:
    // Swaps the sink in and keeps the earlier one for the destructor. The lambda holds the report
    // by reference, so the report has to outlive this scope.
    explicit LogSinkScope(FailureReport& report)
        : previous_(engine::Log::SetSink([&report](engine::LogLevel level, std::string_view line) {
              report.AddLogLine(level, line);
          })) {}
    ~LogSinkScope() { engine::Log::SetSink(std::move(previous_)); }
    // Copying is off because two destructors would each put a sink back, the second one a
    // moved-from or outdated one.
    LogSinkScope(const LogSinkScope&) = delete;
    LogSinkScope& operator=(const LogSinkScope&) = delete;

  private:
    engine::Log::Sink previous_;
};

// The traceback of a failure that a script host kept, when the failure is that host's last one.
std::string TracebackOf(const lang::Ref<engine::Component>& component, std::string_view message) {
    // The cast gives null both for a null component and for one that is no script host, and the
    // traceback is then empty. Comparing the messages keeps the traceback of an earlier failure
    // from being printed under a different one.
    const auto h = std::dynamic_pointer_cast<host::ScriptHost>(component);
    return h && h->LastFailure().message == message ? h->LastFailure().traceback : std::string();
}

// Carries one event into the engine. Focus and pause go to the player with their flag, quit goes
// through the application, and a native call becomes a message to the "Entry" object.
void Deliver(engine::Player& player, const DeviceEvent& e) {
    switch (e.kind) {
        case DeviceEvent::Kind::Focus:
            player.DeliverFocus(e.flag);
            break;
        case DeviceEvent::Kind::Pause:
            player.DeliverPause(e.flag);
            break;
        case DeviceEvent::Kind::Quit:
            engine::Application::Quit();
            break;
        case DeviceEvent::Kind::Native:
            // While scene 1 has not been built there is no "Entry" object, and the call is dropped
            // rather than kept for later.
            if (auto entry = engine::SceneObject::Find(host::Entry::kObjectName)) {
                entry->SendMessage("OnNativeCall", lang::Value(lang::Text(e.text)),
                                   engine::SendOptions::DontRequireReceiver);
            }
            break;
    }
}

// Gives the name used in the "ended:" line. Signals other than the two named here share a general
// wording, so RequestStop may be called with any number.
const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
    }
    return "a signal";
}

// Whether the start-up road has ended without a script host for good: none on "Entry" is loading or
// running, and no component there (the entry component's restart, the hosts, the lifecycle singleton)
// has a routine or delayed call pending that could add one. Scripts run only inside a host, so
// nothing else can. A hand-over adds the game host at once, in its loading state.
bool NothingCanStartAHost() {
    // A missing object counts as "nothing can start", which also holds during the splash. Run
    // therefore asks only after it has seen a first host.
    auto entry = engine::SceneObject::Find(host::Entry::kObjectName);
    if (!entry) {
        return true;
    }
    for (const auto& c : entry->Components()) {
        // Pending work is asked of every component before its type matters: a host that has
        // failed, or a component that is no host, can still have a delayed call that adds a new
        // host.
        if (c->HasPendingWork()) {
            return false;
        }
        if (auto h = std::dynamic_pointer_cast<host::ScriptHost>(c)) {
            const auto state = h->GetState();
            if (state == host::ScriptHost::State::Loading || state == host::ScriptHost::State::Running) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Splits at the first ':' and then at the first '=' after it, so a native text may hold both
// signs. "120:native=a:b=c" gives frame 120, kind "native" and text "a:b=c".
DeviceEvent ParseEvent(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        throw UsageError("Failed to read event '" + text + "': expected FRAME:KIND[=VALUE].");
    }
    DeviceEvent e;
    e.frame = ParseCount(text.substr(0, colon), "--event");
    const std::string rest = text.substr(colon + 1);
    const auto eq = rest.find('=');
    // Without '=' eq is npos, and substr(0, npos) takes the whole rest as the kind. The value is
    // then empty, and the branches below look at eq to tell "native" from "native=".
    const std::string kind = rest.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : rest.substr(eq + 1);
    if (kind == "focus" || kind == "pause") {
        e.kind = kind == "focus" ? DeviceEvent::Kind::Focus : DeviceEvent::Kind::Pause;
        e.flag = ParseFlag(value, text);
    } else if (kind == "native" && eq != std::string::npos) {
        // "native=" is valid and sends an empty text, but "native" alone is refused. The reverse
        // holds for quit, where even "quit=" is an error.
        e.kind = DeviceEvent::Kind::Native;
        e.text = value;
    } else if (kind == "quit" && eq == std::string::npos) {
        e.kind = DeviceEvent::Kind::Quit;
    } else {
        throw UsageError("Failed to read event '" + text + "': the kind is focus=, pause=, native= or quit.");
    }
    return e;
}

// Walks the arguments once, with the index shared between the loop and the value lambda. Later
// options overwrite earlier ones, except for events, which add up.
ClientOptions ParseOptions(std::span<const std::string> args) {
    ClientOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // "--opt=value" is "--opt value".
        std::string a = args[i];
        std::optional<std::string> attached;
        // Only the first '=' splits, so "--event=5:native=x" becomes the option "--event" with the
        // value "5:native=x". The value is copied before the resize cuts it off the name.
        if (const auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            attached = a.substr(eq + 1);
            a.resize(eq);
        }
        // Fetches the value of the current option. Without an attached one it moves i on to the
        // next argument, so the loop skips that argument afterwards. Call it once for each option,
        // as a second call would eat another argument.
        auto value = [&]() -> std::string {
            if (attached) {
                return *attached;
            }
            if (i + 1 >= args.size()) {
                throw UsageError("Failed to read option '" + a + "': it needs a value.");
            }
            return args[++i];
        };
        // Compares the name first and complains about an attached value only on a match.
        // "--help=1" is thus an error here, while "--frames=10" goes on to the branches below.
        auto isSwitch = [&](std::initializer_list<std::string_view> names) {
            if (std::find(names.begin(), names.end(), a) == names.end()) {
                return false;
            }
            if (attached) {
                throw UsageError("Failed to read option '" + a + "': it takes no value.");
            }
            return true;
        };
        if (isSwitch({"--help", "-h"})) {
            o.help = true;
        } else if (isSwitch({"--version"})) {
            o.version = true;
        } else if (isSwitch({"--realtime"})) {
            o.realtime = true;
        } else if (a == "--assets") {
            o.assets = value();
        } else if (a == "--data") {
            o.data = value();
        } else if (a == "--frames") {
            o.frames = ParseCount(value(), a);
        } else if (a == "--seconds") {
            const std::string v = value();
            double s = 0;
            const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), s);
            // from_chars also reads "nan" and "inf". The negated comparison catches NaN, for which
            // every comparison is false, and isfinite catches infinity.
            if (v.empty() || error != std::errc() || end != v.data() + v.size() || !(s >= 0) ||
                !std::isfinite(s)) {
                throw UsageError("Failed to read option '--seconds': '" + v + "' is not a number >= 0.");
            }
            o.seconds = s;
        } else if (a == "--culture") {
            const std::string v = value();
            // Checked while parsing, so an unknown name ends as a usage error before the engine is
            // set up.
            if (!lang::Culture::IsKnown(lang::Text(v))) {
                throw UsageError("Failed to read option '--culture': '" + v +
                                 "' is not a culture ICU knows.");
            }
            o.culture = v;
        } else if (a == "--splash") {
            const std::string v = value();
            if (v != "flowlight" && v != "plain") {
                throw UsageError("Failed to read option '--splash': '" + v + "' is not flowlight or plain.");
            }
            o.splash = v == "plain" ? SplashKind::Plain : SplashKind::FlowLight;
        } else if (a == "--event") {
            o.events.push_back(ParseEvent(value()));
        } else {
            throw UsageError("Failed to read option '" + a + "': unknown option.");
        }
    }
    // The directories are required only for a real run; --help and --version work without them.
    // This waits until the loop is done because the options may come in any order.
    if (!o.help && !o.version && (o.assets.empty() || o.data.empty())) {
        throw UsageError("Failed to start: --assets DIR and --data DIR are required.");
    }
    // Run walks the events with a single index, so they must be in frame order. The stable sort
    // keeps events of the same frame in the order they were given: "9:quit 5:pause=true
    // 5:pause=false" becomes pause on, pause off, quit.
    std::stable_sort(o.events.begin(), o.events.end(),
                     [](const DeviceEvent& a, const DeviceEvent& b) { return a.frame < b.frame; });
    return o;
}

std::string Usage() {
    return "usage: gamehost --assets DIR --data DIR [--frames N | --seconds S] [--realtime]\n"
           "                [--culture NAME] [--splash flowlight|plain] [--event FRAME:KIND[=VALUE]]...\n"
           "                | --help | --version\n"
           "\n"
           "Runs the host on a content folder: DIR of --assets is the shipped-assets directory, DIR of\n"
           "--data the persistent-data directory (downloads go to its \"dlc\").\n"
           "  --frames N      stop after N frames          --seconds S   stop after S seconds of play\n"
           "  --realtime      pace frames at the target frame rate (default: deterministic 1/60 s frames)\n"
           "  --culture NAME  the device culture, e.g. tr-TR (default: from the environment, else en-US)\n"
           "  --splash NAME   the splash: flowlight (the image's flowing light, 5 s; the default) or plain\n"
           "                  (3 s)\n"
           "  --event E       a device event after frame FRAME: focus=true|false, pause=true|false,\n"
           "                  native=TEXT (the message \"OnNativeCall\" to \"Entry\"), quit\n"
           "An option's value follows it or an '=' (--frames=600). The run ends at the limit, when the\n"
           "scripts quit, once no script host is loading or running and nothing is left to start one,\n"
           "or after the current frame on SIGINT (Ctrl-C) or SIGTERM. --version prints the version.\n"
           "Exit status: 0 when a script host is running at the end and no failure was reported (the\n"
           "summary's \"failures: 0\"), 1 when none is running or a script failed, 2 on bad usage,\n"
           "128 + the signal's number after SIGINT (130) or SIGTERM (143).\n";
}

std::string Version() {
    // GH_VERSION is joined to the text by the compiler, so the build must define it as a string
    // literal.
    return "gamehost " GH_VERSION;
}

void RequestStop(int signal) noexcept {
    // Run looks at this value before each step and once more for the exit status, so it has to
    // stay set after the loop has ended.
    gStopSignal = signal;
}

// Sets up the report, the player and the two scenes, steps frame by frame until something ends the
// run, then prints the summary and picks the exit status. Declaration order matters: locals are
// destroyed in reverse, so the player goes first, then the log sink, then the report they write
// to.
int Run(const ClientOptions& options, std::ostream& out, std::ostream& err) {
    if (options.culture) {
        lang::Culture::SetCurrent(lang::Text(*options.culture));
    }
    // Declared before the player: its tear-down may still log.
    FailureReport report(err);
    const LogSinkScope sink(report);
    engine::PlayerOptions playerOptions;
    playerOptions.mode =
        options.realtime ? engine::PlayerOptions::Mode::RealTime : engine::PlayerOptions::Mode::Deterministic;
    engine::Player player(playerOptions);
    // The engine's directories are absolute, as a device gives them.
    engine::Application::SetShippedAssetsPath(lang::Text(std::filesystem::absolute(options.assets).string()));
    engine::Application::SetPersistentDataPath(lang::Text(std::filesystem::absolute(options.data).string()));

    // A failure without a component is put down to "engine". TracebackOf accepts the null
    // component too.
    player.SetFailureObserver(
        [&report](const lang::Ref<engine::Component>& component, std::string_view message) {
            report.AddFailure(component ? ShortName(*component) : std::string("engine"), std::string(message),
                              TracebackOf(component, message));
        });
    engine::Shader::Register(lang::Text(splash::SplashFlowLight::kShaderName));
    player.RegisterScene(0, "Splash", [kind = options.splash] { BuildSplash(kind); });
    // Scene 1 is loaded at the start of the frame after the splash asked for it.
    std::optional<double> mainRequestedAt;
    player.RegisterScene(1, "Main", [&mainRequestedAt] {
        // Only the first load is recorded. The load runs one frame after the request, so the
        // frame's delta is taken off again: with 1/60 s frames, a load at 5.0167 s is noted as
        // 5.00 s.
        if (!mainRequestedAt) {
            mainRequestedAt = engine::Time::ScaledTime() - engine::Time::DeltaTime();
        }
        engine::SceneObject::Create(host::Entry::kObjectName)->AddComponent<host::Entry>();
    });

    // Every script host that ever stood on "Entry", in the order first seen.
    std::vector<lang::Ref<host::ScriptHost>> hosts;
    // Adds the hosts now on "Entry" that are not in the list yet, compared by identity. The list
    // holds shared references, so a host that is removed later can still be asked for its state
    // and calls in the summary.
    auto watchHosts = [&hosts] {
        auto entry = engine::SceneObject::Find(host::Entry::kObjectName);
        if (!entry) {
            return;
        }
        for (const auto& h : entry->GetComponents<host::ScriptHost>()) {
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) {
                hosts.push_back(h);
            }
        }
    };

    // The observer and both scenes are registered before this call, so failures during start-up
    // reach the report as well.
    player.Start();
    std::size_t nextEvent = 0;
    long frames = 0;
    // -1 stands for no limit, which can't clash with a given value because ParseCount refuses
    // negative numbers. With "--frames 0" the loop body never runs and the summary shows zero
    // frames.
    const long frameLimit = options.frames.value_or(-1);
    std::string ended;
    while (frameLimit < 0 || frames < frameLimit) {
        // Tested between frames, so a frame that has begun is finished first, and a signal that
        // came before the loop stops the run with no frame stepped.
        if (gStopSignal != 0) {
            ended = std::string("stopped by ") + SignalName(gStopSignal);
            break;
        }
        if (options.seconds && engine::Time::UnscaledTime() >= *options.seconds) {
            break;
        }
        // When Step returns false the run ends without an "ended:" line, and that step is not
        // counted as a frame.
        if (!player.Step()) {
            break;
        }
        ++frames;
        watchHosts();
        // The frame is counted already, so an event for frame 1 is delivered after the first step.
        // The comparison is "<=" because an event for frame 0 is due then too; with "==" it would
        // block all those behind it.
        while (nextEvent < options.events.size() && options.events[nextEvent].frame <= frames) {
            Deliver(player, options.events[nextEvent++]);
        }
        // Before the first host is seen, the splash is still playing or the entry component is at
        // work, and NothingCanStartAHost would be true at the first frame for want of an "Entry"
        // object. The test comes after the events, so work that a native call has just begun keeps
        // the run going.
        if (!hosts.empty() && NothingCanStartAHost()) {
            ended = "no script host is loading or running, and nothing is left to start one";
            break;
        }
    }

    out << "frames: " << frames << "\n";
    if (!ended.empty()) {
        out << "ended: " << ended << "\n";
    }
    out << "splash: " << (options.splash == SplashKind::Plain ? "Splash" : "SplashFlowLight");
    if (mainRequestedAt) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", *mainRequestedAt);
        out << ", scene 1 began loading at " << seconds << " s\n";
    } else {
        out << ", scene 1 not loaded\n";
    }
    std::vector<std::string> names;
    // Lists what stands on "Entry" at the end. If the object is absent, the line is still printed,
    // with no names after the colon.
    if (auto entry = engine::SceneObject::Find(host::Entry::kObjectName)) {
        for (const auto& c : entry->Components()) {
            names.push_back(ShortName(*c));
        }
    }
    out << "entry components:";
    for (const auto& n : names) {
        out << " " << n;
    }
    out << "\n";
    bool running = false;
    for (const auto& h : hosts) {
        // A removed host may still report the state it had, so only a living one counts towards
        // success. One running host is enough, whatever became of the others.
        const bool alive = engine::IsAlive(h);
        running = running || (alive && h->GetState() == host::ScriptHost::State::Running);
        out << "host " << ShortName(*h) << ": " << StateName(h->GetState()) << (alive ? "" : ", removed")
            << "\n";
        if (h->GetState() == host::ScriptHost::State::Failed) {
            out << "  reason: " << h->LastFailure().message << "\n";
        }
        for (const auto& m : h->EntryMethods()) {
            out << "  " << m.name << ": " << (m.found ? "found" : "missing") << ", " << m.calls
                << (m.calls == 1 ? " call\n" : " calls\n");
        }
    }
    // Repeat counts go to the error stream and the summary to the output. This comes after the
    // loop, when the counts no longer grow from stepping.
    report.Finish();
    report.WriteSummary(out);
    // The signal outranks the outcome of the scripts: SIGINT, number 2, gives 130 even when a host
    // is running and nothing failed.
    if (gStopSignal != 0) {
        return kExitSignalBase + gStopSignal;
    }
    // A host that stays running after a script error (a start method that raised) still fails the run.
    return running && report.FailureCount() == 0 ? kExitSuccess : kExitFailed;
}

}  // namespace gh::app::gamehost
