// The search keeps the behaviour of plain lists (membership by identity, the open list taken in
// ascending f after every expansion) with structures that scale:
// - Membership is a mark in each node: a run number unique across all searchers, plus open or closed.
//   Every call of search() takes a new run number and re-marks its lists' nodes first, so marks left by
//   an earlier run, or written by another searcher over shared nodes in between, never count.
// - The open list is a binary min-heap of (f, h) keys during a run. Lowering an open node's f pushes a
//   second entry; the stale one comes up later and is skipped because the node is no longer open.
//   Among equal f the smaller h (the deeper node) comes first, one of the orders a sort by f may give.
// - Between runs (and when a run raises) the heap goes back into _open, once per node, in ascending f,
//   so `visited` and the next search() see the list that the run left.
// Heap entries point at the references that the grid's arrays or the previous _open hold: nothing can
// change those during a run, and they are copied into the new _open when it ends.
#include "pathfinding/AStar.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/lang/Error.hpp"

namespace gh::astar {
namespace {

constexpr std::uint64_t kOpen = 1;
constexpr std::uint64_t kClosed = 2;
constexpr std::uint64_t kTaken = 3;  // collected into _open when a run ends

std::atomic<std::uint64_t> runs{0};

// A total order of floats that agrees with < wherever < is defined.
std::uint32_t Order(float value) noexcept {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

std::uint64_t Key(const Node& node) noexcept {
    return std::uint64_t{Order(node.f)} << 32 | Order(node.h);
}

// The min-heap order of std::push_heap and std::pop_heap.
struct Later {
    template <class E>
    bool operator()(const E& a, const E& b) const noexcept {
        return a.key > b.key;
    }
};

// Empties a list, fetching the nodes a little ahead: dropping a reference writes its count, which
// lies beside the node, and the nodes of a list are scattered.
void Release(std::vector<NodeRef>& list) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + kAhead < list.size()) {
            __builtin_prefetch(list[i + kAhead].get(), 1);
        }
        list[i].reset();
    }
    list.clear();
}

}  // namespace

AStar::AStar()
    : _heuristic(&AStar::manhattan), _straightCost(1.0f), _diagCost(std::bit_cast<float>(0x3FB504F3u)) {}

bool AStar::findPath(const lang::Ref<Grid>& grid) {
    _grid = grid;
    // The last lists wait beside the new, empty ones until the run ends (see Append).
    Release(_lastOpen);  // both already empty unless the last run failed to start
    Release(_lastClosed);
    std::swap(_open, _lastOpen);
    std::swap(_closed, _lastClosed);
    _listsMade = true;
    try {
        if (!grid) {
            throw lang::NullReferenceError("Failed to find path 'null': the grid is null.");
        }
        _startNode = grid->startNode();
        _endNode = grid->endNode();
        if (!_startNode) {
            throw lang::NullReferenceError("Failed to find path: the grid's start node is not set.");
        }
        _startNode->g = 0;
        _startNode->h = Estimate(*_startNode);
        _startNode->f = _startNode->g + _startNode->h;
    } catch (...) {
        Release(_lastOpen);
        Release(_lastClosed);
        throw;
    }
    return search();
}

bool AStar::search() {
    _heap.clear();
    _heap.reserve(_open.size());                         // the run's only allocation before it starts
    const std::vector<NodeRef> held = std::move(_open);  // the heap refers into it until EndRun
    _open.clear();
    BeginRun(held);
    bool found = false;
    try {
        // The reference to the node being expanded: _startNode, then the slots the heap points at.
        const NodeRef* current = &_startNode;
        while (*current != _endNode) {
            if (!*current) {
                throw lang::NullReferenceError("Failed to search: the start node is null.");
            }
            Expand(*current);
            Close(*current);
            const NodeRef* next = nullptr;
            while (!next && !_heap.empty()) {
                std::pop_heap(_heap.begin(), _heap.end(), Later{});
                next = isOpen(**_heap.back().node) ? _heap.back().node : nullptr;
                _heap.pop_back();
            }
            if (!next) {
                break;
            }
            current = next;
            (*current)->_mark = 0;  // in neither list while it is expanded
        }
        found = *current == _endNode;
    } catch (...) {
        EndRun();
        throw;
    }
    EndRun();
    if (found) {
        buildPath();
    }
    return found;
}

