// System parameters shared by many systems, and the window lookups.
//
// A parameter group's single-entity field that does not find exactly one entity makes the
// runtime skip the system for the frame ("No matching entities::strip", "Multiple matching
// entities::display"); a missing resource is reported as an invalid parameter
// ("Resource does not exist::config").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/manager/platform_types.h"
#include "src/overview/phase.h"
#include "src/types/window_set.h"

namespace lumvik {

// ---- parameter groups --------------------------------------------------------------------

// The one active strip and the one active display, read-only.
struct ActiveWorkspace {
  ecs::Single<ecs::Entity, const LayoutStrip&, ecs::Opt<const NativeFullscreenMarker&>,
              ecs::With<ActiveWorkspaceMarker>>
      strip;
  ecs::Single<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>, ecs::With<ActiveDisplayMarker>>
      display;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("strip", &ActiveWorkspace::strip), ecs::field("display", &ActiveWorkspace::display)};
  }

  ecs::Entity strip_entity() const { return std::get<0>(*strip); }
  const LayoutStrip& layout() const { return std::get<1>(*strip); }
  // The fullscreen row's marker, when the active strip is one.
  const NativeFullscreenMarker* fullscreen() const { return std::get<2>(*strip); }
  ecs::Entity display_entity() const { return std::get<0>(*display); }
  const manager::Display& active_display() const { return std::get<1>(*display); }
  const DockPosition* dock() const { return std::get<2>(*display); }
};

// The active strip and display, writable; and the other displays (in query order).
struct ActiveWorkspaceMut {
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>, ecs::Without<ActiveDisplayMarker>>
      other_displays;
  ecs::Single<LayoutStrip&, ecs::Entity, ecs::With<ActiveWorkspaceMarker>> strip;
  ecs::Single<manager::Display&, ecs::Entity, ecs::Opt<const DockPosition&>, ecs::With<ActiveDisplayMarker>> display;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&ActiveWorkspaceMut::other_displays), ecs::field("strip", &ActiveWorkspaceMut::strip),
                      ecs::field("display", &ActiveWorkspaceMut::display)};
  }
};

// The focus bookkeeping shared by the focus systems and observers.
struct FocusGuards {
  ecs::ResMut<FocusFollowsMouse> focus_follows_mouse_id;
  ecs::ResMut<SkipReshuffle> skip_reshuffle;
  std::optional<ecs::Res<Initializing>> initializing;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("focus_follows_mouse_id", &FocusGuards::focus_follows_mouse_id),
                      ecs::field("skip_reshuffle", &FocusGuards::skip_reshuffle),
                      ecs::field(&FocusGuards::initializing)};
  }
};

// ---- the queries the lookups work on -----------------------------------------------------

// Window entities: the Window, the entity, its application link and why it is unmanaged.
using WindowQuery = ecs::Query<const Window&, ecs::Entity, const ecs::ChildOf&, ecs::Opt<const Unmanaged&>>;
using WindowItem = WindowQuery::Item;
// Application entities.
using ApplicationQuery = ecs::Query<const Application&, ecs::Entity>;
// The geometry of window entities, with their pending requests.
using WindowGeometryQuery =
    ecs::Query<const LayoutPosition&, const Position&, const Bounds&, const WidthRatio&,
               ecs::Opt<const RepositionMarker&>, ecs::Opt<const ResizeMarker&>, ecs::With<Window>>;
// The frame of an entity.
using FrameQuery = ecs::Query<const Position&, const Bounds&>;
// The displays.
using DisplayQuery = ecs::Query<const manager::Display&>;

// Windows at full width: their Window, entity, width ratio and the ratio to go back to.
using FullWidthQuery = ecs::Query<const Window&, ecs::Entity, const WidthRatio&, const FullWidthMarker&>;
// Strips: their parent display, the strip, and whether it is active or the shown row.
using StripQuery = ecs::Query<const ecs::ChildOf&, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>,
                              ecs::Has<SelectedVirtualMarker>, ecs::Without<Window>>;
// The display whose menu bar is active.
using ActiveDisplayQuery = ecs::Query<ecs::Entity, const manager::Display&, ecs::With<ActiveDisplayMarker>>;

// ---- parameter groups with the platform and the configuration ------------------------------

// The facade, Mission Control, the overview and the configuration, for the pointer systems.
struct PlatformParams {
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  ecs::Res<WindowManagerHandle> manager;
  ecs::Res<MissionControlActive> mission_control;
  std::optional<ecs::Res<OverviewPhase>> overview_phase;
  ecs::Res<config::Config> config;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&PlatformParams::displays), ecs::field("manager", &PlatformParams::manager),
                      ecs::field("mission_control", &PlatformParams::mission_control),
                      ecs::field(&PlatformParams::overview_phase), ecs::field("config", &PlatformParams::config)};
  }
};

// The facade and the configuration with the queries the state answers read.
struct WindowManagerParams {
  FullWidthQuery full_width;
  WindowGeometryQuery geometry;
  StripQuery strips;
  ActiveDisplayQuery active_display;
  ecs::Res<WindowManagerHandle> window_manager;
  ecs::Res<config::Config> config;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&WindowManagerParams::full_width),
                      ecs::field(&WindowManagerParams::geometry),
                      ecs::field(&WindowManagerParams::strips),
                      ecs::field(&WindowManagerParams::active_display),
                      ecs::field("window_manager", &WindowManagerParams::window_manager),
                      ecs::field("config", &WindowManagerParams::config)};
  }
};

