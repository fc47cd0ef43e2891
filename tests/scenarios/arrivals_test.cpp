// Windows that arrive while the daemon runs (launched applications, dialogs, native tabs) and
// the road of a layout batch from the client to the simulated screen and back at exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/timeout.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace arrivals_test {

using namespace lumvik;
using lumvik::test::entity_of;
using lumvik::test::expect_left_to_right;
using lumvik::test::frame_of;
using lumvik::test::Harness;

// The single-display desktop of the launch and tab tests, whose row starts as A B.
const std::string kDesktop = lumvik::test::plain_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "A"
[[app.window]]
title = "B"
)");

constexpr std::string_view kSystems = "lumvik::ecs::systems";

// The active row as strip() writes it, without the focus marks (the model's focus moves only
// once focus reports are handled).
std::string columns_of(Harness& h, std::size_t display = 0) {
  std::string text = h.strip(display);
  std::erase(text, '*');
  return text;
}

// The fields not set here keep the defaults of the spec, so a test states only what sets its
// application apart.
sys::sim::AppSpec app_named(std::string name) {
  sys::sim::AppSpec app;
  app.name = std::move(name);
  return app;
}

// ---- launch while running -------------------------------------------------------------------

TEST(Launch, AnApplicationThatRefusesNotificationsIsPolledForItsNewWindow) {
  auto h = Harness::start({.desktop = kDesktop});
  h.settle();
  auto quiet = app_named("Quiet");
  // No creation report can come from this application, which leaves polling as the only way to its
  // window.
  quiet.behaviour.refuses_notifications = true;
  h.launch(quiet);
  // The application runs for a second without windows, so Q arrives in a process that is already
  // known.
  h.advance(ecs::Duration::seconds(1));
  h.open_window("Quiet", sys::sim::standard_window("Q", {{300, 300}, {500, 500}}));
  h.advance(ecs::Duration::seconds(1));
  h.settle();
  EXPECT_EQ(columns_of(h), "A Q B");
  expect_left_to_right(h, {"A", "Q", "B"});
  bool polled = false;
  // The row would look the same had the window been reported, so the log line is what shows that
  // polling found it.
  for (const std::string& line : h.log().messages(logging::Level::debug)) {
    polled = polled || line.starts_with("spawn! (polling path found 1 new windows for");
  }
  EXPECT_TRUE(polled);
}

TEST(Launch, AnAccessoryApplicationTurningRegularLateIsManaged) {
  auto h = Harness::start({.desktop = kDesktop});
  h.settle();
  auto helper = app_named("Helper");
  // Policy 1 marks an accessory application and 0, set further down, a regular one.
  helper.activation_policy = 1;
  helper.windows.push_back(sys::sim::standard_window("H", {{300, 300}, {500, 500}}));
  const pid_t pid = h.launch(helper);
  // Far longer than the five seconds a launched process is given for its windows, so the recovery
  // has ended before the policy changes.
  h.advance(ecs::Duration::seconds(120));
  EXPECT_EQ(columns_of(h), "A B") << "an accessory application is not managed";
  bool has_process = false;
  for (const BProcess& process : h.world().query<const BProcess&>()) has_process |= process->name() == "Helper";
  EXPECT_TRUE(has_process) << "its process entity outlives the window recovery";

  // Neither a new launch nor a new window follows, so the policy change alone has to bring H into
  // the row.
  sys::sim::set_activation_policy(pid, 0);
  h.advance(ecs::Duration::seconds(2));
  h.settle();
  EXPECT_EQ(columns_of(h), "A H B");
  expect_left_to_right(h, {"A", "H", "B"});
}

// A managing rule reaches windows that polling finds, not those of a creation report.
TEST(Launch, ASheetIsManagedByARuleWhenPollingFindsItButNeverFromItsReport) {
  auto h = Harness::start({.desktop = kDesktop,
                           .config = "[windows.sheets]\ntitle = \"^(Save|Export)$\"\nmanage = true\n"});
  h.settle();
  // Apart from title and size, the sheets differ from a standard window only in their subrole.
  // Both titles match the rule, so the different outcomes below come from the way each sheet is
  // found.
  auto sheet = [](std::string title) {
    auto spec = sys::sim::standard_window(std::move(title), {{300, 300}, {400, 200}});
    spec.subrole = "AXSheet";
    return spec;
  };
  auto viewer = app_named("Viewer");
  viewer.windows.push_back(sys::sim::standard_window("V", {{200, 200}, {500, 500}}));
  // This sheet exists when the application launches, so polling can come across it. The one opened
  // later arrives by its creation report.
  viewer.windows.push_back(sheet("Save"));
  h.launch(viewer);
  h.advance(ecs::Duration::seconds(2));
  h.settle();
  EXPECT_TRUE(entity_of(h, "Save").has_value()) << "found by polling";

  h.open_window("Viewer", sheet("Export"));
  h.advance(ecs::Duration::seconds(2));
  h.settle();
  EXPECT_FALSE(entity_of(h, "Export").has_value()) << "reported by AXCreated";
}

