#include <iostream>
#include <string>
#include <vector>

#include "app/gamehost/Client.hpp"

int main(int argc, char** argv) {
    using namespace gh::app::gamehost;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const ClientOptions options = ParseOptions(args);
        if (options.help) {
            std::cout << Usage();
            return kExitSuccess;
        }
        return Run(options, std::cout, std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "gamehost: " << e.what() << "\n" << Usage();
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "gamehost: " << e.what() << "\n";
        return kExitFailed;
    }
}
