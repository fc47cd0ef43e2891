// The version of the running macOS, from the process information of the system.
#pragma once

#include <cstdint>

namespace lumvik::util {

// The major version of the running macOS. Read once per process, on first use, and kept for
// every later call (a test reset forgets it); any thread may call it.
std::uint32_t macos_major_version();

// Asks the system afresh each time. A version outside the unsigned 32-bit range is clamped
// into it.
std::uint32_t query_macos_major_version();

}  // namespace lumvik::util
