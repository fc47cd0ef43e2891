// The source file a console line names, relative to the project's root.
#pragma once

#include <string>
#include <string_view>

namespace logging {

// `file`, a path as the compiler was given it, relative to `root` (the project's root as the build
// knows it): an absolute path below the root loses the root; a relative path is first taken
// from `build`, the folder the compiler ran in (a compiler cache may hand the compiler such
// paths). Only the text is looked at, whatever the folders are called: a checkout in
// ~/src/lumvik gives "src/daemon.cpp". A path that is not below the root (an object that a
// compiler cache shared between checkouts built in another one) is named from the first of the
// project's top-level folders in it (src, lib, sys, tests, bench), or left unchanged.
std::string source_path(std::string_view file, std::string_view root, std::string_view build);

}  // namespace logging
