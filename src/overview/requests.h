// The captures of a panel build: per display, the wallpaper (sharp for the row cards, blurred
// for the backdrop) or, with previews off, the desktop picture, the menu bar and one snapshot
// per thumbnail, each registered under its image-cache key with a job for the workers; then
// the cache keeps only this build's keys and the jobs go, most urgent first, to at most four
// workers. With previews off the thumbnails show application icons instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ecs/task_pool.h"
#include "src/overview/capture.h"
#include "src/overview/inventory.h"
#include "src/overview/view.h"

namespace lumvik {

// Where one display's pictures come from.
struct DisplayCaptureSources {
  // Previews on: the display's wallpaper window and menu-bar window, when found.
  std::optional<InventoryWindow> wallpaper;
  std::optional<InventoryWindow> menu_bar;
  // Previews off: the display's desktop picture file, when found.
  std::optional<std::string> desktop_picture;
  // The display's width in points.
  double width = 0.0;
  // The menu bar is taken from below this window: the previous build's panel in the same
  // slot, else the panel just built.
  std::int32_t below = 0;
};

// The blur radius in points of the backdrop.
inline constexpr double kBackdropBlur = 40.0;
// Workers per build.
inline constexpr std::size_t kMaxCaptureWorkers = 4;

// Registers the display's captures in table order and appends their jobs.
void request_display_captures(OverviewViewState& view, const PanelLayers& panel, const DisplayCaptureSources& sources,
                              std::vector<CaptureJob>& jobs);

// Drops every cached picture whose key no request of this build names.
void prune_image_cache(OverviewViewState& view);

// Hands the jobs, sorted by urgency, to min(jobs, 4) workers on the pool; answers how many
// started. Notes the build generation for the workers and the dispatch instant.
std::size_t dispatch_capture_jobs(OverviewViewState& view, std::vector<CaptureJob> jobs, const ecs::TaskPool& pool);

// The path of the display's desktop picture, or none.
std::optional<std::string> desktop_picture_path(std::uint32_t display_id);

// Keeps the icons of the given processes (fetching the missing ones at 224 x 224 points) and
// drops the others.
void refresh_app_icons(OverviewViewState& view, const std::set<std::int32_t>& pids);

}  // namespace lumvik
