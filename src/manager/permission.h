// The Accessibility permission: the alert that explains how to grant it, and the reset of a
// stale permission entry followed by the system's own prompt.
#pragma once

#include <cstdint>
#include <string>

namespace lumvik::manager {

// What the user chose in the alert.
enum class PermissionChoice : std::uint8_t { Continue = 0, ResetAndRetry = 1, NotNow = 2 };

// The alert's texts for a macOS major version and the executable's display name.
struct PermissionTexts {
  std::string message;
  std::string informative;
};
PermissionTexts permission_texts(std::uint32_t macos_major, const std::string& executable_name);

// "lumvik (/path/to/executable)", or "lumvik" when the path cannot be read.
std::string executable_display_name();

// Brings the daemon to the front and shows the modal alert; main thread only.
PermissionChoice request_accessibility_permission();

// Continue: the system's permission prompt. ResetAndRetry: `tccutil reset Accessibility
// <service label>` first, then the prompt. NotNow: nothing.
void reset_accessibility_permission(PermissionChoice choice);

}  // namespace lumvik::manager
