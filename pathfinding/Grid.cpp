#include "pathfinding/Grid.hpp"

#include <memory>
#include <string>

#include "platform/lang/Error.hpp"

namespace gh::astar {
namespace {

std::string Cell(std::int32_t x, std::int32_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace

Grid::Grid(std::int32_t cols, std::int32_t rows) : numCols(cols), numRows(rows) {
    const auto fail = [&](const char* reason) {
        throw lang::ArgumentError("Failed to make grid '" + std::to_string(numCols) + " x " +
                                  std::to_string(numRows) + "': " + reason + ".");
    };
    if (numCols < 0) {
        fail("the column count is negative");
    }
    if (numRows < 0 && numCols > 0) {
        fail("the row count is negative");
    }
    _nodes = std::make_shared<ColumnArray>(numCols);
    for (std::int32_t i = 0; i < numCols; ++i) {
        auto column = std::make_shared<NodeArray>(numRows);
        for (std::int32_t j = 0; j < numRows; ++j) {
            column->Items()[static_cast<std::size_t>(j)] = std::make_shared<Node>(i, j);
        }
        _nodes->Items()[static_cast<std::size_t>(i)] = std::move(column);
    }
}

Grid::Grid(const Grid& grid)
    : Object(grid), numCols(grid.numCols), numRows(grid.numRows), _nodes(grid._nodes) {}

Grid::Grid(const lang::Ref<Grid>& grid)
    : Grid(grid ? *grid : throw lang::NullReferenceError("Failed to copy grid 'null': the grid is null.")) {}

bool Grid::validNode(std::int32_t x, std::int32_t y) const noexcept {
    return x >= 0 && y >= 0 && x < numCols && y < numRows;
}

NodeRef& Grid::At(std::int32_t x, std::int32_t y, const char* operation) const {
    const auto fail = [&](const std::string& reason) -> NodeRef& {
        throw lang::IndexOutOfRangeError(std::string("Failed to ") + operation + " '" + Cell(x, y) +
                                         "': " + reason + ".");
    };
    auto& columns = _nodes->Items();
    if (x < 0 || static_cast<std::size_t>(x) >= columns.size()) {
        return fail("the grid has " + std::to_string(columns.size()) + " columns");
    }
    NodeArray* column = columns[static_cast<std::size_t>(x)].get();
    if (!column) {
        throw lang::NullReferenceError(std::string("Failed to ") + operation + " '" + Cell(x, y) +
                                       "': the column is null.");
    }
    auto& rows = column->Items();
    if (y < 0 || static_cast<std::size_t>(y) >= rows.size()) {
        return fail("the column has " + std::to_string(rows.size()) + " rows");
    }
    return rows[static_cast<std::size_t>(y)];
}

Node& Grid::NodeAt(std::int32_t x, std::int32_t y, const char* operation) const {
    const NodeRef& node = At(x, y, operation);
    if (!node) {
        throw lang::NullReferenceError(std::string("Failed to ") + operation + " '" + Cell(x, y) +
                                       "': the node is null.");
    }
    return *node;
}

NodeRef Grid::getNode(std::int32_t x, std::int32_t y) const {
    return At(x, y, "get node");
}

void Grid::setStartNode(std::int32_t x, std::int32_t y) {
    _startNode = At(x, y, "set start node");
}

void Grid::setEndNode(std::int32_t x, std::int32_t y) {
    _endNode = At(x, y, "set end node");
}

void Grid::setWalkable(std::int32_t x, std::int32_t y, bool value) {
    NodeAt(x, y, "set walkable").walkable = value;
}

bool Grid::getWalkable(std::int32_t x, std::int32_t y) const {
    return NodeAt(x, y, "get walkable").walkable;
}

void Grid::reset() {
    for (const auto& column : _nodes->Items()) {
        if (!column) {
            throw lang::NullReferenceError("Failed to reset grid: a column is null.");
        }
        for (const auto& node : column->Items()) {
            if (!node) {
                throw lang::NullReferenceError("Failed to reset grid: a node is null.");
            }
            node->walkable = true;
        }
    }
}

}  // namespace gh::astar
