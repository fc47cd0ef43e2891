// `window nextdisplay` / `window display <id>`: the focused tiled window (with its native tab
// group, or its whole stack when that is shown as tabs) leaves the active strip for the strip
// shown on another display, and is sized again for that display once it has landed.
#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/commands/size_refresh.h"
#include "src/ecs/commands.h"
#include "src/ecs/drag.h"
#include "src/ecs/timeout.h"
#include "src/numeric.h"

namespace lumvik::commands {

namespace {

// How long the moved windows count as travelling between strips.
constexpr std::int64_t kTransitSeconds = 2;

// What both command forms come down to, so that the handler treats them alike.
struct DisplayRequest {
  std::optional<DisplayId> display;  // none: the next display
  MoveFocus move_focus = MoveFocus::Follow;
};

std::optional<DisplayRequest> display_request(CommandInbox& inbox) {
  const std::optional<Operation> op =
      next_window_command(inbox, {kOperation<Operation::ToNextDisplay>, kOperation<Operation::ToDisplay>});
  if (!op) return std::nullopt;
  // The inbox is asked for just these two operations, so when this is not ToDisplay the std::get
  // below finds ToNextDisplay and cannot throw.
  if (const auto* to = std::get_if<Operation::ToDisplay>(&op->value)) return DisplayRequest{to->display, to->move_focus};
  return DisplayRequest{std::nullopt, std::get<Operation::ToNextDisplay>(op->value).move_focus};
}

// "Some(2)" or "None".
std::string requested_text(std::optional<DisplayId> display) {
  return display ? fmt::format("Some({})", *display) : std::string("None");
}

// The first other display, or the first with the requested id.
std::optional<std::pair<ecs::Entity, const manager::Display*>> target_display(const ActiveWorkspaceMut& workspace,
                                                                              std::optional<DisplayId> wanted) {
  for (auto [entity, display, dock] : workspace.other_displays) {
    // The order is that of the query. With other displays 3 and 2, no wanted id gives 3, wanted 2
    // gives 2, and wanted 5 falls through to none.
    if (!wanted || display.id == *wanted) return std::pair{entity, &display};
  }
  return std::nullopt;
}

}  // namespace

// All lookups that can fail come first, so an early return leaves both strips and all windows as
// they were. After that the order matters: shape and neighbour are read from the source strip,
// then the windows are removed from it, then placed in the destination.
void move_window_to_display_handler(MoveToDisplayParams p, ActiveWorkspaceMut workspace) {
  const auto request = display_request(*p.inbox);
  if (!request) return;
  const auto window = focused_window(p.focused);
  if (!window) return;
  const auto item = get_window(p.windows, *window);
  if (!item || std::get<3>(*item) != nullptr) return;
  auto&& [source_mut, source_entity] = *workspace.strip;
  const LayoutStrip& source = source_mut.get();
  if (source.is_fullscreen() || !source.contains(*window)) return;

  auto&& [active_display, active_display_entity, active_dock] = *workspace.display;
  // Kept for the ratio at the end, which compares the window with the display it leaves.
  const std::int32_t source_width =
      manager::actual_display_bounds(active_display.get(), active_dock, *p.config).width();

  const auto target = target_display(workspace, request->display);
  if (!target) {
    logging::debug(kCommandsTarget, "no other display to move window to: {}.", requested_text(request->display));
    return;
  }
  const auto& [display_entity, display] = *target;
  const auto space = (*p.manager)->display_current_space(display->id);
  if (!space) return;
  std::optional<std::pair<ecs::Mut<LayoutStrip>, ecs::Entity>> destination;
  for (auto [strip, entity, parent] : p.shown_strips) {
    // Both must match: the strip has to be for the space the display currently shows and has to
    // belong to that display's entity.
    if (strip.get().id == *space && parent.parent == display_entity) {
      destination.emplace(strip, entity);
      break;
    }
  }
  if (!destination || destination->first.get().is_fullscreen()) return;
  const auto frame = window_target_rect(p.geometry, *window);
  if (!frame) return;
  const std::int32_t width = frame->width();

  const WindowId id = std::get<0>(*item)->id();
  logging::debug(kCommandsTarget, "moving window (id {}, {}) to display {}: {}.", id, *window, display->id,
                 display->bounds.width() / 2);
  const std::int32_t cx = midpoint_i32(display->bounds.min.x, display->bounds.max.x);
  const std::int32_t top = display_top_edge(*display);
  const bool follow = request->move_focus == MoveFocus::Follow;
  if (follow && p.config->mouse_follows_focus()) {
    (*p.manager)->warp_mouse({cx, midpoint_i32(top, display->bounds.max.y)});
  }

  // Taken by value before the removal, since the source strip cannot tell the grouping once the
  // windows are gone. Without a shape only the focused window moves; with one, the group's list
  // replaces it.
  const std::optional<TabShape> shape = source.tab_shape_of(*window);
  std::vector<ecs::Entity> moved{*window};
  if (shape) {
    std::visit([&](const auto& group) { moved = group.windows; }, shape->value);
  }
  // Each member gets the same spot, centered by the focused window's width: on a display from x =
  // 1920 to 4480, cx is 3200 and a width of 800 gives 2800.
  for (const ecs::Entity member : moved) reposition_entity(p.commands, member, {sub_i32(cx, width / 2), top});

  // Also asked before the removal, as it is found by the window's place in the strip. Left is
  // preferred; with neither side there is nothing to reshuffle or focus in the source strip.
  auto neighbour = source.left_neighbour(*window);
  if (!neighbour) neighbour = source.right_neighbour(*window);
  LayoutStrip& writable = *source_mut;
  for (const ecs::Entity member : moved) writable.remove(member);
  if (neighbour) {
    reshuffle_around(p.commands, *neighbour);
    // When the focus does not follow the window, it stays on the source display with the
    // neighbour.
    if (!follow) focus_entity(p.commands, *neighbour, false);
  }
  auto& [target_strip, target_entity] = *destination;
  (*target_strip).place_with_shape(*window, shape);
  // The list is copied here because it is needed once more for the size refresh, which then takes
  // it over.
  p.commands.spawn(Timeout(ecs::Duration::seconds(kTransitSeconds)), ColumnInTransit{moved});
  // Following makes the destination strip and its display the active ones; otherwise the markers
  // are left as they are.
  if (follow) {
    if (p.commands.contains(target_entity)) p.commands.entity(target_entity).insert(ActiveWorkspaceMarker{});
    if (p.commands.contains(display_entity)) p.commands.entity(display_entity).insert(ActiveDisplayMarker{});
  }
  reshuffle_around(p.commands, *window);
  std::optional<double> ratio;
  // A window 800 wide from a usable width of 1600 gives 0.5. The ratio stays empty for a width of
  // zero or less, which also avoids dividing by zero.
  if (source_width > 0) ratio = static_cast<double>(width) / source_width;
  schedule_refresh_window_size(p.commands, *window, std::move(moved), display_entity, ratio);
}

}  // namespace lumvik::commands
