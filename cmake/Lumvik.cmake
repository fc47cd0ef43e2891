# Project-wide compile settings, applied per target through lumvik_target().

add_library(lumvik_options INTERFACE)
target_compile_options(lumvik_options INTERFACE -Wall -Wextra -Wpedantic)
if(LUMVIK_WERROR)
  target_compile_options(lumvik_options INTERFACE -Werror)
endif()
if(LUMVIK_SANITIZE)
  target_compile_options(lumvik_options INTERFACE -fsanitize=${LUMVIK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(lumvik_options INTERFACE -fsanitize=${LUMVIK_SANITIZE})
endif()
# lld links the largest test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LUMVIK_HAVE_LLD)
if(LUMVIK_HAVE_LLD)
  target_link_options(lumvik_options INTERFACE -fuse-ld=lld)
endif()
# From C++20 on, every object carries its own weak copies of std::string's members, and lld
# takes an archive member that defines a symbol a library asks for even when libstdc++ defines it
# too: GoogleTest's references to std::string would pull a whole program's archives into every
# test. Naming the shared libstdc++ before the objects lets it answer those references first.
target_link_options(lumvik_options INTERFACE -Wl,--push-state,--no-as-needed,-lstdc++,--pop-state)
# The repository root is an include root: daemon headers are included as "src/...".
target_include_directories(lumvik_options INTERFACE ${PROJECT_SOURCE_DIR})

# GCC 12 reports -Wmaybe-uninitialized inside libstdc++ when optimisation inlines the moves of a
# std::variant or std::optional (for example an Event carrying a command), and, in optimised
# builds, -Wrestrict inside std::string's copies when a concatenation is inlined: known false
# positives, off with GCC 12 only. Sanitizers still catch real uses.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(lumvik_options INTERFACE -Wno-maybe-uninitialized
                                                  $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()

# Precompiled headers: most sources include the event and configuration types, the runtime and
# the logging facade, whose parsing is most of what an unoptimised compile costs.
option(LUMVIK_PCH "Precompile the headers most sources include" ON)

# lumvik_precompile(<target> <header>...): the headers are parsed once for the target.
function(lumvik_precompile target)
  if(LUMVIK_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# lumvik_target(<target>): project warnings, sanitizers and include root.
function(lumvik_target target)
  target_link_libraries(${target} PRIVATE lumvik_options)
endfunction()

# Test code built with optimisation meets known false positives of GCC 12 inside libstdc++:
# -Wmaybe-uninitialized around std::variant and std::optional members, -Wrestrict in
# std::string's copies and -Wfree-nonheap-object where a vector built from an initializer list
# releases its storage. They are off for the tests, with GCC 12 only.
add_library(lumvik_test_options INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(lumvik_test_options INTERFACE -Wno-maybe-uninitialized -Wno-restrict
                                                       -Wno-free-nonheap-object)
endif()

# Test programs are not position-independent: under the sanitizers their data is mostly pointers,
# and a position-independent program carries a run-time relocation for each (a third of its size).
target_link_options(lumvik_test_options INTERFACE -no-pie)

# lumvik_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
function(lumvik_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  lumvik_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumvik_test_options GTest::gmock GTest::gtest_main)
  # One CTest entry per executable: a process per test case costs too much under the sanitizers.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
