// Capture landing and the reveal of new panels: requests answered from the image cache,
// results of other builds dropped, live frames kept, and the 250 ms wait.
#include <gtest/gtest.h>

#include <chrono>

#include "log/log.h"
#include "src/overview/panel.h"
#include "src/overview/view.h"
#include "sys/objc.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/control.h"
#include "sys/sim/images_control.h"
#include "sys/sim/quartz_control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace landing_test {

constexpr std::string_view kLandingLog = "lumvik::overview::view";

class OverviewLanding : public ::testing::Test {
 protected:
  // The clock is virtual and moves only when a test calls step, which makes the logged durations
  // exact. Build generation 3 is the one that results must carry to be accepted by the view.
  OverviewLanding() : channel(make_event_channel()), view(channel.first) {
    sys::run_test_resets();
    sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_manual);
    window = sys::sim::z_order().front();
    view.build_generation = 3;
  }

  util::Retained<sys::CGImageRef> picture() {
    // The function follows the Create rule and hands over a reference, so the result is adopted;
    // retaining it would leak the image.
    return util::Retained<sys::CGImageRef>::adopt(sys::CGWindowListCreateImage(
        sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, window, sys::kCGWindowImageBestResolution));
  }
  // The layer comes back autoreleased, so it is retained here to outlive the pool's next drain.
  static util::Retained<sys::CALayer*> layer() { return util::Retained<sys::CALayer*>::retain(sys::CALayer_layer()); }
  // A built panel, transparent until revealed.
  PanelLayers panel() {
    PanelLayers p;
    // The allocated object passes through the initialiser, whose owned result is adopted. Alpha is
    // then set to 0 before the window is ordered front, so the panel is on the window list with a
    // number but can't be seen until the reveal raises its alpha.
    sys::id made = sys::class_createInstance(register_overview_panel_class(), 0);
    p.panel = util::Retained<sys::NSWindow*>::adopt(sys::NSWindow_initWithContentRect_styleMask_backing_defer(
        made, {{0, 0}, {800, 600}}, sys::NSWindowStyleMaskBorderless, sys::NSBackingStoreBuffered, sys::NO));
    sys::NSWindow_setAlphaValue(p.panel.get(), 0.0);
    sys::NSWindow_orderFront(p.panel.get(), sys::nil);
    p.window_number = static_cast<std::int32_t>(sys::NSWindow_windowNumber(p.panel.get()));
    return p;
  }
  // Returns a copy of the simulator's record, so it must be fetched again after a change. An
  // unknown number fails the test and yields a default record, which lets the caller go on without
  // a crash.
  sys::sim::OwnWindow own(std::int32_t number) {
    for (const auto& w : sys::sim::own_windows()) {
      if (static_cast<std::int32_t>(w.number) == number) return w;
    }
    ADD_FAILURE() << "no window " << number;
    return {};
  }
  // Plays the part of a finished capture by queueing its result. The layers, counters and cache
  // stay as they are until land_captures_and_reveal takes the result from the queue.
  void send(std::uint64_t generation, std::size_t index, util::Retained<sys::CGImageRef> image) {
    ASSERT_FALSE(view.capture_sender.send(CaptureResult{generation, index, std::move(image)}));
  }
  static void step(std::chrono::nanoseconds d) { sys::sim::advance(d); }

  // Members are destroyed in reverse order, so the pool declared first outlives the view and its
  // layers. The channel must also precede the view, which is constructed from its sender.
  sys::objc::AutoreleasePool pool;
  std::pair<EventSender, EventReceiver> channel;
  OverviewViewState view;
  sys::CGWindowID window = 0;
};

