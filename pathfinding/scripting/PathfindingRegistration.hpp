// Script visibility of the path finder: registers its host classes with a host reflection registry.
// Kept apart from gh_pathfinding so that the library itself needs nothing but the language library.
#pragma once

#include "platform/vm/HostReflection.hpp"

namespace gh::astar {

// Registers "astar.Node" (fields x, y, f, g, h, walkable, parent), "astar.Grid" (constructors (cols, rows)
// and (grid), the fields numCols and numRows, validNode, getNodes, getNode, setStartNode, setEndNode,
// setWalkable, getWalkable, reset, and the read-only properties startNode and endNode) and "astar.AStar"
// (constructor (), findPath, search, and the read-only properties path and visited), with the collections
// they hand out: "astar.Node[]" (a column), "astar.Node[][]" (getNodes) and "Collections.List<astar.Node>"
// (path and visited). The collections go to HostReflection::Global(), where every array and list lives;
// they are registered after the node class they hold, and already registered ones are kept.
// Call once per registry: raises InvalidOperationError when one of the class names is taken.
void RegisterPathfindingTypes(vm::HostReflection& reflection);

}  // namespace gh::astar
