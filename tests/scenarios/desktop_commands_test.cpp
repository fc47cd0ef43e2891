// The desktop commands on the simulated desktop through the real bridge: what the window
// server then shows (the current Space, each window's Spaces), the strips, the focus, and the
// pending operation confirmed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ecs/ecs.h"
#include "src/ecs/components.h"
#include "src/ecs/desktop/desktop.h"
#include "src/types/debug_text.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace desktop_commands_test {

using namespace lumvik;
using lumvik::test::entity_of;
using lumvik::test::Harness;
using logging::Level;
using ::testing::ElementsAre;
namespace sim = sys::sim;

// The space key counts from zero, so space = 1 puts C on the second of the four Spaces. A and B
// name no space and start on the first, the one shown.
const std::string kDesktop = lumvik::test::plain_display_desktop(R"(
spaces = 4
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [100, 100, 500, 600]
[[app.window]]
title = "B"
frame = [100, 100, 500, 600]
[[app.window]]
title = "C"
frame = [100, 100, 500, 600]
space = 1
)");

// The Space ids are recorded once at the start, so a test can still name a Desktop after its
// position changed. Desktop n of a command is spaces[n - 1] of the starting order; tests read the
// live order from sim::displays() instead.
struct Run {
  Harness h;
  std::vector<std::uint64_t> spaces;  // the display's Spaces at the start

  PendingDesktopOps& ops() { return h.world().resource_mut<PendingDesktopOps>(); }
  // Frames until every pending operation is confirmed or given up.
  bool settle_ops() {
    // The limit makes an operation that never ends a false result instead of a hang. The queue is
    // tested before each frame and once more after the last, so an operation that ends in frame
    // 400 still counts.
    for (int i = 0; i < 400; ++i) {
      if (ops().queue.empty()) return true;
      h.frame();
    }
    return ops().queue.empty();
  }
  // One frame runs before settle_ops because the command must first get the chance to queue its
  // operation: an empty queue ends the wait at once. A failed ASSERT_TRUE leaves only this helper,
  // and the calling test goes on to its own checks.
  void command(std::string_view words) {
    h.command(words);
    h.frame();
    ASSERT_TRUE(settle_ops());
    h.frames(3);
  }
  std::uint64_t current() { return sim::displays().front().current_space; }
  // Reads the simulated window server and not the ECS world, so it shows whether a change really
  // arrived there. The title must belong to an open window, because the lookup result is
  // dereferenced.
  std::vector<std::uint64_t> spaces_of(std::string_view title) { return sim::window(h.window_id(title))->spaces; }
  // More than one strip can carry the same Space id, so the first pass prefers one that has
  // columns. The second pass accepts an empty strip, which is what a newly created Desktop has;
  // nullopt means that no strip has this id.
  std::optional<ecs::Entity> strip_of(std::uint64_t space) {
    for (auto [entity, strip] : h.world().query<ecs::Entity, const LayoutStrip&>()) {
      if (strip.id == space && !strip.columns.empty()) return entity;
    }
    for (auto [entity, strip] : h.world().query<ecs::Entity, const LayoutStrip&>()) {
      if (strip.id == space) return entity;
    }
    return std::nullopt;
  }
  // Searches every strip with this Space id, not just the one strip_of would pick. A title without
  // an entity also gives false, so a negative check says nothing about whether the window exists.
  bool in_strip_of(std::string_view title, std::uint64_t space) {
    const auto window = entity_of(h, title);
    for (const LayoutStrip& strip : h.world().query<const LayoutStrip&>()) {
      if (strip.id == space && window && strip.contains(*window)) return true;
    }
    return false;
  }
  // The label has to be spelled exactly as the operation logs it, ids included, for example
  // "activate space" followed by the Space id.
  bool confirmed(std::string_view label) {
    return h.log().contains(Level::debug, kDesktopTarget, fmt::format("confirmed desktop op: {}", label));
  }
  // Each comparison adds 0 or 1, so flashes with another text are left out of the count.
  std::size_t flashes() {
    std::size_t n = 0;
    for (const FlashMessage& flash : h.world().query<const FlashMessage&>()) n += flash.text == kDesktopUnavailableText;
    return n;
  }
};

