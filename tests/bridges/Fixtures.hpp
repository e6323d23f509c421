// The bridges tests' fixture assemblies: Lua sources in tests/bridges/fixtures, compiled on load.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/vm/Assembly.hpp"

namespace gh::bridges::test {

// fixtures/<file> compiled as an assembly named `name`.
inline lang::Bytes CompiledFixture(const std::string& file, const std::string& name) {
    std::ifstream in(std::string(GH_BRIDGES_FIXTURES) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    std::stringstream source;
    source << in.rdbuf();
    return vm::CompileAssembly(source.str(), name);
}

}  // namespace gh::bridges::test
