// Test access to the download path cache, so each test can place the persistent directory anew.
#pragma once

#include "host/shared/AppDefines.hpp"

namespace gh::host {

struct AppDefinesTestAccess {
    static void Reset() { AppDefines::dlcPath = lang::Text(); }
};

}  // namespace gh::host
