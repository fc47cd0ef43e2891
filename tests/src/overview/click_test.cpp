// Clicks and scrolling over the open overview: hit-testing with half-open rectangles, floating
// and overlapping thumbnails, empty parts of rows and clicks outside every panel; the pan and
// scroll limits, the axis rule, and the re-request of live previews when the visible set moves.
#include <gtest/gtest.h>

#include <functional>

#include "src/overview/click.h"
#include "sys/clock.h"
#include "sys/sim/quartz_control.h"
#include "tests/src/overview/session_world.h"

namespace lumvik::overview_world {
namespace {
namespace click_test {

// Drives clicks and scrolls through an open overview and checks which window or row they reach.
// The click cases open the overview by command, compute a global point from the live grid, send it
// as an event and read the outcome from the log and the world's markers. The limit tests skip the
// session: they build bare displays and rows by hand and call the pan and scroll functions
// directly. The last test sends scroll events to a session and follows them to the scroll offset,
// the time set for new previews and the layer position.
constexpr std::string_view kClickLog = "lumvik::overview";

class OverviewClicks : public SessionWorld {
 protected:
  // The global point of a spot inside a thumbnail's open frame (fractions of its size).
  sys::CGPoint at(const OverviewThumbnail& t, double fx, double fy, std::size_t row) {
    // A row's pan shifts its thumbnails sideways and the display's scroll shifts all rows up, so
    // both have to be applied to find where a thumbnail is drawn. Adding the display's frame
    // origin makes the point global.
    const OverviewDisplay& d = session().open->grid[0];
    return {d.frame.x + t.open_frame.x + d.rows[row].pan + fx * t.open_frame.width,
            d.frame.y + t.open_frame.y - d.scroll + fy * t.open_frame.height};
  }
  OverviewThumbnail& thumb(std::size_t row, std::size_t k) { return session().open->grid[0].rows[row].thumbnails[k]; }
  std::string selected(std::size_t window, std::uint32_t row) {
    return fmt::format("overview: selected window {} on row {}", windows[window], row);
  }
};

TEST_F(OverviewClicks, ClicksPickTheThumbnailUnderThePointerOrCloseIntoTheRows) {
  two_rows();
  struct Case {
    // Names the case in failure output, through SCOPED_TRACE.
    const char* what;
    // Edits the open grid and answers the point to click.
    std::function<sys::CGPoint()> point;
    // Runs after the click, while the overview is still closing.
    std::function<void()> expect;
  };
  // The lambdas capture by reference and look thumbnails up when called, because the grid exists
  // only once the loop has opened the overview. In the edge cases a fraction of 1.0 gives left +
  // width or top + height, the first coordinate that no longer belongs to the thumbnail.
  const std::vector<Case> cases = {
      {"inside window 2",
       [&] { return at(thumb(0, 1), 0.5, 0.5, 0); },
       [&] {
         EXPECT_TRUE(log.contains(logging::Level::debug, kClickLog, selected(1, 0)));
         EXPECT_TRUE(world.has<FocusedMarker>(windows[1]));
       }},
      {"on window 1's right edge",
       [&] { return at(thumb(0, 0), 1.0, 0.5, 0); },
       [&] { EXPECT_FALSE(log.contains(logging::Level::debug, kClickLog, selected(0, 0))); }},
      {"on window 1's bottom edge",
       [&] { return at(thumb(0, 0), 0.5, 1.0, 0); },
       [&] { EXPECT_FALSE(log.contains(logging::Level::debug, kClickLog, selected(0, 0))); }},
      {"where window 3 overlaps window 2",
       [&] {
         // Both thumbnails now cover the same spot, so the result shows the tie rule: the later
         // one in the row wins.
         thumb(0, 2).open_frame = thumb(0, 1).open_frame;
         return at(thumb(0, 1), 0.5, 0.5, 0);
       },
       [&] {
         EXPECT_TRUE(log.contains(logging::Level::debug, kClickLog, selected(2, 0)));
         EXPECT_FALSE(log.contains(logging::Level::debug, kClickLog, selected(1, 0)));
       }},
      {"a floating window over window 2",
       [&] {
         // The copy keeps the entity of window 4, so the log and the focus marker can tell it from
         // window 2 beneath it. Floating thumbnails win over those in rows.
         OverviewThumbnail floating = thumb(1, 0);
         floating.open_frame = thumb(0, 1).open_frame;
         session().open->grid[0].floating.push_back(floating);
         return at(thumb(0, 1), 0.5, 0.5, 0);
       },
       [&] {
         EXPECT_TRUE(log.contains(logging::Level::debug, kClickLog,
                                  fmt::format("overview: selected floating window {}", windows[3])));
         EXPECT_TRUE(world.has<FocusedMarker>(windows[3]));
       }},
      {"an empty part of the second row",
       [&] {
         const OverviewRow& r = session().open->grid[0].rows[1];
         const OverviewDisplay& d = session().open->grid[0];
         // One point inside the band's right and top edges. The band spans the panel and does not
         // move with the pan, so only the scroll is subtracted.
         return sys::CGPoint{d.frame.x + r.band_frame.x + r.band_frame.width - 1, d.frame.y + r.band_frame.y - d.scroll + 1};
       },
       [&] { EXPECT_TRUE(world.has<ActiveWorkspaceMarker>(row1)); }},
      {"outside every panel",
       [&] { return sys::CGPoint{-50, -50}; },
       [&] { EXPECT_FALSE(world.has<ActiveWorkspaceMarker>(row1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Markers left by an earlier case would satisfy or break the checks of the next one, so row 1
    // and all windows start each round without them.
    world.remove<ActiveWorkspaceMarker>(row1);
    for (ecs::Entity w : windows) world.remove<FocusedMarker>(w);
    open_by_command();
    // The point is taken after opening, since it reads the open grid, and before the log is
    // cleared, so that the log holds only what the click caused.
    const sys::CGPoint point = c.point();
    log.clear();
    event(Event{Event::OverviewClick{point}});
    // This holds for every case, including the click outside all panels: a click closes the
    // overview even when it selects nothing.
    EXPECT_EQ(phase(), OverviewPhase::Closing);
    c.expect();
    // The closing animation has to end before the next round can open the overview again.
    finish_transition();
    ASSERT_EQ(phase(), OverviewPhase::Closed);
  }
}

// Fills in just the unscaled frame, which is what the pan limits measure; the open frame keeps its
// default.
OverviewThumbnail thumbnail_at(OverviewRect frame) {
  OverviewThumbnail t;
  t.frame = frame;
  return t;
}

// Builds a display without running the layout, so the limits can be worked out from round numbers.
// Each pair gives a row's label frame and open frame.
OverviewDisplay display_with_rows(std::vector<std::pair<OverviewRect, OverviewRect>> rows) {
  OverviewDisplay d;
  d.width = 1512;
  d.height = 1000;
  d.top = 48;
  d.bottom_margin = 40;
  d.scale = 0.5;
  d.usable_left = 24;
  d.usable_right = 1488;
  for (const auto& [label, open] : rows) {
    OverviewRow r;
    r.label_frame = label;
    r.open_frame = open;
    d.rows.push_back(r);
  }
  return d;
}

// For content that fits, the limits run between 0 and the pan c that brings its left edge to the
// usable left edge, whichever is lower first. The second row gives c = (24 - 10) x 0.5 = 7, so the
// range becomes [0, 7].
TEST(OverviewScrollLimits, RowsPanOnlyAsFarAsTheirContentAllows) {
  OverviewDisplay d = display_with_rows({});
  OverviewRow fits;
  fits.thumbnails = {thumbnail_at({100, 0, 200, 100}), thumbnail_at({400, 0, 200, 100})};
  // Content [100, 600] fits in [24, 1488]: c = (24 - 100) x 0.5 = -38.
  EXPECT_EQ(overview_pan_limits(d, fits), std::pair(-38.0, 0.0));
  fits.thumbnails = {thumbnail_at({10, 0, 200, 100})};
  EXPECT_EQ(overview_pan_limits(d, fits), std::pair(0.0, 7.0)) << "c = 7 is the upper limit";
  OverviewRow wide;
  wide.thumbnails = {thumbnail_at({0, 0, 1500, 100}), thumbnail_at({1500, 0, 1500, 100})};
  // Content [0, 3000] is wider than the usable range, so each end can be brought to its own edge:
  // (1488 - 3000) x 0.5 = -756 and (24 - 0) x 0.5 = 12.
  EXPECT_EQ(overview_pan_limits(d, wide), std::pair(-756.0, 12.0));
  EXPECT_EQ(overview_pan_limits(d, OverviewRow{}), std::pair(0.0, 12.0)) << "an empty row's content is [0, 0]";
}

TEST(OverviewScrollLimits, RowsScrollBetweenTheFirstAndTheLastRowsLimits) {
  // m = 48 + (1000 - 48 - 40) / 2 = 504.
  OverviewDisplay d = display_with_rows({{{0, 60, 100, 26}, {0, 86, 100, 400}}, {{0, 1074, 100, 26}, {0, 1100, 100, 400}}});
  // The huge delta runs into the limit. The first row's centre is 86 + 400 / 2 = 286, and 286 -
  // 504 = -218.
  EXPECT_TRUE(scroll_panel_rows(d, -1e6));
  EXPECT_EQ(d.scroll, -218.0) << "the first row's centre reaches the middle";
  EXPECT_TRUE(scroll_panel_rows(d, 1e6));
  // The last row's centre is 1100 + 200 = 1300, and 1300 - 504 = 796.
  EXPECT_EQ(d.scroll, 796.0) << "the last row's centre reaches the middle";
  // The return value tells whether the scroll changed; at the limit another step down changes
  // nothing.
  EXPECT_FALSE(scroll_panel_rows(d, 1.0));
  // With a NaN centre the old lower limit of -218 is gone, and the scroll must not turn into NaN
  // itself.
  d.rows.front().open_frame.y = std::nan("");
  d.scroll = 0;
  scroll_panel_rows(d, -1e6);
  EXPECT_EQ(d.scroll, 0.0) << "the NaN centre is left out: min(12, 0)";
  OverviewDisplay empty = display_with_rows({});
  EXPECT_FALSE(scroll_panel_rows(empty, 50));
  EXPECT_EQ(empty.scroll, 0.0);
}

using OverviewScrolling = SessionWorld;

TEST_F(OverviewScrolling, EqualDeltasScrollVerticallyAndANewVisibleSetAsksForPreviewsLater) {
  two_rows();
  open_by_command();
  OverviewDisplay& d = session().open->grid[0];
  const sys::CGPoint middle{d.frame.x + d.width / 2, d.frame.y + d.height / 2};
  const double pan_before = d.rows[0].pan;
  // Emptying the remembered set makes the next computed one differ, and clearing the time shows
  // that this event is what sets it.
  view().visible_sets.at(0) = {};
  view().live_request_at.reset();
  // The deltas are negative and the scroll grows, so the sign is reversed: a negative vertical
  // delta moves the rows up.
  event(Event{Event::OverviewScroll{middle, -5000, -5000}});
  EXPECT_GT(d.scroll, 0.0) << "|dx| = |dy| scrolls the rows";
  EXPECT_EQ(d.rows[0].pan, pan_before);
  ASSERT_TRUE(view().live_request_at);
  // The request is put off by 150 ms, in nanoseconds. The exact comparison relies on the clock
  // standing still between the event and this line.
  EXPECT_EQ(*view().live_request_at, sys::uptime_nanoseconds() + 150'000'000);
  EXPECT_EQ(view().visible_sets[0], windows_in_live_range(d, view().live_margin));
  const auto container = sys::sim::inspect_layer(view().panels[0]->rows_container.layer.get());
  // A layer's position is that of its centre by default, hence the added half height; at scroll 0
  // the container sits at height / 2.
  EXPECT_DOUBLE_EQ(container.position.y, -d.scroll + d.height / 2) << "redrawn at once";

  // The same visible set: no new request.
  view().live_request_at.reset();
  // One point of movement brings no thumbnail into or out of the live range, so the stored set
  // still matches.
  event(Event{Event::OverviewScroll{middle, 0, 1}});
  EXPECT_FALSE(view().live_request_at);
}

}  // namespace click_test
}  // namespace
}  // namespace lumvik::overview_world
