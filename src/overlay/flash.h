// Flash messages: a short text in a small dark panel near the top-right corner of the active
// display, fading out over its display time.
#pragma once

#include <optional>
#include <string>

#include "ecs/system.h"
#include "src/ecs/components.h"
#include "src/ecs/timeout.h"
#include "src/manager/display.h"
#include "src/overlay/overlay.h"

namespace lumvik {

struct FlashRecord {
  std::string text;  // the text shown now
  overlay::WindowRef window;
  double anchor_x = 0, anchor_y = 0;  // global coordinates the window was placed from
  double width = 0, height = 0;
};

// The one flash window (main thread only); empty while no message shows.
struct FlashWindow {
  std::optional<FlashRecord> record;
};

// Orders the window out and releases it; nothing without one.
void close_flash_window(FlashWindow& flash);

// The panel's size for a text: 150 × 150 below 3 characters (Unicode scalars), else 64 high
// and the text's width at 30 points plus 48, between 140 and 780 wide.
sys::NSSize flash_panel_size(const std::string& text);

// Each frame: shows the flash message with the most time left (the others are despawned),
// fading it with its timer; closes the window when none with time left remains.
void show_flash_messages(ecs::Query<ecs::Entity, const FlashMessage&, const Timeout&> messages,
                         ecs::Single<const manager::Display&, ecs::With<ActiveDisplayMarker>> active,
                         std::optional<ecs::MainResMut<FlashWindow>> flash, ecs::Commands commands);

}  // namespace lumvik
