// The display world with the session restore: applications with bundle ids, windows with
// accessibility texts, saved records, and the restore observer and grace-period system.
#pragma once

#include <string>
#include <vector>

#include "src/ecs/restore_match.h"
#include "src/ecs/restore_systems.h"
#include "tests/src/ecs/display/display_world.h"

namespace restore_world {

using namespace lumvik;

class RestoreWorld : public display_world::DisplayWorld {
 public:
  explicit RestoreWorld(std::string_view config_text = "") : DisplayWorld(config_text) {
    app.add_observer(ecs::sys<restore_window_state>);
    app.add_systems(ecs::Update, ecs::sys<end_restore_grace_period>);
  }

  // An application entity with a bundle id (none for an empty text).
  ecs::Entity application_of(std::int32_t pid, const std::string& bundle) {
    return world().spawn(
        Application{fakes::FakeApplication::make(pid, bundle.empty() ? std::nullopt : std::optional(bundle))});
  }
  // A window of `owner` with its number, process id and title.
  ecs::Entity window(ecs::Entity owner, WindowId id, std::int32_t pid, const std::string& title = "") {
    auto fake = fakes::FakeWindow::make(id);
    fake->state().pid = pid;
    fake->state().title = title;
    const ecs::Entity window = world().spawn(Window{std::move(fake)}, ecs::ChildOf{owner}, Position{}, Bounds{400, 300},
                                             LayoutPosition{}, WidthRatio{});
    by_id[id] = window;
    return window;
  }

  static SavedWindow saved(WindowId id, std::int32_t pid, const std::string& bundle, const std::string& title = "") {
    SavedWindow window;
    window.window_id = id;
    window.pid = pid;
    window.bundle_id = bundle;
    window.title = title;
    window.role = "AXWindow";
    window.subrole = "AXStandardWindow";
    return window;
  }
  static SavedColumn single(SavedWindow window) { return {SavedColumn::Single{std::move(window)}}; }
  static SavedStrip row(std::uint32_t index, std::vector<SavedColumn> columns) { return {index, std::move(columns)}; }
  static SavedWorkspace workspace(std::uint64_t space, std::vector<SavedStrip> strips,
                                  std::optional<DisplayId> display = std::nullopt,
                                  std::optional<std::uint32_t> active = std::nullopt) {
    return {space, display, active, std::move(strips)};
  }
  static LumvikState state_of(std::vector<SavedWorkspace> workspaces) {
    LumvikState state;
    state.workspaces = std::move(workspaces);
    return state;
  }

  // One run of the matching alone, as the restore does it (window Spaces from the strips
  // unless `from_display_setup`).
  RestorePlan plan(const LumvikState& state, bool from_display_setup = false) {
    RestorePlan result;
    world().run_system_once([&](WindowQuery windows, ApplicationQuery applications,
                                ecs::Query<const LayoutStrip&> strips) {
      RestoreContext context;
      context.index = index_saved_windows(state.workspaces);
      context.keep_saved_tabs = !from_display_setup;
      WindowSpaces spaces;
      for (const LayoutStrip& strip : strips) {
        add_live_tab_groups(context.tab_groups, strip);
        if (from_display_setup) continue;
        for (ecs::Entity window : strip.all_windows()) spaces[window] = strip.id;
      }
      std::vector<RestoreCandidate> candidates = gather_restore_candidates(windows, applications, spaces);
      read_candidate_texts(candidates, windows, state, context);
      result = plan_restore(state, candidates, context);
    });
    return result;
  }

  // Loads `state` as the saved session and asks for the restore.
  void restore(LumvikState state) {
    world().insert_resource(std::move(state));
    request();
  }
  void request() { world().trigger(RestoreRequest{}); }

  // The column as the window numbers it holds: "1", "F1", "T1,2", "K1|2,3>3" (a stack's rows
  // split by "|", tab groups by ",", the shown window after ">").
  std::string text(const Column& column, std::optional<ecs::Entity> shown = std::nullopt) {
    const auto ids = [&](std::span<const ecs::Entity> windows) {
      std::string out;
      for (ecs::Entity w : windows) out += (out.empty() ? "" : ",") + number(w);
      return out;
    };
    if (const auto* stack = column.as_stack()) {
      std::string out = "K";
      for (std::size_t i = 0; i < stack->rows.size(); ++i) out += (i == 0 ? "" : "|") + ids(stack->rows[i].windows());
      if (shown) out += ">" + number(*shown);
      return out;
    }
    if (column.is_tabs()) return "T" + ids(column.windows());
    return (column.is_fullscreen() ? "F" : "") + ids(column.windows());
  }
  std::string text(const LayoutStrip& strip) {
    std::string out;
    for (const Column& column : strip.columns) {
      std::optional<ecs::Entity> shown;
      if (strip.in_tabbed_display(column)) shown = strip.shown_for(*column.head());
      out += (out.empty() ? "" : " ") + text(column, shown);
    }
    return out;
  }
  // Every rebuilt strip of a plan: "space/row: columns", in plan order.
  std::vector<std::string> text(const RestorePlan& plan) {
    std::vector<std::string> out;
    for (const RebuiltStrip& strip : plan.strips) {
      std::string line = std::to_string(strip.workspace_id) + "/" + std::to_string(strip.virtual_index) + ":";
      for (const RestoredColumn& column : strip.columns) line += " " + text(column.column, column.shown);
      out.push_back(line);
    }
    return out;
  }

  std::string number(ecs::Entity window) {
    const Window* w = world().get<Window>(window);
    return w == nullptr ? "?" : std::to_string(w->api->id());
  }
  int reads(WindowId id) { return fake(by_id.at(id)).text_reads; }
};

}  // namespace restore_world
