/*
 * Turns the live layout into a LumvikState and writes it to the state file, at intervals and once
 * more on exit. Both systems go through save_snapshot, which builds the snapshot, hands it to the
 * persistence code and logs the outcome. The builder collects displays first, then files strips
 * under their Spaces, and finally writes out the displays with the Spaces found for them.
 * ColumnConverter describes the windows; those it cannot describe are left out, so a snapshot can
 * hold less than the layout.
 */
#include "src/ecs/state_snapshot.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "ecs/app.h"
#include "log/log.h"
#include "src/ecs/resources.h"
#include "src/ecs/sets.h"
#include "src/ecs/state.h"

namespace lumvik {
namespace {

// Takes the record apart by moving its strings, so the caller must not use it afterwards. The
// width ratio is left empty here.
SavedWindow saved_window(WindowSnapshotRecord&& record) {
  return SavedWindow{.window_id = record.window_id,
                     .pid = record.pid,
                     .psn = record.psn,
                     .bundle_id = std::move(record.bundle_id),
                     .title = std::move(record.title),
                     .identifier = std::move(record.identifier),
                     .role = std::move(record.role),
                     .subrole = std::move(record.subrole),
                     .width_ratio = std::nullopt};
}

// Converts live columns into their saved form. Single windows, tab lists and stacks all go through
// window(), so the rule for leaving a window out lives in one place.
class ColumnConverter {
 public:
  explicit ColumnConverter(const SnapshotParams& params) : params_(params) {}

  std::optional<SavedWindow> window(ecs::Entity entity) const {
    auto record = find_window_for_snapshot(params_.windows, params_.applications, entity);
    if (!record) return std::nullopt;
    return saved_window(std::move(*record));
  }

  // Keeps the order of the windows and closes the gaps left by those that cannot be described.
  std::vector<SavedWindow> windows(std::span<const ecs::Entity> entities) const {
    std::vector<SavedWindow> out;
    for (ecs::Entity entity : entities) {
      if (auto saved = window(entity)) out.push_back(std::move(*saved));
    }
    return out;
  }

  // Nothing when no window of the column can be described.
  std::optional<SavedColumn> column(const Column& column, const LayoutStrip& strip) const {
    // The kind of column is kept. A single or fullscreen column disappears with its window, while
    // tabs shrink to the windows that remain.
    if (const auto* single = std::get_if<Column::Single>(&column.value)) {
      auto saved = window(single->window);
      if (!saved) return std::nullopt;
      return SavedColumn{SavedColumn::Single{std::move(*saved)}};
    }
    if (const auto* full = std::get_if<Column::Fullscreen>(&column.value)) {
      auto saved = window(full->window);
      if (!saved) return std::nullopt;
      return SavedColumn{SavedColumn::Fullscreen{std::move(*saved)}};
    }
    if (const auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
      auto saved = windows(tabs->windows);
      if (saved.empty()) return std::nullopt;
      return SavedColumn{SavedColumn::Tabs{std::move(saved)}};
    }
    // A stack is the alternative that remains after the three checks; std::get would throw for
    // another one.
    return stack(std::get<Column::Stack>(column.value), column.head(), strip);
  }

 private:
  // The rows that can be described, and the shown window when it is one of their windows:
  // the window the strip's tabbed-display index holds for the stack's head.
  std::optional<SavedColumn> stack(const Column::Stack& stack, std::optional<ecs::Entity> head,
                                   const LayoutStrip& strip) const {
    // Stays empty when the stack has no head or no entry under it; note_shown then matches nothing
    // and `shown` is not set.
    std::optional<ecs::Entity> shown_entity;
    if (head) {
      if (auto it = strip.tabbed_stacks.find(*head); it != strip.tabbed_stacks.end()) shown_entity = it->second;
    }
    SavedColumn::Stack out;
    const auto note_shown = [&](ecs::Entity entity, const SavedWindow& saved) {
      // Copies the window, so it has to be called before the saved value is moved into its row.
      if (shown_entity == entity) out.shown = saved;
    };
    for (const StackCell& cell : stack.rows) {
      if (const auto* single = std::get_if<StackCell::Window>(&cell.value)) {
        auto saved = window(single->window);
        if (!saved) continue;
        note_shown(single->window, *saved);
        out.rows.push_back(SavedStackCell{SavedStackCell::Single{std::move(*saved)}});
        continue;
      }
      std::vector<SavedWindow> group;
      for (ecs::Entity member : std::get<StackCell::TabGroup>(cell.value).windows) {
        auto saved = window(member);
        if (!saved) continue;
        note_shown(member, *saved);
        group.push_back(std::move(*saved));
      }
      // A tab group without windows leaves no empty row. From rows [A], [B, C], [D] with B and D
      // not describable, the result is A and a tab group holding just C.
      if (!group.empty()) out.rows.push_back(SavedStackCell{SavedStackCell::Tabs{std::move(group)}});
    }
    if (out.rows.empty()) return std::nullopt;
    return SavedColumn{std::move(out)};
  }

