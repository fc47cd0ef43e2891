// The geometry of a display measured from its screen, and the one active display.
#include <algorithm>

#include "log/log.h"
#include "src/ecs/display_systems.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"
#include "src/types/debug_text.h"
#include "src/util/cf.h"
#include "sys/appkit.h"
#include "sys/objc.h"

namespace lumvik {

namespace {

// The screen whose "NSScreenNumber" is the display's id; null when none is.
sys::NSScreen* screen_of(sys::CFArrayRef screens, std::uint32_t display_id) {
  // The result is borrowed from the array and not retained, so it may be used only as long as the
  // array lives.
  if (screens == nullptr) return nullptr;
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(screens); ++i) {
    auto* screen = static_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, i)));
    const sys::CFDictionaryRef description = sys::NSScreen_deviceDescription(screen);
    if (description == nullptr) continue;
    const auto number = util::integer_value(sys::CFDictionaryGetValue(description, sys::CFSTR("NSScreenNumber")));
    if (number && static_cast<std::uint32_t>(*number) == display_id) return screen;
  }
  return nullptr;
}

// The rectangle rounded to whole points, origin and size one by one, as min and max corners.
IRect rounded_rect(const sys::CGRect& rect) {
  // Rounding the size by itself keeps it independent of the origin: x 10.4 with width 100.4 gives
  // 10 to 110, whereas rounding the far edge, 110.8, would give 111. The min and max below put the
  // corners in order if a size is negative.
  const std::int32_t x = round_i32(rect.origin.x);
  const std::int32_t y = round_i32(rect.origin.y);
  const std::int32_t x2 = add_i32(x, round_i32(rect.size.width));
  const std::int32_t y2 = add_i32(y, round_i32(rect.size.height));
  return {{std::min(x, x2), std::min(y, y2)}, {std::max(x, x2), std::max(y, y2)}};
}

void measure_notch(manager::Display& display, sys::NSScreen* screen) {
  const sys::NSEdgeInsets insets = sys::NSScreen_safeAreaInsets(screen);
  logging::debug(kDisplayTarget, "notch on display {}: top {}, left {}, bottom {}, right {}", display.id, insets.top,
                 insets.left, insets.bottom, insets.right);
  display.notch_height = round_i32(insets.top);
}

void measure_menu_bar(manager::Display& display, sys::NSScreen* screen) {
  const sys::CGRect frame = sys::NSScreen_frame(screen);
  const sys::CGRect visible = sys::NSScreen_visibleFrame(screen);
  // AppKit's y axis points up, so y plus height is the top edge. A frame from 0 to 900 with a
  // visible area starting at 70 and 805 high gives 900 - 875 = 25; the 70 points at the bottom
  // don't count.
  const std::int32_t menu_bar = round_i32((frame.origin.y + frame.size.height) - (visible.origin.y + visible.size.height));
  logging::debug(kDisplayTarget, "menu bar on display {}: {}", display.id, menu_bar);
  display.menubar_height = std::max(menu_bar, 0);

  const IRect area = rounded_rect(visible);
  // The first measurement is only stored. A later, different one also clears both bands, which
  // were valid for the previous area; an equal one leaves them alone.
  if (!display.usable_area) {
    display.usable_area = area;
  } else if (*display.usable_area != area) {
    display.usable_area = area;
    display.top_band = 0;
    display.bottom_band = 0;
    logging::debug(kDisplayTarget, "usable area on display {} changed: {}", display.id, debug_string(area));
  }
}

// Needs the notch and menu-bar heights already stored in `display`, because `top_inset` reads
// them. AppKit's upward y axis does no harm here: `dock_position_of` uses only the x edges, widths
// and heights of the visible rectangle.
DockPosition measure_dock(const manager::Display& display, sys::NSScreen* screen) {
  const IRect visible = rounded_rect(sys::NSScreen_visibleFrame(screen));
  DockPosition dock = dock_position_of(display.bounds, visible, top_inset(display));
  logging::debug(kDisplayTarget, "dock on display {}: {}", display.id, debug_string(dock));
  return dock;
}

}  // namespace

