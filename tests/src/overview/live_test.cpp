// Live previews: which windows stream, how the streams follow the panels, the window listing
// and its generations, frames on the content layers, and the deferred release of streams.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <optional>
#include <set>
#include <vector>

#include "log/log.h"
#include "src/overview/live.h"
#include "sys/objc.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"
#include "sys/sim/quartz_control.h"
#include "sys/sim/screen_capture_control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace live_test {

constexpr std::string_view kLiveLog = "lumvik::overview::live";

class OverviewLive : public ::testing::Test {
 protected:
  // Time stands still unless a test advances it. Previews are on with a cap of 4, so a test that
  // wants streams stopped must lower one of the two and request again.
  OverviewLive() : channel(make_event_channel()), view(channel.first) {
    sys::run_test_resets();
    sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_manual);
    view.previews = true;
    view.live_previews_cap = 4;
  }

  // A panel of the given backing scale whose thumbnails (all visible) have these windows and
  // classes.
  void add_panel(double scale, const std::vector<std::pair<WindowId, std::uint8_t>>& thumbnails) {
    PanelLayers p;
    p.scale = scale;
    std::set<WindowId> visible;
    for (const auto& [id, capture_class] : thumbnails) {
      ThumbnailLayer t;
      t.window_id = id;
      t.capture_class = capture_class;
      t.content_layer = util::Retained<sys::CALayer*>::retain(sys::CALayer_layer());
      p.thumbnails.push_back(std::move(t));
      visible.insert(id);
    }
    view.panels.emplace_back(std::move(p));
    // Visible sets and panels are matched by index, so both get one entry here, and tests that
    // rebuild must clear both. If just one were cleared, a panel would be paired with another
    // panel's windows.
    view.visible_sets.push_back(std::move(visible));
  }
  // Opens a real overlay on the simulated desktop so that the window listing finds it. Made-up ids
  // such as 901 or 4242 are missing from that listing on purpose.
  static WindowId window(double width, double height) {
    return static_cast<WindowId>(sys::sim::open_overlay({{10, 40}, {width, height}}));
  }
  // Returns a borrowed pointer owned by the thumbnail, or null for an unknown window. It must be
  // fetched again after the panels are rebuilt.
  sys::CALayer* layer_of(WindowId id) {
    for (auto& panel : view.panels) {
      for (auto& t : panel->thumbnails) {
        if (t.window_id == id) return t.content_layer.get();
      }
    }
    return nullptr;
  }
  // Waits for the listing's wake-up, then pumps.
  void listing_answered() {
    // The listing is answered asynchronously, and its wake-up arrives on the event channel. The
    // pump must come after it, because the pump is what turns the answer into streams.
    ASSERT_TRUE(channel.second.receive());
    pump_overview(view);
  }
  // Handles what is already queued and returns without waiting. A delivered frame reaches its
  // layer through this queue, so tests call it before they look at contents.
  static void run_main_queue() { sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, false); }
  // Reads the simulator's side, where a stopped stream remains until it is released. An empty
  // result thus means released, not merely stopped.
  static std::optional<sys::sim::StreamRecord> stream_of(WindowId id) {
    for (const auto& s : sys::sim::live_streams()) {
      if (s.window == static_cast<sys::CGWindowID>(id)) return s;
    }
    return std::nullopt;
  }
  // Reads the view's side, which drops a stream as soon as it is stopped. Comparing it with
  // stream_of tells a stopped stream from a released one.
  std::set<WindowId> streaming() const {
    std::set<WindowId> ids;
    for (const auto& [id, pair] : view.live.streams) ids.insert(id);
    return ids;
  }

  sys::objc::AutoreleasePool pool;
  std::pair<EventSender, EventReceiver> channel;
  OverviewViewState view;
};

