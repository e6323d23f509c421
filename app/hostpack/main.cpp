// hostpack: the content tool. See README.md and `hostpack --help`.
#include <iostream>
#include <string>
#include <vector>

#include "app/hostpack/Hostpack.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return gh::app::hostpack::Run(args, std::cout, std::cerr);
}
