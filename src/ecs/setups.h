// Display setups: the layout remembered for every set of connected displays (a display setup),
// named by the sorted UUIDs of those displays, kept in setups.json beside state.json, captured
// once the strips have been left alone for two seconds and put back when reconciliation
// confirms that a remembered set is connected again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/display.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/ecs/restore.h"
#include "src/manager/display.h"
#include "src/persist/state_json.h"
#include "src/types/commands.h"
#include "src/util/durable_file.h"

namespace ecs {
class App;
}

namespace lumvik {

struct SnapshotParams;

inline constexpr std::string_view kSetupsTarget = "lumvik::ecs::setups";
inline constexpr std::string_view kSetupsFileName = "setups.json";

// Setup key → remembered layout, in ascending byte order of the keys.
using SetupMap = persist::SetupsMap;

struct DisplaySetups {
  // Where setups.json lies; nothing is written without one.
  std::optional<std::filesystem::path> path;
  // The display setup that the layout on screen belongs to.
  std::optional<std::string> current_key;
  // Frame time of the last strip change not captured yet.
  std::optional<ecs::Duration> last_layout_change;
  SetupMap setups;
  // What stood at `path` and could not be read is set aside before anything is written there.
  util::SaveGuard guard = {};
};

// The UUIDs of the connected displays, sorted, each once, joined by "+"; none without a
// display or when any display has no UUID.
std::optional<std::string> display_setup_key(const manager::WindowManagerApi& window_manager);

// setups.json beside state.json.
std::filesystem::path setups_file_path(const std::filesystem::path& state_file);

// The whole text of setups.json: {"setups": {key: snapshot, ...}}, two spaces per level.
std::string setups_file_text(const SetupMap& setups);
// Reads setups.json's text; a failure carries the reader's message and position.
std::expected<SetupMap, std::string> parse_setups_file(std::string_view text);

// Reads setups.json beside `state_file`. A missing file gives an empty map silently; a file
// that cannot be read or decoded gives an empty map, a WARN and is set aside as setups.json.bad
// (or the first free name after it).
DisplaySetups load_display_setups(const std::filesystem::path& state_file);
// Writes the whole map durably; failures are logged (WARN) and change nothing in memory.
void save_display_setups(DisplaySetups& setups);

// ---- capture ------------------------------------------------------------------------------

// Window id → width over the usable width of the display that holds its strip.
using MeasuredWidths = std::map<WindowId, double>;

// Gives a built snapshot what a display setup keeps: each display's Spaces as the window
// manager lists them now and its UUID, and each window's measured width ratio (absent when
// not measured).
void describe_setup_snapshot(LumvikState& snapshot, const std::vector<manager::PresentDisplay>& present,
                             const manager::WindowManagerApi& window_manager, const MeasuredWidths& widths);

// ---- restore ------------------------------------------------------------------------------

// A connected display by its UUID: its id and its Spaces in the window manager's order.
struct ConnectedDisplay {
  DisplayId id = 0;
  std::vector<std::uint64_t> spaces;
};
using ConnectedDisplays = std::map<std::string, ConnectedDisplay>;

ConnectedDisplays connected_displays(const manager::WindowManagerApi& window_manager);

// The remembered layout with its displays and Spaces translated to the connected displays
// (matched by UUID, Spaces paired by position); what has no counterpart now is left out.
LumvikState translate_setup(const LumvikState& saved, const ConnectedDisplays& connected);

// One set_width per window (a stack's shown window once) that carries a width ratio.
std::vector<LayoutOp> setup_width_batch(const LumvikState& state);

// ---- systems ------------------------------------------------------------------------------

using CaptureStrips = ecs::Query<const LayoutStrip&, const ecs::ChildOf&>;
using CaptureDisplays = ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>>;
using CaptureWindows = ecs::Query<const Bounds&, ecs::With<Window>>;

// Measures the width ratios of the windows of the strips that stand on a display.
MeasuredWidths measure_setup_widths(const CaptureStrips& strips, const CaptureDisplays& displays,
                                    const WindowQuery& windows, const CaptureWindows& bounds,
                                    const config::Config& config);

// What a capture reads besides the snapshot builder's queries.
struct CaptureParams {
  CaptureStrips strips;
  CaptureDisplays displays;
  WindowQuery windows;
  CaptureWindows bounds;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;
  ecs::Res<ecs::Time> time;
  ecs::ResMut<DisplaySetups> setups;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&CaptureParams::strips),  ecs::field(&CaptureParams::displays),
                      ecs::field(&CaptureParams::windows), ecs::field(&CaptureParams::bounds),
                      ecs::field("window_manager", &CaptureParams::window_manager),
                      ecs::field("config", &CaptureParams::config), ecs::field("time", &CaptureParams::time),
                      ecs::field("setups", &CaptureParams::setups)};
  }
};

// Notes the frame time when a strip was added or changed.
void track_strip_changes(ecs::Query<ecs::Entity, ecs::Changed<LayoutStrip>> changed, ecs::Res<ecs::Time> time,
                         ecs::ResMut<DisplaySetups> setups);

// Once the strips have been left alone for 2 s: the layout stored under the key of the
// connected displays (unless they changed and no restore recorded the new set yet), and the
// file written.
void capture_display_setup(CaptureParams params, SnapshotParams snapshot);

// On a confirmed display pass: records a new set of displays and restores its layout.
void restore_display_setup(ecs::Trigger<DisplaySetupCheck> trigger, ecs::Res<WindowManagerHandle> window_manager,
                           ecs::Res<config::Config> config, ecs::ResMut<DisplaySetups> setups,
                           ecs::Commands commands);

// The resource (unless one exists), the capture pair in Housekeeping and the observer.
void add_display_setups(ecs::App& app);

}  // namespace lumvik
