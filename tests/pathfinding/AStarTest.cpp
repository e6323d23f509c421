#include "pathfinding/AStar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/lang/Error.hpp"
#include "tests/pathfinding/GridText.hpp"

namespace gh::astar {
namespace {

using testing::Draw;
using testing::ExpectWalkablePath;
using testing::MovesFromStart;

using CellList = std::vector<std::pair<std::int32_t, std::int32_t>>;

CellList Cells(const NodeList& nodes) {
    CellList cells;
    for (const NodeRef& node : nodes.Items()) {
        cells.emplace_back(node->x, node->y);
    }
    return cells;
}

// Checks the visited list of a finished search: no node twice, the end absent after a success, and f
// never falling along the list. With a consistent estimate, expansions come in ascending f, the end's f
// is at least each of theirs, and what is left open sorts after it.
void ExpectOrderedVisited(const Grid& grid, const NodeList& list, bool found) {
    const auto& visited = list.Items();
    std::set<const Node*> seen;
    for (const NodeRef& node : visited) {
        EXPECT_TRUE(seen.insert(node.get()).second) << "(" << node->x << ", " << node->y << ") listed twice";
    }
    if (found && grid.startNode() != grid.endNode()) {
        EXPECT_FALSE(seen.contains(grid.endNode().get())) << "the end node was put in a list";
    }
    for (std::size_t i = 1; i < visited.size(); ++i) {
        EXPECT_LE(visited[i - 1]->f, visited[i]->f) << "at " << i << " of " << visited.size();
    }
}

// On random grids the search agrees with a breadth-first search: found exactly when reachable, with a
// path of the least number of moves; a failed search lists exactly the reachable walkable cells. One
// searcher serves every grid, so nothing may leak from one search into the next.
TEST(AStarTest, RandomGridsAgreeWithBreadthFirstSearch) {
    std::mt19937 random(20240613);
    AStar astar;
    int found = 0;
    int notFound = 0;
    for (int round = 0; round < 400; ++round) {
        const auto cols = static_cast<std::int32_t>(1 + random() % 24);
        const auto rows = static_cast<std::int32_t>(1 + random() % 24);
        const double blocked = std::uniform_real_distribution<double>(0.0, 0.5)(random);
        auto grid = std::make_shared<Grid>(cols, rows);
        for (std::int32_t x = 0; x < cols; ++x) {
            for (std::int32_t y = 0; y < rows; ++y) {
                grid->setWalkable(x, y, std::uniform_real_distribution<double>()(random) >= blocked);
            }
        }
        grid->setStartNode(static_cast<std::int32_t>(random() % cols),
                           static_cast<std::int32_t>(random() % rows));
        grid->setEndNode(static_cast<std::int32_t>(random() % cols),
                         static_cast<std::int32_t>(random() % rows));
        SCOPED_TRACE("round " + std::to_string(round));

        const auto reached = MovesFromStart(*grid);
        const auto end = reached.find(grid->endNode().get());
        const bool reachable = end != reached.end();
        ASSERT_EQ(astar.findPath(grid), reachable);
        const auto visited = astar.visited();
        ExpectOrderedVisited(*grid, *visited, reachable);
        if (reachable) {
            ++found;
            ASSERT_NE(astar.path(), nullptr);
            EXPECT_EQ(astar.path()->Items().size(), static_cast<std::size_t>(end->second) + 1);
            ExpectWalkablePath(*grid, *astar.path());
        } else {
            ++notFound;
            // Every cell reached from the start was expanded, and nothing else.
            std::set<const Node*> expanded;
            for (const NodeRef& node : visited->Items()) {
                expanded.insert(node.get());
            }
            std::set<const Node*> expected;
            for (const auto& [node, moves] : reached) {
                expected.insert(node);
            }
            EXPECT_EQ(expanded, expected);
        }
    }
    EXPECT_GT(found, 100);
    EXPECT_GT(notFound, 50);
}

// Fixed grids: whether a path is found and how many moves it takes.
TEST(AStarTest, DrawnGridsGiveTheShortestPath) {
    const struct {
        const char* name;
        std::vector<std::string> rows;
        int moves;  // -1: no path
    } cases[] = {
        {"open 5 x 5", {"S....", ".....", "...E.", ".....", "....."}, 5},
        {"one cell", {"B"}, 0},
        {"start is end, blocked", {"..", ".b"}, 0},
        {"no diagonal step past free sides", {"S.", ".E"}, 2},
        {"no diagonal step between walls", {"S#", "#E"}, -1},
        {"detour round two walls", {"S#...", ".#.#.", ".#.#.", "...#E"}, 13},
        {"blocked start", {"s..E"}, -1},
        {"blocked end", {"S..e"}, -1},
        {"end walled off", {"S.#..", "..#.E", "###.."}, -1},
        {"corridor", {"S....E"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = Draw(c.rows);
        AStar astar;
        ASSERT_EQ(astar.findPath(grid), c.moves >= 0);
        if (c.moves >= 0) {
            ASSERT_NE(astar.path(), nullptr);
            EXPECT_EQ(astar.path()->Items().size(), static_cast<std::size_t>(c.moves) + 1);
            ExpectWalkablePath(*grid, *astar.path());
        } else {
            EXPECT_EQ(astar.path(), nullptr);
        }
    }
}

// What the search touched, in order: expansions first (start first, the end never), then what is still
// open. A blocked start is expanded alone; the same start and end need no expansion at all.
TEST(AStarTest, VisitedListsExpansionsThenOpenNodes) {
    using Cell = std::pair<std::int32_t, std::int32_t>;
    const struct {
        const char* name;
        std::vector<std::string> rows;
        std::vector<Cell> closed;  // the first expansions, in order
        std::set<Cell> tied;       // the expansions after them, of equal f, so in any order
        std::set<Cell> open;       // all of equal f here, so in any order
    } cases[] = {
        {"corridor", {"S..E"}, {{0, 0}, {1, 0}, {2, 0}}, {}, {}},
        {"open 3 x 3", {"...", "S.E", "..."}, {{0, 1}, {1, 1}}, {}, {{0, 0}, {0, 2}, {1, 0}, {1, 2}}},
        {"blocked start", {"s.E"}, {{0, 0}}, {}, {}},
        {"start is end", {"..", ".b"}, {}, {}, {}},
        {"end walled off", {"S.#E", "..#."}, {{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = Draw(c.rows);
        AStar astar;
        astar.findPath(grid);
        const auto cells = Cells(*astar.visited());
        ASSERT_EQ(cells.size(), c.closed.size() + c.tied.size() + c.open.size());
        const auto tiedStart = cells.begin() + static_cast<std::ptrdiff_t>(c.closed.size());
        const auto openStart = tiedStart + static_cast<std::ptrdiff_t>(c.tied.size());
        EXPECT_EQ(std::vector<Cell>(cells.begin(), tiedStart), c.closed);
        EXPECT_EQ(std::set<Cell>(tiedStart, openStart), c.tied);
        EXPECT_EQ(std::set<Cell>(openStart, cells.end()), c.open);
    }
}

// The list from visited is the caller's own: a later search does not change it.
TEST(AStarTest, VisitedIsASnapshot) {
    const auto grid = Draw({"S..E"});
    AStar astar;
    astar.findPath(grid);
    const auto first = astar.visited();
    const auto before = Cells(*first);
    grid->setEndNode(1, 0);
    astar.findPath(grid);
    EXPECT_NE(astar.visited(), first);
    EXPECT_EQ(Cells(*first), before);
}

// A searcher must let go of the nodes of a grid it searched before; used again on the same grid, where
// the new run's closed list starts as the last one did and then may part from it, it must list and find
// exactly what a new searcher does.
TEST(AStarTest, SearchingAgainMatchesANewSearcherAndDropsTheOldNodes) {
    AStar again;
    std::weak_ptr<Node> closed;
    std::weak_ptr<Node> open;
    {
        const auto first = Draw({"S.E", "..."});
        ASSERT_TRUE(again.findPath(first));
        closed = first->getNode(1, 0);
        open = first->getNode(0, 1);
    }
    const auto grid = Draw({"S.....", ".##.#.", "...#..", ".#...E"});
    ASSERT_TRUE(again.findPath(grid));
    EXPECT_TRUE(closed.expired()) << "a closed node of the last grid is still held";
    EXPECT_TRUE(open.expired()) << "an open node of the last grid is still held";
    const struct {
        const char* name;
        std::int32_t x, y;  // cell blocked (or freed) before the next search
        bool walkable;
    } changes[] = {{"unchanged", 0, 0, true},
                   {"path cut late", 5, 2, false},
                   {"path cut early", 1, 0, false},
                   {"cut undone", 1, 0, true},
                   {"end walled off", 4, 3, false}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        grid->setWalkable(c.x, c.y, c.walkable);
        AStar fresh;
        const bool found = fresh.findPath(grid);
        EXPECT_EQ(again.findPath(grid), found);
        EXPECT_EQ(Cells(*again.visited()), Cells(*fresh.visited()));
        if (found) {
            EXPECT_EQ(Cells(*again.path()), Cells(*fresh.path()));
        }
    }
}

// The path list is made once and refilled by every success; a failure leaves it as it was.
TEST(AStarTest, FailedSearchKeepsTheLastPathInTheSameList) {
    const auto grid = Draw({"S...", "....", "...E"});
    AStar astar;
    ASSERT_TRUE(astar.findPath(grid));
    const auto path = astar.path();
    grid->setEndNode(1, 0);
    ASSERT_TRUE(astar.findPath(grid));
    EXPECT_EQ(astar.path(), path);
    EXPECT_EQ(Cells(*path), (CellList{{0, 0}, {1, 0}}));
    grid->setWalkable(1, 0, false);
    ASSERT_FALSE(astar.findPath(grid));
    EXPECT_EQ(astar.path(), path);
    EXPECT_EQ(Cells(*path), (CellList{{0, 0}, {1, 0}}));
}

// search() on its own resets nothing: after a success it expands the start again, appends it to the
// closed list a second time, and carries on from the open nodes the last run left, so the end (in
// neither list) is reached again the long way round.
TEST(AStarTest, SearchAgainContinuesFromTheLastRunsLists) {
    const auto grid = Draw({"...", "S.E", "..."});
    AStar astar;
    ASSERT_TRUE(astar.findPath(grid));
    const auto path = astar.path();
    ASSERT_EQ(path->Items().size(), 3u);
    ASSERT_TRUE(astar.search());
    EXPECT_EQ(astar.path(), path);
    EXPECT_EQ(path->Items().size(), 5u);
    ExpectWalkablePath(*grid, *path);
    const auto cells = Cells(*astar.visited());
    ASSERT_GE(cells.size(), 3u);
    EXPECT_EQ(cells[0], std::make_pair(0, 1));
    EXPECT_EQ(cells[1], std::make_pair(1, 1));
    EXPECT_EQ(cells[2], std::make_pair(0, 1)) << "the start is expanded and closed again";

    // With nothing left open, the repeated expansion of the start finds nothing new.
    const auto corridor = Draw({"S..E"});
    ASSERT_TRUE(astar.findPath(corridor));
    EXPECT_FALSE(astar.search());
    EXPECT_EQ(Cells(*astar.visited()), (CellList{{0, 0}, {1, 0}, {2, 0}, {0, 0}}));
    EXPECT_EQ(astar.path()->Items().size(), 4u);
}

// Membership belongs to the searcher's own lists: another searcher running over the same nodes in
// between must not make this one re-open or re-close nodes it already listed. The other search's data
// is put back, so the resumed search must match a twin that ran on an identical grid undisturbed.
TEST(AStarTest, AnotherSearchOverSharedNodesLeavesTheListsAlone) {
    const std::vector<std::string> drawing = {".....", "S...E", "....."};
    const auto grid = Draw(drawing);
    const auto twinGrid = Draw(drawing);
    AStar resumed;
    AStar twin;
    ASSERT_TRUE(resumed.findPath(grid));
    ASSERT_TRUE(twin.findPath(twinGrid));

    struct Data {
        float f, g, h;
        NodeRef parent;
    };
    std::vector<Data> saved;
    for (const auto& column : grid->getNodes()->Items()) {
        for (const NodeRef& node : column->Items()) {
            saved.push_back({node->f, node->g, node->h, node->parent});
        }
    }
    auto copy = std::make_shared<Grid>(grid);
    copy->setStartNode(4, 1);
    copy->setEndNode(0, 1);
    ASSERT_TRUE(AStar().findPath(copy));
    auto next = saved.begin();
    for (const auto& column : grid->getNodes()->Items()) {
        for (const NodeRef& node : column->Items()) {
            std::tie(node->f, node->g, node->h, node->parent) =
                std::tie(next->f, next->g, next->h, next->parent);
            ++next;
        }
    }

    EXPECT_EQ(resumed.search(), twin.search());
    EXPECT_EQ(Cells(*resumed.visited()), Cells(*twin.visited()));
    EXPECT_EQ(Cells(*resumed.path()), Cells(*twin.path()));
}

// Missing inputs raise the null-reference error after the lists and the grid were replaced, before any
// node is expanded; the path stays. visited before any search has no lists to give.
TEST(AStarTest, MissingGridStartOrEndRaisesAfterReplacingTheLists) {
    AStar astar;
    EXPECT_THROW(astar.visited(), lang::ArgumentNullError);
    const auto grid = Draw({"S..E"});
    ASSERT_TRUE(astar.findPath(grid));
    const auto path = astar.path();

    auto noStart = std::make_shared<Grid>(grid);
    noStart->setEndNode(3, 0);
    auto noEnd = std::make_shared<Grid>(grid);
    noEnd->setStartNode(0, 0);
    const struct {
        const char* name;
        lang::Ref<Grid> grid;
    } cases[] = {{"null grid", nullptr}, {"no start", noStart}, {"no end", noEnd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(astar.findPath(c.grid), lang::NullReferenceError);
        EXPECT_TRUE(astar.visited()->Items().empty());
        EXPECT_EQ(astar.path(), path);
        EXPECT_EQ(Cells(*path), (CellList{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    }
}

// Before any findPath start and end are both null: the loop ends at once and the path is one null entry.
TEST(AStarTest, SearchBeforeAnyFindPathEndsAtOnce) {
    AStar astar;
    EXPECT_TRUE(astar.search());
    ASSERT_NE(astar.path(), nullptr);
    EXPECT_EQ(astar.path()->Items(), std::vector<NodeRef>{nullptr});
}

// Counts that no longer match the arrays make the search reach outside them: the grid's index error.
TEST(AStarTest, CountsLargerThanTheArraysRaiseTheIndexError) {
    const auto grid = Draw({"S.", "#E"});
    grid->numCols = 3;
    AStar astar;
    EXPECT_THROW(astar.findPath(grid), lang::IndexOutOfRangeError);
    const auto cells = Cells(*astar.visited());
    EXPECT_EQ(cells, (CellList{{0, 0}, {1, 1}})) << "the lists as the raising run left them";
}

// The search writes its data into the nodes and leaves it there; reset brings back the flags only.
TEST(AStarTest, SearchDataStaysInTheNodes) {
    const auto grid = Draw({"S#.", "...", "#.E"});
    AStar astar;
    ASSERT_TRUE(astar.findPath(grid));
    const NodeRef end = grid->endNode();
    EXPECT_EQ(end->g, 4.0f);
    EXPECT_EQ(end->h, 0.0f);
    EXPECT_EQ(end->f, 4.0f);
    const NodeRef before = end->parent;
    ASSERT_NE(before, nullptr);
    grid->reset();
    EXPECT_TRUE(grid->getWalkable(1, 0));
    EXPECT_EQ(end->parent, before);
    EXPECT_EQ(end->g, 4.0f);
}

}  // namespace
}  // namespace gh::astar
