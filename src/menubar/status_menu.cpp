/*
 * Creates the status item and keeps its menu, check marks and visibility in step with the window
 * manager's state. create_status_item makes an empty menu; refresh_menu_bar gathers the active
 * strip, the focused window and the census and hands them to build_status_menu, then to
 * refresh_status_image for the button. StatusMenu holds the menu items together with caches of
 * what they last showed, so only differing parts are touched. The caches must be reset whenever
 * the items they describe are recreated. menu_bar_stale reports whether one of the watched inputs
 * changed.
 */
#include "src/menubar/status_menu.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "log/log.h"
#include "src/config/config.h"
#include "src/manager/display.h"
#include "src/menubar/actions.h"
#include "src/numeric.h"
#include "src/util/cf.h"

namespace lumvik {
namespace {

constexpr std::string_view kStatusTarget = "lumvik::menubar";

// Unknown is not a possible result, so a cache set to Unknown differs from either answer and
// forces the next update.
Known known(bool value) { return value ? Known::Yes : Known::No; }

MenuItemRef add_separator(sys::NSMenu* menu) {
  sys::NSMenuItem* separator = sys::NSMenuItem_separatorItem();
  sys::NSMenu_addItem(menu, separator);
  return MenuItemRef::retain(separator);
}

MenuItemRef insert_desktop_item(sys::NSMenu* menu, sys::id target, std::uint32_t number, sys::NSInteger index) {
  MenuItemRef item = insert_menu_item(menu, target, fmt::format("Desktop {}", number), "selectDesktop:", index);
  // The tag carries the Desktop number, which lets all these items share one action.
  sys::NSMenuItem_setTag(item.get(), static_cast<sys::NSInteger>(number));
  return item;
}

// The Desktop count and current number of the active display from the census.
DesktopInfo desktop_info(const MenuBarInputs& inputs, std::uint64_t strip_space, std::uint32_t display_id) {
  // Without a census, or with the bridge disabled, the default DesktopInfo is returned and no
  // display is looked at.
  if (!inputs.census || (inputs.bridge && (*inputs.bridge)->status == BridgeStatus::Disabled)) return {};
  for (const auto& display : (*inputs.census)->displays) {
    if (display.display_id != display_id) continue;
    DesktopInfo info;
    std::uint64_t count = 0;
    const manager::spaces::CensusSpace* matched = nullptr;
    // Only spaces of the Desktop kind are counted, but one of another kind can be the match. For a
    // Desktop, another kind and a second Desktop the count is 2. The first space whose id is the
    // strip's or the display's current one wins, and its number is passed on as it is.
    for (const auto& space : display.spaces) {
      if (std::holds_alternative<manager::spaces::SpaceKind::Desktop>(space.kind.value)) ++count;
      if (matched == nullptr && (space.space_id == strip_space || space.space_id == display.current_space)) {
        matched = &space;
      }
    }
    info.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    if (matched != nullptr) info.current = matched->number;
    return info;
  }
  return {};
}

}  // namespace

StatusItemHolder::StatusItemHolder(sys::NSStatusItem* item) : item_(util::Retained<sys::NSStatusItem*>::retain(item)) {}

// The body runs before item_ gives up its reference, so the item still exists while the status bar
// removes it. An empty holder removes nothing.
StatusItemHolder::~StatusItemHolder() {
  if (item_) sys::NSStatusBar_removeStatusItem(sys::NSStatusBar_systemStatusBar(), item_.get());
}

StatusMenu create_status_item(const EventSender& sender, bool visible) {
  sys::NSStatusItem* item =
      sys::NSStatusBar_statusItemWithLength(sys::NSStatusBar_systemStatusBar(), sys::NSVariableStatusItemLength);
  // Menu items do not keep their target alive, so StatusMenu holds it beside the menu and must
  // live as long as the menu is in use.
  StatusMenu status{.item = StatusItemHolder(item),
                    .menu = util::Retained<sys::NSMenu*>::adopt(sys::NSMenu_new()),
                    .target = make_menu_action_target(sender)};
  // With automatic enabling, AppKit would decide each item's state from its target and action and
  // override the setEnabled calls of build_status_menu.
  sys::NSMenu_setAutoenablesItems(status.menu.get(), sys::NO);
  sys::NSStatusItem_setMenu(item, status.menu.get());
  if (!visible) sys::NSStatusItem_setVisible(item, sys::NO);
  // Recorded so that refresh_menu_bar calls AppKit only when the wanted visibility differs.
  status.visible = visible;
  return status;
}

MenuItemRef add_menu_item(sys::NSMenu* menu, sys::id target, const std::string& title, const char* action) {
  // The item count is the index just past the last item, so inserting there appends.
  return insert_menu_item(menu, target, title, action, sys::NSMenu_numberOfItems(menu));
}

// The index must lie between 0 and the current item count. A null action makes an item without
// action or target, as used for headings. The result holds its own reference, so it stays valid
// after the item leaves the menu.
MenuItemRef insert_menu_item(sys::NSMenu* menu, sys::id target, const std::string& title, const char* action,
                             sys::NSInteger index) {
  sys::NSMenuItem* item = sys::NSMenu_insertItemWithTitle_action_keyEquivalent_atIndex(
      menu, util::make_string(title).get(), action == nullptr ? nullptr : sys::sel_registerName(action),
      util::make_string("").get(), index);
  if (action != nullptr) sys::NSMenuItem_setTarget(item, target);
  return MenuItemRef::retain(item);
}

bool update_status_button(sys::NSStatusItem* item, sys::NSImage* image) {
  sys::NSStatusBarButton* button = sys::NSStatusItem_button(item);
  // The false result keeps refresh_status_image from storing its key, so the image is tried again
  // later.
  if (button == sys::nil) {
    logging::warn(kStatusTarget, "unable to update menu bar: status item has no button");
    return false;
  }
  if (image != sys::nil) {
    sys::NSButton_setImage(button, image);
    sys::NSButton_setImagePosition(button, sys::NSImageOnly);
    sys::NSView_setToolTip(button, util::make_string("Lumvik window manager").get());
    // Restores the automatic width, which an earlier call without an image may have set to 0.
    sys::NSStatusItem_setLength(item, sys::NSVariableStatusItemLength);
  } else {
    sys::NSButton_setImage(button, sys::nil);
    sys::NSStatusItem_setLength(item, 0.0);
  }
  return true;
}

// Turns ratios into sorted, distinct percentages: 0.5, 0.25, 0.5 and 0 give 25 and 50. Zero,
// negative, NaN and infinite presets are dropped before the conversion.
std::vector<std::int32_t> width_percentages(const std::vector<double>& presets) {
  std::vector<std::int32_t> out;
  for (double preset : presets) {
    if (!(preset > 0) || !std::isfinite(preset)) continue;
    const std::int32_t percent = round_i32(preset * 100.0);
    // A positive preset can still be too small to reach one percent, and it would give an entry of
    // 0%.
    if (percent > 0) out.push_back(percent);
  }
  // unique removes only neighbouring duplicates, so the sort must come first. It also makes the
  // list independent of the preset order, which spares a rebuild when only that order changes.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Brings the Desktop section to `count` entries in place, leaving the rest of the menu alone. The
// heading and separator at the top of the menu must exist already, because the section starts at
// index 2.
void update_desktop_items(StatusMenu& status, std::uint32_t count) {
  if (count == status.shown_desktop_count) return;
  sys::NSMenu* menu = status.menu.get();
  sys::id target = status.target.get();
  if (count == 0) {
    if (status.desktops) {
      DesktopSection& section = *status.desktops;
      sys::NSMenu_removeItem(menu, section.header.get());
      for (auto& [number, item] : section.items) sys::NSMenu_removeItem(menu, item.get());
      sys::NSMenu_removeItem(menu, section.new_desktop.get());
      sys::NSMenu_removeItem(menu, section.close_desktop.get());
      sys::NSMenu_removeItem(menu, section.separator.get());
      status.desktops.reset();
    }
  } else if (!status.desktops) {
    DesktopSection section;
    // Index 2 follows the running line at 0 and its separator at 1. With three Desktops the header
    // is at 2, the Desktops at 3 to 5, "New Desktop" at 6, "Close Desktop" at 7 and the separator
    // at 8.
    section.header = insert_menu_item(menu, target, "Desktops", nullptr, 2);
    sys::NSMenuItem_setEnabled(section.header.get(), sys::NO);
    for (std::uint32_t n = 1; n <= count; ++n) {
      section.items.emplace_back(n, insert_desktop_item(menu, target, n, static_cast<sys::NSInteger>(n) + 2));
    }
    const auto c = static_cast<sys::NSInteger>(count);
    section.new_desktop = insert_menu_item(menu, target, "New Desktop", "createDesktop:", c + 3);
    section.close_desktop = insert_menu_item(menu, target, "Close Desktop", "destroyDesktop:", c + 4);
    sys::NSMenuItem* separator = sys::NSMenuItem_separatorItem();
    sys::NSMenu_insertItem_atIndex(menu, separator, c + 5);
    section.separator = MenuItemRef::retain(separator);
    status.desktops = std::move(section);
  } else {
    DesktopSection& section = *status.desktops;
    // Shrinking from the end keeps the remaining numbers running from 1 without gaps.
    while (section.items.size() > count) {
      sys::NSMenu_removeItem(menu, section.items.back().second.get());
      section.items.pop_back();
    }
    while (section.items.size() < count) {
      const auto number = static_cast<std::uint32_t>(section.items.size() + 1);
      // Inserting at the place of "New Desktop" pushes that item down, so Desktop 4 lands right
      // after Desktop 3.
      section.items.emplace_back(
          number, insert_desktop_item(menu, target, number, sys::NSMenu_indexOfItem(menu, section.new_desktop.get())));
    }
  }
  status.shown_desktop_count = count;
  // New items have no check mark yet, and "Close Desktop" depends on the count, so both are set
  // again by build_status_menu.
  status.desktop_cache = {};
}

void build_status_menu(StatusMenu& status, const std::vector<double>& presets, DesktopInfo desktops,
                       double width_ratio, bool focused, bool managed) {
  sys::NSMenu* menu = status.menu.get();
  sys::id target = status.target.get();
  // 1. and 2. The menu, rebuilt only when the percentages change.
  const std::vector<std::int32_t> percentages = width_percentages(presets);
  // toggle_managed is empty until the first build, so the menu is also built once when there are
  // no percentages to compare.
  if (percentages == status.shown_percentages && status.toggle_managed) {
    update_desktop_items(status, desktops.count);
  } else {
    // Every stored reference is dropped along with the items. Resetting the section and its count
    // matters most: update_desktop_items would otherwise return early for an equal count, or edit
    // items that have left the menu.
    sys::NSMenu_removeAllItems(menu);
    status.width_items.clear();
    status.managed_only.clear();
    status.toggle_managed = {};
    status.copy_rule = {};
    status.desktops.reset();
    status.shown_desktop_count = 0;
    sys::NSMenuItem_setEnabled(add_menu_item(menu, target, "Lumvik \u2014 Running", nullptr).get(), sys::NO);
    add_separator(menu);
    sys::NSMenuItem_setEnabled(add_menu_item(menu, target, "Window width", nullptr).get(), sys::NO);
    for (std::int32_t p : percentages) {
      MenuItemRef item = add_menu_item(menu, target, fmt::format("{}%", p), "setWidth:");
      sys::NSMenuItem_setTag(item.get(), p);
      // The copy for managed_only has to be taken before the next line moves the item away.
      status.managed_only.push_back(item);
      status.width_items.emplace_back(p, std::move(item));
    }
    add_separator(menu);
    status.managed_only.push_back(add_menu_item(menu, target, "Center Window", "centerWindow:"));
    // Kept out of managed_only, because it must stay usable for a focused window that is not
    // managed.
    status.toggle_managed = add_menu_item(menu, target, "Toggle Managed", "toggleManaged:");
    add_separator(menu);
    status.copy_rule = add_menu_item(menu, target, "Copy Window Rule", "copyWindowRule:");
    add_separator(menu);
    MenuItemRef hide = add_menu_item(menu, target, "Hide Menu Bar", "hideMenuBar:");
    sys::NSMenuItem_setToolTip(hide.get(), util::make_string("Show again with: lumvik showmenu").get());
    add_menu_item(menu, target, "Quit Lumvik", "quitLumvik:");
    update_desktop_items(status, desktops.count);
    // From here to the end of the branch the caches are emptied, since the new items carry none of
    // the marks and enabled states set before; the steps below then apply them all.
    status.shown_percentages = percentages;
    status.desktop_cache = {};
    status.managed_cache = Known::Unknown;
    status.focused_cache = Known::Unknown;
    status.width_marks.reset();
  }

  // 3. The Desktop check marks and "Close Desktop".
  const auto& cache = status.desktop_cache;
  // Desktop 2 of 3 is cached as numbered, 2 and 3, and matches only the same three values. Without
  // a current number the cache stores 0, and `numbered` tells that apart from a real number.
  const bool cached = cache.numbered != Known::Unknown && cache.count == desktops.count &&
                      ((cache.numbered == Known::No && !desktops.current) ||
                       (cache.numbered == Known::Yes && desktops.current && *desktops.current == cache.current));
  if (!cached) {
    const bool numbered = desktops.current.has_value();
    if (status.desktops) {
      for (auto& [number, item] : status.desktops->items) {
        sys::NSMenuItem_setState(item.get(), numbered && number == *desktops.current ? sys::NSControlStateValueOn
                                                                                     : sys::NSControlStateValueOff);
      }
      // Closing needs a second Desktop to remain and a numbered current one.
      sys::NSMenuItem_setEnabled(status.desktops->close_desktop.get(), desktops.count >= 2 && numbered);
    }
    status.desktop_cache = {known(numbered), desktops.current.value_or(0), desktops.count};
  }

  // 4. The enabled states.
  if (status.managed_cache != known(managed) || status.focused_cache != known(focused)) {
    for (const MenuItemRef& item : status.managed_only) sys::NSMenuItem_setEnabled(item.get(), managed);
    sys::NSMenuItem_setEnabled(status.toggle_managed.get(), focused);
    sys::NSMenuItem_setEnabled(status.copy_rule.get(), focused);
    status.managed_cache = known(managed);
    status.focused_cache = known(focused);
  }

  // 5. The width marks.
  std::vector<std::int32_t> matches;
  if (managed) {
    for (const auto& [p, item] : status.width_items) {
      // The tolerance is just under one point, so a ratio of 0.504 marks 50%. Two neighbours can
      // match at once: 0.335 marks both 33% and 34% when both are listed. Without a managed window
      // the list stays empty and all marks are cleared.
      if (std::abs(width_ratio * 100.0 - p) < 1.0) matches.push_back(p);
    }
  }
  // An unset width_marks means freshly built items, which get their state even when nothing
  // matches.
  if (!status.width_marks || *status.width_marks != matches) {
    for (const auto& [p, item] : status.width_items) {
      const bool on = std::find(matches.begin(), matches.end(), p) != matches.end();
      sys::NSMenuItem_setState(item.get(), on ? sys::NSControlStateValueOn : sys::NSControlStateValueOff);
    }
    status.width_marks = std::move(matches);
  }
}

void refresh_menu_bar(MenuBarInputs inputs, std::optional<ecs::MainResMut<StatusMenu>> status_res) {
  if (!status_res) return;
  StatusMenu& status = **status_res;
  // 1. A reload renders the image again.
  if (inputs.config.is_changed()) status.image_key.reset();
  // 2. and 3. The visibility.
  const bool visible =
      menu_bar_visible(inputs.visibility ? &inputs.visibility->get() : nullptr, *inputs.config);
  if (visible != status.visible) {
    sys::NSStatusItem_setVisible(status.item.get(), visible);
    status.visible = visible;
  }
  // A hidden item costs no further work. A reload in the meantime has already reset the image key,
  // so the image is rendered again at the next visible refresh.
  if (!visible) return;

  const LayoutStrip& active = *inputs.strip;
  // 4. The rows of the active Space.
  std::vector<std::uint32_t> rows;
  for (const LayoutStrip& strip : inputs.strips) {
    if (strip.id == active.id) rows.push_back(strip.virtual_index);
  }
  // The rows become part of the image key, which compares them element by element, so the order in
  // which the query yields strips must not matter: 2, 0, 2 becomes 0, 2.
  std::ranges::sort(rows);
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // 5. The focused window.
  bool focused = false, managed = false;
  double ratio = 0;
  // Only the first focused window is used. With none, the flags stay false, the ratio stays 0 and
  // the window commands are disabled.
  for (auto [bounds, unmanaged] : inputs.focused) {
    focused = true;
    managed = !unmanaged;
    auto [display, dock] = *inputs.display;
    const IRect usable = actual_display_bounds(display, dock, *inputs.config);
    // The share of the usable width, without the part excluded by actual_display_bounds: 960 of
    // 1920 gives 0.5, which marks 50%. Converting before the subtraction keeps it in floating
    // point.
    ratio = static_cast<double>(bounds.width) / (static_cast<double>(usable.max.x) - usable.min.x);
    break;
  }
  // 6. and 7.
  auto [display, dock] = *inputs.display;
  // Loaded once, so that the menu and the image are made from the same configuration.
  const auto config = inputs.config->load();
  build_status_menu(status, config->preset_column_widths(), desktop_info(inputs, active.id, display.id), ratio, focused,
                    managed);
  refresh_status_image(status.item.get(), status.image_key, active.virtual_index, rows, *config);
}

}  // namespace lumvik

namespace lumvik {

// Reduces each source to a flag, and one set flag is enough. Focus moving to another window, for
// instance, shows up through Added<FocusedMarker>, while focus that simply ends is seen only
// through the removed components.
bool menu_bar_stale(
    ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::Changed<LayoutStrip>> strip_changed,
    ecs::Query<ecs::Entity, ecs::With<FocusedMarker>,
               ecs::Or<ecs::Added<FocusedMarker>, ecs::Changed<Bounds>, ecs::Changed<Unmanaged>>>
        focus_changed,
    ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_gained,
    ecs::Query<ecs::Entity, ecs::Added<LayoutStrip>> strip_added,
    ecs::Query<ecs::Entity, ecs::Or<ecs::Added<ActiveDisplayMarker>, ecs::Changed<manager::Display>, ecs::Changed<DockPosition>>>
        display_changed,
    ecs::RemovedComponents<FocusedMarker> focus_lost, MenuBarResources resources) {
  // Every part is evaluated, so that each keeps its own change tracking; the focus leaving a
  // window (a closed floating window with nothing focused after it) counts too.
  const bool lost = !focus_lost.read().empty();
  const bool model = !strip_changed.is_empty() || !focus_changed.is_empty() || !active_gained.is_empty() ||
                     !strip_added.is_empty();
  const bool display = !display_changed.is_empty();
  // A resource that does not exist counts as unchanged, here and in the three tests below.
  const bool config = resources.config && resources.config->is_changed();
  const bool census = resources.census && resources.census->is_changed();
  const bool bridge = resources.bridge && resources.bridge->is_changed();
  const bool visibility = resources.visibility && resources.visibility->is_changed();
  return lost || model || display || config || census || bridge || visibility;
}

}  // namespace lumvik
