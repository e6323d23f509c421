// Registration of the path finder's host classes. The node class goes first: an array or list of a class
// can only be registered once its element class is, and the grid's and searcher's members are declared
// with those collection types. The fields and accessors without a parameter (startNode, endNode, path,
// visited) are read-only properties, read as `grid.startNode` and `astar.path`.
#include "pathfinding/scripting/PathfindingRegistration.hpp"

#include "pathfinding/AStar.hpp"
#include "platform/vm/Collections.hpp"

namespace gh::astar {

void RegisterPathfindingTypes(vm::HostReflection& reflection) {
    reflection.Register<Node>("astar.Node")
        .Field("x", &Node::x)
        .Field("y", &Node::y)
        .Field("f", &Node::f)
        .Field("g", &Node::g)
        .Field("h", &Node::h)
        .Field("walkable", &Node::walkable)
        .Field("parent", &Node::parent);
    vm::RegisterArrayType<NodeRef>();
    vm::RegisterArrayType<lang::Ref<NodeArray>>();
    vm::RegisterListType<NodeRef>();

    reflection.Register<Grid>("astar.Grid")
        .Constructor<std::int32_t, std::int32_t>()
        .Constructor<lang::Ref<Grid>>()
        .Field("numCols", &Grid::numCols)
        .Field("numRows", &Grid::numRows)
        .Method("validNode", &Grid::validNode)
        .Method("getNodes", &Grid::getNodes)
        .Method("getNode", &Grid::getNode)
        .Method("setStartNode", &Grid::setStartNode)
        .Method("setEndNode", &Grid::setEndNode)
        .Method("setWalkable", &Grid::setWalkable)
        .Method("getWalkable", &Grid::getWalkable)
        .Method("reset", &Grid::reset)
        .Property("startNode", &Grid::startNode)
        .Property("endNode", &Grid::endNode);

    reflection.Register<AStar>("astar.AStar")
        .Constructor<>()
        .Method("findPath", &AStar::findPath)
        .Method("search", &AStar::search)
        .Property("path", &AStar::path)
        .Property("visited", &AStar::visited);
}

}  // namespace gh::astar
