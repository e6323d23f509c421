#include "pathfinding/Grid.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/lang/Error.hpp"

namespace gh::astar {
namespace {

// A new node is walkable, has zero search data and no parent.
TEST(NodeTest, NewNodeIsWalkableWithClearSearchData) {
    const Node node(3, -4);
    EXPECT_EQ(node.x, 3);
    EXPECT_EQ(node.y, -4);
    EXPECT_TRUE(node.walkable);
    EXPECT_EQ(node.f, 0.0f);
    EXPECT_EQ(node.g, 0.0f);
    EXPECT_EQ(node.h, 0.0f);
    EXPECT_EQ(node.parent, nullptr);
}

// Dropping the far end of a very long parent chain must not recurse once per link.
TEST(NodeTest, DroppingALongParentChainDoesNotOverflowTheStack) {
    auto tail = std::make_shared<Node>(0, 0);
    for (int i = 1; i < 1'000'000; ++i) {
        auto next = std::make_shared<Node>(i, 0);
        next->parent = std::move(tail);
        tail = std::move(next);
    }
    tail.reset();
    SUCCEED();
}

// The arrays are column-major, every node knows its own cell, and start and end begin unset.
TEST(GridTest, NodesAreStoredColumnFirstWithTheirCoordinates) {
    const Grid grid(3, 2);
    const auto nodes = grid.getNodes();
    ASSERT_EQ(nodes->Items().size(), 3u);
    for (std::int32_t x = 0; x < 3; ++x) {
        ASSERT_EQ(nodes->Items()[static_cast<std::size_t>(x)]->Items().size(), 2u);
        for (std::int32_t y = 0; y < 2; ++y) {
            const NodeRef& node =
                nodes->Items()[static_cast<std::size_t>(x)]->Items()[static_cast<std::size_t>(y)];
            EXPECT_EQ(node, grid.getNode(x, y));
            EXPECT_EQ(node->x, x);
            EXPECT_EQ(node->y, y);
            EXPECT_TRUE(node->walkable);
        }
    }
    EXPECT_EQ(grid.startNode(), nullptr);
    EXPECT_EQ(grid.endNode(), nullptr);
}

// A grid makes its nodes in one block, but each node lives as long as its own references: nodes and
// parent links read after the grid and its copies are gone, and a node replaced in the arrays, must
// still be whole (the address sanitizer build sees any early free, and a block never freed).
TEST(GridTest, NodesOutliveTheGridThatMadeThem) {
    auto grid = std::make_shared<Grid>(3, 2);
    auto copy = std::make_shared<Grid>(grid);
    NodeRef kept = grid->getNode(2, 1);
    kept->parent = grid->getNode(1, 1);
    kept->parent->parent = grid->getNode(0, 1);
    grid->getNodes()->Items()[1]->Items()[1] = std::make_shared<Node>(9, 9);
    grid.reset();
    copy.reset();
    ASSERT_NE(kept->parent, nullptr);
    ASSERT_NE(kept->parent->parent, nullptr);
    EXPECT_EQ(kept->x, 2);
    EXPECT_EQ(kept->parent->x, 1);
    EXPECT_EQ(kept->parent->parent->x, 0);
    EXPECT_TRUE(kept->parent->parent->walkable);
}

// Negative counts are refused, except a negative row count with no columns, which gives an empty grid.
TEST(GridTest, NegativeSizesRaiseArgumentError) {
    EXPECT_THROW(Grid(-1, 3), lang::ArgumentError);
    EXPECT_THROW(Grid(2, -1), lang::ArgumentError);
    EXPECT_TRUE(Grid(0, -1).getNodes()->Items().empty());
    const Grid noRows(2, 0);
    ASSERT_EQ(noRows.getNodes()->Items().size(), 2u);
    EXPECT_TRUE(noRows.getNodes()->Items().front()->Items().empty());
}

// validNode is the bounds test by the count fields; it never raises.
TEST(GridTest, ValidNodeTestsAgainstTheCounts) {
    Grid grid(4, 3);
    const struct {
        std::int32_t x, y;
        bool valid;
    } cases[] = {{0, 0, true}, {3, 2, true}, {-1, 0, false}, {0, -1, false}, {4, 0, false}, {0, 3, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(grid.validNode(c.x, c.y), c.valid) << "(" << c.x << ", " << c.y << ")";
    }
    grid.numCols = 10;
    EXPECT_TRUE(grid.validNode(9, 0)) << "validNode reads numCols, not the arrays";
}

// Every indexed operation raises the index error outside the arrays and leaves the grid as it was.
TEST(GridTest, IndexOutsideTheArraysRaisesAndChangesNothing) {
    Grid grid(4, 3);
    grid.setStartNode(1, 1);
    grid.setEndNode(2, 2);
    const std::vector<std::pair<std::string, std::function<void(std::int32_t, std::int32_t)>>> operations = {
        {"getNode", [&](std::int32_t x, std::int32_t y) { grid.getNode(x, y); }},
        {"setStartNode", [&](std::int32_t x, std::int32_t y) { grid.setStartNode(x, y); }},
        {"setEndNode", [&](std::int32_t x, std::int32_t y) { grid.setEndNode(x, y); }},
        {"setWalkable", [&](std::int32_t x, std::int32_t y) { grid.setWalkable(x, y, false); }},
        {"getWalkable", [&](std::int32_t x, std::int32_t y) { grid.getWalkable(x, y); }},
    };
    const std::pair<std::int32_t, std::int32_t> cells[] = {{-1, 0}, {4, 0}, {0, -1}, {0, 3}};
    for (const auto& [name, operation] : operations) {
        for (const auto& [x, y] : cells) {
            EXPECT_THROW(operation(x, y), lang::IndexOutOfRangeError) << name << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(grid.startNode(), grid.getNode(1, 1));
    EXPECT_EQ(grid.endNode(), grid.getNode(2, 2));
    for (std::int32_t x = 0; x < 4; ++x) {
        for (std::int32_t y = 0; y < 3; ++y) {
            EXPECT_TRUE(grid.getWalkable(x, y));
        }
    }
}

// Bounds come from the arrays themselves: a grown count field does not make a cell reachable.
TEST(GridTest, IndexOperationsCheckTheArraysNotTheCounts) {
    Grid grid(2, 2);
    grid.numCols = 5;
    grid.numRows = 5;
    EXPECT_THROW(grid.getNode(2, 0), lang::IndexOutOfRangeError);
    EXPECT_THROW(grid.getNode(0, 2), lang::IndexOutOfRangeError);
}

// A copy shares the arrays and nodes, so writes through either grid are seen through both, but it
// starts with no start or end of its own.
TEST(GridTest, CopySharesNodesButNotStartAndEnd) {
    auto original = std::make_shared<Grid>(3, 3);
    original->setStartNode(0, 0);
    original->setEndNode(2, 2);
    Grid copy(original);
    EXPECT_EQ(copy.numCols, 3);
    EXPECT_EQ(copy.numRows, 3);
    EXPECT_EQ(copy.startNode(), nullptr);
    EXPECT_EQ(copy.endNode(), nullptr);
    EXPECT_EQ(copy.getNodes(), original->getNodes());
    copy.setWalkable(1, 2, false);
    EXPECT_FALSE(original->getWalkable(1, 2));
    EXPECT_EQ(copy.getNode(1, 2), original->getNode(1, 2));
    EXPECT_THROW(Grid(lang::Ref<Grid>()), lang::NullReferenceError);
}

// getNodes hands out the live arrays: a node put into them is the one the grid then uses.
TEST(GridTest, GetNodesGivesTheLiveArrays) {
    Grid grid(2, 2);
    auto replacement = std::make_shared<Node>(7, 7);
    grid.getNodes()->Items()[1]->Items()[0] = replacement;
    EXPECT_EQ(grid.getNode(1, 0), replacement);
    grid.setStartNode(1, 0);
    EXPECT_EQ(grid.startNode(), replacement);
}

// reset walks the arrays by their real lengths and restores only the walkable flags.
TEST(GridTest, ResetRestoresWalkableOnlyOverTheWholeArrays) {
    Grid grid(3, 2);
    grid.setStartNode(0, 0);
    grid.setEndNode(2, 1);
    const NodeRef node = grid.getNode(2, 1);
    node->walkable = false;
    node->f = 5;
    node->g = 3;
    node->h = 2;
    node->parent = grid.getNode(1, 1);
    grid.setWalkable(0, 1, false);
    grid.numCols = 1;
    grid.numRows = 1;
    grid.reset();
    EXPECT_TRUE(node->walkable);
    EXPECT_TRUE(grid.getNode(0, 1)->walkable);
    EXPECT_EQ(node->f, 5.0f);
    EXPECT_EQ(node->g, 3.0f);
    EXPECT_EQ(node->h, 2.0f);
    EXPECT_EQ(node->parent, grid.getNode(1, 1));
    EXPECT_EQ(grid.startNode(), grid.getNode(0, 0));
    EXPECT_EQ(grid.endNode(), node);
}

}  // namespace
}  // namespace gh::astar
