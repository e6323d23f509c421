// A rectangle of nodes, stored column-major: getNodes()[x][y] is the node of column x, row y, and every
// indexed operation takes the column first. The grid owns its outer array by reference; a grid made
// from another shares that array, its columns and its nodes, so walkable flags and search data are
// seen through both. numCols and numRows are plain fields: nothing keeps them in step with the arrays.
// Indexed operations test nothing beforehand: a column outside the outer array or a row outside that
// column raises lang::IndexOutOfRangeError and changes nothing; a null column (or, where the node is
// read, a null node) put into the live arrays raises lang::NullReferenceError.
// No locks: a grid and the grids sharing its nodes are used by one thread at a time.
// The nodes a grid makes lie side by side in one block, in the arrays' column-major order, so that a
// search over neighbouring cells walks neighbouring memory and can fetch a cell's node before it reads
// the slot that refers to it. Each node keeps its own reference count, beside it in the block: a node is
// destroyed when its last reference goes, the block when every node and every grid made with it has.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "pathfinding/Node.hpp"

namespace gh::astar {
namespace detail {

// Starts fetching the cache line at `address`. The empty volatile asm marks the caller as having an
// effect: GCC otherwise deems a function made only of prefetches pure and drops the calls to it.
inline void Fetch(const void* address) noexcept {
    __builtin_prefetch(address);
    asm volatile("");
}

// Memory for cols x rows nodes with their reference counts, one place per cell, handed out in order
// (cell x, y gets place x * rows + y) while the grid is made. Counts its users, every place taken and the
// grids holding it (together one), and frees itself with the last.
class NodeBlock {
  public:
    // With one user, the grid that makes it. Allocates nothing until the first place is taken.
    NodeBlock(std::int32_t cols, std::int32_t rows) noexcept : _cols(cols), _rows(rows) {}
    NodeBlock(const NodeBlock&) = delete;
    NodeBlock& operator=(const NodeBlock&) = delete;

    // The next place, `size` bytes (the same for every call). Raises std::bad_alloc when out of memory or
    // when every place is taken.
    void* Take(std::size_t size);
    // Ends one use; the last frees the block.
    void Drop() noexcept;

    // Starts fetching the places of the four neighbours of column x, row y, if all four are in the
    // block. Never raises.
    void PrefetchNeighbours(std::int32_t x, std::int32_t y) const noexcept {
        if (x > 0 && x < _cols - 1 && y > 0 && y < _rows - 1 && _bytes) {
            const std::size_t cell =
                static_cast<std::size_t>(x) * static_cast<std::size_t>(_rows) + static_cast<std::size_t>(y);
            const std::byte* place = _bytes + cell * _size;
            const std::size_t column = static_cast<std::size_t>(_rows) * _size;
            for (const std::byte* next : {place - column, place - _size, place + _size, place + column}) {
                Fetch(next);
                Fetch(next + _size - 1);
            }
        }
    }

  private:
    ~NodeBlock();

    std::int32_t _cols;
    std::int32_t _rows;
    std::byte* _bytes = nullptr;
    std::size_t _size = 0;  // of a place
    std::align_val_t _align{};
    std::size_t _taken = 0;
    std::atomic<std::size_t> _users{1};
};

}  // namespace detail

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
    // Starts fetching what a search reads for the four neighbours of column x, row y: the nodes that the
    // grid put there and their slots in the neighbouring columns (the slots above and below lie beside
    // that of x, y). A hint only: cells at the border and nodes put into the arrays later are not
    // fetched. Never raises.
    void PrefetchNeighbours(std::int32_t x, std::int32_t y) const noexcept {
        if (!_block || x <= 0 || static_cast<std::size_t>(x) + 1 >= _nodes->Items().size() || y < 0) {
            return;
        }
        for (const std::size_t col : {static_cast<std::size_t>(x) - 1, static_cast<std::size_t>(x) + 1}) {
            const NodeArray* column = _nodes->Items()[col].get();
            if (column && static_cast<std::size_t>(y) < column->Items().size()) {
                detail::Fetch(&column->Items()[static_cast<std::size_t>(y)]);
            }
        }
        _block->PrefetchNeighbours(x, y);
    }
    // The slot of column x, row y, or IndexOutOfRangeError / NullReferenceError naming `operation`.
    NodeRef& At(std::int32_t x, std::int32_t y, const char* operation) const;
    // The node of column x, row y; a null slot raises NullReferenceError.
    Node& NodeAt(std::int32_t x, std::int32_t y, const char* operation) const;

    NodeRef _startNode;
    NodeRef _endNode;
    lang::Ref<ColumnArray> _nodes;
    std::shared_ptr<detail::NodeBlock> _block;  // where the grid made its nodes; null without cells
};

}  // namespace gh::astar
