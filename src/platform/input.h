// The event tap's handler: its installation, callback and rebuild come with the event tap.
// The event pump checks the tap's health through it.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumvik {

// The outcome of one event-tap check, in this order.
enum class TapRecovery : std::uint8_t { Healthy, Reenabled, Rebuilt, Failed };

std::string_view tap_recovery_name(TapRecovery recovery);

class InputHandler {
 public:
  virtual ~InputHandler() = default;
  // Checks the tap; re-enables it when the system disabled it, rebuilds it when unusable.
  virtual TapRecovery check_health() = 0;
};

}  // namespace lumvik
