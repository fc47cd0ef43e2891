// The one focused window: the marker is kept single, the focus is asked of the system, the
// dimming follows the focus, and focus reports that came before their window are replayed
// once it is known.
#pragma once

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/commands.h"
#include "src/ecs/components.h"
#include "src/ecs/focus.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"

namespace lumvik {

// Observer of FocusedMarker added: every other window loses it ("window {} lost focus."). A
// focus that did not come from focus-follows-mouse clears skip_reshuffle and marks the window
// PendingFocusLayout; focus_follows_mouse_id is cleared either way.
void maintain_focus_singleton(ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                              ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, FocusGuards guards,
                              ecs::Commands commands);

// PostUpdate, Bookkeeping, while some entity holds PendingFocusLayout: removes it from all.
void clear_pending_focus_layout(ecs::Query<ecs::Entity, ecs::With<PendingFocusLayout>> pending,
                                ecs::Commands commands);

// Observer of Window added: a focus report parked for the new window's id (StrayFocusEvent)
// is reported again and its entity despawned.
void requeue_stray_focus_trigger(ecs::Trigger<ecs::Add<Window>> trigger, WindowQuery windows,
                                 ecs::Query<ecs::Entity, const StrayFocusEvent&> strays, ecs::Commands commands);

// Observer of FocusedMarker added: a hidden tab of a stack shown as tabs becomes the shown tab
// of its whole column, whose windows are placed again.
void show_focused_tab_trigger(ecs::Trigger<ecs::Add<FocusedMarker>> trigger, ecs::Query<LayoutStrip&> strips,
                              ecs::Query<LayoutPosition&> positions);

// Observer of FocusedMarker added: the first strip holding the window that is not the active
// one gets ActiveWorkspaceMarker.
void virtual_strip_activated(ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                             ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>> strips,
                             ecs::Commands commands);

// Observer of FocusedMarker added: windows of the focused window's strip that stand in another
// column lose their OpenedFrom link.
void clear_opened_from_trigger(ecs::Trigger<ecs::Add<FocusedMarker>> trigger, ecs::Query<const LayoutStrip&> strips,
                               ecs::Query<ecs::Entity, ecs::With<OpenedFrom>> opened, ecs::Commands commands);

// Observer of FocusedMarker added: with a dim opacity configured, the window is undimmed.
void focus_gained_trigger(ecs::Trigger<ecs::Add<FocusedMarker>> trigger, WindowQuery windows,
                          ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                          std::optional<ecs::Res<DarkMode>> dark);

// Observer of FocusedMarker removed: a managed window of the active strip is dimmed to the
// configured opacity. Needs exactly one active strip and display.
void focus_lost_trigger(ecs::Trigger<ecs::Remove<FocusedMarker>> trigger, WindowQuery windows,
                        ActiveWorkspace active, ecs::Res<config::Config> config,
                        ecs::Res<WindowManagerHandle> manager, std::optional<ecs::Res<DarkMode>> dark);

// Observer of VerifyFocus added: every other window's verification (VerifyFocus with its
// Timeout) ends.
void maintain_verify_focus_singleton(ecs::Trigger<ecs::Add<VerifyFocus>> trigger,
                                     ecs::Query<ecs::Entity, ecs::With<VerifyFocus>> verifying,
                                     ecs::Commands commands);

// Observer of FocusRequest: cancels the other windows' verifications and asks the system to
// focus the window, without raising it when asked so and exactly one window is focused.
void focus_window_trigger(ecs::Trigger<FocusRequest> trigger, WindowQuery windows, ApplicationQuery applications,
                          ecs::Query<ecs::Entity, ecs::With<VerifyFocus>> verifying,
                          ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, ecs::Commands commands);

// Ends the verification of every window in `verifying` other than `keep`.
void end_other_verifications(const ecs::Query<ecs::Entity, ecs::With<VerifyFocus>>& verifying, ecs::Entity keep,
                             ecs::Commands& commands);

}  // namespace lumvik
