// A rectangle of nodes, stored column-major: getNodes()[x][y] is the node of column x, row y, and every
// indexed operation takes the column first. The grid owns its outer array by reference; a grid made
// from another shares that array, its columns and its nodes, so walkable flags and search data are
// seen through both. numCols and numRows are plain fields: nothing keeps them in step with the arrays.
// Indexed operations test nothing beforehand: a column outside the outer array or a row outside that
// column raises lang::IndexOutOfRangeError and changes nothing; a null column (or, where the node is
// read, a null node) put into the live arrays raises lang::NullReferenceError.
// No locks: a grid and the grids sharing its nodes are used by one thread at a time.
#pragma once

#include <cstdint>

#include "pathfinding/Node.hpp"

namespace gh::astar {

class Grid : public lang::Object {
  public:
    // Fills the grid with new walkable nodes, column by column. A negative column count, or a negative
    // row count with at least one column, raises lang::ArgumentError. Zero columns give an empty outer
    // array, zero rows empty columns.
    Grid(std::int32_t cols, std::int32_t rows);
    // Copies the counts and shares `grid`'s arrays and nodes; start and end are null until set.
    Grid(const Grid& grid);
    // As above; a null grid raises lang::NullReferenceError.
    explicit Grid(const lang::Ref<Grid>& grid);
    Grid& operator=(const Grid&) = delete;

    std::int32_t numCols;
    std::int32_t numRows;

    // x >= 0, y >= 0, x < numCols and y < numRows. Never raises.
    bool validNode(std::int32_t x, std::int32_t y) const noexcept;
    // The live outer array (not a copy): changes made through it are the grid's.
    lang::Ref<ColumnArray> getNodes() const { return _nodes; }
    // The node at column x, row y (null only if a caller stored null there).
    NodeRef getNode(std::int32_t x, std::int32_t y) const;
    // Start and end of the next search: the node at column x, row y.
    void setStartNode(std::int32_t x, std::int32_t y);
    void setEndNode(std::int32_t x, std::int32_t y);
    void setWalkable(std::int32_t x, std::int32_t y, bool value);
    bool getWalkable(std::int32_t x, std::int32_t y) const;
    // Makes every node of the arrays walkable, walking the arrays' real lengths. Leaves the search data,
    // the start and the end as they are.
    void reset();

    // Null until set.
    const NodeRef& startNode() const noexcept { return _startNode; }
    const NodeRef& endNode() const noexcept { return _endNode; }

  private:
    friend class AStar;

    // The slot of column x, row y, or null where At would raise. For the search's hot path.
    const NodeRef* Find(std::int32_t x, std::int32_t y) const noexcept {
        const auto& columns = _nodes->Items();
        if (x < 0 || static_cast<std::size_t>(x) >= columns.size()) {
            return nullptr;
        }
        const NodeArray* column = columns[static_cast<std::size_t>(x)].get();
        if (!column || y < 0 || static_cast<std::size_t>(y) >= column->Items().size()) {
            return nullptr;
        }
        return &column->Items()[static_cast<std::size_t>(y)];
    }
    // The slot of column x, row y, or IndexOutOfRangeError / NullReferenceError naming `operation`.
    NodeRef& At(std::int32_t x, std::int32_t y, const char* operation) const;
    // The node of column x, row y; a null slot raises NullReferenceError.
    Node& NodeAt(std::int32_t x, std::int32_t y, const char* operation) const;

    NodeRef _startNode;
    NodeRef _endNode;
    lang::Ref<ColumnArray> _nodes;
};

}  // namespace gh::astar