TEST_F(OverviewLive, StreamsAreSharedOutInTurnsBetweenDisplays) {
  add_panel(2.0, {{901, 4}, {902, 0}, {903, 1}, {904, 4}, {905, 6}});
  add_panel(2.0, {{911, 6}, {912, 6}, {913, 0}});
  const auto candidates = live_overview_collect(view);
  std::vector<WindowId> order;
  for (const auto& c : candidates) order.push_back(c.window_id);
  // Each display is first sorted by class, lowest first, with ties in their original order: 902,
  // 903, 901, 904, 905 and 913, 911, 912. Taking one from each in turn gives this list, and the
  // first display supplies the rest once the second runs out.
  EXPECT_EQ(order, (std::vector<WindowId>{902, 913, 903, 911, 901, 912, 904, 905}));
  EXPECT_EQ(candidates[0].scale, 2.0);  // class 0 at the display's scale
  EXPECT_EQ(candidates[3].scale, 1.0);  // class 6 at scale 1

  request_live_previews(view);
  std::set<WindowId> pending;
  for (const auto& [id, target] : view.live.pending) pending.insert(id);
  // The cap of 4 takes the front of the shared list, so each display gets two streams. Without the
  // turns the first display would have taken three of the four.
  EXPECT_EQ(pending, (std::set<WindowId>{902, 913, 903, 911}));
  EXPECT_TRUE(view.live_requested);
  EXPECT_TRUE(view.live.listing_in_flight);
  listing_answered();  // none of these windows exists on the desktop
  EXPECT_TRUE(view.live.streams.empty());
}

TEST_F(OverviewLive, ListedWindowsStreamWithTheirSettings) {
  // At scale 2 the wide window needs 201 by 100.5 pixels, and the half is rounded up to 101. The
  // thin one has class 6 and so scale 1, where 0.3 would round to 0 and is raised to 1.
  const WindowId wide = window(100.5, 50.25);
  const WindowId thin = window(0.3, 20);
  add_panel(2.0, {{wide, 0}, {thin, 6}});
  logging::Capture log;
  request_live_previews(view);
  listing_answered();
  EXPECT_EQ(streaming(), (std::set<WindowId>{wide, thin}));
  const auto a = stream_of(wide);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 201u);
  EXPECT_EQ(a->height, 101u);  // 100.5 rounded away from zero
  // One over thirty: a frame at most every 1/30 s.
  EXPECT_EQ(a->minimum_frame_interval.value, 1);
  EXPECT_EQ(a->minimum_frame_interval.timescale, 30);
  EXPECT_EQ(a->queue_depth, 4);
  EXPECT_FALSE(a->shows_cursor);
  EXPECT_TRUE(a->ignore_shadows);
  EXPECT_TRUE(a->has_output);
  EXPECT_TRUE(a->started);
  const auto b = stream_of(thin);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 1u);  // 0.3 points at scale 1, never below one pixel
  EXPECT_EQ(b->height, 20u);

  // The clock has not moved since the request, so this step is the whole of the 40ms in the log
  // line.
  sys::sim::advance(std::chrono::milliseconds(40));
  ASSERT_EQ(sys::sim::deliver_stream_frame(static_cast<sys::CGWindowID>(wide)), 1u);
  run_main_queue();
  EXPECT_EQ(sys::sim::inspect_layer(layer_of(wide)).contents, "io_surface");
  EXPECT_TRUE(view.live.landed_windows->contains(wide));
  EXPECT_TRUE(log.contains(logging::Level::debug, kLiveLog, fmt::format("overview: live window {} after 40ms", wide)));
}

TEST_F(OverviewLive, ACapOfZeroOrPreviewsOffStopEveryStream) {
  // Both ways of turning streams off must act alike, so the same steps run for each. The settings
  // are restored and new windows opened in each round, which keeps the second independent of the
  // first.
  for (const bool previews_off : {false, true}) {
    SCOPED_TRACE(previews_off);
    view.panels.clear();
    view.visible_sets.clear();
    view.previews = true;
    view.live_previews_cap = 4;
    const WindowId a = window(200, 100);
    const WindowId b = window(300, 100);
    add_panel(2.0, {{a, 0}, {b, 1}});
    request_live_previews(view);
    listing_answered();
    ASSERT_EQ(view.live.streams.size(), 2u);
    if (previews_off)
      view.previews = false;
    else
      view.live_previews_cap = 0;
    // The new request wants no windows, so the running streams are stopped at once and move to
    // stopped_streams. They are not released there and then, which is why the simulator still
    // knows them below.
    request_live_previews(view);
    EXPECT_TRUE(view.live.streams.empty());
    EXPECT_TRUE(view.live.pending.empty());
    EXPECT_FALSE(view.live.listing_in_flight);
    ASSERT_EQ(view.live.stopped_streams.size(), 2u);
    EXPECT_TRUE(stream_of(a)->stopped);
    EXPECT_TRUE(stream_of(b)->stopped);
    EXPECT_TRUE(view.step_pending());  // the pump keeps running until they are released
    // Released 2 s after the stop, not before.
    sys::sim::advance(std::chrono::milliseconds(1999));
    pump_overview(view);
    EXPECT_EQ(view.live.stopped_streams.size(), 2u);
    EXPECT_TRUE(stream_of(a));
    sys::sim::advance(std::chrono::milliseconds(1));
    pump_overview(view);
    EXPECT_TRUE(view.live.stopped_streams.empty());
    EXPECT_FALSE(stream_of(a));
    EXPECT_FALSE(stream_of(b));
  }
}