// The Spaces are read only after settle(), so the ids belong to a desktop the daemon has already
// taken in. Until then the list in Run is empty.
std::unique_ptr<Run> start(std::string config = {}, const std::string& desktop = kDesktop) {
  auto run = std::make_unique<Run>(Run{Harness::start({.desktop = desktop, .config = std::move(config)}), {}});
  run->h.settle();
  run->spaces = sim::displays().front().spaces;
  return run;
}

TEST(DesktopCommands, FocusADesktop) {
  auto r = start();
  r->command("desktop focus 2");
  // command() waits for the confirmation and three more frames; settling lets the focus follow to
  // C, the one window on the second Space.
  r->h.settle();
  EXPECT_EQ(r->current(), r->spaces[1]);
  EXPECT_TRUE(r->confirmed(fmt::format("activate space {}", r->spaces[1])));
  // The first pass of strip_of finds the strip that holds C, so the active marker is checked on
  // the strip with the windows and not on an empty one.
  const auto strip = r->strip_of(r->spaces[1]);
  ASSERT_TRUE(strip.has_value());
  EXPECT_TRUE(r->h.world().has<ActiveWorkspaceMarker>(*strip));
  EXPECT_EQ(r->h.focused(), "C");
}

TEST(DesktopCommands, CreateAndFocusADesktop) {
  auto r = start();
  r->command("desktop create focus");
  const auto spaces = sim::displays().front().spaces;
  ASSERT_EQ(spaces.size(), 5u);
  // A new Space is added at the end of the display's list: four at the start, five now, and the
  // fifth is the created one.
  const std::uint64_t created = spaces.back();
  EXPECT_EQ(r->current(), created);
  const auto strip = r->strip_of(created);
  ASSERT_TRUE(strip.has_value()) << "the new Desktop gets a strip";
  EXPECT_TRUE(r->h.world().get<LayoutStrip>(*strip)->columns.empty());
  EXPECT_TRUE(r->h.world().has<ActiveWorkspaceMarker>(*strip));
  EXPECT_TRUE(r->confirmed(fmt::format("create desktop {}", created)));
}

TEST(DesktopCommands, SendThenMoveATiledWindow) {
  auto r = start();
  // The send command names no window and acts on the focused one, so A must have the focus, and
  // the daemon must have had frames to notice it, before the command runs.
  r->h.focus_window("A");
  r->h.frames(3);
  r->command("desktop send 2");
  EXPECT_THAT(r->spaces_of("A"), ElementsAre(r->spaces[1]));
  EXPECT_TRUE(r->in_strip_of("A", r->spaces[1]));
  EXPECT_FALSE(r->in_strip_of("A", r->spaces[0]));
  EXPECT_EQ(r->current(), r->spaces[0]) << "send keeps the Desktop";
  // With A gone, B is the one window left on the first Desktop and takes the focus. The next
  // command relies on this, since it moves whichever window is focused.
  EXPECT_EQ(r->h.focused(), "B");
  EXPECT_TRUE(r->confirmed(fmt::format("send windows [{}] to {}", r->h.window_id("A"), r->spaces[1])));

  r->command("desktop move 2");
  EXPECT_THAT(r->spaces_of("B"), ElementsAre(r->spaces[1]));
  EXPECT_TRUE(r->in_strip_of("B", r->spaces[1]));
  EXPECT_EQ(r->current(), r->spaces[1]) << "move follows the window";
  EXPECT_EQ(r->h.focused(), "B");
  // B joins a strip that already holds C and A. Both its edges must lie between 0 and 1920, so the
  // window that was followed is fully on the display horizontally and not scrolled past a side.
  const sys::CGRect b = lumvik::test::frame_of(r->h, "B");
  EXPECT_GE(b.origin.x, 0);
  EXPECT_LE(b.origin.x + b.size.width, 1920);
}

