// The native desktops in the frame: the census refresh and the bridge probe, the reporting of
// bridged changes, the strips that follow Desktop changes, sticky windows and the engine that
// confirms pending changes. Logs under "lumvik::ecs::desktop".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/desktop/ops.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"

namespace ecs {
class App;
}  // namespace ecs

namespace lumvik {

inline constexpr std::string_view kDesktopTarget = "lumvik::ecs::desktop";
inline constexpr std::string_view kDesktopUnavailableText = "Native Desktop controls unavailable on this macOS";
inline constexpr float kDesktopUnavailableSecs = 3.0F;

using DesktopBridgeParam = std::optional<ecs::MainResMut<DesktopBridgeBox>>;
using DesktopDisplayQuery = ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>>;
using DesktopStripQuery =
    ecs::Query<ecs::Entity, LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Has<SelectedVirtualMarker>>;
using DesktopWindowQuery = ecs::Query<ecs::Entity, const Window&, ecs::Has<FocusedMarker>, ecs::Has<StickyWindowMarker>>;

// The display, strip and window queries the strip operations and follow-up steps share.
struct DesktopWorld {
  DesktopDisplayQuery displays;
  DesktopStripQuery strips;
  DesktopWindowQuery windows;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("displays", &DesktopWorld::displays), ecs::field("strips", &DesktopWorld::strips),
                      ecs::field("windows", &DesktopWorld::windows)};
  }
};

// ---- census and bridge state ----------------------------------------------------------------

// The Space with that id anywhere in the census, or null.
const manager::spaces::CensusSpace* find_census_space(const manager::spaces::Census& census, SpaceId space);
// An ordinary Desktop (not fullscreen, not another kind).
bool is_ordinary_desktop(const manager::spaces::CensusSpace& space);
// Whether the event may change the census: Spaces created, destroyed or switched, displays
// added, removed or reconfigured, the processes loaded; SpaceMembershipChanged counts only
// when `membership` is set.
bool is_census_event(const Event& event, bool membership);

// Reads a fresh census and stores it when it differs; a failed read keeps the old one.
void refresh_desktop_census(manager::spaces::DesktopBridge& bridge, ecs::ResMut<DesktopCensus>& census);
// Probes the bridged path once per run, unless already decided.
void probe_wm_bridge(manager::spaces::DesktopBridge& bridge, const manager::spaces::Census& displays,
                     ecs::ResMut<DesktopBridgeState>& state);
// Switches native Desktop changes off for the run, logging the reason once.
void disable_native_desktops(DesktopBridgeState& state, std::string_view reason);

// PreUpdate/Dispatch: refreshes the census on census events and display changes (with three
// retries while it stays unreadable), then probes the bridge.
void sync_desktop_census(ecs::MessageReader<Event> events,
                         ecs::Query<ecs::Entity, ecs::Or<ecs::Added<manager::Display>, ecs::Changed<manager::Display>>>
                             display_changes,
                         ecs::Query<ecs::Entity, ecs::With<manager::Display>> displays, DesktopBridgeParam bridge,
                         ecs::ResMut<DesktopCensus> census, ecs::ResMut<DesktopBridgeState> state,
                         ecs::Local<std::uint8_t> retries);

// ---- results ---------------------------------------------------------------------------------

// The one reaction to a bridged change's result: true on success; unsupported disables native
// control (with the notice when `commands` are given), any other error is a WARN; an error that
// may have applied refreshes the census.
bool log_desktop_op_result(std::string_view label, const manager::spaces::BridgeResult<void>& result,
                           manager::spaces::DesktopBridge& bridge, ecs::ResMut<DesktopCensus>& census,
                           DesktopBridgeState& state, ecs::Commands* commands);
// The once-per-run flash that native Desktop controls are unavailable.
void flash_desktop_controls_unavailable(DesktopBridgeState& state, ecs::Commands& commands);

// ---- strips ----------------------------------------------------------------------------------

// The strip of a Space: not starting with a fullscreen column, the selected one, else the
// lowest row, the first in query order on ties.
// With `skip_fullscreen` false, strips starting with a fullscreen column count too.
std::optional<ecs::Entity> strip_of_space(DesktopStripQuery& strips, SpaceId space, bool skip_fullscreen = true);
// Moves the columns of the Space's strips (lowest row first) to the end of the strip of
// `target`, or to a new strip on the display when the target has none; returns the first
// window moved. When neither the target's strip nor the display exists, every strip is left as
// it is and a WARN names the display and `what` ("vacated space").
std::optional<ecs::Entity> fold_space_strips(SpaceId from, SpaceId target, DisplayId display, std::string_view what,
                                             DesktopWorld& world, ecs::Commands& commands);
// Makes the Space's display and strip active and focuses a window there (spawning an empty
// strip for a Desktop without one).
void settle_on_space(SpaceId space, std::optional<ecs::Entity> focus, const manager::spaces::Census& census,
                     DesktopWorld& world, ecs::Commands& commands);
// Gives the Space an empty strip when it has none.
void ensure_space_strip(SpaceId space, DisplayId display, DesktopWorld& world, ecs::Commands& commands);
// Spawns the strip on the display's entity; false (the strip untouched) when there is none.
bool spawn_strip_for_display(LayoutStrip& strip, DisplayId display, DesktopDisplayQuery& displays,
                             ecs::Commands& commands);
// Moves every column of `source` to the end of `destination`, with its tabbed-display index.
void append_strip(LayoutStrip& destination, LayoutStrip& source);

// ---- sticky windows --------------------------------------------------------------------------

// Update/Events: new windows that the window server shows on every Space float, marked.
void mark_sticky_windows(ecs::Query<ecs::Entity, const Window&, ecs::Has<Unmanaged>, ecs::Added<Window>> windows,
                         ecs::Query<LayoutStrip&> strips, DesktopBridgeParam bridge, ecs::Commands commands);
// PostUpdate/Bookkeeping: the desktop rules' marker lives for one frame.
void clear_sent_to_inactive_desktop(ecs::Query<ecs::Entity, ecs::With<SentToInactiveDesktop>> marked,
                                    ecs::Commands commands);

// ---- pending operations ------------------------------------------------------------------------

// Registers an operation at the back of the queue (fresh, standard timers).
void register_desktop_op(PendingDesktopOps& ops, PendingDesktopOp op);

// Update/Events: confirms or gives up the head operation and runs the follow-up steps.
void track_pending_desktop_ops(ecs::Res<ecs::Time> time, ecs::MessageReader<Event> events,
                               ecs::ResMut<PendingDesktopOps> ops, ecs::ResMut<DesktopCensus> census,
                               ecs::ResMut<DesktopBridgeState> state, DesktopBridgeParam bridge, DesktopWorld world,
                               ecs::Commands commands);

// The plugin's resources and systems.
void build_desktop_events(ecs::App& app);

}  // namespace lumvik