TEST_F(OverviewLive, AFrameAfterTheStopIsIgnored) {
  const WindowId a = window(200, 100);
  add_panel(2.0, {{a, 0}});
  request_live_previews(view);
  listing_answered();
  view.live_previews_cap = 0;
  request_live_previews(view);
  // The stopped stream has not been released and can still deliver, as the count of 1 shows. The
  // frame therefore reaches the code under test, which has to notice the stop and leave both the
  // layer and the landed set alone.
  ASSERT_EQ(sys::sim::deliver_stream_frame(static_cast<sys::CGWindowID>(a)), 1u);
  run_main_queue();
  EXPECT_FALSE(sys::sim::inspect_layer(layer_of(a)).contents);
  EXPECT_FALSE(view.live.landed_windows->contains(a));
}

TEST_F(OverviewLive, AStaleListingIsDroppedWithoutALog) {
  const WindowId a = window(200, 100);
  add_panel(2.0, {{a, 0}});
  logging::Capture log;
  // Holding the call keeps the listing unanswered while the request behind it is withdrawn.
  // Without the hold the answer could arrive first, and the test would no longer cover a stale
  // one.
  sys::sim::hold_calls({"SCShareableContent getShareableContent", std::nullopt, std::nullopt});
  request_live_previews(view);
  ASSERT_TRUE(sys::sim::wait_for_held_calls("SCShareableContent getShareableContent", 1));
  // The pending set empties before the answer comes: the answer is stale.
  view.previews = false;
  request_live_previews(view);
  sys::sim::release_calls("SCShareableContent getShareableContent");
  // Even a stale answer sends its wake-up, so waiting for it is safe from hanging and proves that
  // the answer was received before the checks run.
  listing_answered();
  EXPECT_TRUE(view.live.streams.empty());
  EXPECT_FALSE(stream_of(a));
  for (const auto& record : log.records()) EXPECT_NE(record.target, kLiveLog) << record.message;
}

TEST_F(OverviewLive, ListingAndStreamFailuresAreLogged) {
  const WindowId refused = window(200, 100);
  const WindowId failing = window(300, 100);
  // Three windows take three paths: one is refused when its output is added, one fails on
  // starting, and 4242 isn't in the listing.
  add_panel(2.0, {{refused, 0}, {failing, 1}, {4242, 1}});
  sys::sim::Fault output = sys::sim::Fault::error("SCStream addStreamOutput", 1);
  // Binding each fault to a window keeps it from hitting the other stream, as both are set up from
  // the same listing.
  output.window = static_cast<std::uint64_t>(refused);
  sys::sim::inject(output);
  sys::sim::Fault start = sys::sim::Fault::error("SCStream startCapture", 1);
  start.window = static_cast<std::uint64_t>(failing);
  sys::sim::inject(start);
  logging::Capture log;
  request_live_previews(view);
  listing_answered();
  run_main_queue();
  // The refused stream is given up entirely, while the one with the start error stays in the
  // view's list.
  EXPECT_EQ(streaming(), (std::set<WindowId>{failing}));  // a start error keeps the stream
  EXPECT_FALSE(stream_of(refused));
  EXPECT_TRUE(log.contains(logging::Level::warn, kLiveLog,
                           fmt::format("overview: live window {}: SCStream addStreamOutput failed", refused)));
  EXPECT_TRUE(log.contains(logging::Level::warn, kLiveLog,
                           fmt::format("overview: live window {} didn't start: SCStream startCapture failed", failing)));
  EXPECT_TRUE(log.contains(logging::Level::debug, kLiveLog, "overview: window 4242 can't stream live"));

  // A listing error: the pending windows are dropped silently at the next pump.
  sys::sim::inject(sys::sim::Fault::error("SCShareableContent getShareableContent", 1));
  // Going to a cap of 0 and back stops the stream that was kept above. The second request then
  // starts from nothing and needs a new listing, the one that fails.
  view.live_previews_cap = 0;
  request_live_previews(view);
  view.live_previews_cap = 4;
  request_live_previews(view);
  listing_answered();
  EXPECT_TRUE(log.contains(logging::Level::warn, kLiveLog,
                           "overview: listing windows for live previews: SCShareableContent getShareableContent failed"));
  EXPECT_TRUE(view.live.streams.empty());
  // A failed listing must also clear the pending set and the in-flight flag, or later requests
  // would go on waiting for an answer that has already come.
  EXPECT_TRUE(view.live.pending.empty());
  EXPECT_FALSE(view.live.listing_in_flight);
}