// `desktop move 2` (true: the Desktop follows) or `desktop send 2` (false: it stays).
class NativeTabGroup : public ::testing::TestWithParam<bool> {};

// A2 is opened as a native tab of A. Both must travel together and arrive as a single Tabs column,
// whether the Desktop follows or stays, although the command is given with only A focused.
TEST_P(NativeTabGroup, GoesAsOneTabColumn) {
  const bool move = GetParam();
  auto r = start();
  sim::WindowSpec tab;
  tab.title = "A2";
  tab.frame = {{100, 100}, {500, 600}};
  tab.tab_of = r->h.window_id("A");
  r->h.open_window("Editor", tab);
  r->h.settle();
  r->h.focus_window("A");
  r->h.frames(3);
  // Clearing the journal here leaves out the calls made during set-up, so the count below covers
  // this command alone. Moving A and A2 separately would give 2.
  sim::clear_journal();
  r->command(move ? "desktop move 2" : "desktop send 2");
  EXPECT_EQ(sim::journal("SLSBridgedMoveWindowsToManagedSpaceOperation").size(), 1u) << "one bridge call";
  EXPECT_THAT(r->spaces_of("A"), ElementsAre(r->spaces[1]));
  EXPECT_THAT(r->spaces_of("A2"), ElementsAre(r->spaces[1]));
  const auto strip = r->strip_of(r->spaces[1]);
  ASSERT_TRUE(strip.has_value());
  const auto a = entity_of(r->h, "A");
  const auto a2 = entity_of(r->h, "A2");
  bool one_column = false;
  for (const Column& column : r->h.world().get<LayoutStrip>(*strip)->columns) {
    // Other kinds of column give null here and leave the verdict alone. Finding both entities in
    // the same group is the point: two separate columns on the right strip would not do.
    if (const auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
      one_column = std::find(tabs->windows.begin(), tabs->windows.end(), *a) != tabs->windows.end() &&
                   std::find(tabs->windows.begin(), tabs->windows.end(), *a2) != tabs->windows.end();
    }
  }
  EXPECT_TRUE(one_column) << r->h.strip();
  // A move ends on spaces[1], where the tabs went; a send stays on spaces[0].
  EXPECT_EQ(r->current(), r->spaces[move ? 1 : 0]);
}

// Bool() runs the test with false and true, and the lambda names the two runs Sent and Moved
// instead of by index.
INSTANTIATE_TEST_SUITE_P(DesktopCommands, NativeTabGroup, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Moved" : "Sent");
                         });

TEST(DesktopCommands, DestroyTheCurrentDesktop) {
  auto r = start();
  r->h.focus_window("A");
  r->h.frames(3);
  // The command names no Desktop, so it destroys the current one. The display then shows the next
  // Space, and A and B join C there.
  r->command("desktop destroy");
  const auto spaces = sim::displays().front().spaces;
  EXPECT_THAT(spaces, ElementsAre(r->spaces[1], r->spaces[2], r->spaces[3]));
  EXPECT_EQ(r->current(), r->spaces[1]);
  for (std::string_view title : {"A", "B", "C"}) {
    EXPECT_THAT(r->spaces_of(title), ElementsAre(r->spaces[1])) << title;
    EXPECT_TRUE(r->in_strip_of(title, r->spaces[1])) << title << " is not lost";
  }
  // A strip that still carries the destroyed Space's id is accepted as long as it is empty; a
  // column left in it would be a window on a Space that no longer exists.
  for (const LayoutStrip& strip : r->h.world().query<const LayoutStrip&>()) {
    EXPECT_FALSE(strip.id == r->spaces[0] && !strip.columns.empty()) << "nothing left on the destroyed Space";
  }
}

