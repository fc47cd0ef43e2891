// Native-desktop changes handed to the window server and waiting for the census (or the
// bridge's live queries) to confirm them: what must become true, the step to run then, and
// the two timers of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/entity.h"
#include "ecs/time.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"

namespace lumvik {

// What must be observed for a change to count as done.
struct DesktopOpCheck {
  // The census shows the Space current on its display.
  struct SpaceActive {
    SpaceId space = 0;
  };
  // The census holds the Space as an ordinary Desktop.
  struct DesktopPresent {
    SpaceId space = 0;
  };
  // The census no longer holds the Space and none of the windows is on it.
  struct SpaceGone {
    std::vector<WindowId> windows;
    SpaceId space = 0;
  };
  // Each window is on exactly these Spaces.
  struct WindowsOnSpaces {
    std::vector<WindowId> windows;
    std::set<SpaceId> spaces;
  };
  // Each window on its Spaces, and none of `not_sticky` sticky.
  struct WindowSpaces {
    std::vector<std::pair<WindowId, std::set<SpaceId>>> expected;
    std::vector<WindowId> not_sticky;
  };
  // Each window is on every ordinary Desktop of its display.
  struct OnEveryDesktop {
    std::vector<std::pair<WindowId, DisplayId>> windows;
  };
  // The display's Spaces are exactly these Desktops, in order, with `active` current.
  struct DisplayOrder {
    std::vector<SpaceId> order;
    SpaceId active = 0;
    DisplayId display = 0;
  };
  std::variant<SpaceActive, DesktopPresent, SpaceGone, WindowsOnSpaces, WindowSpaces, OnEveryDesktop, DisplayOrder>
      value;
};

// The step run once a change is confirmed.
struct DesktopFollowUp {
  struct SettleOnSpace {
    SpaceId space = 0;
    std::optional<ecs::Entity> focus;
  };
  struct FocusCreated {
    SpaceId space = 0;
    bool focus = false;
  };
  struct DestroyVacated {
    std::vector<WindowId> windows;
    SpaceId vacated = 0;
    SpaceId target = 0;
    std::optional<ecs::Entity> focus;
    DisplayId display = 0;
    bool display_was_active = false;
  };
  struct ForgetDestroyed {
    SpaceId space = 0;
  };
  struct ClearStickyMarkers {
    std::vector<WindowId> windows;
  };
  struct SwapSecondStep {
    std::string display_identifier;
    std::vector<SpaceId> order;
    SpaceId space = 0;
    SpaceId active = 0;
    std::uint32_t index = 0;
    DisplayId display = 0;
  };
  std::variant<SettleOnSpace, FocusCreated, DestroyVacated, ForgetDestroyed, ClearStickyMarkers, SwapSecondStep>
      value;
};

inline constexpr double kDesktopOpTimeoutSecs = 2.0;
inline constexpr double kDesktopOpPollSecs = 0.05;

struct PendingDesktopOp {
  std::string label;
  std::optional<DesktopFollowUp> follow_up;
  DesktopOpCheck check;
  ecs::Timer timeout = ecs::Timer::from_seconds(kDesktopOpTimeoutSecs, ecs::TimerMode::Once);
  ecs::Timer poll = ecs::Timer::from_seconds(kDesktopOpPollSecs, ecs::TimerMode::Repeating);
  bool fresh = true;
  bool user_initiated = true;

  PendingDesktopOp(std::string label_text, DesktopOpCheck check_value, std::optional<DesktopFollowUp> follow,
                   bool user)
      : label(std::move(label_text)), follow_up(std::move(follow)), check(std::move(check_value)),
        user_initiated(user) {}
};

// Resource: head first. Commands, rules and auto-join push at the back; follow-up steps at the
// front.
struct PendingDesktopOps {
  std::deque<PendingDesktopOp> queue;

  bool any() const { return !queue.empty(); }
};

}  // namespace lumvik