void AStar::Expand(const NodeRef& current) {
    if (!_grid) {
        throw lang::NullReferenceError("Failed to search: the grid is null.");
    }
    const Grid& grid = *_grid;
    const std::int64_t x = current->x;
    const std::int64_t y = current->y;
    const std::int64_t colLow = std::max<std::int64_t>(0, x - 1);
    const std::int64_t colHigh = std::min<std::int64_t>(std::int64_t{grid.numCols} - 1, x + 1);
    const std::int64_t rowLow = std::max<std::int64_t>(0, y - 1);
    const std::int64_t rowHigh = std::min<std::int64_t>(std::int64_t{grid.numRows} - 1, y + 1);
    // The cells of the 3 x 3 block in column-then-row order that share a column or a row with current.
    // Their nodes are fetched first and all at once, so their cache misses overlap; a cell whose lookup
    // would raise is looked up again, raising, in its turn.
    static constexpr std::int64_t kSteps[5][2] = {{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}};
    struct Candidate {
        std::int32_t col;
        std::int32_t row;
        const NodeRef* slot;
    };
    Candidate candidates[5];
    int count = 0;
    for (const auto& step : kSteps) {
        const std::int64_t col = x + step[0];
        const std::int64_t row = y + step[1];
        if (col >= colLow && col <= colHigh && row >= rowLow && row <= rowHigh) {
            Candidate& candidate = candidates[count++];
            candidate = {static_cast<std::int32_t>(col), static_cast<std::int32_t>(row),
                         grid.Find(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row))};
            if (candidate.slot && *candidate.slot) {
                const Node* node = candidate.slot->get();
                __builtin_prefetch(&node->walkable);
                __builtin_prefetch(&node->_mark);
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        const Candidate& candidate = candidates[i];
        const NodeRef& slot =
            candidate.slot ? *candidate.slot : grid.At(candidate.col, candidate.row, "search");
        if (slot != current) {
            if (!slot) {
                grid.NodeAt(candidate.col, candidate.row, "search");  // raises
            }
            Offer(slot, current);
        }
    }
}

void AStar::Offer(const NodeRef& slot, const NodeRef& current) {
    Node& node = *slot;
    if (!node.walkable || !current->walkable) {
        return;
    }
    const float g = current->g + _straightCost;
    const float h = Estimate(node);
    const float f = g + h;
    const bool open = isOpen(node);
    const bool listed = open || isClosed(node);
    if (listed && !(node.f > f)) {
        return;
    }
    node.f = f;
    node.g = g;
    node.h = h;
    if (node.parent != current) {  // a repeated search leaves most parents as they were
        node.parent = current;
    }
    if (!listed) {
        node._mark = _openMark;
        _grid->PrefetchNeighbours(node.x, node.y);  // likely expanded soon
    }
    if (!listed || open) {
        _heap.push_back({Key(node), &slot});
        std::push_heap(_heap.begin(), _heap.end(), Later{});
    }
}

void AStar::Append(std::vector<NodeRef>& list, std::vector<NodeRef>& last, const NodeRef& node) {
    // A repeated search lists the nodes of the last run in the same order: their references move
    // across, and their reference counts, scattered over the nodes' memory, stay untouched.
    const std::size_t at = list.size();
    if (at < last.size() && last[at] == node) {
        list.push_back(std::move(last[at]));
    } else {
        list.push_back(node);
    }
}

void AStar::Close(const NodeRef& node) {
    Append(_closed, _lastClosed, node);
    node->_mark = _closedMark;
}

void AStar::BeginRun(const std::vector<NodeRef>& open) {
    const std::uint64_t run = runs.fetch_add(1, std::memory_order_relaxed) + 1;
    _openMark = run << 2 | kOpen;
    _closedMark = run << 2 | kClosed;
    for (const NodeRef& node : _closed) {
        node->_mark = _closedMark;
    }
    for (const NodeRef& node : open) {
        node->_mark = _openMark;
        _heap.push_back({Key(*node), &node});
    }
    std::make_heap(_heap.begin(), _heap.end(), Later{});
}

void AStar::EndRun() {
    const std::uint64_t taken = (_openMark & ~std::uint64_t{3}) | kTaken;
    std::vector<std::pair<std::uint32_t, const NodeRef*>> open;  // (order of f, node): sorted unread
    // The entries' slots and nodes lie scattered: fetch the slots far ahead, their nodes nearer.
    constexpr std::size_t kSlotsAhead = 16;
    constexpr std::size_t kNodesAhead = 8;
    for (std::size_t i = 0; i < _heap.size(); ++i) {
        if (i + kSlotsAhead < _heap.size()) {
            detail::Fetch(_heap[i + kSlotsAhead].node);
        }
        if (i + kNodesAhead < _heap.size()) {
            detail::Fetch(&(*_heap[i + kNodesAhead].node)->_mark);
        }
        const Entry& entry = _heap[i];
        Node& node = **entry.node;
        if (isOpen(node)) {
            node._mark = taken;
            open.emplace_back(Order(node.f), entry.node);
        }
    }
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NodeRef> list;
    list.reserve(open.size());
    for (const auto& [order, node] : open) {
        Append(list, _lastOpen, *node);
    }
    _open = std::move(list);
    _heap.clear();
    Release(_lastOpen);
    Release(_lastClosed);
}

void AStar::buildPath() {
    if (!_path) {
        _path = std::make_shared<NodeList>();
    }
    std::vector<NodeRef>& path = _path->Items();
    path.clear();
    path.push_back(_endNode);
    // Walks the parents from the end and turns the list round once at the end.
    const Node* node = _endNode.get();
    while (node != _startNode.get()) {
        if (!node) {
            std::reverse(path.begin(), path.end());
            throw lang::NullReferenceError("Failed to build path: a parent link ends before the start node.");
        }
        path.push_back(node->parent);
        node = node->parent.get();
    }
    std::reverse(path.begin(), path.end());
}

lang::Ref<NodeList> AStar::visited() const {
    if (!_listsMade) {
        throw lang::ArgumentNullError("Failed to list visited nodes: no search has made the lists yet.");
    }
    std::vector<NodeRef> items;
    items.reserve(_closed.size() + _open.size());
    items.insert(items.end(), _closed.begin(), _closed.end());
    items.insert(items.end(), _open.begin(), _open.end());
    return std::make_shared<NodeList>(std::move(items));
}

namespace {

struct Delta {
    std::int64_t dx;
    std::int64_t dy;
};

Delta DeltaTo(const Node& node, const NodeRef& end) {
    if (!end) {
        throw lang::NullReferenceError("Failed to estimate distance: the end node is not set.");
    }
    return {std::abs(std::int64_t{node.x} - end->x), std::abs(std::int64_t{node.y} - end->y)};
}

}  // namespace

float AStar::manhattan(const Node& node) const {
    const Delta d = DeltaTo(node, _endNode);
    return _straightCost * static_cast<float>(d.dx) + _straightCost * static_cast<float>(d.dy);
}

float AStar::euclidian(const Node& node) const {
    const Delta d = DeltaTo(node, _endNode);
    return _straightCost * std::sqrt(static_cast<float>(d.dx * d.dx + d.dy * d.dy));
}

float AStar::diagonal(const Node& node) const {
    const Delta d = DeltaTo(node, _endNode);
    const std::int64_t diag = std::min(d.dx, d.dy);
    return _diagCost * static_cast<float>(diag) + _straightCost * static_cast<float>(d.dx + d.dy - 2 * diag);
}

}  // namespace gh::astar