TEST(DesktopCommands, SwapAndReorder) {
  auto r = start();
  const auto& s = r->spaces;
  // The current Desktop, first in the list, trades places with the third: s0 s1 s2 s3 becomes s2
  // s1 s0 s3. Only the order changes, so s0 is still the Space shown.
  r->command("desktop swap 3");
  EXPECT_THAT(sim::displays().front().spaces, ElementsAre(s[2], s[1], s[0], s[3]));
  EXPECT_EQ(r->current(), s[0]);
  // The swap is confirmed in steps. Looking for step 2, which is about s[2], shows that the
  // operation went beyond its first step.
  EXPECT_TRUE(r->confirmed(fmt::format("swap desktop step 2 for {}", s[2])));
  // s0 is now third, at index 2, and goes to the fourth place, giving s2 s1 s3 s0. The command
  // counts from 1 and the logged index from 0, hence 4 here and 3 in the label.
  r->command("desktop reorder 4");
  EXPECT_THAT(sim::displays().front().spaces, ElementsAre(s[2], s[1], s[3], s[0]));
  EXPECT_TRUE(r->confirmed(fmt::format("reorder desktop {} to index 3", s[0])));
}

TEST(DesktopCommands, APinnedWindowJoinsANewDesktop) {
  auto r = start();
  r->h.focus_window("A");
  r->h.frames(3);
  r->command("desktop pin all");
  EXPECT_THAT(r->spaces_of("A"), ElementsAre(r->spaces[0], r->spaces[1], r->spaces[2], r->spaces[3]));
  const auto a = entity_of(r->h, "A");
  ASSERT_TRUE(a.has_value());
  // The scope tells a window pinned to every Desktop from one with a narrower pin, and it is
  // checked before the create because Desktops made later depend on it.
  EXPECT_EQ(r->h.world().get<PinnedDesktopWindow>(*a)->scope, PinnedDesktopWindow::Scope::EveryDesktop);
  r->command("desktop create");
  // Joining the new Desktop is an operation of its own with its own confirmation. The extra frames
  // give it time to be queued before the second wait, which would otherwise return at once on an
  // empty queue.
  r->h.frames(5);
  ASSERT_TRUE(r->settle_ops());
  const auto spaces = sim::displays().front().spaces;
  ASSERT_EQ(spaces.size(), 5u);
  EXPECT_EQ(r->spaces_of("A").size(), 5u);
  EXPECT_TRUE(r->confirmed(fmt::format("auto-join pinned window {} to new desktops", r->h.window_id("A"))));
}

// A window the application opens while it is on every desktop carries the sticky tag: it
// floats and joins no strip, like the windows the assignment already marked.
TEST(DesktopCommands, AWindowOpenedAfterAssignAllFloats) {
  auto r = start();
  r->h.focus_window("A");
  r->h.frames(3);
  r->command("desktop assign all");
  // Late opens only after the assignment is confirmed, so its marker cannot come from the pass
  // that marked the windows already open.
  r->h.open_window("Editor", sim::standard_window("Late", {{300, 200}, {600, 400}}));
  r->h.settle();
  const auto late = entity_of(r->h, "Late");
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(r->h.world().has<StickyWindowMarker>(*late));
  // The lookup gives null when the component is absent, so the pointer is asserted before its
  // value is compared with Floating.
  const auto* unmanaged = r->h.world().get<Unmanaged>(*late);
  ASSERT_NE(unmanaged, nullptr);
  EXPECT_EQ(*unmanaged, Unmanaged::Floating);
  for (const std::uint64_t space : r->spaces) EXPECT_FALSE(r->in_strip_of("Late", space)) << space;
  EXPECT_EQ(r->h.strip(), "");
}

