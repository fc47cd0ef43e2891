/*
 * Drives WindowOS through a simulated accessibility interface: which windows it accepts, how it
 * computes the frame, and which answers it keeps after the first read. A test takes a window
 * number, either of the "main" window the scenario opens or of one it opens itself, and wraps its
 * element with window_os, make or new_with_config. It then changes the simulated window or injects
 * a fault, and asks the wrapper again. The simulator's journal of calls tells a kept answer from a
 * fresh read. Faults and the journal outlive a single step, so the tests clear them before a step
 * that must not see them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/windows.h"

namespace {
namespace windows_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using manager::WindowOS;
namespace sim = sys::sim;

class Windows : public ManagerTest {
 protected:
  sim::Scenario scenario() override { return editor_scenario({sim::standard_window("main", {{100, 50}, {800, 600}})}); }
  // Opens a further window in the editor process and returns its number. The spec starts as a
  // standard window, so just the role and the subrole differ from an ordinary one.
  sys::CGWindowID open(std::string title, std::string role, std::string subrole) {
    sim::WindowSpec spec = sim::standard_window(std::move(title), {{10, 30}, {400, 300}});
    spec.role = std::move(role);
    spec.subrole = std::move(subrole);
    return sim::open_window(editor_pid(), spec);
  }
  // Counts reads by the end of the recorded arguments, where the attribute name stands. The added
  // space demands a whole last argument, so a longer name that happens to end in the same letters
  // is not counted.
  std::size_t reads_of(std::string_view attribute) {
    std::size_t n = 0;
    for (const auto& call : sim::journal("AXUIElementCopyAttributeValue")) {
      if (call.args.ends_with(std::string(" ") + std::string(attribute))) ++n;
    }
    return n;
  }
};

// The standard subrole is enough whatever the role says, while the floating subrole also needs the
// role AXWindow. Other windows get in just when a manage rule matches their title.
TEST_F(Windows, TheConstructorAcceptsOrRefusesByTheFilterAndTheRules) {
  // The rule's title is matched within the window title: "keep" catches "keep dialog" and "keep
  // unknown". With AXTitle unreadable there is nothing to match, so the same dialog is refused.
  const std::string manage_rule = "[windows.keep]\ntitle = \"keep\"\nmanage = true\n";
  struct Case {
    const char* title;
    const char* role;
    const char* subrole;
    // The failed role read shows up in the last case as an empty role in the log line, not as an
    // error of its own.
    const char* unreadable;  // an attribute whose read fails, or ""
    std::string rules;
    bool accepted;
    const char* refusal;  // the debug line, with the window number for {}
  };
  const Case cases[] = {
      {"std", "AXWindow", "AXStandardWindow", "", "", true, ""},
      {"std, role unreadable", "AXWindow", "AXStandardWindow", "AXRole", "", true, ""},
      {"std, odd role", "AXGroup", "AXStandardWindow", "", "", true, ""},
      {"floating", "AXWindow", "AXFloatingWindow", "", "", true, ""},
      {"floating panel", "AXPanel", "AXFloatingWindow", "", "", false,
       "Ignoring non-real window, id: {}, role AXPanel, subrole AXFloatingWindow"},
      {"dialog", "AXWindow", "AXDialog", "", "", false,
       "Ignoring non-real window, id: {}, role AXWindow, subrole AXDialog"},
      {"keep dialog", "AXWindow", "AXDialog", "", manage_rule, true, ""},
      {"unknown", "AXWindow", "AXUnknown", "", "", false,
       "Ignoring AXUnknown window, id: {}, role AXWindow, subrole AXUnknown"},
      {"keep unknown", "AXWindow", "AXUnknown", "", manage_rule, true, ""},
      {"keep dialog, title unreadable", "AXWindow", "AXDialog", "AXTitle", manage_rule, false,
       "Ignoring non-real window, id: {}, role AXWindow, subrole AXDialog"},
      {"dialog, role unreadable", "AXWindow", "AXDialog", "AXRole", "", false,
       "Ignoring non-real window, id: {}, role , subrole AXDialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const sys::CGWindowID id = open(c.title, c.role, c.subrole);
    // The fault is bound to this window and this attribute, so the remaining reads of the
    // constructor still succeed.
    if (*c.unreadable != 0) {
      sim::inject(sim::Fault::error("AXUIElementCopyAttributeValue", sys::kAXErrorFailure)
                      .for_target(id)
                      .for_detail(c.unreadable));
    }
    const auto config = config_of(c.rules);
    // The capture has to exist before the constructor runs, because the refusal is logged in
    // there.
    logging::Capture log;
    const auto window = WindowOS::new_with_config(element_of(id), config, std::string("org.example.editor"));
    // Removed before the next case, whose attributes must be readable again unless it names one
    // itself.
    sim::clear_faults();
    EXPECT_EQ(window.has_value(), c.accepted);
    const auto refusals = log.records(logging::Level::debug, "lumvik::errors");
    if (c.accepted) {
      EXPECT_TRUE(refusals.empty());
      EXPECT_EQ((*window)->id(), static_cast<WindowId>(id));
    } else {
      EXPECT_EQ(window.error(), Error::invalid_window());
      // A refusal is logged exactly once, and an accepted window leaves no line at all under this
      // target.
      ASSERT_EQ(refusals.size(), 1u);
      // The pattern comes from the table and not from a literal, so fmt has to parse it at run
      // time; the window number fills its {}.
      EXPECT_EQ(refusals[0].message, fmt::format(fmt::runtime(c.refusal), id));
    }
  }
}

// An application element is a valid accessibility element but has no window number. Both
// ax_window_id and make must report the same error, which names the element by its address.
TEST_F(Windows, AnElementWithoutAWindowNumberIsNoWindow) {
  const auto app = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(editor_pid())).value();
  // fmt halves doubled braces: the four on each side leave two, so the expected text contains
  // {{closure}}, and the single {} takes the address.
  const auto expected = fmt::format(
      "Invalid input: lumvik::manager::windows::ax_window_id::{{{{closure}}}}: Unable to get window id from element "
      "{}.",
      app.address());
  EXPECT_THAT(app.address(), ::testing::MatchesRegex("0x[0-9a-f]+"));
  EXPECT_EQ(manager::ax_window_id(app).error().to_string(), expected);
  EXPECT_EQ(WindowOS::make(app).error().to_string(), expected);

  const sys::CGWindowID id = window_titled(editor_pid(), "main");
  const auto element = element_of(id);
  // The call succeeds here but delivers a number that cannot be used: 0, or 2147483648, which is
  // one above the largest signed 32-bit value.
  for (const auto& answer : {sim::Value::integer(0), sim::Value::unsigned_integer(0x80000000u)}) {
    sim::inject(sim::Fault::malformed("_AXUIElementGetWindow", answer));
    EXPECT_FALSE(manager::ax_window_id(element).has_value()) << answer.debug();
    sim::clear_faults();
  }
  // The same element works once the faults are gone, so the refusals above came from the numbers
  // and not from the element.
  EXPECT_EQ(manager::ax_window_id(element), static_cast<WindowId>(id));
}

// Origin and size are rounded separately and then added. In the second case 10.5 becomes 11 and
// 100.5 becomes 101, so the right edge is 112, although the unrounded sum would be 111. The
// additions saturate: 3000000000 is held at 2147483647, and adding 10 leaves it there.
TEST_F(Windows, UpdateFrameRoundsAndGrowsByThePaddings) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    sys::CGRect frame;
    std::int32_t horizontal, vertical;
    IRect expected;
  };
  // The paddings are applied after the corners are put in order. In "negative size" x runs from
  // 500 back to 400, which is turned into 400 to 500 and then widened by 2 to 398 and 502. A NaN
  // counts as 0, so that width collapses to nothing while y still runs from 20 to 320.
  const Case cases[] = {
      {"padded", {{100, 50}, {800, 600}}, 8, 4, {{92, 46}, {908, 654}}},
      {"halves away from zero", {{10.5, -10.5}, {100.5, 99.4}}, 0, 0, {{11, -11}, {112, 88}}},
      {"not a number", {{kNaN, 20}, {kNaN, 300}}, 0, 0, {{0, 20}, {0, 320}}},
      {"negative size", {{500, 500}, {-100, -50}}, 2, 1, {{398, 449}, {502, 501}}},
      {"beyond the range", {{3e9, -3e9}, {10, 10}}, 0, 0, {{2147483647, -2147483648}, {2147483647, -2147483638}}},
  };
  const sys::CGWindowID id = window_titled(editor_pid(), "main");
  auto window = window_os(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::move_window(id, c.frame.origin);
    sim::resize_window(id, c.frame.size);
    // The paddings must be set before update_frame, which is the step that works them into the
    // frame.
    window->set_padding(manager::PaddingAxis::Horizontal, c.horizontal);
    window->set_padding(manager::PaddingAxis::Vertical, c.vertical);
    EXPECT_EQ(window->update_frame(), c.expected);
    // frame() hands out what the last update stored, so it has to agree with the value just
    // returned.
    EXPECT_EQ(window->frame(), c.expected);
  }
}

// The stored frame changes just through a successful update_frame. Neither a new padding nor a
// failed read of size or position may disturb it.
TEST_F(Windows, PaddingAloneLeavesTheFrameAndFailedReadsKeepIt) {
  const sys::CGWindowID id = window_titled(editor_pid(), "main");
  auto window = window_os(id);
  // A new wrapper has not read its frame yet and reports an empty one.
  EXPECT_EQ(window->frame(), IRect{});
  const IRect read{{100, 50}, {900, 650}};
  ASSERT_EQ(window->update_frame(), read);
  window->set_padding(manager::PaddingAxis::Horizontal, 8);
  EXPECT_EQ(window->frame(), read);
  EXPECT_EQ(window->horizontal_padding(), 8);

  // A failed size read ends the update with the accessibility error code, even though the position
  // is readable.
  sim::inject(sim::Fault::error("AXUIElementCopyAttributeValue", sys::kAXErrorCannotComplete).for_detail("AXSize"));
  EXPECT_EQ(window->update_frame().error().to_string(),
            "Generic error: <lumvik::manager::windows::WindowOS as lumvik::manager::windows::WindowApi>::update_frame: "
            "MacOS Error Code: -25204");
  sim::clear_faults();
  // Here the call itself succeeds but yields a null value, which is caught when the value is
  // wrapped and therefore gives another error than a failed call.
  sim::inject(sim::Fault::null("AXUIElementCopyAttributeValue").for_detail("AXPosition"));
  EXPECT_EQ(window->update_frame().error().to_string(),
            "Invalid input: lumvik::util::AXUIWrapper::from_ptr: nullptr passed.");
  // Still the frame without the padding of 8: had either update stored anything, the left edge
  // would have moved from 100 to 92.
  EXPECT_EQ(window->frame(), read);
}

// A rename goes unnoticed until invalidate_title drops the kept title, so whoever learns of a
// title change must call it before asking again.
TEST_F(Windows, TheTitleIsCachedUntilInvalidated) {
  const sys::CGWindowID id = window_titled(editor_pid(), "main");
  auto window = window_os(id);
  EXPECT_EQ(window->title(), "main");
  sim::retitle(id, "renamed");
  EXPECT_EQ(window->title(), "main");
  window->invalidate_title();
  EXPECT_EQ(window->title(), "renamed");
  // This window has no identifier, and -25212 is the accessibility code for an attribute without a
  // value. The absence reaches the caller as an error, not as an empty string.
  EXPECT_EQ(window->identifier().error().to_string(),
            "Generic error: "
            "<lumvik::util::AXUIWrapper as lumvik::util::AXUIAttributes>::"
            "get_attribute: MacOS Error Code: -25212");
}

// AXUnknown is not kept as the role, since the application may give the real one a moment later.
// The first role() therefore reads again and gets AXWindow; the second role() and is_sheet() use
// that answer, which makes two reads in all.
TEST_F(Windows, AnUnknownRoleIsAskedAgainAndOthersAreKept) {
  const sys::CGWindowID id = window_titled(editor_pid(), "main");
  const auto element = element_of(id);
  // Cleared before the wrapper is made, because the constructor's own read belongs to the count.
  sim::clear_journal();
  // The application still builds the window when the constructor asks.
  sim::inject(sim::Fault::malformed("AXUIElementCopyAttributeValue", sim::Value::string("AXUnknown"))
                  .for_detail("AXRole")
                  .only_nth(1));
  auto window = WindowOS::make(element).value();
  EXPECT_EQ(reads_of("AXRole"), 1u);
  EXPECT_EQ(window->role(), "AXWindow");
  EXPECT_EQ(window->role(), "AXWindow");
  EXPECT_EQ(window->is_sheet(), false);
  EXPECT_EQ(reads_of("AXRole"), 2u);
}

// The kept answer saves the second question, except in full screen, where the window counts as
// resizable although its size is not settable and the question is put each time.
TEST_F(Windows, ResizabilityIsCachedExceptForAFullScreenWindow) {
  struct Case {
    const char* name;
    bool resizable, fullscreen, answer;
    // How often the system is asked while is_resizable is called twice: 1 when the first answer is
    // kept, 2 when it is not.
    std::size_t questions_for_two;
  };
  const Case cases[] = {
      {"settable", true, false, true, 1},
      {"fixed size", false, false, false, 1},
      {"native full screen", false, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WindowSpec spec = sim::standard_window(c.name, {{10, 30}, {400, 300}});
    spec.resizable = c.resizable;
    spec.fullscreen = c.fullscreen;
    const sys::CGWindowID id = sim::open_window(editor_pid(), spec);
    auto window = window_os(id);
    // Whatever was asked while the wrapper was made is dropped, leaving the two calls below.
    sim::clear_journal();
    EXPECT_EQ(window->is_resizable(), c.answer);
    EXPECT_EQ(window->is_resizable(), c.answer);
    EXPECT_EQ(sim::journal("AXUIElementIsAttributeSettable").size(), c.questions_for_two);
  }
}

// Each state has a fallback for when the application gives no answer, so that a slow application
// does not lose its windows. The minimised state is not cached: it follows the window at once.
TEST_F(Windows, StateReadsAnswerSafelyOnFailure) {
  const sys::CGWindowID id = window_titled(editor_pid(), "main");
  auto window = window_os(id);
  EXPECT_FALSE(window->is_minimized());
  sim::set_minimized(id, true);
  EXPECT_TRUE(window->is_minimized());

  // A hung application does not answer in time: still valid, not minimised, resizable.
  sim::AppBehaviour hung;
  hung.hung = true;
  sim::set_behaviour(editor_pid(), hung);
  EXPECT_TRUE(window->is_valid());
  EXPECT_FALSE(window->is_minimized());
  EXPECT_FALSE(window->is_full_screen());
  EXPECT_TRUE(window->is_resizable());
  // Normal behaviour has to return first, because a hung application would count as valid even
  // after its window is closed.
  sim::set_behaviour(editor_pid(), {});

  sim::close_window(id);
  // A closed window is the case that does make the wrapper invalid, unlike the missing answer
  // above.
  EXPECT_FALSE(window->is_valid());
}

// The first answer for the process id is final, be it a number or a failure.
TEST_F(Windows, TheProcessIdAndItsFailureAreKept) {
  const sys::CGWindowID id = window_titled(editor_pid(), "main");
  auto good = window_os(id);
  EXPECT_EQ(good->pid(), editor_pid());

  auto window = window_os(id);
  // Just the first call is spoiled. The second pid() could succeed, so getting the same error
  // again proves that the failure was kept.
  sim::inject(sim::Fault::malformed("AXUIElementGetPid", {}).only_nth(1));
  EXPECT_EQ(window->pid().error().to_string(), "Invalid input: can not get pid from AXUIWrapper.");
  EXPECT_EQ(window->pid().error().to_string(), "Invalid input: can not get pid from AXUIWrapper.");
  logging::Capture log;
  // app_reference needs the process id, so it inherits the kept failure: it logs a warning and
  // returns nothing.
  EXPECT_FALSE(window->app_reference().has_value());
  EXPECT_TRUE(log.contains(logging::Level::warn, "lumvik::manager::windows",
                           "error getting app reference: Invalid input: can not get pid from AXUIWrapper."));
}

// With the radii 12 and 4 the answer is 12, and asking again causes no further window query. A
// window without radii answers with no value, not with 0.
TEST_F(Windows, TheCornerRadiusIsAskedOnce) {
  sim::WindowSpec spec = sim::standard_window("round", {{10, 30}, {400, 300}});
  spec.corner_radii = std::vector<std::int64_t>{12, 4};
  const sys::CGWindowID round = sim::open_window(editor_pid(), spec);
  auto window = window_os(round);
  EXPECT_EQ(window->border_radius(), 12.0);
  sim::clear_journal();
  EXPECT_EQ(window->border_radius(), 12.0);
  EXPECT_TRUE(sim::journal("SLSWindowQueryWindows").empty());

  auto square = window_os(window_titled(editor_pid(), "main"));
  EXPECT_EQ(square->border_radius(), std::nullopt);
  sim::set_symbol_present("SLSWindowIteratorGetCornerRadii", false);
  // A new wrapper is needed, since the first one would go on answering with its kept 12. Without
  // the system function there is no radius, even for the rounded window.
  auto without_symbol = window_os(round);
  EXPECT_EQ(without_symbol->border_radius(), std::nullopt);
}

}  // namespace windows_test
}  // namespace
