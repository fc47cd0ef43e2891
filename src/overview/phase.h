// The overview's phase.
#pragma once

#include <cstdint>

namespace lumvik {

// Resource. `Closed` (the first value) means the overview is not shown; `Tracking` means it
// follows a touchpad gesture.
enum class OverviewPhase : std::uint8_t { Closed = 0, Opening = 1, Open = 2, Closing = 3, Tracking = 4 };

}  // namespace lumvik
