#include "src/ecs/commands.h"

#include <optional>
#include <utility>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/timeout.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

constexpr std::string_view kCommandsTarget = "lumvik::ecs";

// The command's TRACE span; its fields are only rendered when the span is enabled, so a
// command stays a cheap append otherwise.
class CommandSpan {
 public:
  template <class... Args>
  CommandSpan(std::string_view name, const Args&... fields) {
    if (!logging::enabled(logging::Level::trace, kCommandsTarget)) return;
    logging::Fields rendered;
    add(rendered, fields...);
    span_.emplace(logging::Level::trace, kCommandsTarget, name, std::move(rendered));
  }

 private:
  static void add(logging::Fields&) {}
  template <class T, class... Rest>
  static void add(logging::Fields& out, std::string_view key, const T& value, const Rest&... rest) {
    out.push_back({std::string(key), debug_string(value)});
    add(out, rest...);
  }

  std::optional<logging::Span> span_;
};

}  // namespace

void focus_entity(ecs::Commands& commands, ecs::Entity entity, bool raise) {
  CommandSpan span("focus_entity", "entity", entity, "raise", raise);
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(FocusedMarker{}).trigger(FocusRequest{entity, raise});
}

void flash_message(ecs::Commands& commands, std::string message, float duration_secs) {
  CommandSpan span("flash_message", "message", message, "duration", duration_secs);
  commands.spawn(Timeout(ecs::Duration::from_secs_f32(duration_secs)), FlashMessage{std::move(message)});
}

void resize_entity(ecs::Commands& commands, ecs::Entity entity, ISize size) {
  CommandSpan span("resize_entity", "entity", entity, "size", size);
  if (size.width < 1 || size.height < 1) return;
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(ResizeMarker{size.width, size.height});
}

void reshuffle_around(ecs::Commands& commands, ecs::Entity entity) {
  CommandSpan span("reshuffle_around", "entity", entity);
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(ReshuffleAroundMarker{});
}

void reposition_entity(ecs::Commands& commands, ecs::Entity entity, IVec2 origin) {
  CommandSpan span("reposition_entity", "entity", entity, "origin", origin);
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(RepositionMarker{origin.x, origin.y});
}

void ensure_visible_snap(ecs::Commands& commands, ecs::Entity entity, bool snap) {
  CommandSpan span("ensure_visible_snap", "entity", entity, "snap", snap);
  if (!commands.contains(entity)) return;
  commands.entity(entity).insert(EnsureVisibleMarker{snap});
}

void ensure_visible(ecs::Commands& commands, ecs::Entity entity) {
  CommandSpan span("ensure_visible", "entity", entity);
  ensure_visible_snap(commands, entity, false);
}

ecs::EntityCommands spawn_layout_strip(ecs::Commands& commands, LayoutStrip layout_strip, IVec2 origin,
                                       ecs::Entity display, bool active) {
  CommandSpan span("spawn_layout_strip", "layout_strip", layout_strip, "origin", origin, "display_entity", display,
                   "active", active);
  const std::uint32_t virtual_index = layout_strip.virtual_index;
  ecs::EntityCommands strip =
      commands.spawn(std::move(layout_strip), Position{origin.x, origin.y}, ecs::ChildOf{display});
  if (active) {
    strip.insert(ActiveWorkspaceMarker{});
  } else if (virtual_index == 0) {
    strip.insert(SelectedVirtualMarker{});
  }
  return strip;
}

ecs::EntityCommands spawn_parked_strip(ecs::Commands& commands, LayoutStrip layout_strip, IVec2 origin,
                                       ecs::Entity display, PreviousStripPosition parked) {
  CommandSpan span("spawn_parked_strip", "layout_strip", layout_strip, "origin", origin, "display_entity", display,
                   "parked", parked);
  return commands.spawn(std::move(layout_strip), Position{origin.x, origin.y}, ecs::ChildOf{display},
                        std::move(parked));
}

}  // namespace lumvik
