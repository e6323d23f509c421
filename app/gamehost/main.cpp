#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/gamehost/Client.hpp"

namespace {

// SIGINT and SIGTERM end the run after the current frame; a second one of either ends the process at
// once (the handler resets to the default action).
void InstallStopHandlers() {
    struct sigaction action = {};
    action.sa_handler = [](int signal) { gh::app::gamehost::RequestStop(signal); };
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) {
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace gh::app::gamehost;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const ClientOptions options = ParseOptions(args);
        if (options.help) {
            std::cout << Usage();
            return kExitSuccess;
        }
        if (options.version) {
            std::cout << Version() << "\n";
            return kExitSuccess;
        }
        InstallStopHandlers();
        return Run(options, std::cout, std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "gamehost: " << e.what() << "\ntry 'gamehost --help'\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "gamehost: " << e.what() << "\n";
        return kExitFailed;
    }
}