// What the overview reads of strips, windows and displays, with the configuration and facade.
struct OverviewParams {
  ecs::Query<ecs::Entity, const Scrolling&> scrolling;
  ecs::Query<ecs::Entity, const Window&, const LayoutPosition&, const Bounds&, ecs::Opt<const Unmanaged&>,
             ecs::Has<FocusedMarker>, const Position&, ecs::Without<LayoutStrip>>
      windows;
  ecs::Query<ecs::Entity, const LayoutStrip&, const Position&, ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>>
      strips;
  ecs::Query<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>> displays;
  ecs::Res<config::Config> config;
  ecs::Res<WindowManagerHandle> window_manager;
  std::optional<ecs::Res<MissionControlActive>> mission_control;

  static constexpr auto ecs_fields() {
    return std::tuple{
        ecs::field(&OverviewParams::scrolling),        ecs::field(&OverviewParams::windows),
        ecs::field(&OverviewParams::strips),           ecs::field(&OverviewParams::displays),
        ecs::field("config", &OverviewParams::config), ecs::field("window_manager", &OverviewParams::window_manager),
        ecs::field(&OverviewParams::mission_control)};
  }
};

// The configuration with the window queries and the commands of new-window placement.
struct ConfigParam {
  FullWidthQuery full_width;
  WindowGeometryQuery geometry;
  WindowQuery windows;
  ApplicationQuery applications;
  ecs::Res<config::Config> config;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&ConfigParam::full_width),       ecs::field(&ConfigParam::geometry),
                      ecs::field(&ConfigParam::windows),          ecs::field(&ConfigParam::applications),
                      ecs::field("config", &ConfigParam::config), ecs::field(&ConfigParam::commands)};
  }
};

// ---- lookups -----------------------------------------------------------------------------

// One keyed lookup. When the entity does not exist or is not a window of the query, warns
// "unable to find window: {}" with the lookup's reason under "lumvik::ecs::params".
std::optional<WindowItem> get_window(const WindowQuery& windows, ecs::Entity entity);

namespace params_detail {

inline const Window& window_of(const Window& window) { return window; }
inline const Window& window_of(const ecs::Mut<Window>& window) { return window.get(); }
inline const Window& window_of(const ecs::Ref<Window>& window) { return window.get(); }

template <class Item>
const Window& first_window(const Item& item) {
  return window_of(std::get<0>(item));
}

}  // namespace params_detail

// The first item, in query order, whose window reports `id`; asks each window for its id.
// Works on any query of window entities whose first item is the Window. No log.
template <class Q>
std::optional<typename Q::Item> find_window_item(const Q& windows, WindowId id) {
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    auto item = *it;
    if (params_detail::first_window(item)->id() == id) return item;
  }
  return std::nullopt;
}

template <class Q>
std::optional<typename Q::Item> find_window_by_id(const Q& windows, WindowId id) {
  return find_window_item(windows, id);
}

// The entity of the window that reports `id`.
template <class Q>
std::optional<ecs::Entity> find_window_entity(const Q& windows, WindowId id) {
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (params_detail::first_window(*it)->id() == id) return it.entity();
  }
  return std::nullopt;
}

// The application of a window item, through its parent link; null when it is not found.
const Application* application_of(const WindowItem& window, const ApplicationQuery& applications);

// The window's rectangle once its pending requests land: origin = RepositionMarker target,
// else Position; size = ResizeMarker target, else Bounds; corners normalised. Nothing when
// the entity is not in the query.
std::optional<IRect> window_target_rect(const WindowGeometryQuery& geometry, ecs::Entity entity);

// The rectangle spanned by two corners, whatever their order.
IRect normalized(IVec2 a, IVec2 b);

// The entity's Position and Bounds as a rectangle with ordered corners.
std::optional<IRect> model_frame(const FrameQuery& frames, ecs::Entity entity);

// The floating windows of a native Space whose model frame overlaps `area` with a positive
// width and height, in query order: floating (Unmanaged::Floating), listed by the window
// server on that Space, with a Position and Bounds. Empty when the Space cannot be listed.
std::vector<ecs::Entity> floating_windows_in_rect(const manager::WindowManagerApi& manager, std::uint64_t space,
                                                  IRect area, const WindowQuery& windows, const FrameQuery& frames);

// The process serial number of the application of the window that reports `id`.
std::optional<ProcessSerialNumber> window_application_psn(const WindowQuery& windows,
                                                          const ApplicationQuery& applications, WindowId id);

// The identity of a window as a saved session records it. Texts the window layer cannot read
// are empty.
struct WindowSnapshotRecord {
  std::string bundle_id;
  std::string title;
  std::string identifier;
  std::string role;
  std::string subrole;
  ProcessSerialNumber psn;
  WindowId window_id = 0;
  std::int32_t pid = 0;

  bool operator==(const WindowSnapshotRecord&) const = default;
};

// Nothing when the window, its application or its process id cannot be found.
std::optional<WindowSnapshotRecord> find_window_for_snapshot(const WindowQuery& windows,
                                                             const ApplicationQuery& applications, ecs::Entity entity);

// The `order` of a [windows] rule for the window's application, by the rule of the column
// order (config::rule_order): the first rule (in the order of the file) naming the
// application's bundle identifier that sets order, else the first rule without bundle_id that
// sets order. An application without a bundle identifier, or a window or application that is
// not found, counts as the empty bundle identifier.
std::optional<std::uint32_t> application_rule_order(const WindowQuery& windows, const ApplicationQuery& applications,
                                                    ecs::Entity entity, const config::Config& config);

// One window of a window-set answer. Visible: neither minimized nor hidden, and sharing more
// than `min_visible_width` points of width with the display it mostly lies on.
std::optional<WindowRec> window_set_lookup(const WindowQuery& windows, const ApplicationQuery& applications,
                                           const FrameQuery& frames, const DisplayQuery& displays, ecs::Entity entity,
                                           std::optional<ecs::Entity> focused, std::int32_t min_visible_width);

}  // namespace lumvik
