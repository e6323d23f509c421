// AStar.findPath against a textbook A* in the same run: 1024 x 1024 cells, a quarter of them blocked
// (fixed seed), from one corner to the other. The textbook search keeps its state in flat arrays filled
// anew by each call, its open list in a binary heap (std::priority_queue with stale entries skipped), and
// examines the neighbours and breaks ties among equal f (smaller h first) as AStar does, so both expand
// much the same cells and the ratio measures the bookkeeping. Every call is timed on its own; the ratio
// compares each side's fastest call. Exit status 1 if it exceeds the limit.
#include <benchmark/benchmark.h>

#include "bench/support/Comparison.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "pathfinding/AStar.hpp"

namespace {

using gh::astar::AStar;
using gh::astar::Grid;

constexpr std::int32_t kSide = 1024;
constexpr double kLimit = 1.5;

struct Board {
    std::vector<std::uint8_t> blocked;  // column-major, as the grid
    std::shared_ptr<Grid> grid;
};

const Board& BoardOf() {
    static const Board board = [] {
        Board b;
        b.blocked.resize(static_cast<std::size_t>(kSide) * kSide);
        b.grid = std::make_shared<Grid>(kSide, kSide);
        std::mt19937 random(7);
        for (std::int32_t x = 0; x < kSide; ++x) {
            for (std::int32_t y = 0; y < kSide; ++y) {
                const bool corner = (x == 0 && y == 0) || (x == kSide - 1 && y == kSide - 1);
                const bool blocked = !corner && random() % 4 == 0;
                b.blocked[static_cast<std::size_t>(x) * kSide + static_cast<std::size_t>(y)] = blocked;
                b.grid->setWalkable(x, y, !blocked);
            }
        }
        b.grid->setStartNode(0, 0);
        b.grid->setEndNode(kSide - 1, kSide - 1);
        return b;
    }();
    return board;
}

// The textbook search's arrays, kept from call to call so that it pays for filling them, not for
// fresh pages.
struct Scratch {
    std::vector<float> g;
    std::vector<std::int32_t> parent;
    std::vector<std::uint8_t> closed;
};

// Textbook A*: the number of nodes on the path from `start` to `end` (cell indices x * side + y), or 0.
std::size_t TextbookPath(const std::vector<std::uint8_t>& blocked, std::int32_t side, std::int32_t start,
                         std::int32_t end, Scratch& scratch, std::vector<std::int32_t>& path) {
    const auto n = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    auto& g = scratch.g;
    auto& parent = scratch.parent;
    auto& closed = scratch.closed;
    g.assign(n, std::numeric_limits<float>::infinity());
    parent.assign(n, -1);
    closed.assign(n, 0);
    const std::int32_t endX = end / side;
    const std::int32_t endY = end % side;
    const auto estimate = [&](std::int32_t cell) {
        return static_cast<float>(std::abs(cell / side - endX)) +
               static_cast<float>(std::abs(cell % side - endY));
    };
    using Entry = std::pair<std::pair<float, float>, std::int32_t>;  // ((f, h), cell)
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    g[static_cast<std::size_t>(start)] = 0;
    open.push({{estimate(start), estimate(start)}, start});
    while (!open.empty()) {
        const std::int32_t cell = open.top().second;
        open.pop();
        if (closed[static_cast<std::size_t>(cell)]) {
            continue;
        }
        if (cell == end) {
            path.clear();
            for (std::int32_t at = end; at >= 0; at = parent[static_cast<std::size_t>(at)]) {
                path.push_back(at);
            }
            return path.size();
        }
        closed[static_cast<std::size_t>(cell)] = 1;
        const std::int32_t x = cell / side;
        const std::int32_t y = cell % side;
        const std::int32_t next[4] = {x > 0 ? cell - side : -1, y > 0 ? cell - 1 : -1,
                                      y + 1 < side ? cell + 1 : -1, x + 1 < side ? cell + side : -1};
        for (const std::int32_t to : next) {
            if (to < 0 || blocked[static_cast<std::size_t>(to)] || closed[static_cast<std::size_t>(to)]) {
                continue;
            }
            const float cost = g[static_cast<std::size_t>(cell)] + 1.0f;
            if (cost < g[static_cast<std::size_t>(to)]) {
                g[static_cast<std::size_t>(to)] = cost;
                parent[static_cast<std::size_t>(to)] = cell;
                const float h = estimate(to);
                open.push({{cost + h, h}, to});
            }
        }
    }
    return 0;
}

void FindPath(benchmark::State& state, const std::string& name) {
    const Board& board = BoardOf();
    AStar astar;
    gh::bench::FastestCalls::TimeEach(state, name, [&] {
        if (!astar.findPath(board.grid)) {
            state.SkipWithError("no path");
        }
        benchmark::DoNotOptimize(astar.path()->Items().data());
    });
}

void Textbook(benchmark::State& state, const std::string& name) {
    const Board& board = BoardOf();
    Scratch scratch;
    std::vector<std::int32_t> path;
    gh::bench::FastestCalls::TimeEach(state, name, [&] {
        if (TextbookPath(board.blocked, kSide, 0, kSide * kSide - 1, scratch, path) == 0) {
            state.SkipWithError("no path");
        }
        benchmark::DoNotOptimize(path.data());
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Both sides must agree on the answer before their times mean anything.
    {
        const Board& board = BoardOf();
        AStar astar;
        Scratch scratch;
        std::vector<std::int32_t> path;
        const bool found = astar.findPath(board.grid);
        const std::size_t expected = TextbookPath(board.blocked, kSide, 0, kSide * kSide - 1, scratch, path);
        if (!found || expected == 0 || astar.path()->Items().size() != expected) {
            std::fprintf(stderr, "AStar and the textbook search disagree: %zu against %zu nodes\n",
                         found ? astar.path()->Items().size() : 0, expected);
            return 1;
        }
        std::printf("path of %zu nodes, %zu cells visited\n", expected, astar.visited()->Items().size());
    }
    const std::string measured = "AStar.findPath/1024x1024";
    const std::string reference = "TextbookAStar/1024x1024";
    benchmark::RegisterBenchmark(measured.c_str(), FindPath, measured)->UseManualTime();
    benchmark::RegisterBenchmark(reference.c_str(), Textbook, reference)->UseManualTime();
    if (!gh::bench::Initialize(argc, argv, 5)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto a = gh::bench::FastestCalls::Of(measured);
    const auto b = gh::bench::FastestCalls::Of(reference);
    if (!a || !b) {
        return 0;  // filtered out
    }
    const double ratio = *a / *b;
    std::printf("\nfastest call, AStar.findPath / textbook A*: %.2f ms / %.2f ms = %.3f (limit %.2f) %s\n",
                *a * 1e3, *b * 1e3, ratio, kLimit, ratio <= kLimit ? "ok" : "OVER LIMIT");
    return ratio <= kLimit ? 0 : 1;
}
