// The path finder reached from a fixture script (fixtures/astar.lua): the script builds grids, searches
// and checks what it reads back; the host compares the path lengths with a breadth-first search.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pathfinding/scripting/PathfindingRegistration.hpp"
#include "platform/vm/Domain.hpp"
#include "tests/pathfinding/GridText.hpp"

namespace gh::astar {
namespace {

std::string ReadFixture(const std::string& file) {
    std::ifstream in(std::string(GH_PATHFINDING_FIXTURES) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PathfindingScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] { RegisterPathfindingTypes(vm::HostReflection::Global()); });
        domain = vm::Domain::Create();
        domain->RunSource(ReadFixture("astar.lua"), "astar.lua");
    }
    void TearDown() override {
        EXPECT_EQ(domain->StackDepth(), 0);
        domain->Close();
    }

    vm::Ref<vm::Domain> domain;
};

// Guards the registered members end to end: a script finds the shortest path around blocked cells, or
// none, and reads its nodes, their fields and the grid's cells back.
TEST_F(PathfindingScriptTest, ScriptFindsTheShortestPathAroundBlockedCells) {
    const std::vector<std::vector<std::string>> drawings = {
        {"S...E"},
        {"S.#..", "..#.#", "....E"},
        {"S#...", ".#.#.", ".#.#.", "...#E"},
        {"S.#..", "..#..", "..#.E"},
        {"SE"},
    };
    for (const auto& rows : drawings) {
        std::string joined;
        for (const auto& row : rows) {
            joined += (joined.empty() ? "" : "/") + row;
        }
        SCOPED_TRACE(joined);
        const lang::Ref<Grid> grid = testing::Draw(rows);
        const auto moves = testing::MovesFromStart(*grid);
        const auto end = moves.find(grid->endNode().get());
        const std::int32_t expected = end == moves.end() ? 0 : end->second + 1;
        const lang::Value args[] = {lang::Value(lang::Text(joined))};
        EXPECT_EQ(domain->Invoke("Test.Paths", "FindPath", lang::Value(), args).Get<std::int32_t>(),
                  expected);
    }
}

// Guards the error kinds that reach scripts, the copied grid's shared nodes and the collections' names.
TEST_F(PathfindingScriptTest, ScriptSeesTheErrorKindsAndTheSharedNodes) {
    domain->Invoke("Test.Paths", "Contracts", lang::Value(), {});
}

}  // namespace
}  // namespace gh::astar