TEST_F(OverviewLanding, CachedPicturesLandAtOnceAndTheFirstPumpReveals) {
  // The cache is keyed by the name that is passed to register_capture, so the request below finds
  // this picture by its text.
  view.image_cache["window 5"] = picture();
  auto content = layer();
  sys::CGColorRef black = sys::CGColorCreateSRGB(0, 0, 0, 1);
  // The black background stands in for the placeholder colour, so the test can see that landing a
  // picture clears it as well as setting the contents.
  sys::CALayer_setBackgroundColor(content.get(), black);
  sys::CGColorRelease(black);
  EXPECT_EQ(register_capture(view, {content}, true, true, false, 5, "window 5"), 0u);
  EXPECT_EQ(sys::sim::inspect_layer(content.get()).contents, "cg_image");
  EXPECT_FALSE(sys::sim::inspect_layer(content.get()).background.has_value());
  // A cached picture is good enough to show, so the request doesn't hold back the reveal. It still
  // counts as outstanding because a newer capture is on its way.
  EXPECT_EQ(view.captures_wanted, 0u);
  EXPECT_EQ(view.captures_outstanding, 1u);
  // A fresh picture is still waited for.
  EXPECT_EQ(register_capture(view, {layer()}, true, true, true, 6, "window 5"), 1u);
  EXPECT_EQ(view.captures_wanted, 1u);
  // Cleared by hand, since the second request would otherwise make the first pump wait.
  view.captures_wanted = 0;

  view.panels.emplace_back(panel());
  view.panels.emplace_back();  // a display without a panel keeps its slot
  view.replaced_panels.emplace_back(panel());
  const std::int32_t old_number = view.replaced_panels[0]->window_number;
  view.built_at = sys::uptime_nanoseconds();
  logging::Capture log;
  land_captures_and_reveal(view);
  EXPECT_FALSE(view.built_at);
  // The number in brackets follows captures_wanted, which was set to 0 above. It isn't the
  // outstanding count, as requests made earlier in this test have not been answered.
  EXPECT_TRUE(log.contains(logging::Level::debug, kLandingLog, "overview: shown after 0ns (0 captures still pending)"));
  const auto shown = own(view.panels[0]->window_number);
  EXPECT_EQ(shown.alpha, 1.0);
  EXPECT_TRUE(shown.key);
  // The replaced panel may be hidden or already gone from the list. Either passes; it just may not
  // remain visible beside the new one.
  for (const auto& w : sys::sim::own_windows()) {
    EXPECT_FALSE(static_cast<std::int32_t>(w.number) == old_number && w.visible) << "the replaced panel goes";
  }
  EXPECT_TRUE(view.replaced_panels.empty());
}

TEST_F(OverviewLanding, AWantedCaptureThatNeverLandsHoldsTheRevealFor250Milliseconds) {
  // No picture is cached under this name, so the request counts as wanted, and no result is ever
  // sent for it. That leaves the time limit as the one way to the reveal.
  register_capture(view, {layer()}, true, true, false, 5, "window 5");
  view.panels.emplace_back(panel());
  view.built_at = sys::uptime_nanoseconds();
  logging::Capture log;
  land_captures_and_reveal(view);
  // The limit is exclusive. At exactly 250,000,000 ns the panel stays transparent, and one
  // nanosecond more reveals it, which is why the log shows 250.000001ms.
  step(std::chrono::milliseconds(250));
  land_captures_and_reveal(view);
  EXPECT_TRUE(view.built_at) << "250 ms exactly still waits";
  EXPECT_EQ(own(view.panels[0]->window_number).alpha, 0.0);
  step(std::chrono::nanoseconds(1));
  land_captures_and_reveal(view);
  EXPECT_FALSE(view.built_at);
  EXPECT_TRUE(log.contains(logging::Level::debug, kLandingLog,
                           "overview: shown after 250.000001ms (1 captures still pending)"));
}

