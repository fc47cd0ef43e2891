/*
 * Checks the exact sequence of accessibility writes by which a window is moved and resized,
 * against simulated windows that resist in different ways. placed() opens such a window, loads its
 * cached frame and clears the journal, so that writes() shows only what the tested calls did. A
 * resize writes the size and compares what the window really took. If the window was held back it
 * tries again, either from a staging origin further left or at the target origin.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/windows.h"

namespace {
namespace windows_geometry_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using ::testing::ElementsAre;
namespace sim = sys::sim;

class Geometry : public ManagerTest {
 protected:
  sim::Scenario scenario() override { return editor_scenario({sim::standard_window("main", {{100, 50}, {800, 600}})}); }

  // A window of the application with a placement policy, its record read from the system.
  std::unique_ptr<manager::WindowOS> placed(sys::CGRect frame, sim::Placement placement, double push_down_top = 0) {
    sim::WindowSpec spec = sim::standard_window("placed", frame);
    spec.placement = placement;
    spec.push_down_top = push_down_top;
    // Remembered because writes() and system_frame() look at this window; after a second call they
    // follow the newer one.
    id_ = sim::open_window(editor_pid(), spec);
    auto window = window_os(id_);
    // Fills the cached frame. Later calls compare against it to decide whether a write is needed
    // at all.
    EXPECT_TRUE(window->update_frame().has_value());
    sim::clear_journal();
    return window;
  }

  // The attribute writes to the window, as "AXSize size(800, 300)".
  // The debug lines of the staged resize (the guard's lines left out).
  static std::vector<logging::Record> resize_lines(const logging::Capture& log) {
    std::vector<logging::Record> out;
    // The captured logger also carries lines from the guard, so only messages that mention a
    // resize are kept.
    for (auto& record : log.records(logging::Level::debug, "lumvik::manager::windows")) {
      if (record.message.find("resize") != std::string::npos) out.push_back(record);
    }
    return out;
  }

  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    // The prefix ends after the pid and its blank, so that a window or pid whose number merely
    // begins with the same digits does not match.
    const std::string prefix = fmt::format("window {} pid={} ", id_, editor_pid());
    for (const auto& call : sim::journal("AXUIElementSetAttributeValue")) {
      if (call.args.starts_with(prefix)) out.push_back(call.args.substr(prefix.size()));
    }
    return out;
  }
  sys::CGRect system_frame() const { return sim::window(id_)->frame; }

  sys::CGWindowID id_ = 0;
};

// Callers work with the outer frame, while the system is given the window inside the paddings. The
// origin moves in by one padding, (100, 40) to (108, 44), and the size loses two: 1200 - 16 = 1184
// and 800 - 8 = 792. The cached frame stays the outer one.
TEST_F(Geometry, WritesAreShiftedByThePaddings) {
  auto window = placed({{92, 40}, {800, 600}}, sim::Placement::free);
  window->set_padding(manager::PaddingAxis::Horizontal, 8);
  window->set_padding(manager::PaddingAxis::Vertical, 4);
  window->reposition({100, 40});
  window->resize({1200, 800});
  EXPECT_THAT(writes(), ElementsAre("AXPosition point(108, 44)", "AXSize size(1184, 792)"));
  EXPECT_EQ(window->frame(), (IRect{{100, 40}, {1300, 840}}));
}

TEST_F(Geometry, NothingIsWrittenForTheCachedOriginOrSize) {
  auto window = placed({{100, 50}, {800, 600}}, sim::Placement::free);
  window->reposition({100, 50});
  window->resize({800, 600});
  EXPECT_THAT(writes(), ElementsAre());
  // Nor is the guard taken: the application's attribute is not even read.
  EXPECT_TRUE(sim::journal("AXUIElementCopyAttributeValue").empty());
}

TEST_F(Geometry, AWindowStoppedByTheRightEdgeIsStagedAndMovedBack) {
  // 400 wide at 1500 on a 1920-wide display: a size write grows it to 420 at most.
  auto window = placed({{1500, 100}, {400, 300}}, sim::Placement::right_edge_clamp);
  logging::Capture log;
  window->resize({800, 300});
  // The first write gets only 420 of the 800 wanted. The window is therefore moved to x = 1920 -
  // 800 = 1120, where the full width fits, resized there and moved back to 1500. It ends up
  // reaching to 2300, beyond the display.
  EXPECT_THAT(writes(), ElementsAre("AXSize size(800, 300)", "AXPosition point(1120, 100)", "AXSize size(800, 300)",
                                    "AXPosition point(1500, 100)"));
  EXPECT_EQ(system_frame().origin.x, 1500);
  EXPECT_EQ(system_frame().size.width, 800);
  EXPECT_EQ(window->frame(), (IRect{{1500, 100}, {2300, 400}}));
  const auto debug = resize_lines(log);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0].message, "retrying partially constrained AX resize from an offscreen origin");
  EXPECT_EQ(
      debug[0].fields,
      (logging::Fields{{"attempt", "1"}, {"requested_width", "800"}, {"actual_width", "420"}, {"staging_x", "1120"}}));
  EXPECT_EQ(debug[1].message, "completed staged AX resize");
}

TEST_F(Geometry, AWindowPushedDownIsMovedBackAtMostThreeTimes) {
  // Its top never lies above 100 and its bottom never below the display's (1080).
  auto window = placed({{100, 25}, {600, 400}}, sim::Placement::push_down, 100);
  logging::Capture log;
  // From the wanted top of 25 the height 1055 would end exactly at 1080. With the top held at 100
  // only 980 fits, so each attempt falls short. One first write and three pairs of position and
  // size make the seven writes below.
  window->resize({600, 1055});
  EXPECT_THAT(writes(), ElementsAre("AXSize size(600, 1055)", "AXPosition point(100, 25)", "AXSize size(600, 1055)",
                                    "AXPosition point(100, 25)", "AXSize size(600, 1055)", "AXPosition point(100, 25)",
                                    "AXSize size(600, 1055)"));
  std::vector<std::string> attempts;
  for (const auto& record : resize_lines(log)) {
    EXPECT_EQ(record.message, "retrying vertically constrained AX resize at target origin");
    attempts.push_back(record.fields.at(0).value);
  }
  EXPECT_THAT(attempts, ElementsAre("1", "2", "3"));
}

// A retry is for a window that grew but not far enough. One that was asked to shrink, or did not
// change at all, gets the single write and is then left alone.
TEST_F(Geometry, AShrinkingOrUnchangedWindowIsNotRetried) {
  struct Case {
    const char* name;
    sim::Placement placement;
    ISize size;
    std::size_t writes;
  };
  const Case cases[] = {
      {"asked to shrink while pushed down", sim::Placement::push_down, {600, 300}, 1},
      {"ignores the write", sim::Placement::ignore, {700, 900}, 1},
      {"refuses the write", sim::Placement::error_no_effect, {700, 900}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens a new window for each row and clears the journal, so the count covers that row only.
    auto window = placed({{100, 25}, {600, 400}}, c.placement, 100);
    window->resize(c.size);
    EXPECT_EQ(writes().size(), c.writes);
  }
}

TEST_F(Geometry, AFailedReadBackAfterStagingStillMovesTheWindowBack) {
  auto window = placed({{1500, 100}, {400, 300}}, sim::Placement::right_edge_clamp);
  // The second read of the size (after the staged write) fails.
  sim::inject(
      sim::Fault::error("AXUIElementCopyAttributeValue", sys::kAXErrorFailure).for_detail("AXSize").only_nth(2));
  window->resize({800, 300});
  // The last write must not depend on the failed read: without it the window would stay at the
  // staging origin 1120.
  EXPECT_THAT(writes(), ElementsAre("AXSize size(800, 300)", "AXPosition point(1120, 100)", "AXSize size(800, 300)",
                                    "AXPosition point(1500, 100)"));
}

}  // namespace windows_geometry_test
}  // namespace
