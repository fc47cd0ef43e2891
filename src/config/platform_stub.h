// TEMPORARY STUB: the operating system's major version until the platform layer offers it.
#pragma once

#include <cstdint>

namespace lumvik::config {

std::uint32_t stub_macos_major_version();

}  // namespace lumvik::config
