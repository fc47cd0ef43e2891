// System questions of the accessibility layer: the run-loop sources of accessibility
// observers, the dark appearance, the screen lock and the accessibility trust prompt.
#pragma once

#include "src/errors.h"
#include "sys/accessibility.h"
#include "sys/run_loop.h"

namespace lumvik::util {

// Adds the observer's run-loop source to the main run loop in `mode`, whatever thread calls.
// PermissionDenied "Unable to register run loop source for observer {address} " when the
// observer has no source or there is no main run loop.
Result<void> add_run_loop_source(sys::AXObserverRef observer, sys::CFRunLoopMode mode);
// Takes the observer's source out of every run loop and mode, when it has one.
void remove_run_loop_source(sys::AXObserverRef observer);

// Whether an interface style is stored in the user defaults (any style counts).
bool is_dark_mode();
// Whether the session says the screen is locked; a flag that cannot be read counts as locked.
bool is_screen_locked();
// Asks the system to show its accessibility permission prompt when the process is not trusted.
void prompt_accessibility_trust();

}  // namespace lumvik::util
