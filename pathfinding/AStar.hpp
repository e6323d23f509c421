// A* search over a Grid: moves to the four orthogonal neighbours, each costing 1, with the Manhattan
// distance as the estimate, so a path found has the least number of moves.
// Ownership: the searcher keeps references to the grid, the start and end nodes and every node in its
// lists until the next findPath replaces them (the old lists' nodes until that call's run ends or the
// call raises). The search writes f, g, h and parent into the nodes themselves and leaves them there.
// `path` is one list object, made by the first successful search and refilled by every later one;
// `visited` hands out a new list each time.
// Searches over grids that share nodes must not overlap in time; no locks are taken.
#pragma once

#include <cstdint>
#include <vector>

#include "pathfinding/Grid.hpp"

namespace gh::astar {

class AStar : public lang::Object {
  public:
    // Installs the Manhattan estimate; the move cost is 1.
    AStar();

    // Searches `grid` from its start node to its end node. Replaces the lists with new empty ones and
    // takes the grid, then its start and end, then sets the start's g = 0, h and f. True when the end was
    // reached; the path is then in `path`. False leaves `path` as it was.
    // A null grid, or a grid whose start or end is unset, raises lang::NullReferenceError after the lists
    // and the grid were replaced and before any node is expanded. The search itself raises the grid's
    // index and null errors if numCols, numRows or the arrays were changed so that they disagree.
    bool findPath(const lang::Ref<Grid>& grid);
    // Runs the search loop from the last start node over the lists as the last run left them, without
    // preparing anything: after a success it expands the start once more and appends it to the closed
    // list again. Before the first findPath start and end are both null, so the loop ends at once and the
    // path becomes one null entry. Raises as findPath's search does.
    bool search();

    // The last path found, start to end, both included: the same list object after every successful
    // search; null before the first.
    const lang::Ref<NodeList>& path() const noexcept { return _path; }
    // A new list: the closed nodes in expansion order (the start first), then the open nodes in
    // ascending f (ties in any order). Before the first findPath raises lang::ArgumentNullError.
    lang::Ref<NodeList> visited() const;

  private:
    using Heuristic = float (AStar::*)(const Node&) const;
    // One open-list entry: the node's order key (f, then h) when it was pushed, and where a reference
    // to the node lies (a slot of the grid's arrays, or the previous open list). A node whose f drops
    // gets a new entry; the older ones go stale and are skipped when they come up.
    struct Entry {
        std::uint64_t key;
        const NodeRef* node;
    };

    void buildPath();
    bool isOpen(const Node& node) const noexcept { return node._mark == _openMark; }
    bool isClosed(const Node& node) const noexcept { return node._mark == _closedMark; }
    // Distance estimates from `node` to _endNode, the coordinate differences taken without overflow; a
    // null end raises lang::NullReferenceError. Only manhattan is ever installed.
    float manhattan(const Node& node) const;
    float euclidian(const Node& node) const;
    float diagonal(const Node& node) const;
    // The installed estimate, called directly when it is the Manhattan one.
    float Estimate(const Node& node) const {
        return _heuristic == &AStar::manhattan ? manhattan(node) : (this->*_heuristic)(node);
    }

    // Examines the orthogonal neighbours of `current` and opens or improves them.
    void Expand(const NodeRef& current);
    // Opens the node in `slot` (not null) with current as its parent, or improves it if that lowers its f.
    void Offer(const NodeRef& slot, const NodeRef& current);
    // Appends `node` to `list`, taking the reference at the same position of `last` if it is the same
    // node.
    static void Append(std::vector<NodeRef>& list, std::vector<NodeRef>& last, const NodeRef& node);
    // Appends `node` to the closed list and marks it closed.
    void Close(const NodeRef& node);
    // Marks the lists' nodes for a new run and builds the heap, reserved for it and empty, from `open`,
    // which must outlive the run. Never raises.
    void BeginRun(const std::vector<NodeRef>& open);
    // The open heap back into _open, once each, in ascending f.
    void EndRun();

    std::vector<NodeRef> _open;    // between runs: ascending f
    std::vector<NodeRef> _closed;  // expansion order
    // From findPath until its run ends: the lists of the run before, whose references the new run
    // takes over where it lists the same node at the same position. Empty otherwise.
    std::vector<NodeRef> _lastOpen;
    std::vector<NodeRef> _lastClosed;
    lang::Ref<Grid> _grid;
    NodeRef _endNode;
    NodeRef _startNode;
    lang::Ref<NodeList> _path;
    Heuristic _heuristic;
    float _straightCost;
    float _diagCost;

    bool _listsMade = false;
    // During a run: the open list as a binary min-heap, and the marks of this run's lists.
    std::vector<Entry> _heap;
    std::uint64_t _openMark = 0;
    std::uint64_t _closedMark = 0;
};

}  // namespace gh::astar
