// The panel builder: one transparent borderless panel per display with its layer tree (the
// blurred wallpaper, a veil, and per row a card, its thumbnails and a label; the floating
// windows above), every layer recorded with its frame and opacity when closed and open.
// Replaces the previous build's panels, registers the captures and lands what is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "ecs/task_pool.h"
#include "src/overview/inventory.h"
#include "src/overview/records.h"
#include "src/overview/view.h"

namespace lumvik {

// What the thumbnails show with previews off.
struct OverviewWindowInfo {
  std::string title;
  std::optional<std::int32_t> pid;
};
using OverviewWindowInfoMap = std::unordered_map<WindowId, OverviewWindowInfo>;

// The base size of a layer that moves between two frames: its closed size when both sides are
// at least 1 point, otherwise its open size with each side at least 1.
std::pair<double, double> overview_base_size(const OverviewRect& closed, const OverviewRect& open);

// The capture class of each thumbnail of a row (lower is captured and streamed first).
std::vector<std::uint8_t> row_capture_classes(const OverviewRow& row);

// Builds the panels of every display at progress `p` (0 when opening, 1 when rebuilding an
// open overview) and starts their captures on the pool.
void build_overview_panels(OverviewViewState& view, std::span<const OverviewDisplay> displays,
                           const WindowInventory& inventory, const OverviewWindowInfoMap& info, double p,
                           const ecs::TaskPool& pool);

}  // namespace lumvik
