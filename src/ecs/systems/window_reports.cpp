#include "src/ecs/systems/window_reports.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "src/ecs/params.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kReportsTarget = "lumvik::ecs::systems";
// A row above a stacked window is never made lower than this by a drag of its top edge.
constexpr std::int32_t kMinimumRowAbove = 201;

std::int32_t abs_i32(std::int32_t v) { return saturate_i32(std::llabs(std::int64_t{v})); }

// The rectangle the model holds: spanned by Position and Position + Bounds.
IRect model_rect(const Position& position, const Bounds& bounds) {
  const IVec2 far{add_i32(position.x, bounds.width), add_i32(position.y, bounds.height)};
  const IVec2 origin{std::min(position.x, far.x), std::min(position.y, far.y)};
  return IRect::from_origin_size(origin, abs_i32(bounds.width), abs_i32(bounds.height));
}

// The window ids handled in one run: only the first report of a window leads to a read.
class Handled {
 public:
  // False when the id was handled already.
  bool first(WindowId id) {
    if (std::ranges::find(ids_, id) != ids_.end()) return false;
    ids_.push_back(id);
    return true;
  }

 private:
  std::vector<WindowId> ids_;
};

// Reports of minimized and hidden windows are not followed; floating ones are.
bool followed(const Unmanaged* unmanaged) { return unmanaged == nullptr || *unmanaged == Unmanaged::Floating; }

// The first strip, in query order, that holds the window.
std::optional<ResizeReportStrips::Item> strip_of(const ResizeReportStrips& strips, ecs::Entity window) {
  for (auto item : strips) {
    if (std::get<1>(item).contains(window)) return item;
  }
  return std::nullopt;
}

// Steps 11 to 16 of a resize: a stacked window whose top edge moved by `dy` (positive: up)
// takes the points from the row above it, which keeps at least kMinimumRowAbove.
void give_top_edge_to_row_above(const LayoutStrip& strip, ecs::Entity window, std::int32_t dy,
                                ResizeReportWindows& windows) {
  if (dy == 0 || strip.shown_index_contains(window)) return;
  auto index = strip.index_of(window);
  if (!index) return;
  auto column = strip.get(*index);
  if (!column || !column->is_stack()) return;
  const auto row = column->row_of(window);
  if (!row || *row == 0) return;
  const auto above = stack_row_window(column->as_stack()->rows, *row);
  if (!above) return;
  auto item = windows.get(*above);
  if (!item) return;
  ecs::Mut<Bounds> bounds = std::get<3>(*item);
  const std::int32_t height = sub_i32(bounds.get().height, dy);
  if (height >= kMinimumRowAbove) bounds->height = height;
}

// One WindowResized report; true when the window's size in the model changed.
bool follow_resize(WindowId id, ResizeReportWindows& windows, ResizeReportStrips& strips,
                   const std::optional<ecs::Res<WindowDrag>>& drag, ecs::Commands& commands) {
  auto found = find_window_item(windows, id);
  if (!found) return false;
  auto [window, entity, position, bounds, unmanaged, resizing, ask, fit] = *found;
  if (resizing || !followed(unmanaged)) return false;
  if (drag && (*drag)->carries(entity)) return false;
  auto strip = strip_of(strips, entity);
  if (strip) {
    const LayoutStrip& layout = std::get<1>(*strip);
    if (layout.shown_for(entity) != entity) return false;  // a hidden tab of a stack shown as tabs
  }
  const auto frame = window->update_frame();
  if (!frame) return false;
  const ISize reported{frame->width(), frame->height()};
  if (ask != nullptr) {
    // Until its application answers, the model holds the size written; a late application may
    // report sizes written earlier first.
    if (size_matches(reported, ask->written)) commands.entity(entity).insert(SizeAsk{ask->written, reported, {}});
    return false;
  }
  if (fit) {
    SizeFit known = fit.get();
    if (forget_left_lengths(known, reported)) *fit = known;
  }
  const IRect current = model_rect(position, bounds.get());
  const bool tabbed = strip && std::get<1>(*strip).is_tabbed(entity);
  const bool resized = frame->width() != current.width() || frame->height() != current.height();
  if (!resized && (!strip || tabbed)) return false;
  if (resized) {
    const Bounds size{frame->width(), frame->height()};
    if (tabbed) {
      bounds.bypass_change_detection() = size;  // no commit, no re-layout
      return false;
    }
    *bounds = size;
    if (!strip) return true;  // floating
  }
  auto& [strip_entity, layout, strip_position] = *strip;
  // A full-screen window stands where the system puts it: its edges are no user's drag.
  if (const auto index = layout.index_of(entity)) {
    if (const auto column = layout.get(*index); column && column->is_fullscreen()) return resized;
  }
  if (current.min.x != frame->min.x) {
    // The left edge moved: the strip's origin follows it, so the right edge stays.
    strip_position->x = add_i32(strip_position.get().x, sub_i32(current.width(), frame->width()));
  }
  give_top_edge_to_row_above(layout, entity, sub_i32(current.min.y, frame->min.y), windows);
  return resized;
}

