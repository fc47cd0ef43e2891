// TEMPORARY STUB: the running macOS's major version, until the core model offers
// macos_major_version; until then every version reads as 15.
#pragma once

#include <cstdint>

namespace lumvik::config {

std::uint32_t stub_macos_major_version();

}  // namespace lumvik::config
