// Control API of the simulated pictures: image descriptors, image files, the screen-capture
// permission. Tests and scenarios only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sys/images.h"

namespace sys::sim {

struct ImageRecord {
  std::size_t width = 0;
  std::size_t height = 0;
  // "window 12", "screen below 12 (x, y, w, h)", "screen (x, y, w, h)", "file /path"; then one
  // step per filter: "lanczos 0.25", "blur 20".
  std::vector<std::string> history;
};
ImageRecord inspect_image(CGImageRef image);

// A file that NSImage reads as a picture of that pixel size.
void add_image_file(const std::string& path, std::size_t width, std::size_t height);

// The desktop picture of a display (none after a reset), and applications without an icon.
void set_desktop_picture(CGDirectDisplayID display, const std::string& path);
void set_app_without_icon(pid_t pid);

// The screen-capture permission (denied after a reset) and how often it was requested.
void set_screen_capture_allowed(bool allowed);
std::size_t screen_capture_requests();

}  // namespace sys::sim
