// The focus overlay: one click-through window per screen that dims everything but the
// focused window and strokes a rounded border around it.
#pragma once

#include <optional>
#include <vector>

#include "ecs/system.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/overlay/overlay.h"

namespace lumvik::config {
class Config;
}

namespace lumvik {

struct OverlayRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const OverlayRect&) const = default;
};
struct OverlayBorder {
  double red = 0, green = 0, blue = 0, alpha = 0, width = 0, radius = 0;
  bool operator==(const OverlayBorder&) const = default;
};
struct OverlayColour {
  double red = 0, green = 0, blue = 0;
  bool operator==(const OverlayColour&) const = default;
};

// What one screen's overlay shows, as its view draws it (the hole in the view's flipped
// coordinates, from the screen's top-left corner).
struct DimDrawing {
  OverlayColour dim;
  std::optional<OverlayRect> hole;
  std::optional<OverlayBorder> border;
  float opacity = 0;
};

struct OverlayRecord {
  DimDrawing drawn;
  overlay::WindowRef window;
  util::Retained<sys::NSView*> view;
  sys::NSRect screen_frame{};
};

// The overlay windows, one per screen in the order of the screens (main thread only).
struct FocusOverlayWindows {
  std::vector<OverlayRecord> records;
  bool hidden = false;
};

// Orders every window out and keeps them; nothing when already hidden.
void hide_overlay_windows(FocusOverlayWindows& overlays);
// Orders every window out and releases it.
void close_overlay_windows(FocusOverlayWindows& overlays);
// Shows the dim with a hole (global coordinates) and the border on every screen; views are
// redrawn and windows moved only when what they show changed.
void update_focus_overlay_windows(FocusOverlayWindows& overlays, OverlayColour dim, std::optional<OverlayRect> hole,
                                  std::optional<OverlayBorder> border, float opacity);

// The run condition: something the overlay depends on changed (nothing while a title-bar
// drag goes on; its start and end count).
struct FocusOverlayInputs {
  std::optional<ecs::Res<config::Config>> config;
  std::optional<ecs::Res<DarkMode>> dark;
  std::optional<ecs::Res<MissionControlActive>> mission_control;
  std::optional<ecs::Res<WindowDrag>> drag;
  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&FocusOverlayInputs::config), ecs::field(&FocusOverlayInputs::dark),
                      ecs::field(&FocusOverlayInputs::mission_control), ecs::field(&FocusOverlayInputs::drag)};
  }
};
bool focus_overlay_changed(
    FocusOverlayInputs inputs, ecs::Local<bool> drag_was, ecs::RemovedComponents<Scrolling> scrolling_removed,
    ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::Or<ecs::Changed<LayoutStrip>, ecs::Added<Scrolling>>>
        active_changed,
    ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> focus_gained,
    ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_gained,
    ecs::Query<ecs::Entity, ecs::With<FocusedMarker>, ecs::Or<ecs::Changed<Position>, ecs::Changed<Bounds>>>
        focused_moved);

struct FocusOverlayCaches {
  std::optional<std::pair<WindowId, bool>> full_screen;  // window id, in native full screen
  struct Radius {
    WindowId window = 0;
    std::optional<double> own;   // the window's own corner radius
    std::optional<double> rule;  // the first matching window rule's border_radius
  };
  std::optional<Radius> radius;
};
struct FocusOverlayParams {
  ecs::Query<ecs::Ref<LayoutStrip>, ecs::Has<Scrolling>, ecs::With<ActiveWorkspaceMarker>> strips;
  ecs::Query<ecs::Entity, const Window&, ecs::Ref<Bounds>, ecs::Opt<const ecs::ChildOf&>, ecs::With<FocusedMarker>>
      focused;
  ecs::Query<const Application&> applications;
  std::optional<ecs::MainResMut<FocusOverlayWindows>> overlays;
  std::optional<ecs::Res<WindowDrag>> drag;
  ecs::Res<MissionControlActive> mission_control;
  ecs::Res<config::Config> config;
  ecs::Res<DarkMode> dark;
  ecs::Res<WindowManagerHandle> window_manager;
  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&FocusOverlayParams::strips),          ecs::field(&FocusOverlayParams::focused),
                      ecs::field(&FocusOverlayParams::applications),
                      ecs::field(&FocusOverlayParams::overlays),        ecs::field(&FocusOverlayParams::drag),
                      ecs::field(&FocusOverlayParams::mission_control), ecs::field(&FocusOverlayParams::config),
                      ecs::field(&FocusOverlayParams::dark),            ecs::field(&FocusOverlayParams::window_manager)};
  }
};
// Shows, hides or closes the overlay for the focused window of the active strip.
void rebuild_focus_overlays(FocusOverlayParams params, ecs::Local<FocusOverlayCaches> caches);

}  // namespace lumvik