// One WindowMoved report.
void follow_move(WindowId id, MoveReportWindows& windows, const std::optional<ecs::Res<WindowDrag>>& drag) {
  auto found = find_window_item(windows, id);
  if (!found) return;
  auto [window, entity, position, bounds, unmanaged, moving, sizing, asked] = *found;
  if (moving || !followed(unmanaged)) return;
  const auto frame = window->update_frame();
  if (!frame) return;
  const IRect current = model_rect(position.get(), bounds);
  // A tiled window found at another size than the model's settled one is being resized by
  // someone else: its resize report measures the edge's travel from the model's origin.
  const bool settled = !sizing && !asked && !(drag && (*drag)->carries(entity));
  const bool resized = frame->width() != current.width() || frame->height() != current.height();
  if (unmanaged == nullptr && settled && resized) return;
  if (current.min != frame->min) *position = Position{frame->min.x, frame->min.y};
}

}  // namespace

bool ReportedResizes::contains(ecs::Entity window) const { return std::ranges::find(windows, window) != windows.end(); }

void window_resized_update_frame(ecs::MessageReader<Event> events, ResizeReportWindows windows,
                                 ResizeReportStrips strips, std::optional<ecs::Res<WindowDrag>> drag,
                                 ecs::ResMut<ReportedResizes> reported, ecs::Commands commands) {
  DebugSpan span(logging::Level::trace, kReportsTarget, "window_resized_update_frame");
  reported->windows.clear();
  Handled handled;
  for (const Event& event : events.read()) {
    const auto* resized = std::get_if<Event::WindowResized>(&event.value);
    if (resized == nullptr || !handled.first(resized->window_id)) continue;
    if (follow_resize(resized->window_id, windows, strips, drag, commands)) {
      if (auto found = find_window_item(windows, resized->window_id)) reported->windows.push_back(std::get<1>(*found));
    }
  }
}

void window_moved_update_frame(ecs::MessageReader<Event> events, MoveReportWindows windows,
                               std::optional<ecs::Res<WindowDrag>> drag) {
  DebugSpan span(logging::Level::trace, kReportsTarget, "window_moved_update_frame");
  Handled handled;
  for (const Event& event : events.read()) {
    const auto* moved = std::get_if<Event::WindowMoved>(&event.value);
    if (moved == nullptr || !handled.first(moved->window_id)) continue;
    logging::trace(kReportsTarget, "window {} moved", moved->window_id);
    follow_move(moved->window_id, windows, drag);
  }
}

void update_window_title(ecs::MessageReader<Event> events, ecs::Query<const Window&, ecs::Entity> windows) {
  for (const Event& event : events.read()) {
    const auto* changed = std::get_if<Event::WindowTitleChanged>(&event.value);
    if (changed == nullptr) continue;
    if (auto found = find_window_item(windows, changed->window_id)) std::get<0>(*found)->invalidate_title();
  }
}

bool not_swiping(ecs::Query<ecs::Opt<const Scrolling&>, ecs::With<ActiveWorkspaceMarker>> active) {
  auto first = active.begin();
  if (first == active.end()) return true;
  const Scrolling* scrolling = *first;
  return scrolling == nullptr || !scrolling->swiped;
}

}  // namespace lumvik
