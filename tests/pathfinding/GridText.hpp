// Grids drawn as text for the path finder's tests, and the checks every found path must pass.
// A drawing is one string per row; the character at column x of row y is cell (x, y):
//   '.' walkable   '#' blocked   'S' start   'E' end   'B' start and end in one cell
// and the lower-case 's', 'e', 'b' mark the same cells blocked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "pathfinding/AStar.hpp"

namespace gh::astar::testing {

inline lang::Ref<Grid> Draw(const std::vector<std::string>& rows) {
    const auto cols = static_cast<std::int32_t>(rows.empty() ? 0 : rows.front().size());
    auto grid = std::make_shared<Grid>(cols, static_cast<std::int32_t>(rows.size()));
    for (std::int32_t y = 0; y < grid->numRows; ++y) {
        for (std::int32_t x = 0; x < cols; ++x) {
            const char cell = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            grid->setWalkable(x, y, std::string(".SEB").find(cell) != std::string::npos);
            if (cell == 'S' || cell == 's' || cell == 'B' || cell == 'b') {
                grid->setStartNode(x, y);
            }
            if (cell == 'E' || cell == 'e' || cell == 'B' || cell == 'b') {
                grid->setEndNode(x, y);
            }
        }
    }
    return grid;
}

// The least number of moves from the grid's start to every cell it reaches under the search's rules
// (orthogonal moves into walkable cells), by breadth-first search. The start is always there, at 0.
inline std::map<const Node*, int> MovesFromStart(const Grid& grid) {
    const Node& start = *grid.startNode();
    std::map<const Node*, int> moves{{&start, 0}};
    if (!start.walkable) {
        return moves;
    }
    std::queue<const Node*> queue;
    queue.push(&start);
    while (!queue.empty()) {
        const Node& cell = *queue.front();
        queue.pop();
        const std::int32_t steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& step : steps) {
            const std::int32_t x = cell.x + step[0];
            const std::int32_t y = cell.y + step[1];
            if (grid.validNode(x, y) && grid.getWalkable(x, y)) {
                const Node* next = grid.getNode(x, y).get();
                if (moves.try_emplace(next, moves[&cell] + 1).second) {
                    queue.push(next);
                }
            }
        }
    }
    return moves;
}

// A found path runs from the grid's start to its end through the grid's own nodes, one orthogonal step
// at a time, every node after the start walkable.
inline void ExpectWalkablePath(const Grid& grid, const NodeList& list) {
    const auto& path = list.Items();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), grid.startNode());
    EXPECT_EQ(path.back(), grid.endNode());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Node& node = *path[i];
        EXPECT_EQ(path[i], grid.getNode(node.x, node.y)) << "a path node is not the grid's node at its cell";
        if (i > 0) {
            const Node& last = *path[i - 1];
            EXPECT_EQ(std::abs(node.x - last.x) + std::abs(node.y - last.y), 1)
                << "step " << i << " from (" << last.x << ", " << last.y << ") to (" << node.x << ", "
                << node.y << ")";
            EXPECT_TRUE(node.walkable) << "step " << i << " enters a blocked cell";
        }
    }
}

}  // namespace gh::astar::testing
