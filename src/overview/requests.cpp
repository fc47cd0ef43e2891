/*
 * Turns a panel build into capture work for the task pool and maintains the view's image cache and
 * application icons. request_display_captures handles one display, registering its requests and
 * appending jobs to a list shared by the build. Pruning has to wait until every display has
 * registered, since it judges the cache by the requests present at that moment.
 * dispatch_capture_jobs then sorts the collected list and starts workers that share one queue.
 */
#include "src/overview/requests.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "src/util/cf.h"
#include "sys/appkit.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

constexpr double kIconSize = 224.0;
// Shares one scale with the thumbnails' capture_class, lowest first: a focused floating window has
// class 0 and so goes ahead of the wallpaper at 3, the menu bar at 4 and the backdrop at 5.
constexpr std::uint8_t kWallpaperOrder = 3;
constexpr std::uint8_t kMenuBarOrder = 4;
constexpr std::uint8_t kBackdropOrder = 5;

using Layers = std::vector<util::Retained<sys::CALayer*>>;

void add(OverviewViewState& view, std::vector<CaptureJob>& jobs, Layers layers, bool clear, bool wanted, bool fresh,
         std::optional<WindowId> window, std::string key, std::uint8_t order, CaptureSource source) {
  const std::size_t index = register_capture(view, std::move(layers), clear, wanted, fresh, window, std::move(key));
  jobs.push_back({index, order, std::move(source)});
}

}  // namespace

void request_display_captures(OverviewViewState& view, const PanelLayers& panel, const DisplayCaptureSources& sources,
                              std::vector<CaptureJob>& jobs) {
  // One capture serves the cards of all rows and another their menu bars; rows without the layer
  // are skipped.
  Layers cards;
  Layers menu_bars;
  for (const RowLayers& row : panel.rows) {
    if (row.card.layer) cards.push_back(row.card.layer);
    if (row.menu_bar.layer) menu_bars.push_back(row.menu_bar.layer);
  }
  const Layers backdrop{panel.backdrop.layer};
  if (view.previews) {
    if (sources.wallpaper) {
      const WindowId w = sources.wallpaper->number;
      add(view, jobs, cards, false, true, false, std::nullopt, fmt::format("wallpaper {}", w), kWallpaperOrder,
          {CaptureSource::WindowImage{w, true}});
      // The blurred picture needs a key of its own because the cache is keyed by it: window 41
      // gives "wallpaper 41" and "wallpaper 41 blurred".
      add(view, jobs, backdrop, false, true, false, std::nullopt, fmt::format("wallpaper {} blurred", w),
          kBackdropOrder, {CaptureSource::BlurredWindowImage{sources.width, kBackdropBlur, w}});
    }
    if (sources.menu_bar) {
      const OverviewRect& f = sources.menu_bar->frame;
      add(view, jobs, menu_bars, false, true, false, std::nullopt, fmt::format("menu bar {},{}", f.x, f.y),
          kMenuBarOrder, {CaptureSource::ScreenRegion{sources.below, f}});
    }
    for (const ThumbnailLayer& t : panel.thumbnails) {
      add(view, jobs, {t.content_layer}, true, t.shown_at_open, t.capture_class < 2, t.window_id,
          fmt::format("window {}", t.window_id), t.capture_class,
          {CaptureSource::WindowImage{t.window_id, t.shown_at_open}});
    }
  } else if (sources.desktop_picture) {
    const std::string& path = *sources.desktop_picture;
    const std::string key = fmt::format("desktop picture {}", path);
    add(view, jobs, cards, false, false, false, std::nullopt, key, kWallpaperOrder, {CaptureSource::ImageFile{path}});
    add(view, jobs, backdrop, false, false, false, std::nullopt, key + " blurred", kBackdropOrder,
        {CaptureSource::BlurredImageFile{sources.width, kBackdropBlur, path}});
  }
}

void prune_image_cache(OverviewViewState& view) {
  // The views point into the requests' own strings, so capture_requests must not change while the
  // set is in use. With no requests the whole cache is emptied.
  std::set<std::string_view> keys;
  for (const CaptureRequest& r : view.capture_requests) keys.insert(r.key);
  std::erase_if(view.image_cache, [&](const auto& entry) { return !keys.contains(entry.first); });
}

std::size_t dispatch_capture_jobs(OverviewViewState& view, std::vector<CaptureJob> jobs, const ecs::TaskPool& pool) {
  // Stored before any worker starts. Each worker also carries the generation it was started with,
  // so the two differ once a later build has stored its own.
  view.capture_state->generation.store(view.build_generation, std::memory_order_relaxed);
  view.captures_dispatched_at = sys::uptime_nanoseconds();
  // The sort is stable, so equal orders keep their registration order: 3, 5, 4, 0, 2, 0 becomes 0,
  // 0, 2, 3, 4, 5.
  std::ranges::stable_sort(jobs, {}, &CaptureJob::order);
  auto queue = std::make_shared<CaptureQueue>();
  queue->jobs.assign(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  // jobs still has its full size here, because only its elements were moved out. Seven jobs start
  // four workers, two start two, and an empty list starts none.
  const std::size_t workers = std::min(jobs.size(), kMaxCaptureWorkers);
  for (std::size_t i = 0; i < workers; ++i) {
    // Captured by value because the tasks are detached and may outlive this call; the shared
    // pointer keeps the queue alive until the last worker lets go of it.
    pool.spawn([queue, shared = view.capture_state, generation = view.build_generation, results = view.capture_sender,
                events = view.events] { capture_worker(queue, shared, generation, results, events); })
        .detach();
  }
  return workers;
}

// Screens without a description or a number are passed over, but once the display is found a
// missing picture URL ends the search with none.
std::optional<std::string> desktop_picture_path(std::uint32_t display_id) {
  const sys::CFArrayRef screens = sys::NSScreen_screens();
  if (screens == nullptr) return std::nullopt;
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(screens); ++i) {
    auto* screen = static_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, i)));
    const sys::CFDictionaryRef description = sys::NSScreen_deviceDescription(screen);
    if (description == nullptr) continue;
    const auto number = util::integer_value(sys::CFDictionaryGetValue(description, sys::CFSTR("NSScreenNumber")));
    if (!number || static_cast<std::uint32_t>(*number) != display_id) continue;
    sys::NSURL* url = sys::NSWorkspace_desktopImageURLForScreen(sys::NSWorkspace_sharedWorkspace(), screen);
    if (url == nullptr) return std::nullopt;
    return util::string_text(sys::NSURL_path(url));
  }
  return std::nullopt;
}

void refresh_app_icons(OverviewViewState& view, const std::set<std::int32_t>& pids) {
  std::erase_if(view.app_icons, [&](const auto& entry) { return !pids.contains(entry.first); });
  for (std::int32_t pid : pids) {
    if (view.app_icons.contains(pid)) continue;
    util::Retained<sys::CGImageRef> image;
    if (sys::NSRunningApplication* app = sys::NSRunningApplication_runningApplicationWithProcessIdentifier(pid)) {
      if (sys::NSImage* icon = sys::NSRunningApplication_icon(app)) {
        sys::NSImage_setSize(icon, {kIconSize, kIconSize});
        image = cgimage_of_nsimage(icon);
      }
    }
    // A failed lookup is stored too, as an empty image, so the process is not asked again until
    // its pid has left the set.
    view.app_icons.emplace(pid, std::move(image));
  }
}

}  // namespace lumvik