  // A reference, so the parameters must outlive the converter.
  const SnapshotParams& params_;
};

// The caller chooses how loud a failure is, through the log level and the report mode. A result
// that is neither written nor carries a failure is not logged here.
void save_snapshot(const SnapshotParams& params, StateFile& file, logging::Level failure_level,
                   std::string_view failure_message, util::SaveGuard::Report report) {
  const auto saved = persist::save_state(build_state_snapshot(params), file, report);
  // Checked apart from the outcome of the write, so the notice appears whether or not the new
  // state was written.
  if (saved.set_aside_as) {
    logging::warn(kStateTarget, "Kept the saved session that could not be loaded as {}", saved.set_aside_as->string());
  }
  if (saved.written) {
    logging::debug(kStateTarget, "State saved to {}", file.path.string());
  } else if (saved.failure) {
    logging::log(failure_level, kStateTarget, "{}{}", failure_message, *saved.failure);
  }
}

}  // namespace

LumvikState build_state_snapshot(const SnapshotParams& params) {
  LumvikState state;
  state.version = 3;

  // Both maps are keyed by display entity, because strips refer to their display through the
  // parent entity and not through its id.
  std::map<ecs::Entity, DisplayId> display_ids;
  std::map<ecs::Entity, std::vector<std::uint64_t>> display_workspaces;
  for (auto [entity, display, active] : params.displays) {
    // The first display with the active marker wins.
    if (active && !state.active_display_id) state.active_display_id = display.id;
    display_ids.emplace(entity, display.id);
    display_workspaces.emplace(entity, std::vector<std::uint64_t>{});
  }

  // Workspaces in the order their first strip is met.
  std::vector<SavedWorkspace> workspaces;
  std::map<std::uint64_t, std::size_t> workspace_index;
  const ColumnConverter converter(params);
  for (auto [strip, child_of, active] : params.strips) {
    std::optional<DisplayId> display;
    // A strip without a parent, or with one that is not a display, is still saved; its display
    // stays empty.
    if (child_of != nullptr) {
      if (auto it = display_ids.find(child_of->parent); it != display_ids.end()) display = it->second;
      // Several strips can be rows of the same Space, so the id is added to the display's list
      // just once.
      if (auto it = display_workspaces.find(child_of->parent);
          it != display_workspaces.end() && std::ranges::find(it->second, strip.id) == it->second.end()) {
        it->second.push_back(strip.id);
      }
    }
    SavedStrip saved{strip.virtual_index, {}};
    // A strip whose columns all drop out is still saved, with an empty column list, so its row is
    // kept.
    for (const Column& column : strip.columns) {
      if (auto converted = converter.column(column, strip)) saved.columns.push_back(std::move(*converted));
    }
    // The index is the size before the push. For strips on Spaces 5, 9 and 5, the first gets index
    // 0, the second 1, and the third finds 0 again and joins the first workspace.
    auto [it, created] = workspace_index.try_emplace(strip.id, workspaces.size());
    if (created) workspaces.push_back(SavedWorkspace{strip.id, display, std::nullopt, {}});
    // Taken after the push_back, which may move the vector's elements and would leave an earlier
    // reference dangling.
    SavedWorkspace& workspace = workspaces[it->second];
    // A later strip of the Space supplies the display if the earlier ones had none.
    if (!workspace.display_id) workspace.display_id = display;
    if (active) workspace.active_virtual_index = strip.virtual_index;
    workspace.strips.push_back(std::move(saved));
  }
  for (SavedWorkspace& workspace : workspaces) {
    std::ranges::stable_sort(workspace.strips, {}, &SavedStrip::virtual_index);
  }
  state.workspaces = std::move(workspaces);

  // A second pass over the displays, because their lists of Spaces are complete only after the
  // strips have been read.
  for (auto [entity, display, active] : params.displays) {
    const IRect bounds = uncovered_rect(display);
    // Bounds are stored as the two corners, not as origin and size. The area has the menu bar or
    // notch taken off, and the list of Spaces can be moved out since each display entity is met
    // once.
    state.displays.push_back(SavedDisplay{.display_id = display.id,
                                          .bounds = {bounds.min.x, bounds.min.y, bounds.max.x, bounds.max.y},
                                          .active = active,
                                          .workspace_ids = std::move(display_workspaces[entity]),
                                          .uuid = std::nullopt});
  }
  state.timestamp = unix_timestamp_now();
  return state;
}

void save_state_periodically(SnapshotParams params, ecs::ResMut<StateFile> file) {
  save_snapshot(params, *file, logging::Level::warn, "Failed to save state: ", util::SaveGuard::Report::once);
}

void save_state_on_exit(ecs::MessageReader<ecs::AppExit> exits, SnapshotParams params, ecs::ResMut<StateFile> file) {
  if (exits.is_empty()) return;
  // Marks the messages as read, so a further run does not save again for the same exit.
  exits.clear();
  logging::info(kStateTarget, "Exiting, saving state...");
  // The last save: a failure is reported even when a periodic save already said it.
  save_snapshot(params, *file, logging::Level::error,
                "Failed to save state on exit: ", util::SaveGuard::Report::always);
}

// Both systems need the StateFile resource and wait until Initializing is gone. An exit during
// that phase therefore saves nothing through them, and the stored session is not replaced by an
// unfinished layout. The periodic save runs every 300 seconds.
void register_state_saves(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<save_state_periodically>)
                                   .in_set(UpdateSet::Housekeeping)
                                   .run_if(ecs::resource_exists<StateFile>())
                                   .run_if(ecs::resource_absent<Initializing>())
                                   .run_if(ecs::on_timer(ecs::Duration::seconds(300))));
  app.add_systems(ecs::Update, ecs::Configs(ecs::sys<save_state_on_exit>)
                                   .in_set(UpdateSet::Housekeeping)
                                   .run_if(ecs::resource_exists<StateFile>())
                                   .run_if(ecs::resource_absent<Initializing>())
                                   .run_if(ecs::on_message<ecs::AppExit>()));
}

}  // namespace lumvik
