// AppKit's display pass and what the screens show of the program, for the picture.
#include <memory>
#include <mutex>
#include <utility>

#include "appkit_views_sim.h"
#include "model.h"

namespace sys::sim {
namespace {

struct Shown {
  std::mutex mutex;
  std::shared_ptr<const ShownScreen> screen = std::make_shared<const ShownScreen>();
};
Shown& shown() {
  static Shown* s = new Shown();  // lives as long as the process
  return *s;
}

}  // namespace

void display_pass() {
  auto windows = redisplay_own_windows(take_layer_changes());
  auto items = take_status_item_changes();
  if (!windows && !items) return;
  Shown& s = shown();
  std::lock_guard lock(s.mutex);
  auto next = std::make_shared<ShownScreen>(*s.screen);
  if (windows) next->windows = std::move(*windows);
  if (items) next->status_items = std::move(*items);
  s.screen = std::move(next);
  mark_picture_changed();
}

std::shared_ptr<const ShownScreen> shown_screen() {
  Shown& s = shown();
  std::lock_guard lock(s.mutex);
  return s.screen;
}

}  // namespace sys::sim
