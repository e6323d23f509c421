// Runs every ```lua example of docs/scripting.md in a new domain, so the reference page stays true.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/vm/Domain.hpp"
#include "platform/vm/HostReflection.hpp"

namespace gh::vm::test {
namespace {

std::vector<std::string> LuaExamples(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> blocks;
    std::string line, current;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```lua") {
            inside = true;
            current.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(current);
        } else if (inside) {
            current += line + "\n";
        }
    }
    EXPECT_FALSE(inside) << "unterminated example";
    return blocks;
}

// Guards the reference page: each example runs without error and leaves the stack balanced.
TEST(ScriptingDoc, EveryExampleRuns) {
    RegisterCollectionTypes();  // the arrays and lists that the examples make
    std::vector<std::string> examples = LuaExamples(GH_VM_DOCS "/scripting.md");
    EXPECT_GE(examples.size(), 8u);
    for (std::size_t i = 0; i < examples.size(); ++i) {
        Ref<Domain> d = Domain::Create();
        EXPECT_NO_THROW(d->RunSource(examples[i], "example" + std::to_string(i + 1)))
            << "example " << i + 1 << ":\n"
            << examples[i];
        EXPECT_EQ(d->StackDepth(), 0);
    }
}

}  // namespace
}  // namespace gh::vm::test
