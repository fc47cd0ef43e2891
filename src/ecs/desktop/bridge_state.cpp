// The census refresh, the bridge probe and the reporting of bridged changes.
#include <variant>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/desktop.h"

namespace lumvik {

namespace {

using manager::spaces::BridgeResult;
using manager::spaces::Census;
using manager::spaces::SpaceKind;
using Kind = BridgeError::Kind;

constexpr std::string_view kProbeRejected =
    "WindowManager rejected bridged Space probe (macOS 27.3+ requires private Apple entitlements)";
// Limits the refreshes that `sync_desktop_census` attempts on its own while the census is still
// empty; a census event or a display change starts the count again.
constexpr std::uint8_t kCensusRetries = 3;

// The Space the probe reads: a current ordinary Desktop, else any ordinary Desktop, else the
// first display's current Space.
std::optional<SpaceId> probe_space(const Census& displays) {
  // Two passes let a current Desktop on a later display win over a hidden one on an earlier
  // display. If display 1 shows full-screen Space 7 and also has Desktop 3, and display 2 shows
  // Desktop 5, the result is 5.
  for (const auto& display : displays) {
    for (const auto& space : display.spaces) {
      if (space.space_id == display.current_space && is_ordinary_desktop(space)) return space.space_id;
    }
  }
  for (const auto& display : displays) {
    for (const auto& space : display.spaces) {
      if (is_ordinary_desktop(space)) return space.space_id;
    }
  }
  // This Space need not be a Desktop. Only an empty census yields no Space, and the probe is then
  // put off.
  if (!displays.empty()) return displays.front().current_space;
  return std::nullopt;
}

}  // namespace

// The result points into `census` and must not be kept across a refresh, which can replace the
// whole list.
const manager::spaces::CensusSpace* find_census_space(const Census& census, SpaceId space) {
  for (const auto& display : census) {
    for (const auto& s : display.spaces) {
      if (s.space_id == space) return &s;
    }
  }
  return nullptr;
}

bool is_ordinary_desktop(const manager::spaces::CensusSpace& space) {
  return std::holds_alternative<SpaceKind::Desktop>(space.kind.value);
}

bool is_census_event(const Event& event, bool membership) {
  return std::visit(
      [membership](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A membership change counts only when the caller asks for it, since it alters which
        // windows are on a Space and not the list of Spaces.
        if constexpr (std::is_same_v<T, Event::SpaceMembershipChanged>) return membership;
        return std::is_same_v<T, Event::ProcessesLoaded> || std::is_same_v<T, Event::SpaceCreated> ||
               std::is_same_v<T, Event::SpaceDestroyed> || std::is_same_v<T, Event::SpaceCurrentChanged> ||
               std::is_same_v<T, Event::SpaceChanged> || std::is_same_v<T, Event::DisplayAdded> ||
               std::is_same_v<T, Event::DisplayRemoved> || std::is_same_v<T, Event::DisplayConfigured> ||
               std::is_same_v<T, Event::DisplayChanged>;
      },
      event.value);
}

// A failed read keeps the previous census, so readers go on with the last good one, and an equal
// census is not written back.
void refresh_desktop_census(manager::spaces::DesktopBridge& bridge, ecs::ResMut<DesktopCensus>& census) {
  auto fresh = bridge.display_spaces();
  if (!fresh) {
    logging::debug(kDesktopTarget, "desktop census refresh skipped: {}", fresh.error());
    return;
  }
  if (census.get().displays == *fresh) return;
  census->displays = std::move(*fresh);
}

void disable_native_desktops(DesktopBridgeState& state, std::string_view reason) {
  // The first reason wins: later calls neither log again nor change anything.
  if (state.status == BridgeStatus::Disabled) return;
  logging::warn(kDesktopTarget,
                "native macOS Desktop controls disabled: {}. Read-only Desktop queries and Lumvik virtual workspaces "
                "remain active.",
                reason);
  state.status = BridgeStatus::Disabled;
}

// Reads one Space's values to learn whether the bridge answers. A value means available and an
// empty answer disables the controls. An error leaves the question open, either for a later probe
// or for real changes to settle.
void probe_wm_bridge(manager::spaces::DesktopBridge& bridge, const Census& displays,
                     ecs::ResMut<DesktopBridgeState>& state) {
  if (state.get().confirmed || state.get().status != BridgeStatus::Unprobed) return;
  const auto space = probe_space(displays);
  if (!space) return;
  auto answer = bridge.copy_space_values(*space);
  if (answer && *answer) {
    logging::debug(kDesktopTarget, "WMBridge probe succeeded on space {}", *space);
    state->status = BridgeStatus::Available;
    return;
  }
  if (answer) {
    disable_native_desktops(*state, kProbeRejected);
    return;
  }
  const BridgeError& e = answer.error();
  // The status stays `Unprobed`, so the probe runs again after the next census event or display
  // change that reaches it.
  if (e.kind == Kind::NoGuiSession || e.kind == Kind::SessionLocked) {
    logging::debug(kDesktopTarget, "WMBridge probe deferred ({}); will retry when session is active", e);
    return;
  }
  logging::debug(kDesktopTarget, "WMBridge probe inconclusive ({}); falling back to runtime detection", e);
  state->status = BridgeStatus::Inconclusive;
}

// Refreshes the census on a relevant event or display change, then probes the bridge, which needs
// a Space id from a filled census.
void sync_desktop_census(ecs::MessageReader<Event> events,
                         ecs::Query<ecs::Entity, ecs::Or<ecs::Added<manager::Display>, ecs::Changed<manager::Display>>>
                             display_changes,
                         ecs::Query<ecs::Entity, ecs::With<manager::Display>> displays, DesktopBridgeParam bridge,
                         ecs::ResMut<DesktopCensus> census, ecs::ResMut<DesktopBridgeState> state,
                         ecs::Local<std::uint8_t> retries) {
  bool census_event = false;
  for (const Event& event : events.read()) census_event = census_event || is_census_event(event, false);
  const bool display_change = !display_changes.is_empty();
  if (census_event || display_change) *retries = 0;
  bool retry = false;
  // Covers a first read that failed with no further event to prompt another. If a display appears
  // and that refresh fails, the next three runs try again with the count at 1, 2 and 3, then it
  // stops. Without a display entity no attempt is used up.
  if (!census_event && !display_change && bridge && !displays.is_empty() && census.get().displays.empty() &&
      *retries < kCensusRetries) {
    ++*retries;
    retry = true;
  }
  if (!bridge || !(census_event || display_change || retry)) return;
  refresh_desktop_census(***bridge, census);
  // Returning here keeps the retry count, so failed reads add up to the limit.
  if (census.get().displays.empty()) return;
  *retries = 0;
  probe_wm_bridge(***bridge, census.get().displays, state);
}

void flash_desktop_controls_unavailable(DesktopBridgeState& state, ecs::Commands& commands) {
  if (state.notice_shown) return;
  state.notice_shown = true;
  flash_message(commands, std::string(kDesktopUnavailableText), kDesktopUnavailableSecs);
}

// Returns true only on success, so the caller can stop before changing its own state. A null
// `commands` suppresses the on-screen notice but not the log.
bool log_desktop_op_result(std::string_view label, const BridgeResult<void>& result,
                           manager::spaces::DesktopBridge& bridge, ecs::ResMut<DesktopCensus>& census,
                           DesktopBridgeState& state, ecs::Commands* commands) {
  if (result) return true;
  const BridgeError& e = result.error();
  // Only `Unsupported` switches the controls off; other errors are logged and leave the status
  // alone, so later commands can still try.
  if (e.kind == Kind::Unsupported) {
    disable_native_desktops(state, fmt::format("{}: {}", label, e));
    if (commands != nullptr) flash_desktop_controls_unavailable(state, *commands);
  } else {
    logging::warn(kDesktopTarget, "{} failed: {}", label, e);
  }
  // A change reported as failed may have taken effect anyway, so the census is read again to match
  // what the system now has.
  if (e.may_have_applied) refresh_desktop_census(bridge, census);
  return false;
}

}  // namespace lumvik