TEST_F(OverviewLive, MissingFrameBuffersLeaveTheLayerAlone) {
  // A frame is unwrapped in two steps, from sample to image buffer and from there to its surface.
  // Either step can give null, and each is broken in turn.
  for (const char* call : {"CMSampleBufferGetImageBuffer", "CVPixelBufferGetIOSurface"}) {
    SCOPED_TRACE(call);
    // The fault of the first round would otherwise still be in force, and the second would fail at
    // the wrong step.
    sys::sim::clear_faults();
    view.panels.clear();
    view.visible_sets.clear();
    const WindowId a = window(200, 100);
    add_panel(2.0, {{a, 0}});
    request_live_previews(view);
    listing_answered();
    sys::sim::Fault missing;
    missing.call = call;
    missing.effect = sys::sim::Fault::Effect::null;
    sys::sim::inject(missing);
    ASSERT_EQ(sys::sim::deliver_stream_frame(static_cast<sys::CGWindowID>(a)), 1u);
    run_main_queue();
    EXPECT_FALSE(sys::sim::inspect_layer(layer_of(a)).contents);
    // The window isn't marked as landed either. The mark keeps snapshots off the layer, so setting
    // it without a frame would leave the layer blank.
    EXPECT_FALSE(view.live.landed_windows->contains(a));
  }
}

TEST_F(OverviewLive, ARetargetedStreamLandsOnTheNewLayerAndLogsAgain) {
  const WindowId a = window(200, 100);
  add_panel(2.0, {{a, 0}});
  request_live_previews(view);
  listing_answered();
  logging::Capture log;
  sys::sim::deliver_stream_frame(static_cast<sys::CGWindowID>(a));
  run_main_queue();
  ASSERT_TRUE(view.live.landed_windows->contains(a));
  sys::CALayer* old_layer = layer_of(a);

  // A rebuild: the same window on a new content layer keeps its stream.
  view.panels.clear();
  view.visible_sets.clear();
  add_panel(2.0, {{a, 0}});
  sys::sim::advance(std::chrono::milliseconds(5));
  request_live_previews(view);
  // The running stream is pointed at the new layer instead of being stopped and started, so no
  // listing is needed and the simulator still has a single stream.
  EXPECT_EQ(sys::sim::live_streams().size(), 1u);
  EXPECT_FALSE(view.live.listing_in_flight);
  // The landed mark belongs to the layer's contents, not to the stream. It is removed on the move
  // because the new layer has no frame yet, and the next frame sets it and logs once more.
  EXPECT_FALSE(view.live.landed_windows->contains(a));
  sys::sim::deliver_stream_frame(static_cast<sys::CGWindowID>(a));
  run_main_queue();
  EXPECT_EQ(sys::sim::inspect_layer(layer_of(a)).contents, "io_surface");
  EXPECT_NE(layer_of(a), old_layer);
  EXPECT_TRUE(view.live.landed_windows->contains(a));
  std::size_t landed_logs = 0;
  for (const auto& line : log.records()) {
    // The lines are matched by their beginning, as the elapsed time after it may differ between
    // the two landings.
    if (line.message.starts_with(fmt::format("overview: live window {} after ", a))) ++landed_logs;
  }
  EXPECT_EQ(landed_logs, 2u);
}

TEST_F(OverviewLive, AReRequestInstantIsServedByThePump) {
  const WindowId a = window(200, 100);
  add_panel(2.0, {{a, 0}});
  // This is an absolute time on the uptime clock, 150 ms ahead. The first pump comes too early and
  // must request nothing; the second, at exactly that instant, makes the request.
  view.live_request_at = sys::uptime_nanoseconds() + 150'000'000;
  pump_overview(view);
  EXPECT_FALSE(view.live_requested);
  sys::sim::advance(std::chrono::milliseconds(150));
  pump_overview(view);
  EXPECT_TRUE(view.live_requested);
  // The instant is cleared once served, so later pumps don't repeat the request.
  EXPECT_FALSE(view.live_request_at);
  listing_answered();
  EXPECT_EQ(streaming(), (std::set<WindowId>{a}));
}

}  // namespace live_test
}  // namespace
}  // namespace lumvik
