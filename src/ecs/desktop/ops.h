// Native-desktop operations that wait for the system's confirmation. Built with the native
// desktops; the event pump needs only to know whether any is pending.
#pragma once

#include <cstddef>

namespace lumvik {

// Resource.
struct PendingDesktopOps {
  std::size_t count = 0;

  bool any() const { return count > 0; }
};

}  // namespace lumvik
