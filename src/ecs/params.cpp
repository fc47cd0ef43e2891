/*
 * Turns entities and window ids into what callers need to know about a window: its item, its
 * application, its rectangle or a filled record. The by-entity record lookups go through
 * get_window, which logs a miss, then follow the window's parent link with application_of; a
 * lookup by id scans the query or asks a WindowIdIndex. Rectangles are built from an origin and a
 * size and pass through normalized, so their corners are ordered. Nothing here changes an entity,
 * and a failed lookup comes back as an empty optional, a null pointer or a documented fallback.
 */
#include "src/ecs/params.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "log/log.h"
#include "src/ecs/layout_geometry.h"
#include "src/ecs/window_id_index.h"

namespace lumvik {

namespace {

constexpr std::string_view kParamsTarget = "lumvik::ecs::params";

std::string text_or_empty(const Result<std::string>& text) { return text ? *text : std::string(); }

// Keeps a failed read distinct from a text that was read as empty, which text_or_empty merges.
std::optional<std::string> text_or_none(const Result<std::string>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}


}  // namespace

// Takes the minimum and maximum per axis: (100, 50) and (40, 80) give min (40, 50) and max (100,
// 80).
IRect normalized(IVec2 a, IVec2 b) {
  return IRect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

std::optional<IRect> model_frame(const FrameQuery& frames, ecs::Entity entity) {
  auto item = frames.get(entity);
  if (!item) return std::nullopt;
  const auto& [position, bounds] = *item;
  return normalized({position.x, position.y}, {add_i32(position.x, bounds.width), add_i32(position.y, bounds.height)});
}

std::vector<ecs::Entity> floating_windows_in_rect(const manager::WindowManagerApi& manager, std::uint64_t space,
                                                  IRect area, const WindowQuery& windows, const FrameQuery& frames) {
  std::vector<ecs::Entity> found;
  // Asked once, before the loop; membership of the Space comes from this list and not from the
  // entities.
  const auto listed = manager.space_window_iterator(space);
  if (!listed || listed->empty()) return found;
  for (auto [window, entity, parent, unmanaged] : windows) {
    // A null pointer means the window is managed, so it must be tested before the value is read.
    if (unmanaged == nullptr || *unmanaged != Unmanaged::Floating) continue;
    if (std::find(listed->begin(), listed->end(), window->id()) == listed->end()) continue;
    const auto frame = model_frame(frames, entity);
    if (!frame) continue;
    const IRect shared = frame->intersection(area);
    // Strict comparisons leave out windows that merely touch: a frame ending at x = 100 and an
    // area starting there share a width of 0.
    if (shared.width() > 0 && shared.height() > 0) found.push_back(entity);
  }
  return found;
}

std::optional<WindowItem> get_window(const WindowQuery& windows, ecs::Entity entity) {
  auto window = windows.get(entity);
  if (!window) {
    logging::warn(kParamsTarget, "unable to find window: {}", window.error().to_string());
    return std::nullopt;
  }
  return *window;
}

WindowIdIndex::WindowIdIndex(const WindowQuery& windows) {
  // try_emplace keeps the first entity when two windows report the same id, which agrees with
  // find_window_entity returning the first match in query order.
  for (auto [window, entity, parent, unmanaged] : windows) entities_.try_emplace(window->id(), entity);
}

std::optional<ecs::Entity> WindowIdIndex::find(WindowId id) const {
  auto found = entities_.find(id);
  if (found == entities_.end()) return std::nullopt;
  return found->second;
}

// The pointer is borrowed: it refers to the component the query item references, not to the local
// item, and the caller must not keep it beyond the life of that component.
const Application* application_of(const WindowItem& window, const ApplicationQuery& applications) {
  auto application = applications.get(std::get<2>(window).parent);
  if (!application) return nullptr;
  return &std::get<0>(*application);
}

// Origin and size are chosen independently. With Position (0, 0), Bounds 800 by 600 and just a
// ResizeMarker of 400 by 600, the result runs from (0, 0) to (400, 600). The layout position and
// width ratio are not read, yet an entity lacking either does not match the query and gives
// nothing.
std::optional<IRect> window_target_rect(const WindowGeometryQuery& geometry, ecs::Entity entity) {
  auto item = geometry.get(entity);
  if (!item) return std::nullopt;
  const auto& [layout_position, position, bounds, ratio, reposition, resize] = *item;
  const IVec2 origin = reposition != nullptr ? IVec2{reposition->x, reposition->y} : IVec2{position.x, position.y};
  const ISize size = resize != nullptr ? ISize{resize->width, resize->height} : ISize{bounds.width, bounds.height};
  return normalized(origin, {add_i32(origin.x, size.width), add_i32(origin.y, size.height)});
}

std::optional<ProcessSerialNumber> window_application_psn(const WindowQuery& windows,
                                                          const ApplicationQuery& applications, WindowId id) {
  auto window = find_window_by_id(windows, id);
  if (!window) return std::nullopt;
  const Application* application = application_of(*window, applications);
  if (application == nullptr) return std::nullopt;
  return (*application)->psn();
}

std::optional<WindowSnapshotRecord> find_window_for_snapshot(const WindowQuery& windows,
                                                             const ApplicationQuery& applications, ecs::Entity entity) {
  auto window = get_window(windows, entity);
  if (!window) return std::nullopt;
  const Application* application = application_of(*window, applications);
  if (application == nullptr) return std::nullopt;
  const Window& w = std::get<0>(*window);
  // Read before the record is built because a missing process id drops the whole record, while an
  // unreadable text merely leaves its field empty.
  auto pid = w->pid();
  if (!pid) return std::nullopt;
  return WindowSnapshotRecord{
      .bundle_id = (*application)->bundle_id().value_or(std::string()),
      .title = text_or_empty(w->title()),
      .identifier = text_or_empty(w->identifier()),
      .role = text_or_empty(w->role()),
      .subrole = text_or_empty(w->subrole()),
      .psn = (*application)->psn(),
      .window_id = w->id(),
      .pid = *pid,
  };
}

std::optional<std::uint32_t> application_rule_order(const WindowQuery& windows, const ApplicationQuery& applications,
                                                    ecs::Entity entity, const config::Config& config) {
  // Empty for an application without a bundle identifier, as when nothing is found.
  std::string bundle_id;
  // A failed lookup does not return early: the empty identifier still goes to rule_order, so a
  // rule without bundle_id can apply.
  if (auto window = get_window(windows, entity)) {
    if (const Application* application = application_of(*window, applications)) {
      bundle_id = (*application)->bundle_id().value_or(std::string());
    }
  }
  // Held in a local so that the test for the windows section and the rule lookup see the same
  // configuration.
  const config::Config::Snapshot snapshot = config.load();
  if (!snapshot->windows) return std::nullopt;
  return config::rule_order(*snapshot->windows, bundle_id);
}

std::optional<WindowRec> window_set_lookup(const WindowQuery& windows, const ApplicationQuery& applications,
                                           const FrameQuery& frames, const DisplayQuery& displays, ecs::Entity entity,
                                           std::optional<ecs::Entity> focused, std::int32_t min_visible_width) {
  auto window = get_window(windows, entity);
  if (!window) return std::nullopt;
  const Application* application = application_of(*window, applications);
  if (application == nullptr) return std::nullopt;
  const Window& w = std::get<0>(*window);
  const Unmanaged* unmanaged = std::get<3>(*window);

  WindowRec record;
  record.id = w->id();
  record.app_name = (*application)->name();
  record.bundle_id = (*application)->bundle_id().value_or(std::string());
  record.title = text_or_empty(w->title());
  record.role = text_or_none(w->role());
  record.subrole = text_or_none(w->subrole());
  record.floating = unmanaged != nullptr && *unmanaged == Unmanaged::Floating;
  record.managed = unmanaged == nullptr;
  // Provisional: a managed or floating window starts as visible, another unmanaged state does not,
  // and the frame checks below can clear the flag but never set it.
  record.visible = unmanaged == nullptr || *unmanaged == Unmanaged::Floating;
  if (auto frame = frames.get(entity)) {
    const auto& [position, bounds] = *frame;
    const IRect rect =
        normalized({position.x, position.y}, {add_i32(position.x, bounds.width), add_i32(position.y, bounds.height)});
    record.frame = Frame{rect.min.x, rect.min.y, rect.width(), rect.height()};
    std::vector<std::reference_wrapper<const manager::Display>> all;
    for (const manager::Display& display : displays) all.emplace_back(display);
    // No matching display, or too little width shared with it, hides the window; its frame is
    // still reported.
    auto match = display_for_frame(rect, all, min_visible_width);
    if (!match || !match->wide_enough) record.visible = false;
  } else {
    // Without a Position and Bounds the record is still returned, with its frame left at the
    // default.
    record.visible = false;
  }
  record.focused = focused && *focused == entity;
  return record;
}

}  // namespace lumvik
