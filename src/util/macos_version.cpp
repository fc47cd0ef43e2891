#include "src/util/macos_version.h"

#include <algorithm>
#include <limits>

#include "sys/foundation.h"

namespace lumvik::util {

std::uint32_t query_macos_major_version() {
  const sys::NSOperatingSystemVersion version =
      sys::NSProcessInfo_operatingSystemVersion(sys::NSProcessInfo_processInfo());
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(version.majorVersion, 0, kMax));
}

std::uint32_t macos_major_version() {
  static const std::uint32_t major = query_macos_major_version();
  return major;
}

}  // namespace lumvik::util
