// The overview's two process-wide flags, written by the overview's systems on the main thread
// and read by the input tap's callback (also on the main thread) without locks.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumvik {

// Non-zero while the overview is not closed (it also follows a touchpad gesture then).
extern std::atomic<std::uint8_t> overview_active;
// Non-zero while the overview is shown and takes Escape and Return.
extern std::atomic<std::uint8_t> overview_shown;

}  // namespace lumvik
