// Turns the calling thread's OpenSSL error queue into the reason part of an error message. Every
// failed OpenSSL call in this library goes through here, so the queue is left empty and a later
// call never reports an older failure.
#pragma once

#include <openssl/err.h>

#include <string>

namespace gh::services::detail {

// The queued OpenSSL reasons joined by "; " (or `fallback` when the queue is empty); empties the queue.
inline std::string TakeOpenSslErrors(const char* fallback) {
    std::string reasons;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!reasons.empty()) {
            reasons += "; ";
        }
        reasons += buffer;
    }
    return reasons.empty() ? fallback : reasons;
}

}  // namespace gh::services::detail
