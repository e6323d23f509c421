// One grid cell and the list and array types that the path finder hands out.
// Nodes are reference-counted and compared by identity; a grid's arrays, the searcher's lists and the
// `parent` links each hold references. `f`, `g`, `h` and `parent` are the search's scratch space: a search
// writes them and nothing clears them.
#pragma once

#include <cstdint>

#include "platform/lang/Array.hpp"
#include "platform/lang/List.hpp"

namespace gh::astar {

class Node;
using NodeRef = lang::Ref<Node>;

// The containers of the public API, one alias each: the language library's arrays and lists, so scripts
// get them as they are. Every one is handed out by reference (lang::Ref).
using NodeArray = lang::Array<NodeRef>;                 // one column: a node per row ("astar.Node[]")
using ColumnArray = lang::Array<lang::Ref<NodeArray>>;  // a grid's columns ("astar.Node[][]")
using NodeList = lang::List<NodeRef>;  // a path or the visited cells ("Collections.List<astar.Node>")

class Node : public lang::Object {
  public:
    // Stores the coordinates; walkable, f = g = h = 0, no parent.
    Node(std::int32_t column, std::int32_t row) : x(column), y(row) {}
    // Releases a long parent chain iteratively, so dropping the last reference to the far end of a
    // path cannot overflow the stack.
    ~Node() override;

    std::int32_t x;
    std::int32_t y;
    float f = 0;  // g + h: the open list's key
    float g = 0;  // cost of the best known path from the start
    float h = 0;  // estimated cost to the end
    bool walkable = true;

  private:
    friend class AStar;
    // Which list of which search this node is in (see AStar.cpp); meaningless outside a search. Declared
    // here so that everything the search reads for a neighbour (walkable, the mark, f) lies in 32 bytes.
    std::uint64_t _mark = 0;

  public:
    NodeRef parent;  // predecessor on the best known path
};

}  // namespace gh::astar
