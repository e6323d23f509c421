/*
 * Builds a rectangle of nodes inside one memory block and gives checked access to them by column
 * and row. While the constructor runs, each allocate_shared call takes the next place of the block
 * through the allocator and adds a use; the grid holds one use of its own. Releasing a node's
 * memory only gives its use back, and the last use to go frees the block, so a node may outlive
 * its grid. Access to a single cell goes through At, which checks the arrays' real lengths, not
 * numCols and numRows.
 */
#include "pathfinding/Grid.hpp"

#include <limits>
#include <memory>
#include <new>
#include <string>

#include "platform/lang/Error.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gh::astar {
namespace {

std::string Cell(std::int32_t x, std::int32_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

constexpr std::align_val_t kLine{64};
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Allocates the control blocks of std::allocate_shared, each with its node, from a NodeBlock.
template <class T>
struct InBlock {
    using value_type = T;

    explicit InBlock(detail::NodeBlock* to) noexcept : block(to) {}
    // allocate_shared rebinds the allocator to its own control block type, and this conversion
    // carries the block across. The size reaching Take therefore covers the count and the node
    // together.
    template <class U>
    InBlock(const InBlock<U>& other) noexcept : block(other.block) {}

    T* allocate(std::size_t n) { return static_cast<T*>(block->Take(n * sizeof(T))); }
    // The pointer is ignored because a place is never handed out again; only the use count falls.
    void deallocate(T*, std::size_t) noexcept { block->Drop(); }
    template <class U>
    bool operator==(const InBlock<U>& other) const noexcept {
        return block == other.block;
    }

    detail::NodeBlock* block;
};

}  // namespace

namespace detail {

void* NodeBlock::Take(std::size_t size) {
    const auto count = static_cast<std::size_t>(_cols) * static_cast<std::size_t>(_rows);
    if (!_bytes) {
        // Tested by division, since size * count could itself wrap round and give a block that is
        // too small.
        if (count > std::numeric_limits<std::size_t>::max() / size) {
            throw std::bad_alloc();
        }
        const std::size_t length = size * count;
        // A large block goes on huge pages where the system offers them: a search reaches across it
        // and would otherwise miss the address translation cache on most cells.
        _align = length >= kHugePage ? std::align_val_t{kHugePage} : kLine;
        _bytes = static_cast<std::byte*>(::operator new(length, _align));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (_align == std::align_val_t{kHugePage}) {
            ::madvise(_bytes, length, MADV_HUGEPAGE);  // a hint: failure changes nothing
        }
#endif
        _size = size;
    }
    // The first call fixed the place size; a different one would break the spacing that the
    // address sum below relies on.
    if (size != _size || _taken == count) {
        throw std::bad_alloc();
    }
    _users.fetch_add(1, std::memory_order_relaxed);
    return _bytes + _size * _taken++;
}

void NodeBlock::Drop() noexcept {
    // Release and acquire make every user's earlier writes visible to the thread that deletes; the
    // increment in Take needs no such order.
    if (_users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

NodeBlock::~NodeBlock() {
    // The aligned delete must receive the alignment that new was given, hence the stored _align.
    // The bytes are null if no place was ever taken.
    if (_bytes) {
        ::operator delete(_bytes, _align);
    }
}

}  // namespace detail

Grid::Grid(std::int32_t cols, std::int32_t rows) : numCols(cols), numRows(rows) {
    const auto fail = [&](const char* reason) {
        throw lang::ArgumentError("Failed to make grid '" + std::to_string(numCols) + " x " +
                                  std::to_string(numRows) + "': " + reason + ".");
    };
    if (numCols < 0) {
        fail("the column count is negative");
    }
    // Zero columns excuse a negative row count: (0, -5) passes and gives an empty outer array, as
    // no column is ever made.
    if (numRows < 0 && numCols > 0) {
        fail("the row count is negative");
    }
    _nodes = std::make_shared<ColumnArray>(numCols);
    if (numCols > 0 && numRows > 0) {
        // The block starts with one use, which this pointer stands for. Its deleter calls Drop
        // instead of delete, because nodes may still live in the block when the last grid goes.
        _block = std::shared_ptr<detail::NodeBlock>(new detail::NodeBlock(numCols, numRows),
                                                    [](detail::NodeBlock* block) { block->Drop(); });
    }
    for (std::int32_t i = 0; i < numCols; ++i) {
        auto column = std::make_shared<NodeArray>(numRows);
        for (std::int32_t j = 0; j < numRows; ++j) {
            // The loop order decides the places: with 3 rows, cell (2, 1) is the eighth node made
            // and gets place 2 * 3 + 1 = 7. PrefetchNeighbours computes addresses from this, so
            // the order must stay.
            column->Items()[static_cast<std::size_t>(j)] =
                std::allocate_shared<Node>(InBlock<Node>(_block.get()), i, j);
        }
        _nodes->Items()[static_cast<std::size_t>(i)] = std::move(column);
    }
}

Grid::Grid(const Grid& grid)
    : Object(grid), numCols(grid.numCols), numRows(grid.numRows), _nodes(grid._nodes), _block(grid._block) {}

Grid::Grid(const lang::Ref<Grid>& grid)
    : Grid(grid ? *grid : throw lang::NullReferenceError("Failed to copy grid 'null': the grid is null.")) {}

// Judges by the count fields alone, so it can disagree with At once the counts or the arrays are
// changed.
bool Grid::validNode(std::int32_t x, std::int32_t y) const noexcept {
    return x >= 0 && y >= 0 && x < numCols && y < numRows;
}

NodeRef& Grid::At(std::int32_t x, std::int32_t y, const char* operation) const {
    // Never returns; the declared reference type only lets the callers write it as a return
    // statement.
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
    // At raises before the assignment, so a bad position keeps the old start. A slot holding null
    // is accepted and unsets it.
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
            // Nodes passed before a null is met stay walkable when the error is raised; nothing is
            // rolled back.
            node->walkable = true;
        }
    }
}

}  // namespace gh::astar
