// The program's service label: a fixed reverse-DNS identifier. It names the launch agent (its
// label and Mach service), the default Mach service, the Accessibility permission entry and,
// followed by ".launcher", the launcher bundle.
#pragma once

#include <string_view>

namespace lumvik {

inline constexpr std::string_view kServiceLabel = "io.lumvik.daemon";

}  // namespace lumvik
