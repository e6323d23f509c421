#include "pathfinding/Node.hpp"

#include <utility>

namespace gh::astar {

Node::~Node() {
    // Unlink every predecessor that this node alone keeps alive before it is destroyed, so each
    // destructor in the chain finds its own parent already taken.
    NodeRef next = std::move(parent);
    while (next && next.use_count() == 1) {
        NodeRef after = std::move(next->parent);
        next = std::move(after);
    }
}

}  // namespace gh::astar