TEST_F(OverviewLanding, ResultsOfOtherBuildsAndLandedRequestsAreDropped) {
  auto a = layer();
  register_capture(view, {a}, true, true, false, 5, "window 5");
  // Registered with its flags false, this request adds to the outstanding count but not to the
  // wanted one. The two registrations therefore leave 2 outstanding and 1 wanted.
  register_capture(view, {layer()}, false, false, false, 9, "window 9");
  // Landing times in the log are measured from this instant, so the 1500 µs step below becomes
  // 1.5ms.
  view.captures_dispatched_at = sys::uptime_nanoseconds();
  // The view is at generation 3 and has requests 0 and 1. A result of generation 2 fails the first
  // test and index 7 the second, and neither may touch the counters or the cache, or the reveal
  // would come too early.
  send(2, 0, picture());  // an older build
  send(3, 7, picture());  // no such request
  land_captures_and_reveal(view);
  EXPECT_FALSE(view.capture_requests[0].taken);
  EXPECT_EQ(view.captures_outstanding, 2u);
  EXPECT_EQ(view.captures_wanted, 1u);
  EXPECT_TRUE(view.image_cache.empty());

  logging::Capture log;
  step(std::chrono::microseconds(1500));
  // Outstanding goes from 2 to 1 with the first result, stays at 1 for the repeat and reaches 0
  // with the failed capture. Counting the repeat as well would take the total below zero. Wanted
  // drops from 1 to 0 with request 0 alone.
  send(3, 0, picture());
  send(3, 0, picture());  // already taken
  send(3, 1, {});         // a failed capture
  land_captures_and_reveal(view);
  EXPECT_TRUE(view.capture_requests[0].taken);
  EXPECT_TRUE(view.capture_requests[0].layers.empty()) << "the layers are released";
  EXPECT_EQ(view.captures_outstanding, 0u);
  EXPECT_EQ(view.captures_wanted, 0u);
  EXPECT_EQ(sys::sim::inspect_layer(a.get()).contents, "cg_image");
  // Just window 5 is cached. The failed capture stores nothing, so a later build won't find an
  // empty picture for window 9.
  EXPECT_EQ(view.image_cache.size(), 1u);
  EXPECT_TRUE(log.contains(logging::Level::debug, kLandingLog, "overview: window 5 landed after 1.5ms"));
  EXPECT_TRUE(log.contains(logging::Level::warn, kLandingLog, "overview: no snapshot for window 9"));
  EXPECT_EQ(sys::sim::transactions().flushes, 2u);
}

TEST_F(OverviewLanding, ALateSnapshotLeavesALiveFrameButUpdatesTheCache) {
  auto content = layer();
  // A number object is used because the simulator reports it as "number" and a snapshot as
  // "cg_image", so the check below can tell whether the contents were replaced.
  sys::CALayer_setContents(content.get(), sys::NSNumber_numberWithInt(1));  // stands for a live frame
  // Membership in this set marks the window as showing live frames. Landing checks it before
  // writing to the layers, since an older still picture would otherwise cover a newer frame.
  view.live.landed_windows->insert(5);
  register_capture(view, {content}, true, true, false, 5, "window 5");
  send(3, 0, picture());
  land_captures_and_reveal(view);
  EXPECT_EQ(sys::sim::inspect_layer(content.get()).contents, "number");
  ASSERT_TRUE(view.image_cache.contains("window 5"));
  // The image's history starts with the window it was taken from, which shows that the cache holds
  // the picture sent above and not just an entry under that key.
  EXPECT_EQ(sys::sim::inspect_image(view.image_cache["window 5"].get()).history.front(),
            fmt::format("window {}", window));
}

TEST_F(OverviewLanding, RetiredPanelsAreFreedByThePump) {
  view.retired_panels.push_back(panel());
  const std::int32_t number = view.retired_panels[0].window_number;
  logging::Capture log;
  // Freeing is separate from hiding: afterwards the window must be missing from the simulator's
  // list altogether, not merely invisible there.
  free_retired_panels(view);
  EXPECT_TRUE(view.retired_panels.empty());
  EXPECT_TRUE(log.contains(logging::Level::debug, kLandingLog, "overview: freeing panels took 0ns"));
  for (const auto& w : sys::sim::own_windows()) EXPECT_NE(static_cast<std::int32_t>(w.number), number);
}

TEST(OverviewDurationText, LargestUnitWithItsFraction) {
  // The unit is the largest that gives at least 1, and trailing zeros are dropped: 3,208,000 ns
  // divided by 1,000,000 is 3.208 ms. At 999 the value is still below one microsecond and stays in
  // nanoseconds.
  EXPECT_EQ(overview_duration_text(3'208'000), "3.208ms");
  EXPECT_EQ(overview_duration_text(1'500'000'000), "1.5s");
  EXPECT_EQ(overview_duration_text(1'000), "1µs");
  EXPECT_EQ(overview_duration_text(999), "999ns");
  EXPECT_EQ(overview_duration_text(0), "0ns");
  EXPECT_EQ(overview_duration_text(250'000'001), "250.000001ms");
}

}  // namespace landing_test
}  // namespace
}  // namespace lumvik
