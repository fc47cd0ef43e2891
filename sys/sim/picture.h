// The picture of the simulated screens: one look at what they show, and its drawing (SVG).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appkit_views_sim.h"
#include "sys/sim/control.h"

namespace sys::sim {

struct SceneBox {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const SceneBox&) const = default;
};

// An application's window as the screen shows it.
struct SceneWindow {
  CGWindowID id = 0;
  pid_t pid = 0;
  std::string app;  // the application's name
  std::string title;
  SceneBox frame;  // global coordinates: top-left origin, y downwards
  double brightness = 0;  // the window server's darkening: 0 none, 1 black
  bool focused = false;
  bool operator==(const SceneWindow&) const = default;
};

struct SceneSpace {
  std::uint64_t id = 0;
  std::int32_t type = 0;
  bool current = false;
  std::vector<SceneWindow> windows;  // back to front
  bool operator==(const SceneSpace&) const = default;
};

struct SceneDisplay {
  CGDirectDisplayID id = 0;
  SceneBox bounds;
  double menubar_height = 0;
  double notch = 0;
  DockSide dock = DockSide::bottom;
  double dock_size = 0;
  std::uint64_t current_space = 0;
  std::vector<SceneWindow> windows;  // on its current Space, back to front
  std::vector<SceneSpace> spaces;
  bool operator==(const SceneDisplay&) const = default;
};

// What a window number names, for the pictures of windows (the overview's previews).
struct SceneTitle {
  pid_t pid = 0;
  std::int32_t layer = 0;  // below 0: the desktop's picture; above: the system's bars
  std::string title;
  bool operator==(const SceneTitle&) const = default;
};

struct Scene {
  std::vector<SceneDisplay> displays;
  std::map<CGWindowID, SceneTitle> titles;  // every live window
  double cursor_x = 0;
  double cursor_y = 0;
  // What the program shows; a display pass that found a change publishes a new one.
  std::shared_ptr<const ShownScreen> shown;
  bool operator==(const Scene&) const = default;
};

// One look at the screens: the desktop as it is now and what the last display pass published.
// Any thread.
Scene look_at_screens();
// The picture of a look.
std::string draw_scene(const Scene& scene);

// Keeps the picture in the file LUMVIK_SIM_SVG names, if any, for the life of the process.
void keep_picture_from_environment();

}  // namespace sys::sim
