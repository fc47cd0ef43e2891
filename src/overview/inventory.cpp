/*
 * Reads the window server's on-screen list once and sorts its entries into wallpapers, menu bars
 * and ordinary windows. Entries without a number or bounds are skipped, and values of an
 * unexpected type fall back to defaults, so one odd entry does not end the pass.
 */
#include "src/overview/inventory.h"

#include <cmath>
#include <optional>
#include <string>

#include "src/util/cf.h"
#include "src/util/retained.h"
#include "sys/core_graphics.h"

namespace lumvik {

namespace {

// The value of a number object as a double; none for anything else.
std::optional<double> number_value(sys::CFTypeRef value) {
  if (!util::is_cf_type(value, sys::CFNumberGetTypeID())) return std::nullopt;
  double number = 0.0;
  // The call also reports failure when the conversion loses precision, and such a number counts as
  // absent.
  if (!sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(value), sys::kCFNumberFloat64Type, &number)) {
    return std::nullopt;
  }
  return number;
}

sys::CFTypeRef value_for(sys::CFDictionaryRef dictionary, sys::CFStringRef key) {
  // The result is borrowed from the dictionary, so it must not be released and is valid only while
  // the list is held.
  return sys::CFDictionaryGetValue(dictionary, key);
}

double coordinate(sys::CFDictionaryRef bounds, const char* key) {
  const auto name = util::make_string(key);
  return number_value(value_for(bounds, name.get())).value_or(0.0);
}

}  // namespace

WindowInventory read_window_inventory() {
  WindowInventory inventory;
  // A Copy function hands over ownership; adopting it takes no second reference and releases the
  // list on return.
  const auto list = util::Retained<sys::CFArrayRef>::adopt(
      sys::CGWindowListCopyWindowInfo(sys::kCGWindowListOptionOnScreenOnly, sys::kCGNullWindowID));
  if (!list || !util::is_cf_type(list.get(), sys::CFArrayGetTypeID())) return inventory;
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(list.get()); ++i) {
    const sys::CFTypeRef item = sys::CFArrayGetValueAtIndex(list.get(), i);
    if (!util::is_cf_type(item, sys::CFDictionaryGetTypeID())) continue;
    const auto entry = static_cast<sys::CFDictionaryRef>(item);
    const sys::CFTypeRef number_object = value_for(entry, sys::kCGWindowNumber);
    if (number_object == nullptr) continue;
    const WindowId number = saturating_cast<WindowId>(number_value(number_object).value_or(0.0));
    const sys::CFTypeRef bounds = value_for(entry, sys::kCGWindowBounds);
    if (bounds == nullptr) continue;
    OverviewRect frame;
    if (util::is_cf_type(bounds, sys::CFDictionaryGetTypeID())) {
      const auto b = static_cast<sys::CFDictionaryRef>(bounds);
      frame = {coordinate(b, "X"), coordinate(b, "Y"), coordinate(b, "Width"), coordinate(b, "Height")};
    }
    const auto owner = util::string_text(value_for(entry, sys::kCGWindowOwnerName));
    const auto name = util::string_text(value_for(entry, sys::kCGWindowName));
    // Both names must match. A wallpaper entry without a window name is filed as an ordinary
    // window.
    if (owner == "Dock" && name && name->starts_with("Wallpaper-")) {
      inventory.wallpapers.push_back({number, frame});
      continue;
    }
    if (owner == "Window Server" && name == "Menubar") {
      inventory.menu_bars.push_back({number, frame});
      continue;
    }
    const double alpha = number_value(value_for(entry, sys::kCGWindowAlpha)).value_or(1.0);
    // A missing alpha counts as opaque. Invisible windows are still entered in frames below, so a
    // reader has to check both collections, as floating_windows does.
    if (frame.height < 1.0 || frame.width < 1.0 || alpha <= 0.0) inventory.invisible.insert(number);
    inventory.frames.insert_or_assign(number, frame);
  }
  return inventory;
}

}  // namespace lumvik
