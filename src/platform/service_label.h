// The program's service label: a fixed reverse-DNS identifier. It names the launch agent (its
// label and Mach service), the default Mach service, the Accessibility permission entry and,
// followed by ".launcher", the launcher bundle.
#pragma once

#include <string>
#include <string_view>

namespace lumvik {

inline constexpr std::string_view kServiceLabel = "io.lumvik.daemon";
// The environment variable holding the log filter (the daemon reads it, the agent writes it).
inline constexpr std::string_view kLogFilterVariable = "LUMVIK_LOG";

// The name the daemon registers and the client looks up: LUMVIK_MACH_SERVICE when it is set
// and valid UTF-8 (empty included), else the service label.
std::string mach_service_name();

}  // namespace lumvik
