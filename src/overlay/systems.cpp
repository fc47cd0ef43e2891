/*
 * Adds the decoration systems to PostUpdate, with the drawing ones in PresentSet::Ui and the
 * saving one in PresentSet::Bookkeeping. Run conditions keep the costly rebuilds out of frames
 * where nothing they show has changed.
 */
#include "src/overlay/systems.h"

#include "ecs/conditions.h"
#include "src/config/config.h"
#include "src/ecs/sets.h"
#include "src/menubar/preference.h"
#include "src/menubar/status_menu.h"
#include "src/overlay/flash.h"
#include "src/overlay/focus.h"
#include "src/overlay/tab_indicators.h"

namespace lumvik {

void register_decorations(ecs::App& app) {
  // The condition sits on the rebuild alone, so show_flash_messages still runs when the focus
  // overlay is unchanged; the chain puts it second.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::Configs(ecs::sys<rebuild_focus_overlays>).run_if(ecs::sys<focus_overlay_changed>),
                             ecs::sys<show_flash_messages>)
                      .in_set(PresentSet::Ui));
  app.add_systems(ecs::PostUpdate,
                  ecs::group(ecs::Configs(ecs::sys<refresh_menu_bar>).run_if(ecs::sys<menu_bar_stale>),
                             ecs::Configs(ecs::sys<update_tab_indicators>).run_if(ecs::sys<tab_indicators_changed>))
                      .in_set(PresentSet::Ui));
  app.add_systems(ecs::PostUpdate, ecs::Configs(ecs::sys<save_menu_bar_preference>)
                                       .in_set(PresentSet::Bookkeeping)
                                       .run_if(ecs::resource_exists_and_changed<MenuBarVisibility>()));
}

}  // namespace lumvik
