// The captures of a panel build: keys, layers and urgency of every request, the answers of the
// image cache, pruning, dispatch to at most four workers, desktop pictures and icons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/overview/requests.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "sys/sim/images_control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace requests_test {

AnimatedLayer request_layer() {
  AnimatedLayer a;
  a.layer = util::Retained<sys::CALayer*>::retain(sys::CALayer_layer());
  return a;
}

ThumbnailLayer thumbnail(WindowId id, std::uint8_t capture_class, bool shown) {
  ThumbnailLayer t;
  t.cell = request_layer();
  t.content_layer = request_layer().layer;
  t.window_id = id;
  t.capture_class = capture_class;
  t.shown_at_open = shown;
  return t;
}

class OverviewRequests : public ::testing::Test {
 protected:
  OverviewRequests() : channel(make_event_channel()), view(channel.first) {
    sys::run_test_resets();
    sys::sim::reset();
    panel.backdrop = request_layer();
    for (int i = 0; i < 2; ++i) {
      RowLayers row;
      row.card = request_layer();
      row.menu_bar = request_layer();
      panel.rows.push_back(std::move(row));
    }
    // The showing row with the focus at index 2, a row below, a floating window.
    for (auto [id, cls] : {std::pair{11, 4}, {12, 1}, {13, 0}, {14, 1}, {15, 4}}) {
      panel.thumbnails.push_back(thumbnail(id, static_cast<std::uint8_t>(cls), true));
    }
    panel.thumbnails.push_back(thumbnail(21, 6, false));
    panel.thumbnails.push_back(thumbnail(31, 2, true));
    sources.wallpaper = InventoryWindow{3, {0, 0, 1920, 1080}};
    sources.menu_bar = InventoryWindow{4, {0, 0, 1920, 24.5}};
    sources.width = 1920;
    sources.below = 77;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& r : view.capture_requests) out.push_back(r.key);
    return out;
  }

  sys::objc::AutoreleasePool pool;
  std::pair<EventSender, EventReceiver> channel;
  OverviewViewState view;
  PanelLayers panel;
  DisplayCaptureSources sources;
};

TEST_F(OverviewRequests, PreviewsOnRequestWallpaperMenuBarAndEveryWindowInUrgencyOrder) {
  view.previews = true;
  std::vector<CaptureJob> jobs;
  request_display_captures(view, panel, sources, jobs);
  EXPECT_EQ(keys(),
            (std::vector<std::string>{"wallpaper 3", "wallpaper 3 blurred", "menu bar 0,0", "window 11", "window 12",
                                      "window 13", "window 14", "window 15", "window 21", "window 31"}));
  std::vector<int> orders;
  for (const auto& j : jobs) orders.push_back(j.order);
  EXPECT_EQ(orders, (std::vector<int>{3, 5, 4, 4, 1, 0, 1, 4, 6, 2}));
  const auto& r = view.capture_requests;
  EXPECT_EQ(r[0].layers.size(), 2u) << "the cards";
  EXPECT_EQ(r[1].layers.front().get(), panel.backdrop.layer.get());
  EXPECT_EQ(r[2].layers.size(), 2u) << "the menu-bar layers";
  EXPECT_FALSE(r[0].clear_background);
  EXPECT_TRUE(r[3].clear_background);
  EXPECT_EQ(r[3].window, 11);
  EXPECT_FALSE(r[8].wanted) << "a row not shown at open is not waited for";
  EXPECT_EQ(view.captures_wanted, 9u);
  EXPECT_EQ(view.captures_outstanding, 10u);
  const auto* blurred = std::get_if<CaptureSource::BlurredWindowImage>(&jobs[1].source.value);
  ASSERT_NE(blurred, nullptr);
  EXPECT_EQ(blurred->width, 1920.0);
  EXPECT_EQ(blurred->radius, 40.0);
  const auto* menu = std::get_if<CaptureSource::ScreenRegion>(&jobs[2].source.value);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->below, 77);
  EXPECT_EQ(menu->rect, (OverviewRect{0, 0, 1920, 24.5}));
  EXPECT_FALSE(std::get<CaptureSource::WindowImage>(jobs[8].source.value).best_resolution);
  EXPECT_TRUE(std::get<CaptureSource::WindowImage>(jobs[3].source.value).best_resolution);
}

