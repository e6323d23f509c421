// Shell commands for the tests that check formats against a second implementation (the openssl and
// protoc commands, the built binaries): run one through /bin/sh, quote an argument, find a program.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gh::test {

struct ShellResult {
    int status;
    std::string out;
};

// Runs `command` through /bin/sh; standard output is captured, standard error passes through.
inline ShellResult Shell(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, {}};
    }
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Single-quotes `text` for /bin/sh.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline bool OnPath(const std::string& program) {
    return Shell("command -v " + program + " >/dev/null 2>&1").status == 0;
}

// Whether the run is CI's (CI=true), where a missing second implementation fails instead of skipping.
inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace gh::test
