#include "src/commands/handlers.h"

#include "ecs/app.h"
#include "ecs/conditions.h"
#include "src/ecs/sets.h"

namespace lumvik::commands {

// The mouse handler runs before the focus handler, so that the display crossing a focus command
// asks for is carried out in the next frame, whatever order the schedule gives the rest.
void add_command_handlers(ecs::App& app) {
  app.init_resource<CommandInbox>();
  app.add_systems(ecs::PreUpdate,
                  ecs::Configs(ecs::sys<collect_commands>).in_set(DispatchSet::Demux).before(DispatchSet::Dispatch));
  app.add_systems(
      ecs::PreUpdate,
      ecs::group(ecs::sys<command_quit_handler>, ecs::sys<command_restart_handler>,
                 ecs::sys<print_internal_state_handler>,
                 ecs::Configs(ecs::sys<mouse_to_next_display>).before(ecs::sys<focus_window_handler>),
                 ecs::sys<resize_window_handler>, ecs::sys<resize_window_vertical_handler>,
                 ecs::sys<center_window_handler>, ecs::sys<full_width_handler>,
                 ecs::sys<move_window_to_display_handler>, ecs::sys<equalize_handler>, ecs::sys<balance_handler>,
                 ecs::sys<toggle_managed_handler>, ecs::sys<stack_windows_handler>, ecs::sys<focus_window_handler>,
                 ecs::sys<focus_unmanaged_handler>, ecs::sys<focus_managed_handler>,
                 ecs::sys<raise_floating_handler>, ecs::sys<toggle_floating_layer_handler>,
                 ecs::sys<command_swap_focus>, ecs::sys<snap_window_handler>)
          .in_set(DispatchSet::Dispatch));
  app.add_systems(ecs::PreUpdate,
                  ecs::group(ecs::sys<copy_window_rule>, ecs::sys<toggle_tabbed_display_handler>,
                             ecs::sys<consume_windows_handler>, ecs::sys<expel_windows_handler>,
                             ecs::sys<arrange_strip_handler>)
                      .in_set(DispatchSet::Dispatch));
}

// Both queues are read in every run, so neither keeps messages once the other brought news.
void add_resize_anchor_reset(ecs::App& app) {
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<reset_resize_anchor>)
                                      .after(DispatchSet::Dispatch)
                                      .run_if(ecs::or_eager(ecs::on_message<Event>(), ecs::on_message<InputEvent>())));
  app.add_observer(ecs::sys<clear_resize_anchor>);
}

}  // namespace lumvik::commands
