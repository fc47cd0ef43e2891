/*
 * Names a display setup, prepares a snapshot for storing and turns a stored one back into a layout
 * for the displays connected now. On capture, measure_setup_widths supplies the ratios that
 * describe_setup_snapshot writes into the snapshot; on restore, connected_displays feeds
 * translate_setup, whose result setup_width_batch reads. Display and Space ids are looked up
 * afresh each time, so UUIDs and list positions carry the match between the two moments. The
 * functions hold no state of their own.
 */
#include "src/ecs/setups.h"

#include <set>
#include <utility>

#include "src/manager/window_manager_api.h"

namespace lumvik {

std::optional<std::string> display_setup_key(const manager::WindowManagerApi& window_manager) {
  const auto present = window_manager.present_displays();
  if (present.empty()) return std::nullopt;
  // The set sorts and drops repeats, so the order in which displays are listed does not matter: B,
  // A and A, B both give "A+B".
  std::set<std::string> uuids;
  for (const manager::PresentDisplay& display : present) {
    auto uuid = window_manager.display_uuid(display.display.id);
    // One display without a UUID voids the whole key, since a key of the others would name a
    // smaller setup and mix up the two layouts.
    if (!uuid) return std::nullopt;
    uuids.insert(std::move(*uuid));
  }
  std::string key;
  for (const std::string& uuid : uuids) {
    if (!key.empty()) key += '+';
    key += uuid;
  }
  return key;
}

std::filesystem::path setups_file_path(const std::filesystem::path& state_file) {
  return state_file.parent_path() / kSetupsFileName;
}

void describe_setup_snapshot(LumvikState& snapshot, const std::vector<manager::PresentDisplay>& present,
                             const manager::WindowManagerApi& window_manager, const MeasuredWidths& widths) {
  // A display missing from `present` keeps the Space list the snapshot came with; its UUID is
  // still looked up.
  for (SavedDisplay& display : snapshot.displays) {
    for (const manager::PresentDisplay& connected : present) {
      if (connected.display.id != display.display_id) continue;
      display.workspace_ids = connected.space_ids;
      break;
    }
    auto uuid = window_manager.display_uuid(display.display_id);
    // Stored without a UUID, a display finds no counterpart in translate_setup and is left out on
    // restore.
    display.uuid = uuid ? std::optional(std::move(*uuid)) : std::nullopt;
  }
  for_each_saved_window(snapshot.workspaces, true, [&](SavedWindow& window) {
    const auto measured = widths.find(window.window_id);
    // Clearing the ratio of an unmeasured window keeps an older value from being stored as if it
    // were current.
    window.width_ratio = measured != widths.end() ? std::optional(measured->second) : std::nullopt;
  });
}

ConnectedDisplays connected_displays(const manager::WindowManagerApi& window_manager) {
  ConnectedDisplays connected;
  for (const manager::PresentDisplay& display : window_manager.present_displays()) {
    auto uuid = window_manager.display_uuid(display.display.id);
    // Here a display without a UUID is merely skipped, while display_setup_key gives up
    // altogether.
    if (!uuid) continue;
    connected.insert_or_assign(std::move(*uuid), ConnectedDisplay{display.display.id, display.space_ids});
  }
  return connected;
}

LumvikState translate_setup(const LumvikState& saved, const ConnectedDisplays& connected) {
  // Null stands both for a display saved without a UUID and for one not connected now; the callers
  // drop it either way.
  const auto connected_of = [&](const SavedDisplay& display) -> const ConnectedDisplay* {
    if (!display.uuid) return nullptr;
    const auto found = connected.find(*display.uuid);
    return found != connected.end() ? &found->second : nullptr;
  };

  // Saved Space → (display now, Space now), paired by position on the same display.
  std::map<std::uint64_t, std::pair<DisplayId, std::uint64_t>> spaces;
  for (const SavedDisplay& display : saved.displays) {
    const ConnectedDisplay* now = connected_of(display);
    if (now == nullptr) continue;
    // The shorter list sets the limit: saved Spaces 11, 12, 13 against 21, 22 now give 11 to 21
    // and 12 to 22, and 13 gets no pair.
    const std::size_t n = std::min(display.workspace_ids.size(), now->spaces.size());
    for (std::size_t i = 0; i < n; ++i) spaces.insert_or_assign(display.workspace_ids[i], std::pair{now->id, now->spaces[i]});
  }

  LumvikState translated;
  translated.version = saved.version;
  translated.timestamp = saved.timestamp;
  if (saved.active_display_id) {
    for (const SavedDisplay& display : saved.displays) {
      if (display.display_id != *saved.active_display_id) continue;
      if (const ConnectedDisplay* now = connected_of(display)) translated.active_display_id = now->id;
      break;
    }
  }
  for (const SavedDisplay& display : saved.displays) {
    const ConnectedDisplay* now = connected_of(display);
    if (now == nullptr) continue;
    SavedDisplay copy = display;
    copy.display_id = now->id;
    // The full current list is taken, including Spaces beyond those that were paired.
    copy.workspace_ids = now->spaces;
    translated.displays.push_back(std::move(copy));
  }
  for (const SavedWorkspace& workspace : saved.workspaces) {
    const auto mapped = spaces.find(workspace.workspace_id);
    // A workspace whose saved Space got no pair is dropped together with its windows.
    if (mapped == spaces.end()) continue;
    SavedWorkspace copy = workspace;
    copy.workspace_id = mapped->second.second;
    copy.display_id = mapped->second.first;
    translated.workspaces.push_back(std::move(copy));
  }
  return translated;
}

std::vector<LayoutOp> setup_width_batch(const LumvikState& state) {
  std::vector<LayoutOp> batch;
  for_each_saved_window(state.workspaces, false, [&](const SavedWindow& window) {
    if (window.width_ratio) batch.push_back(LayoutOp{LayoutOp::SetWidth{window.window_id, *window.width_ratio}});
  });
  return batch;
}

MeasuredWidths measure_setup_widths(const CaptureStrips& strips, const CaptureDisplays& displays,
                                    const WindowQuery& windows, const CaptureWindows& bounds,
                                    const config::Config& config) {
  MeasuredWidths widths;
  for (auto [strip, parent] : strips) {
    auto display = displays.get(parent.parent);
    if (!display) continue;
    const auto& [geometry, dock] = *display;
    const IRect area = manager::actual_display_bounds(geometry, dock, config);
    // Widened to 64 bits before subtracting; the check below then keeps zero or negative widths
    // out of the division.
    const auto usable = static_cast<std::int64_t>(area.max.x) - area.min.x;
    if (usable <= 0) continue;
    for (const ecs::Entity entity : strip.all_windows()) {
      const auto window = get_window(windows, entity);
      if (!window) continue;
      const auto size = bounds.get(entity);
      if (!size) continue;
      // A window 800 wide on a usable width of 1600 gives 0.5. The ratio is not clamped, so a
      // window wider than the display gives more than 1.
      widths.insert_or_assign(std::get<0>(*window)->id(),
                              static_cast<double>((*size).width) / static_cast<double>(usable));
    }
  }
  return widths;
}

}  // namespace lumvik
