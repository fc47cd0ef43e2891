// TEMPORARY STUB: see platform_stub.h.
#include "src/config/platform_stub.h"

namespace lumvik::config {

std::uint32_t stub_macos_major_version() { return 15; }

}  // namespace lumvik::config
