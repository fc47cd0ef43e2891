// The overview's presentation state. Built with the overview; the event pump needs only to
// know whether a timed step of it is pending.
#pragma once

#include <cstdint>
#include <optional>

namespace lumvik {

// Resource: the two time marks (uptime nanoseconds) of pending overview steps.
struct OverviewViewState {
  std::optional<std::uint64_t> transition_deadline;
  std::optional<std::uint64_t> capture_deadline;

  bool step_pending() const { return transition_deadline.has_value() || capture_deadline.has_value(); }
};

}  // namespace lumvik
