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

enum class OverviewPhase : std::uint8_t;
struct OverviewSession;

// Whether the overview takes Escape and Return: Opening or Open; or Tracking with a session
// whose motion is not an armed `Following`.
bool overview_is_shown(OverviewPhase phase, const OverviewSession& session);
// Sets both flags from the phase and the session. Main thread.
void update_overview_flags(OverviewPhase phase, const OverviewSession& session);
// Clears both flags (the session is gone). Main thread.
void clear_overview_flags();

}  // namespace lumvik
