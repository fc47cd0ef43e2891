// Raising windows with the accessibility action "AXRaise" on the "lumvik-ax-raise" worker, so
// that an application that is slow to answer never blocks the caller.
//
// One process-wide queue, made with its worker by the first raise: at most one focus raise
// and at most 32 plain raises wait; the worker serves them in order. When the worker cannot
// be started, every raise happens on the caller's thread from then on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "src/util/ax_ui_wrapper.h"

namespace lumvik::manager {

enum class RaiseKind : std::uint8_t { RaiseOnly = 0, FocusRaise = 1 };

// At most this many plain raises wait; a new one drops the oldest.
inline constexpr std::size_t kMaxWaitingRaises = 32;

// Queues a raise of the element (or raises it at once without a worker).
void raise_element(const util::AXUIWrapper& element, RaiseKind kind);

// For tests: blocks until no raise waits and the worker is idle; false when `timeout` of the
// uptime clock passes first. A platform wait: the virtual clock may move meanwhile.
bool wait_for_raises_done(std::chrono::nanoseconds timeout = std::chrono::seconds(10));

}  // namespace lumvik::manager
