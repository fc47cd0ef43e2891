#include "src/commands/handlers.h"

#include "ecs/app.h"
#include "src/ecs/sets.h"

namespace lumvik::commands {

// The mouse handler runs before the focus handler, so that the display crossing a focus command
// asks for is carried out in the next frame, whatever order the schedule gives the rest.
void add_command_handlers(ecs::App& app) {
  app.add_systems(ecs::PreUpdate,
                  ecs::group(ecs::Configs(ecs::sys<mouse_to_next_display>).before(ecs::sys<focus_window_handler>),
                             ecs::sys<resize_window_handler>,
                             ecs::sys<resize_window_vertical_handler>, ecs::sys<center_window_handler>,
                             ecs::sys<full_width_handler>, ecs::sys<equalize_handler>, ecs::sys<balance_handler>,
                             ecs::sys<stack_windows_handler>, ecs::sys<focus_window_handler>,
                             ecs::sys<command_swap_focus>, ecs::sys<snap_window_handler>)
                      .in_set(DispatchSet::Dispatch));
  app.add_systems(ecs::PreUpdate, ecs::group(ecs::sys<toggle_tabbed_display_handler>,
                                             ecs::sys<consume_windows_handler>, ecs::sys<expel_windows_handler>)
                                      .in_set(DispatchSet::Dispatch));
}

}  // namespace lumvik::commands
