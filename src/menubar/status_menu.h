// The status item and its menu: the Desktops of the active display, the preset widths, the
// window actions, "Hide Menu Bar" and "Quit Lumvik", kept in step with the model each frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/system.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "src/menubar/preference.h"
#include "src/menubar/status_image.h"
#include "src/platform/event_sender.h"
#include "src/util/retained.h"
#include "sys/appkit_menus.h"

namespace lumvik {

using MenuItemRef = util::Retained<sys::NSMenuItem*>;

enum class Known : std::uint8_t { Unknown, No, Yes };

struct DesktopSection {
  std::vector<std::pair<std::uint32_t, MenuItemRef>> items;  // ascending numbers
  MenuItemRef header, new_desktop, close_desktop, separator;
};

// Removes the status item from the status bar when it goes.
class StatusItemHolder {
 public:
  explicit StatusItemHolder(sys::NSStatusItem* item);
  StatusItemHolder(StatusItemHolder&&) noexcept = default;
  StatusItemHolder& operator=(StatusItemHolder&&) noexcept = default;
  ~StatusItemHolder();
  sys::NSStatusItem* get() const { return item_.get(); }

 private:
  util::Retained<sys::NSStatusItem*> item_;
};

struct StatusMenu {
  StatusItemHolder item;
  util::Retained<sys::NSMenu*> menu;
  util::Retained<sys::id> target;
  std::vector<std::pair<std::int32_t, MenuItemRef>> width_items{};
  std::vector<MenuItemRef> managed_only{};
  MenuItemRef toggle_managed{};
  MenuItemRef copy_rule{};
  std::vector<std::int32_t> shown_percentages{};
  std::optional<DesktopSection> desktops{};
  std::uint32_t shown_desktop_count = 0;
  struct DesktopCache {
    Known numbered = Known::Unknown;
    std::uint32_t current = 0;
    std::uint32_t count = 0;
  } desktop_cache{};
  Known managed_cache = Known::Unknown;
  Known focused_cache = Known::Unknown;
  std::optional<std::vector<std::int32_t>> width_marks{};
  std::optional<StatusImageKey> image_key{};  // none: never rendered
  bool visible = true;
};

StatusMenu create_status_item(const EventSender& sender, bool visible);
MenuItemRef add_menu_item(sys::NSMenu* menu, sys::id target, const std::string& title, const char* action);
MenuItemRef insert_menu_item(sys::NSMenu* menu, sys::id target, const std::string& title, const char* action,
                             sys::NSInteger index);
// Puts the image on the button (or collapses the item without one); false without a button.
bool update_status_button(sys::NSStatusItem* item, sys::NSImage* image);

// The preset widths as menu percentages: positive finite presets × 100, rounded half away
// from zero, above 0, ascending without duplicates.
std::vector<std::int32_t> width_percentages(const std::vector<double>& presets);

struct DesktopInfo {
  std::optional<std::uint32_t> current;
  std::uint32_t count = 0;
};
void build_status_menu(StatusMenu& status, const std::vector<double>& presets, DesktopInfo desktops,
                       double width_ratio, bool focused, bool managed);
void update_desktop_items(StatusMenu& status, std::uint32_t count);

struct MenuBarInputs {
  ecs::Single<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> strip;
  ecs::Single<const manager::Display&, ecs::Opt<const DockPosition&>, ecs::With<ActiveDisplayMarker>> display;
  ecs::Query<const Bounds&, ecs::Has<Unmanaged>, ecs::With<FocusedMarker>> focused;
  ecs::Query<const LayoutStrip&> strips;
  std::optional<ecs::Res<DesktopCensus>> census;
  std::optional<ecs::Res<DesktopBridgeState>> bridge;
  ecs::Res<config::Config> config;
  std::optional<ecs::Res<MenuBarVisibility>> visibility;
  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field("strip", &MenuBarInputs::strip),   ecs::field("display", &MenuBarInputs::display),
                      ecs::field(&MenuBarInputs::focused),          ecs::field(&MenuBarInputs::strips),
                      ecs::field(&MenuBarInputs::census),           ecs::field(&MenuBarInputs::bridge),
                      ecs::field(&MenuBarInputs::config),           ecs::field(&MenuBarInputs::visibility)};
  }
};
// Each frame: the visibility, then, while shown, the menu from the active strip, the focused
// window and the Desktop census, and the indicator image from the active Space's rows. AppKit
// is touched only for what changed; a configuration reload renders the image again.
void refresh_menu_bar(MenuBarInputs inputs, std::optional<ecs::MainResMut<StatusMenu>> status);

// The run condition of refresh_menu_bar: the active strip, the focused window (gained, lost,
// resized, floating or not), the active display, the configuration, the census, the bridge
// state or the visibility changed, or a strip was added.
struct MenuBarResources {
  std::optional<ecs::Res<config::Config>> config;
  std::optional<ecs::Res<DesktopCensus>> census;
  std::optional<ecs::Res<DesktopBridgeState>> bridge;
  std::optional<ecs::Res<MenuBarVisibility>> visibility;
  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&MenuBarResources::config), ecs::field(&MenuBarResources::census),
                      ecs::field(&MenuBarResources::bridge), ecs::field(&MenuBarResources::visibility)};
  }
};
bool menu_bar_stale(
    ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::Changed<LayoutStrip>> strip_changed,
    ecs::Query<ecs::Entity, ecs::With<FocusedMarker>,
               ecs::Or<ecs::Added<FocusedMarker>, ecs::Changed<Bounds>, ecs::Changed<Unmanaged>>>
        focus_changed,
    ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_gained,
    ecs::Query<ecs::Entity, ecs::Added<LayoutStrip>> strip_added,
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<ActiveDisplayMarker>, ecs::Changed<manager::Display>, ecs::Changed<DockPosition>>>
        display_changed,
    ecs::RemovedComponents<FocusedMarker> focus_lost, MenuBarResources resources);

}  // namespace lumvik
