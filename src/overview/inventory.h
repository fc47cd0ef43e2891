// The window inventory: one pass over the window server's on-screen window list that tells
// the overview where every window is, which windows are the wallpaper and the menu bar, and
// which windows cannot be seen. Main thread.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "src/geometry.h"
#include "src/overview/records.h"

namespace lumvik {

// A window of the list: its number and its rectangle in global screen points.
struct InventoryWindow {
  WindowId number = 0;
  OverviewRect frame;
  bool operator==(const InventoryWindow&) const = default;
};

struct WindowInventory {
  // The Dock's "Wallpaper-" windows.
  std::vector<InventoryWindow> wallpapers;
  // The window server's "Menubar" windows.
  std::vector<InventoryWindow> menu_bars;
  // Every other on-screen window; a later entry of the list replaces an earlier one.
  std::unordered_map<WindowId, OverviewRect> frames;
  // Windows that cannot be seen: fully transparent, or under one point wide or high.
  std::set<WindowId> invisible;
};

// Reads the on-screen window list; empty when the system gives none.
WindowInventory read_window_inventory();

}  // namespace lumvik