TEST(DesktopCommands, AssignAllThenNone) {
  auto r = start();
  r->h.focus_window("A");
  r->h.frames(3);
  // The assignment belongs to the whole application, so it is looked up by process id. That is
  // also why B must turn sticky and leave the strip although only A was focused.
  const pid_t pid = *sim::pid_of("Editor");
  r->command("desktop assign all");
  EXPECT_TRUE(sim::assigned_to_all_spaces(pid));
  EXPECT_TRUE(r->confirmed(fmt::format("assign pid {} to all desktops", pid)));
  for (std::string_view title : {"A", "B"}) {
    const auto e = entity_of(r->h, title);
    EXPECT_TRUE(r->h.world().has<StickyWindowMarker>(*e)) << title;
    EXPECT_FALSE(r->in_strip_of(title, r->spaces[0])) << title;
  }
  r->command("desktop assign none");
  EXPECT_FALSE(sim::assigned_to_all_spaces(pid));
  EXPECT_TRUE(r->confirmed(fmt::format("clear desktop assignment for pid {}", pid)));
}

// R opens while another application is in front, so the system leaves the focus where it is;
// the daemon must not focus R either.
TEST(DesktopCommands, ARuleSendsANewWindowToAnInactiveDesktop) {
  // The pattern is anchored at both ends, so only a window titled exactly R matches. The added
  // Viewer application supplies a window outside Editor to hold the focus.
  auto r = start("[windows.later]\ntitle = \"^R$\"\ndesktop = 2\n", kDesktop + R"(
[[app]]
name = "Viewer"
[[app.window]]
title = "V"
frame = [100, 100, 500, 600]
)");
  r->h.focus_window("V");
  r->h.settle();
  ASSERT_EQ(r->h.focused(), "V");
  sim::WindowSpec spec;
  spec.title = "R";
  spec.frame = {{100, 100}, {500, 600}};
  const auto id = r->h.open_window("Editor", spec);
  // Looks for the marker on any entity, so it needs no entity for R, which does not exist during
  // the first frames.
  const auto marked = [&] {
    return !r->h.world().query<ecs::Entity, ecs::With<SentToInactiveDesktop>>().is_empty();
  };
  // The marker is cleared later in the frame in which the rule put it on.
  for (int i = 0; i < 100 && !entity_of(r->h, "R"); ++i) {
    r->h.frame();
    EXPECT_FALSE(marked());
  }
  // The loop stops as soon as R has an entity; one more frame checks that the marker does not turn
  // up right after that either.
  r->h.frame();
  EXPECT_FALSE(marked());
  ASSERT_TRUE(r->settle_ops());
  r->h.settle();
  EXPECT_THAT(sim::window(id)->spaces, ElementsAre(r->spaces[1]));
  EXPECT_TRUE(r->in_strip_of("R", r->spaces[1]));
  EXPECT_FALSE(r->in_strip_of("R", r->spaces[0]));
  EXPECT_EQ(r->h.focused(), "V");
  EXPECT_FALSE(r->h.world().has<FocusedMarker>(*entity_of(r->h, "R")));
  EXPECT_EQ(r->current(), r->spaces[0]);
  EXPECT_TRUE(r->confirmed(fmt::format("window rule desktop=2 for {}", id)));
}

TEST(DesktopCommands, AWindowServerIgnoringBridgedChangesEndsNativeControlOnce) {
  auto r = start();
  // From here on the window server carries out no bridged change, so the focus operation can only
  // run into its timeout. command() still succeeds, because giving up empties the queue too.
  sim::set_bridged_timing_all(sim::BridgedTiming::ignored());
  r->command("desktop focus 2");
  EXPECT_EQ(r->h.world().resource<DesktopBridgeState>().status, BridgeStatus::Disabled);
  EXPECT_EQ(r->current(), r->spaces[0]);
  r->command("desktop focus 3");
  // The log line contains the parsed operation as debug text, so the same value is built here and
  // printed with debug_string instead of spelling that text out.
  const DesktopOperation focus3{DesktopOperation::Focus{DesktopTarget{DesktopTarget::Number{3, std::nullopt}}}};
  EXPECT_TRUE(r->h.log().contains(
      Level::debug, "lumvik::ecs::desktop::ops",
      fmt::format("desktop command {} ignored: WMBridge mutations unavailable", debug_string(focus3))));
  EXPECT_EQ(r->current(), r->spaces[0]);
  // Two commands failed, one by timeout and one by refusal, but the user is told only once.
  EXPECT_EQ(r->flashes(), 1u);
}

