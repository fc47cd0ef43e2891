// What one run of the desktop command system works with, and the operations it shares between
// the commands: showing a Desktop, moving windows between Desktops and keeping the strips, the
// focus and the focus history in step. Used only by the desktop command sources.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/ecs/desktop/commands.h"

namespace lumvik {

// The windows that travel with one window, their shape, the window to focus once they left
// and whether the window is tiled.
struct WindowMoveGroup {
  std::vector<ecs::Entity> windows;
  std::optional<TabShape> shape;
  std::optional<ecs::Entity> next_focus;
  bool managed = false;
};

// One window of a process with Desktop membership.
struct PidDesktopWindow {
  WindowId window = 0;
  DisplayId display = 0;
  std::set<SpaceId> spaces;
};

class DesktopCommandContext {
 public:
  DesktopCommandContext(DesktopCommandParams& params, manager::spaces::DesktopBridge& bridge)
      : p(params), bridge(bridge) {}

  void handle(const DesktopOperation& operation);

  // ---- shared steps
  bool log_result(std::string_view label, const manager::spaces::BridgeResult<void>& result);
  void register_op(std::string label, DesktopOpCheck check, std::optional<DesktopFollowUp> follow_up = std::nullopt);
  std::optional<ecs::Entity> focused_window();
  std::optional<WindowId> window_id_of(std::optional<ecs::Entity> window);
  std::optional<ecs::Entity> active_strip();
  // The active display and a fresh census; none (logged) when either is missing.
  std::optional<std::pair<DisplayId, manager::spaces::Census>> census_step(std::string_view label);
  bool display_entity_exists(DisplayId display);
  void forget(ecs::Entity window);

  // ---- showing Desktops and moving windows
  bool focus_desktop(const manager::spaces::CensusSpace& target, const manager::spaces::Census& census,
                     DisplayId active, std::optional<ecs::Entity> focus, std::optional<ecs::Entity> remember);
  void send_windows_to_desktop(bool stay, ecs::Entity moved, std::optional<ecs::Entity> next_focus,
                               std::vector<WindowId> ids, const manager::spaces::CensusSpace& target,
                               const manager::spaces::Census& census, DisplayId active);
  WindowMoveGroup window_move_group(ecs::Entity window);
  void place_windows_on_desktop(ecs::Entity window, SpaceId space, DisplayId display, const WindowMoveGroup& group);
  void detach_windows_from_strips(std::span<const ecs::Entity> windows, std::optional<ecs::Entity> keep);
  void remember_focus_before_switch(std::optional<ecs::Entity> window);
  std::optional<ecs::Entity> focus_target_on_space(SpaceId space);
  void refocus_after_windows_left(ecs::Entity moved, std::optional<ecs::Entity> next_focus);

  // ---- destroying Desktops
  void vacate_desktop(const manager::spaces::CensusSpace& doomed, const manager::spaces::CensusDisplay& display,
                      DisplayId active, const manager::spaces::Census& census, std::vector<WindowId> windows);
  void destroy_desktop(const manager::spaces::CensusSpace& doomed, const manager::spaces::CensusDisplay& display,
                       std::vector<WindowId> windows);

  // ---- the commands
  // The census step and the checks shared by reorder and swap; none (logged when refused)
  // when there is nothing to do.
  std::optional<ReorderPlan> reorder_plan(std::string_view what, const DesktopTarget& target);
  void focus(const DesktopOperation::Focus& op);
  void create(const DesktopOperation::Create& op);
  void destroy(const DesktopOperation::Destroy& op);
  void reorder(const DesktopOperation::Reorder& op);
  void swap(const DesktopOperation::Swap& op);
  void move_window(const DesktopOperation::MoveWindow& op);
  void pin(const DesktopOperation::Pin& op);
  void unpin();
  void assign(const DesktopOperation::Assign& op);

  // ---- pins and assignments
  void mark_window_pinned(ecs::Entity window, PinnedDesktopWindow::Scope scope, DisplayId display);
  void assign_pid_to_desktop(std::int32_t pid, const manager::spaces::CensusSpace& target,
                             const std::vector<PidDesktopWindow>& items);

  DesktopCommandParams& p;
  manager::spaces::DesktopBridge& bridge;
};

}  // namespace lumvik
