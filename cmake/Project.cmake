# Compiler flags and the helpers every folder uses.

add_library(gh_options INTERFACE)
target_compile_options(gh_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                            -Wold-style-cast -Woverloaded-virtual)
if(GH_WERROR)
    target_compile_options(gh_options INTERFACE -Werror)
endif()
target_include_directories(gh_options INTERFACE "${PROJECT_SOURCE_DIR}")
if(GH_SANITIZE)
    target_compile_options(gh_options INTERFACE -fsanitize=${GH_SANITIZE} -fno-omit-frame-pointer
                                                -fno-sanitize-recover=all)
    target_link_options(gh_options INTERFACE -fsanitize=${GH_SANITIZE})
    # The interpreter layer checks the Lua stack's balance at every scope that guards it.
    target_compile_definitions(gh_options INTERFACE GH_VM_STACK_CHECKS)
endif()
if(GH_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "GH_FUZZ needs clang (libFuzzer); configure with CC=clang CXX=clang++.")
    endif()
    # Coverage feedback for libFuzzer in every library; the fuzz executables link the fuzzer itself.
    target_compile_options(gh_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# gh_add_library(<target> SOURCES <files...> DEPS <targets...>)
function(gh_add_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC gh_options ${ARG_DEPS})
endfunction()

# gh_add_test(<name> <sources...> [LIBS <targets...>] [LABELS <labels...>])
# One GoogleTest executable, its cases discovered by CTest. Label "threads" marks the tests that
# the thread-sanitizer build runs.
function(gh_add_test name)
    cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE gh_options ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}"
                         WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# gh_add_bench(<name> <sources...> [LIBS <targets...>])
function(gh_add_bench name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE gh_options ${ARG_LIBS} benchmark::benchmark)
endfunction()