TEST(Launch, ADialogTurnedDownFromItsReportButManagedByARuleArrivesThroughItsFocus) {
  auto h = Harness::start(
      {.desktop = kDesktop, .config = "[windows.find]\ntitle = \"^Find$\"\nmanage = true\n"});
  h.settle();
  // The dialog comes in by a second road: its creation report is turned down for its subrole, then
  // the focus report names an id that is not known yet, and the rule lets that window be managed.
  auto dialog = sys::sim::standard_window("Find", {{300, 300}, {500, 400}});
  dialog.subrole = "AXDialog";
  const auto id = h.open_window("Editor", dialog);  // opened focused
  h.settle();
  bool turned_down = false;
  for (const std::string& line : h.log().messages(logging::Level::debug)) {
    // The id in the text ties the line to this dialog, and comparing only the end leaves room for
    // whatever the line starts with.
    turned_down = turned_down || line.ends_with(fmt::format("Ignoring non-real window, id: {}, role AXWindow, subrole AXDialog", id));
  }
  EXPECT_TRUE(turned_down) << "its creation report is turned down";
  EXPECT_TRUE(h.log().contains(logging::Level::debug, kSystems,
                               fmt::format("Discovered unknown focused window {} via focused_window.", id)));
  EXPECT_TRUE(entity_of(h, "Find").has_value());
  EXPECT_EQ(columns_of(h), "A Find B");
}

TEST(Launch, ALaunchedProcessWaitsFiveSecondsForItsWindowsAndSaysOnceWhenNoneCame) {
  auto h = Harness::start({.desktop = kDesktop});
  h.settle();
  auto viewer = app_named("Viewer");
  viewer.windows.push_back(sys::sim::standard_window("V", {{200, 200}, {500, 500}}));
  h.launch(viewer);
  auto idle = app_named("Idle");
  // This application never becomes ready, so its wait runs out, while Viewer gets its window in
  // time.
  idle.finished_launching = false;  // never ready
  h.launch(idle);
  // A single frame shows both processes as they are set up, with all 60 attempts left and a
  // timeout of 5 seconds.
  h.frame();
  std::size_t fresh = 0;
  for (auto [process, recovery, timeout] :
       h.world().query<const BProcess&, const PendingWindowRecovery&, const Timeout&, ecs::With<FreshMarker>>()) {
    ++fresh;
    EXPECT_EQ(recovery.attempts_left, 60u) << process->name();
    EXPECT_EQ(timeout.timer.duration(), ecs::Duration::seconds(5)) << process->name();
  }
  // Only the two new processes are counted: the desktop's own application has lost its marker by
  // the time the first settle is over.
  EXPECT_EQ(fresh, 2u);

  // Twice the timeout, so a message that repeated would have time to show up again.
  h.advance(ecs::Duration::seconds(10));
  h.settle();
  EXPECT_EQ(columns_of(h), "A V B");
  std::size_t idle_lines = 0;
  for (const std::string& line : h.log().messages(logging::Level::debug)) {
    EXPECT_NE(line, "Process 'Viewer' did not become ready in 5s.");
    idle_lines += line == "Process 'Idle' did not become ready in 5s." ? 1 : 0;
  }
  EXPECT_EQ(idle_lines, 1u);
  // The marker goes from both processes, whether their windows came or not.
  EXPECT_EQ((h.world().query<ecs::Entity, ecs::With<FreshMarker>>().count()), 0u);
}

// ---- native tabs ------------------------------------------------------------------------------

TEST(NativeTabs, ANewTabBecomesTheFirstShownTabOfItsSiblingsColumn) {
  auto h = Harness::start({.desktop = kDesktop});
  h.settle();
  auto tab = sys::sim::standard_window("A2", {{0, 0}, {10, 10}});
  // Naming A's window as the sibling makes the new window join A's column instead of opening its
  // own. The brackets in the row enclose the tabs of one column, the shown one first.
  tab.tab_of = h.window_id("A");
  h.open_window("Editor", tab);
  h.settle();
  EXPECT_EQ(columns_of(h), "[A2 A] B");
  EXPECT_TRUE(h.world().has<FocusedMarker>(*entity_of(h, "A2")));
  const sys::CGRect shown = frame_of(h, "A2");
  for (const auto& window : h.screen()) EXPECT_NE(window.title, "A") << "the sibling is the hidden tab";
  // The shown tab must end at or before the left edge of B, so taking over the column may not
  // cover its neighbour.
  EXPECT_LE(shown.origin.x + shown.size.width, frame_of(h, "B").origin.x);
}

