// Moving between the tiled and the floating windows of the active strip: focus the last
// managed or floating window, raise the floating windows, and bring the floating layer of
// the active Space to the front or send it back.
#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/ecs/commands.h"

namespace lumvik::commands {

namespace {

// The last managed window focused on the strip's Space while the strip still holds it, else
// the head of its first column.
std::optional<ecs::Entity> managed_target(const LayoutStrip& strip, const FocusHistory& history) {
  auto entry = history.spaces.find(strip.id);
  if (entry != history.spaces.end() && entry->second.managed && strip.contains(*entry->second.managed)) {
    return entry->second.managed;
  }
  return strip.column_head(0);
}

// The floating windows of the active Space over the active display below its top edge, in
// query order.
std::vector<ecs::Entity> floating_candidates(const FloatingCommandParams& p, const ActiveWorkspace& workspace) {
  return floating_windows_in_rect(**p.manager, workspace.layout().id, display_open_area(workspace.active_display()),
                                  p.windows, p.frames);
}

// The last floating window focused on the Space while it is still a candidate, else the
// first candidate.
std::optional<ecs::Entity> floating_target(std::span<const ecs::Entity> candidates, std::uint64_t space,
                                           const FocusHistory& history) {
  auto entry = history.spaces.find(space);
  if (entry != history.spaces.end() && entry->second.floating &&
      std::ranges::find(candidates, *entry->second.floating) != candidates.end()) {
    return entry->second.floating;
  }
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

void raise_without_focus(ecs::Commands& commands, ecs::Entity window, bool restack) {
  commands.trigger(RaiseFloatingRequest{window, restack});
}

}  // namespace

void focus_managed_handler(Inbox inbox, ActiveWorkspace workspace, ecs::Res<FocusHistory> history,
                           ecs::Commands commands) {
  if (!next_window_command(*inbox, {kOperation<Operation::FocusManaged>})) return;
  const auto target = managed_target(workspace.layout(), *history);
  if (!target) return;
  focus_entity(commands, *target, true);
  reshuffle_around(commands, *target);
}

void focus_unmanaged_handler(FloatingCommandParams p, ActiveWorkspace workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::FocusUnmanaged>})) return;
  const auto candidates = floating_candidates(p, workspace);
  if (const auto target = floating_target(candidates, workspace.layout().id, *p.history)) {
    focus_entity(p.commands, *target, true);
  }
}

void raise_floating_handler(FloatingCommandParams p, ActiveWorkspace workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::RaiseFloating>})) return;
  const auto candidates = floating_candidates(p, workspace);
  const auto target = floating_target(candidates, workspace.layout().id, *p.history);
  for (const ecs::Entity candidate : candidates) {
    if (candidate != target) raise_without_focus(p.commands, candidate, false);
  }
  // Focusing with raise leaves it in front of the others.
  if (target) focus_entity(p.commands, *target, true);
}

void toggle_floating_layer_handler(FloatingCommandParams p, ActiveWorkspace workspace,
                                   ecs::Query<FloatingLayer&> layers) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::ToggleFloatingLayer>})) return;
  const LayoutStrip& strip = workspace.layout();
  std::optional<bool> front;
  for (auto layer : layers) {
    if (layer.get().space_id != strip.id) continue;
    layer->front = !layer.get().front;
    front = layer.get().front;
    break;
  }
  if (!front) {
    p.commands.spawn(FloatingLayer{.space_id = strip.id, .front = false}, ecs::ChildOf{workspace.display_entity()});
    front = false;
  }
  const auto candidates = floating_candidates(p, workspace);
  if (*front) {
    for (const ecs::Entity candidate : candidates) {
      if (!strip.contains(candidate)) raise_without_focus(p.commands, candidate, false);
    }
  } else if (const auto target = managed_target(strip, *p.history)) {
    // The floating windows first, then the tiled window above them.
    raise_without_focus(p.commands, *target, true);
  }
  logging::debug(kCommandsTarget, "floating layer -> front: {}", *front);
}

}  // namespace lumvik::commands