TEST_F(OverviewRequests, PreviewsOffRequestTheDesktopPictureOnly) {
  sources.desktop_picture = "/Library/Desktop Pictures/Sky.heic";
  std::vector<CaptureJob> jobs;
  request_display_captures(view, panel, sources, jobs);
  EXPECT_EQ(keys(), (std::vector<std::string>{"desktop picture /Library/Desktop Pictures/Sky.heic",
                                              "desktop picture /Library/Desktop Pictures/Sky.heic blurred"}));
  EXPECT_EQ(view.captures_wanted, 0u) << "the reveal waits for neither";
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CaptureSource::ImageFile>(jobs[0].source.value));
  EXPECT_TRUE(std::holds_alternative<CaptureSource::BlurredImageFile>(jobs[1].source.value));
  // Previews on without a wallpaper window: no wallpaper at all.
  view = OverviewViewState(channel.first);
  view.previews = true;
  sources.wallpaper.reset();
  jobs.clear();
  request_display_captures(view, panel, sources, jobs);
  EXPECT_EQ(view.capture_requests.front().key, "menu bar 0,0");
}

TEST_F(OverviewRequests, ASecondBuildFromTheCacheWaitsOnlyForFreshThumbnailsShownAtOpen) {
  view.previews = true;
  std::vector<CaptureJob> jobs;
  request_display_captures(view, panel, sources, jobs);
  const auto image = util::Retained<sys::CGImageRef>::adopt(sys::CGWindowListCreateImage(
      {{0, 0}, {10, 10}}, sys::kCGWindowListOptionOnScreenOnly, 0, sys::kCGWindowImageBestResolution));
  for (const auto& key : keys()) view.image_cache[key] = image;
  view.image_cache["window 99"] = image;  // a window that left

  view.capture_requests.clear();
  view.captures_wanted = view.captures_outstanding = 0;
  jobs.clear();
  request_display_captures(view, panel, sources, jobs);
  EXPECT_EQ(view.captures_wanted, 3u) << "classes 1, 0, 1";
  EXPECT_EQ(view.capture_requests.size(), 10u);
  prune_image_cache(view);
  EXPECT_FALSE(view.image_cache.contains("window 99"));
  EXPECT_EQ(view.image_cache.size(), 10u);
}

TEST_F(OverviewRequests, DispatchSortsTheJobsAndStartsAtMostFourWorkers) {
  const ecs::AsyncComputeTaskPool inline_pool(0);
  view.previews = true;
  view.build_generation = 5;
  std::vector<CaptureJob> jobs;
  request_display_captures(view, panel, sources, jobs);
  EXPECT_EQ(dispatch_capture_jobs(view, jobs, inline_pool), 4u);
  EXPECT_EQ(view.capture_state->generation.load(), 5u);
  EXPECT_EQ(view.captures_dispatched_at, sys::uptime_nanoseconds());
  std::vector<std::size_t> landed;
  while (true) {
    auto next = view.capture_receiver.try_receive();
    auto* r = std::get_if<CaptureResult>(&next);
    if (r == nullptr) break;
    EXPECT_EQ(r->generation, 5u);
    landed.push_back(r->index);
  }
  // Orders 0, 1, 1, 2, 3, 4 (menu bar first), 4, 4, 5, 6.
  EXPECT_EQ(landed, (std::vector<std::size_t>{5, 4, 6, 9, 0, 2, 3, 7, 1, 8}));
  EXPECT_EQ(dispatch_capture_jobs(view, {}, inline_pool), 0u) << "no request, no worker";
}

TEST_F(OverviewRequests, DesktopPicturesAndIcons) {
  const auto display = sys::sim::displays().front().id;
  EXPECT_EQ(desktop_picture_path(display), std::nullopt);
  sys::sim::set_desktop_picture(display, "/pictures/hills.png");
  EXPECT_EQ(desktop_picture_path(display), "/pictures/hills.png");
  EXPECT_EQ(desktop_picture_path(display + 1000), std::nullopt);

  const pid_t pid = sys::sim::window(sys::sim::z_order().front())->pid;
  refresh_app_icons(view, {pid, 99999});
  ASSERT_TRUE(view.app_icons.at(pid));
  EXPECT_EQ(sys::CGImageGetWidth(view.app_icons.at(pid).get()), 448u);
  EXPECT_FALSE(view.app_icons.at(99999)) << "no running application: no icon";
  refresh_app_icons(view, {99999});
  EXPECT_FALSE(view.app_icons.contains(pid));
}

}  // namespace requests_test
}  // namespace
}  // namespace lumvik
