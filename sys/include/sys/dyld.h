// The dynamic loader: the running executable's path.
#pragma once

#include <cstdint>

namespace sys {

// Copies the executable's path, with its terminating zero, into `buffer`. 0 on success; -1
// when the buffer is too small (`*size` then holds the size needed) or the path is unknown.
int _NSGetExecutablePath(char* buffer, std::uint32_t* size);

}  // namespace sys
