// Ending a run of width and height commands: the resize anchor (and a resize still awaited)
// goes at the first command of another kind, at manual pointer or scroll input, and whenever
// the focus moves to a window.
#include <algorithm>
#include <vector>

#include "src/commands/handlers.h"
#include "src/config/modifiers.h"

namespace lumvik::commands {

namespace {

// Width and height commands keep the anchor; every other window command drops it.
bool window_command_keeps_anchor(const Operation& operation) {
  const std::size_t kind = operation.value.index();
  return kind == kOperation<Operation::Resize> || kind == kOperation<Operation::ResizeVertical> ||
         kind == kOperation<Operation::ResizeStep> || kind == kOperation<Operation::ResizeVerticalStep> ||
         kind == kOperation<Operation::SetWidth> || kind == kOperation<Operation::FullWidth>;
}

// A layout batch keeps the anchor when it only sets the focused window's width; without a
// focused window only an empty batch keeps it.
bool batch_resets(const std::vector<LayoutOp>& ops, std::optional<WindowId> focused) {
  if (ops.empty()) return false;
  if (!focused) return true;
  return !std::ranges::all_of(ops, [&](const LayoutOp& op) {
    const auto* set_width = std::get_if<LayoutOp::SetWidth>(&op.value);
    return set_width != nullptr && set_width->window == *focused;
  });
}

bool command_resets(const Command& command, std::optional<WindowId> focused) {
  if (const auto* window = std::get_if<Command::Window>(&command.value)) {
    return !window_command_keeps_anchor(window->operation);
  }
  if (const auto* layout = std::get_if<Command::Layout>(&command.value)) return batch_resets(layout->ops, focused);
  return !std::holds_alternative<Command::PrintState>(command.value) &&
         !std::holds_alternative<Command::Lua>(command.value);
}

bool event_resets(const Event& event, std::optional<WindowId> focused) {
  if (const auto* command = std::get_if<Event::Command>(&event.value)) return command_resets(command->command, focused);
  if (const auto* apply = std::get_if<Event::Apply>(&event.value)) return batch_resets(apply->ops, focused);
  return false;
}

// Dragging, swiping and scrolling always count as manual; a pointer move only when it holds
// the modifier-resize keys.
bool input_resets(const Event& event, const std::optional<config::Modifiers>& resize_modifier) {
  const auto& v = event.value;
  if (std::holds_alternative<Event::MouseDragged>(v) || std::holds_alternative<Event::Swipe>(v) ||
      std::holds_alternative<Event::VerticalSwipe>(v) || std::holds_alternative<Event::VerticalScrollTick>(v) ||
      std::holds_alternative<Event::Scroll>(v)) {
    return true;
  }
  const auto* moved = std::get_if<Event::MouseMoved>(&v);
  return moved != nullptr && resize_modifier && config::modifiers_match(*resize_modifier, moved->modifiers);
}

void drop_anchors(const AnchoredQuery& anchored, ecs::Commands& commands) {
  for (const ecs::Entity entity : anchored) {
    if (commands.contains(entity)) commands.entity(entity).remove<ResizeAnchor, AwaitResize>();
  }
}

}  // namespace

void reset_resize_anchor(ecs::MessageReader<Event> events, ecs::MessageReader<InputEvent> inputs,
                         AnchoredQuery anchored, ecs::Query<const Window&, ecs::With<FocusedMarker>> focused,
                         ecs::Res<config::Config> config, ecs::Commands commands) {
  if (anchored.is_empty()) {
    events.clear();
    inputs.clear();
    return;
  }
  std::optional<WindowId> focused_id;
  for (const Window& window : focused) {
    focused_id = window->id();
    break;
  }
  bool reset = false;
  for (const Event& event : events.read()) reset = event_resets(event, focused_id) || reset;
  const std::optional<config::Modifiers> resize_modifier = config->mouse_resize_modifier();
  for (const InputEvent& input : inputs.read()) reset = input_resets(input.event, resize_modifier) || reset;
  if (reset) drop_anchors(anchored, commands);
}

void clear_resize_anchor(ecs::Trigger<ecs::Add<FocusedMarker>>, AnchoredQuery anchored, ecs::Commands commands) {
  drop_anchors(anchored, commands);
}

}  // namespace lumvik::commands