// ---- the road of a layout batch ---------------------------------------------------------------

const std::string kTwoDisplays = lumvik::test::two_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "A"
[[app.window]]
title = "B"
[[app.window]]
title = "C"
)");

// Layout operations take a WindowId, while the harness looks up the simulator's window number by
// title.
WindowId id_of(Harness& h, std::string_view title) { return static_cast<WindowId>(h.window_id(title)); }

// Edges may touch, since a frame that fills its display exactly counts as inside. Both rectangles
// must be in the same global coordinates.
bool inside(const sys::CGRect& frame, const sys::CGRect& display) {
  return frame.origin.x >= display.origin.x && frame.origin.y >= display.origin.y &&
         frame.origin.x + frame.size.width <= display.origin.x + display.size.width &&
         frame.origin.y + frame.size.height <= display.origin.y + display.size.height;
}

TEST(Road, ABatchMovesWindowsOnTheScreenAndAnswersEveryOperation) {
  auto h = Harness::start({.desktop = kTwoDisplays});
  h.settle();
  ASSERT_EQ(columns_of(h), "A B C");
  const auto displays = sys::sim::displays();
  // The space on the second display is read by index below, so the test stops here if there is no
  // such display.
  ASSERT_EQ(displays.size(), 2u);

  // The swap turns A B C into B A C, the width changes B alone, and moving C to the other display
  // leaves B A on the first.
  const Response response = h.apply({
      LayoutOp{LayoutOp::Swap{id_of(h, "A"), id_of(h, "B")}},
      LayoutOp{LayoutOp::SetWidth{id_of(h, "B"), 0.5}},  // B: the focused window's width is a window command
      LayoutOp{LayoutOp::Place{id_of(h, "C"), displays[1].current_space, 1, 0}},
  });
  h.settle();
  const auto* applied = std::get_if<Response::Applied>(&response.value);
  // Stops the test if the response holds another kind of answer, as the pointer is dereferenced
  // next.
  ASSERT_NE(applied, nullptr);
  ASSERT_EQ(applied->outcomes.size(), 3u);
  for (const OpOutcome& outcome : applied->outcomes) {
    const auto* refused = std::get_if<OpOutcome::Refused>(&outcome.value);
    // The reason is read only when the check fails, and then the pointer is not null.
    EXPECT_EQ(refused, nullptr) << refused->reason;
  }
  EXPECT_EQ(columns_of(h, 0), "B A");
  expect_left_to_right(h, {"B", "A"});
  // A ratio of 0.5 on a display 1920 wide gives 960.
  EXPECT_EQ(frame_of(h, "B").size.width, 960) << "half of the display";
  EXPECT_TRUE(inside(frame_of(h, "C"), displays[1].bounds)) << "C stands on the second display";
}

TEST(Road, StopLeavesEveryTiledWindowCentredUndimmedAndOnItsDisplay) {
  auto h = Harness::start({.desktop = kTwoDisplays});
  h.settle();
  const auto displays = sys::sim::displays();
  (void)h.apply({LayoutOp{LayoutOp::Place{id_of(h, "C"), displays[1].current_space, 1, 0}}});
  h.settle();
  // The ids are collected while the harness still runs; after the stop, the checks ask the
  // simulator directly.
  std::vector<sys::CGWindowID> ids;
  for (const char* title : {"A", "B", "C"}) ids.push_back(h.window_id(title));
  EXPECT_EQ(h.stop(), ecs::AppExit::success());

  for (sys::CGWindowID id : ids) {
    const auto window = sys::sim::window(id);
    ASSERT_TRUE(window.has_value());
    // Zero means that no dimming is left on the window.
    EXPECT_EQ(window->brightness, 0.0f) << window->title;
    // C was placed on the second display before the stop and must be centred there, not brought
    // back to the first.
    const auto& display = window->title == "C" ? displays[1] : displays[0];
    EXPECT_TRUE(inside(window->frame, display.bounds)) << window->title;
    // Centred in the display below the menu bar.
    const double usable_top = display.bounds.origin.y + display.menubar_height;
    // The menu bar takes its height off the top, which moves the centre down by half of it. A
    // display 1080 high with a bar of 30 would have its centre at 30 + 1050 / 2 = 555 from the
    // top.
    const double usable_height = display.bounds.size.height - display.menubar_height;
    // The tolerance of 1 allows for frames rounded to whole units.
    EXPECT_NEAR(window->frame.origin.x + window->frame.size.width / 2,
                display.bounds.origin.x + display.bounds.size.width / 2, 1)
        << window->title;
    EXPECT_NEAR(window->frame.origin.y + window->frame.size.height / 2, usable_top + usable_height / 2, 1)
        << window->title;
  }
}

}  // namespace arrivals_test
}  // namespace