// A created Desktop that never appears is the first give-up before any confirmation: native
// control goes off with its reason and the one flash, and a second create is refused.
TEST(DesktopCommands, ACreateTheWindowServerIgnoresEndsNativeControlOnce) {
  auto r = start();
  sim::set_bridged_timing_all(sim::BridgedTiming::ignored());
  r->command("desktop create");
  EXPECT_EQ(r->h.world().resource<DesktopBridgeState>().status, BridgeStatus::Disabled);
  EXPECT_EQ(sim::displays().front().spaces, r->spaces);
  const auto warns = r->h.log().records(Level::warn, kDesktopTarget);
  ASSERT_EQ(warns.size(), 1u);
  // The label goes on with a part this test does not fix, so the message is checked by its start
  // and its end.
  EXPECT_THAT(warns[0].message, ::testing::StartsWith("native macOS Desktop controls disabled: desktop op 'create "
                                                      "desktop "));
  EXPECT_THAT(warns[0].message, ::testing::HasSubstr("' timed out after 2s with no OS confirmation."));
  r->command("desktop create");
  EXPECT_EQ(r->h.log().records(Level::warn, kDesktopTarget).size(), 1u) << "the second create is refused";
  EXPECT_EQ(sim::displays().front().spaces, r->spaces);
  EXPECT_EQ(r->flashes(), 1u);
}

// A rule sends a new window of the application in front to Desktop 2. The system then reports
// that window focused; the daemon stays on the Desktop the window server shows, and gives the
// system's focus back to the window it keeps focused there, so that keys reach what the border
// shows.
TEST(DesktopCommands, ARuleSentWindowOfTheFrontApplicationLeavesTheShownDesktopActiveAndFocused) {
  auto r = start("[windows.later]\ntitle = \"^Later\"\ndesktop = 2\n");
  r->h.focus_window("A");
  r->h.settle();
  ASSERT_EQ(r->h.focused(), "A");
  sim::WindowSpec spec;
  spec.title = "Later one";
  spec.frame = {{100, 100}, {500, 600}};
  const auto id = r->h.open_window("Editor", spec);
  // The rule can act only once the window has an entity. Calling settle_ops sooner could find an
  // empty queue and return before the operation exists.
  for (int i = 0; i < 100 && !entity_of(r->h, "Later one"); ++i) r->h.frame();
  ASSERT_TRUE(r->settle_ops());
  r->h.settle();
  EXPECT_THAT(sim::window(id)->spaces, ElementsAre(r->spaces[1]));
  EXPECT_TRUE(r->in_strip_of("Later one", r->spaces[1]));
  EXPECT_EQ(r->current(), r->spaces[0]);
  // Collecting the ids of all active strips and matching one element checks two things: the shown
  // Space has the active strip, and no second strip is active beside it.
  std::vector<std::uint64_t> active;
  for (const LayoutStrip& strip : r->h.world().query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>>()) {
    active.push_back(strip.id);
  }
  EXPECT_THAT(active, ElementsAre(r->spaces[0])) << "the active strip is on the shown Desktop";
  EXPECT_FALSE(r->h.world().has<FocusedMarker>(*entity_of(r->h, "Later one")));
  // FocusedMarker is the daemon's own record and h.focused() is what the system reports. Both must
  // name A, or keys would go to a different window from the one marked.
  EXPECT_TRUE(r->h.world().has<FocusedMarker>(*entity_of(r->h, "A")));
  EXPECT_EQ(r->h.focused(), "A") << "the system focuses the model's window again";
}

}  // namespace desktop_commands_test
}  // namespace
