// The image on the status button: a descriptor (a symbol, a short text, or both) beside the
// workspace indicator of the active Space's rows, composed from AppKit views and rendered off
// screen into a template image, or filled with the configured colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/util/retained.h"
#include "sys/appkit_images.h"

namespace lumvik::config {
class InnerConfig;
}

namespace lumvik {

// The inputs of the image now on the button; the rows are empty while the indicator is off.
struct StatusImageKey {
  std::vector<std::uint32_t> rows;
  bool indicator_enabled = false;
  std::uint32_t current_row = 0;
  bool operator==(const StatusImageKey&) const = default;
};

// Whether an image made for `wanted` would differ from the one made for `shown` (none: never
// rendered). With the indicator off on both sides the current row does not matter.
bool status_image_stale(const std::optional<StatusImageKey>& shown, const StatusImageKey& wanted);

// The backing scale of the status button's window, else of the main screen, else 1.
double status_backing_scale(sys::NSStatusItem* item);
// An RGBA bitmap covering `rect` (points) at `scale` pixels per point; none when it cannot be made.
util::Retained<sys::NSBitmapImageRep*> make_bitmap_rep(sys::NSRect rect, double scale);
// A label of the indicator's font size (1 to 24 points), bold or regular (autoreleased).
sys::NSTextField* make_indicator_label(const config::InnerConfig& config, const std::string& text, bool bold);
// `view` laid out at width × height and drawn into a template image; none for an empty size.
util::Retained<sys::NSImage*> render_status_image(sys::NSStatusItem* item, sys::NSView* view, double width,
                                                  double height);

// Renders the image again when its key changed and puts it on the button; the key is kept
// only once the button took the image.
void refresh_status_image(sys::NSStatusItem* item, std::optional<StatusImageKey>& shown, std::uint32_t current_row,
                          const std::vector<std::uint32_t>& rows, const config::InnerConfig& config);

}  // namespace lumvik