void update_display_geometry(ecs::Trigger<DisplayGeometryRequest> trigger,
                             ecs::Query<ecs::Entity, manager::Display&> displays,
                             std::optional<ecs::MainRes<PlatformHandles>> platform,
                             std::optional<ecs::Res<config::Config>> config, ecs::Commands commands) {
  if (!platform) return;
  auto item = displays.get(trigger.entity());
  if (!item) return;
  auto [entity, display] = *item;
  // Holds the autoreleased AppKit objects until the function returns, so the screens and what they
  // hand out must not be kept beyond it.
  sys::objc::AutoreleasePool pool;
  const sys::CFArrayRef screens = sys::NSScreen_screens();
  manager::Display& d = *display;
  // If no screen matches the display's id, the three measurements are skipped and the earlier
  // values and Dock position stay. The notch and menu bar come before the Dock, which depends on
  // them.
  if (sys::NSScreen* screen = screen_of(screens, d.id)) measure_notch(d, screen);
  if (sys::NSScreen* screen = screen_of(screens, d.id)) measure_menu_bar(d, screen);
  if (sys::NSScreen* screen = screen_of(screens, d.id)) {
    DockPosition dock = measure_dock(d, screen);
    if (commands.contains(entity)) commands.entity(entity).insert(std::move(dock));
  }
  if (config) {
    const auto configured = (*config)->menubar_height();
    // A config without the setting clears the override, and `top_inset` falls back to the measured
    // height. Without a config the last override stays.
    d.configured_menubar_height =
        configured ? std::optional<std::int32_t>(static_cast<std::int32_t>(*configured)) : std::nullopt;
  }
}

// Keeps the marker on one display: when a display gains it, it is removed from the others. Removal
// doesn't set off this observer, so it can't loop.
void cleanup_active_display_marker(ecs::Trigger<ecs::Add<ActiveDisplayMarker>> trigger,
                                   ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>> displays,
                                   ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kDisplayTarget, "cleanup_active_display_marker");
  const ecs::Entity gained = trigger.entity();
  for (auto [entity, display, active] : displays) {
    if (!active || entity == gained || !commands.contains(entity)) continue;
    logging::debug(kDisplayTarget, "Display id {} lost active marker.", display.id);
    commands.entity(entity).remove<ActiveDisplayMarker>();
  }
}

void display_change_handler(ecs::MessageReader<Event> events, ecs::Query<ecs::Entity, ecs::With<Window>> windows,
                            ecs::Query<ecs::Entity, const manager::Display&, ecs::Has<ActiveDisplayMarker>> displays,
                            ecs::Res<WindowManagerHandle> window_manager, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kDisplayTarget, "display_change_handler");
  bool changed = false;
  while (const Event* event = events.next()) {
    if (std::holds_alternative<Event::DisplayChanged>(event->value)) {
      changed = true;
      break;
    }
  }
  if (!changed) return;
  // Done before the active display is looked up, so the windows get their size check even if that
  // lookup fails.
  for (ecs::Entity window : windows) commands.entity(window).insert(VerifyWindowSize{});
  const auto active = (*window_manager)->active_display_id();
  // On failure the old marker stays and no `SpaceChanged` is sent.
  if (!active) {
    logging::error(kDisplayTarget, "Unable to get active display id!");
    return;
  }
  for (auto [entity, display, marked] : displays) {
    // A display already marked is skipped. Marking a new one sets off
    // `cleanup_active_display_marker`, which takes the marker from the previous display, so it
    // isn't removed here.
    if (display.id != *active || marked || !commands.contains(entity)) continue;
    logging::debug(kDisplayTarget, "Display id {} is active", *active);
    commands.entity(entity).insert(ActiveDisplayMarker{});
  }
  // Sent even when the active display is the same as before. It is queued after the marker, so its
  // observers run with the new display already marked.
  commands.trigger(SynthesizedEvent{Event{Event::SpaceChanged{}}});
}

}  // namespace lumvik
