// Windows leaving their strip (floating, minimized, hidden), coming back, and being removed,
// in worlds over the fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/config/passthrough.h"
#include "src/ecs/commands.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/systems/visibility.h"
#include "src/ecs/systems/window_destroy.h"
#include "src/ecs/systems/window_leave.h"
#include "src/ecs/systems/window_return.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace {
namespace strip_membership_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Moves windows out of their strips and back by inserting and removing Unmanaged, and checks the
// strip, the record of the old place, the requested frames and the focus. The observers registered
// by StripWorld act during the insert or remove itself, so results can be read on the next line. A
// leaving window gets a PreviousManagedStrip, which a successful return uses up; a return that
// finds no strip leaves AwaitingStrip for the retry system. The visibility tests instead write
// messages, which have no effect until their system is run. The frame calculations are tested as
// plain functions.
constexpr std::string_view kTriggers = "lumvik::ecs::triggers";

// Space and row together are what a PreviousManagedStrip stores to find the strip again. Row 0 is
// the one shown in these tests and row 1 serves as a parked one.
LayoutStrip strip_of(std::uint64_t space, std::uint32_t row) {
  LayoutStrip strip;
  strip.id = space;
  strip.virtual_index = row;
  return strip;
}

// One display (0,0)-(1920,1080) with a 25-point menu bar, an application with pid 7, an active
// strip on Space 100, and the observers of leaving, returning and removed windows.
struct StripWorld {
  explicit StripWorld(std::string_view config = "", IRect bounds = {{0, 0}, {1920, 1080}}, std::int32_t menubar = 25) {
    world.add_messages<Event>();
    world.insert_resource(test::config_of(config));
    world.insert_resource(FocusFollowsMouse{});
    world.insert_resource(SkipReshuffle{false});
    manager::Display display;
    display.id = 1;
    display.bounds = bounds;
    display.menubar_height = menubar;
    display_entity = world.spawn(display, ActiveDisplayMarker{});
    app_state = std::make_shared<fakes::FakeApplicationState>();
    app_state->pid = 7;
    app_state->bundle_id = "com.example.editor";
    application = world.spawn(Application{std::make_unique<fakes::FakeApplication>(app_state)});
    strip = world.spawn(strip_of(100, 0), Position{0, menubar}, ActiveWorkspaceMarker{}, ecs::ChildOf{display_entity});
    world.add_observer(ecs::sys<window_minimized_trigger>);
    world.add_observer(ecs::sys<window_unmanaged_trigger>);
    world.add_observer(ecs::sys<window_managed_trigger>);
    world.add_observer(ecs::sys<window_removed_trigger>);
    // Requests are only recorded here, so the tests see which window was chosen while
    // FocusedMarker stays where they put it.
    world.add_observer([this](ecs::Trigger<FocusRequest> trigger) { focus_requests.push_back(trigger.entity()); });
  }

  // A window of the application at x, appended to `into` (the active strip by default; none
  // to leave it out of every strip).
  ecs::Entity window(WindowId id, std::int32_t x, std::int32_t width = 500, std::string title = "",
                     std::optional<ecs::Entity> into = ecs::Entity::placeholder()) {
    // Windows reach from the menu bar at 25 to the bottom at 1080, which makes the height 1055
    // below.
    auto fake = fakes::FakeWindow::make(id, {{x, 25}, {x + width, 1080}});
    fake->state().pid = 7;
    fake->state().title = std::move(title);
    states[id] = fake->shared_state();
    const ecs::Entity e = world.spawn(Window{std::move(fake)}, Position{x, 25}, Bounds{width, 1055},
                                      LayoutPosition{x, 0}, WidthRatio{0.25}, ecs::ChildOf{application});
    // A default argument cannot name the member `strip`, so the placeholder stands for it. That
    // leaves the empty optional free to mean no strip at all.
    if (into == ecs::Entity::placeholder()) into = strip;
    if (into) world.get_mut<LayoutStrip>(*into)->append(e);
    return e;
  }
  void focus(ecs::Entity e) {
    // The marker is taken from its holder first, so that one window at most is focused.
    for (const ecs::Entity held : world.query<ecs::Entity, ecs::With<FocusedMarker>>().entities()) {
      world.remove<FocusedMarker>(held);
    }
    world.insert(e, FocusedMarker{});
  }
  std::vector<ecs::Entity> columns(std::optional<ecs::Entity> of = std::nullopt) {
    return world.get<LayoutStrip>(of.value_or(strip))->column_heads();
  }
  void run(std::unique_ptr<ecs::System>& system) { system->run(world); }

  ecs::World world;
  std::shared_ptr<fakes::FakeApplicationState> app_state;
  std::map<WindowId, std::shared_ptr<fakes::FakeWindowState>> states;
  ecs::Entity display_entity;
  ecs::Entity application;
  ecs::Entity strip;
  std::vector<ecs::Entity> focus_requests;
};

// ---- leaving: the successor of a leaving focused window --------------------------------

struct SuccessorCase {
  const char* name;
  // Builds the strip, focuses the leaving window and returns it with the window expected to
  // be focused (none: no focus request).
  std::function<std::pair<ecs::Entity, std::optional<ecs::Entity>>(StripWorld&)> setup;
};

TEST(LeavingWindows, TheFocusMovesToTheSuccessorChosenWhileTheWindowStillStands) {
  const SuccessorCase cases[] = {
      {"the stack row below",
       [](StripWorld& w) {
         const ecs::Entity a = w.window(1, 0);
         const ecs::Entity b = w.window(2, 500);
         w.window(3, 1000);
         // Stacking puts b under a in the column to its left, so the strip now has two columns and
         // the next row wins over the next column.
         EXPECT_TRUE(w.world.get_mut<LayoutStrip>(w.strip)->stack(b).has_value());
         w.focus(a);
         return std::pair{a, std::optional{b}};
       }},
      {"the last row of a stack: the row above",
       [](StripWorld& w) {
         const ecs::Entity a = w.window(1, 0);
         const ecs::Entity b = w.window(2, 500);
         w.window(3, 1000);
         EXPECT_TRUE(w.world.get_mut<LayoutStrip>(w.strip)->stack(b).has_value());
         w.focus(b);
         return std::pair{b, std::optional{a}};
       }},
      {"the opener directly left beats the right neighbour",
       [](StripWorld& w) {
         const ecs::Entity a = w.window(1, 0);
         const ecs::Entity b = w.window(2, 500);
         w.window(3, 1000);
         // Window 3 is the right neighbour and would be chosen without this link, as the next case
         // shows.
         w.world.insert(b, OpenedFrom{a});
         w.focus(b);
         return std::pair{b, std::optional{a}};
       }},
      {"without an opener: the next column",
       [](StripWorld& w) {
         w.window(1, 0);
         const ecs::Entity b = w.window(2, 500);
         const ecs::Entity c = w.window(3, 1000);
         w.focus(b);
         return std::pair{b, std::optional{c}};
       }},
      {"from a parked row: of two heads as far from the centre, the earlier column",
       [](StripWorld& w) {
         // The leaving window is on a row that is not shown, so its successor comes from the
         // active strip. The display's centre is 960, and the heads' centres 660 and 1260 are both
         // 300 away, so the earlier column decides.
         const ecs::Entity parked = w.world.spawn(strip_of(100, 1), Position{}, ecs::ChildOf{w.display_entity});
         const ecs::Entity left = w.window(1, 460, 400);    // centre 660
         w.window(2, 1060, 400);                            // centre 1260
         const ecs::Entity leaving = w.window(3, 0, 500, "", parked);
         w.focus(leaving);
         return std::pair{leaving, std::optional{left}};
       }},
      {"a member of a tab group: the application shows the next tab",
       [](StripWorld& w) {
         w.window(1, 0);
         const ecs::Entity b = w.window(2, 500);
         const ecs::Entity c = w.window(3, 500);
         const ecs::Entity group[] = {b, c};
         // b and c become one column of tabs. When b leaves, the column survives with c, and no
         // focus request is expected.
         w.world.get_mut<LayoutStrip>(w.strip)->insert_tabs(group);
         w.focus(b);
         return std::pair{b, std::optional<ecs::Entity>{}};
       }},
      {"the only column: the focus stays",
       [](StripWorld& w) {
         const ecs::Entity a = w.window(1, 0);
         w.focus(a);
         return std::pair{a, std::optional<ecs::Entity>{}};
       }},
  };
  for (const SuccessorCase& test : cases) {
    SCOPED_TRACE(test.name);
    StripWorld w;
    const auto [leaving, expected] = test.setup(w);
    // The observer runs inside this insert, while the window is still in its strip; its neighbours
    // could not be found after the removal.
    w.world.insert(leaving, Unmanaged::Minimized);
    if (expected) {
      EXPECT_THAT(w.focus_requests, ElementsAre(*expected));
    } else {
      EXPECT_THAT(w.focus_requests, IsEmpty());
    }
  }
}

TEST(LeavingWindows, AMinimizedWindowRecordsItsColumnAndTheStripKeepsTheFocusedWindowInPlace) {
  StripWorld w;
  const ecs::Entity a = w.window(1, -1300, 800);
  const ecs::Entity b = w.window(2, -500, 800);
  const ecs::Entity c = w.window(3, 300, 800);
  // The strip's x agrees with the windows: three columns of 800 from -1300 put c at -1300 + 1600 =
  // 300. With a gone, c is 800 from the start, so the strip must move to -500 for c to remain at
  // 300.
  w.world.get_mut<Position>(w.strip)->x = -1300;
  w.world.insert(a, OpenedFrom{c});
  w.focus(c);
  logging::Capture capture;
  w.world.insert(a, Unmanaged::Hidden);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTriggers, fmt::format("Entity {} is minimized or hidden.", a)));
  EXPECT_THAT(w.columns(), ElementsAre(b, c));
  EXPECT_EQ(*w.world.get<PreviousManagedStrip>(a),
            (PreviousManagedStrip{.space_id = 100, .column_index = 0, .virtual_index = 0, .was_floating = false}));
  // The link to the opener is dropped when the window leaves, so it cannot choose a successor
  // later on.
  EXPECT_FALSE(w.world.has<OpenedFrom>(a));
  EXPECT_THAT(w.focus_requests, IsEmpty());
  EXPECT_EQ(w.world.get<Position>(w.strip)->x, -500) << "the removed column's 800 points, so c stays where it stands";

  // Replacing one kind by another runs no observer: the record stays.
  w.world.insert(a, Unmanaged::Minimized);
  EXPECT_EQ(w.world.get<PreviousManagedStrip>(a)->column_index, 0u);
}

TEST(LeavingWindows, WithoutOneActiveDisplayAMinimizedWindowStaysInItsStrip) {
  StripWorld w;
  const ecs::Entity a = w.window(1, 0);
  // Without an active display the observer gives up before touching anything. The window is marked
  // minimized but keeps its column, and no record is written.
  w.world.remove<ActiveDisplayMarker>(w.display_entity);
  w.world.insert(a, Unmanaged::Minimized);
  EXPECT_THAT(w.columns(), ElementsAre(a));
  EXPECT_FALSE(w.world.has<PreviousManagedStrip>(a));
}

// ---- leaving: the frame of a floated window --------------------------------------------

TEST(FloatingFrame, ShrinksToFourFifthsStaysInsideAndMovesThirtyTwoPointsAside) {
  struct Case {
    IRect current;
    IRect usable;
    IRect expected;
  };
  const IRect u{{0, 0}, {1440, 900}};
  // The size limit is four fifths of the area, here 1152 x 720. The first window is cut to that at
  // (100,50) and moved by 32 on both axes, giving (132,82) to (1284,802). The second is already
  // smaller, so it is only moved.
  const Case cases[] = {
      {{{100, 50}, {2100, 1550}}, u, {{132, 82}, {1284, 802}}},
      // In the bottom-right corner neither axis can grow: (-32, -32).
      {{{1040, 600}, {1440, 900}}, u, {{1008, 568}, {1408, 868}}},
      // Larger than the area and left of it: pulled to its min edge first.
      {{{-500, -500}, {1500, 1000}}, u, {{32, 32}, {1184, 752}}},
      // No offset fits: unchanged.
      {{{0, 0}, {8, 8}}, {{0, 0}, {10, 10}}, {{0, 0}, {8, 8}}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(floating_frame(test.current, test.usable), test.expected)
        << debug_string(test.current) << " in " << debug_string(test.usable);
  }
  // This function moves a frame but does not shrink it. A frame that fills the area has nowhere to
  // go and comes back unchanged.
  EXPECT_EQ(offset_floating_frame({{0, 0}, {1440, 900}}, u), (IRect{{0, 0}, {1440, 900}}));
  // The frame is 890 high in an area of 900, so 32 points fit neither above nor below it and only
  // x changes.
  EXPECT_EQ(offset_floating_frame({{0, 10}, {100, 900}}, u), (IRect{{32, 10}, {132, 900}})) << "(+32, 0)";
}

TEST(FloatingFrame, AGridCellIsAPartOfTheUsableArea) {
  const IRect u{{0, 25}, {1920, 1080}};
  EXPECT_EQ(grid_frame(config::GridCell{0.5, 0.0, 0.5, 1.0}, u), (IRect{{960, 25}, {1920, 1080}}));
  // Half of the height 1055 is 527.5, so the top edge at 552.5 becomes 553 and the height 528,
  // which puts the bottom at 1081. The thirds of 1920 are whole: 640 each.
  EXPECT_EQ(grid_frame(config::GridCell{1.0 / 3, 0.5, 1.0 / 3, 0.5}, u), (IRect{{640, 553}, {1280, 1081}}))
      << "rounded half away from zero";
}

TEST(LeavingWindows, AFloatedWindowLeavesItsStripAndTakesItsGridCellOrAShrunkFrame) {
  // The title rule of all four entries matches G. The first grid has five parts, the second a
  // letter and the third starts with zero; the frame expected below is that of the last, the right
  // half of the area.
  StripWorld w(
      "[windows.five]\ntitle = \"^G$\"\ngrid = \"2:1:1:0:1\"\n"
      "[windows.word]\ntitle = \"^G$\"\ngrid = \"2:1:a:0:1:1\"\n"
      "[windows.none]\ntitle = \"^G$\"\ngrid = \"0:1:0:0:1:1\"\n"
      "[windows.half]\ntitle = \"^G$\"\ngrid = \"2:1:1:0:1:1\"\n");
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity g = w.window(2, 500, 500, "G");
  const ecs::Entity big = w.window(3, 1000, 1900);
  w.focus(a);
  w.world.insert(g, Unmanaged::Floating);
  EXPECT_THAT(w.columns(), ElementsAre(a, big));
  EXPECT_TRUE(w.world.get<PreviousManagedStrip>(g)->was_floating);
  // The right half starts at 960 and is 960 wide, below the menu bar and over the full 1055
  // points.
  EXPECT_EQ(*w.world.get<RepositionMarker>(g), (RepositionMarker{960, 25}));
  EXPECT_EQ(*w.world.get<ResizeMarker>(g), (ResizeMarker{960, 1055}));

  w.world.insert(big, Unmanaged::Floating);
  // U is (0,25)-(1920,1080): 1900 x 1055 becomes 1536 x 844, pulled left to 384; +32 to the
  // right would leave the area, so (-32, +32).
  EXPECT_EQ(*w.world.get<ResizeMarker>(big), (ResizeMarker{1536, 844}));
  EXPECT_EQ(*w.world.get<RepositionMarker>(big), (RepositionMarker{352, 57}));
  EXPECT_THAT(w.focus_requests, IsEmpty()) << "floating moves no focus";
}

TEST(LeavingWindows, FramesAreKeptOnAHiddenRowDuringStartUpAndForWindowsThatFloatByNature) {
  StripWorld w;
  const ecs::Entity parked = w.world.spawn(strip_of(100, 1), Position{}, ecs::ChildOf{w.display_entity});
  const ecs::Entity hidden_row = w.window(1, 0, 1900, "", parked);
  logging::Capture capture;
  w.world.insert(hidden_row, Unmanaged::Floating);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTriggers,
                               fmt::format("Entity {} is floating on a hidden virtual row, keeping its frame.", hidden_row)));
  EXPECT_THAT(w.columns(parked), IsEmpty());
  EXPECT_EQ(w.world.get<PreviousManagedStrip>(hidden_row)->virtual_index, 1u);

  const ecs::Entity fixed = w.window(2, 0, 1900);
  // A window that cannot be resized leaves the strip like the others, but its frame is kept
  // although it is far wider than the limit.
  w.states[2]->resizable = false;
  w.world.insert(fixed, Unmanaged::Floating);

  // While this resource exists, floating a window takes it out of its strip without giving it a
  // new frame. It is inserted last so that it does not affect the two cases above.
  w.world.insert_resource(Initializing{});
  const ecs::Entity early = w.window(3, 0, 1900);
  w.world.insert(early, Unmanaged::Floating);

  for (const ecs::Entity e : {hidden_row, fixed, early}) {
    // The windows are 1900 wide, well over the limit of 1536, so a frame calculated for one of
    // them would show up as a marker.
    EXPECT_FALSE(w.world.has<RepositionMarker>(e));
    EXPECT_FALSE(w.world.has<ResizeMarker>(e));
  }
  EXPECT_THAT(w.columns(), IsEmpty());
}

// A floating window is given its frame on its own display, which need not be the active one.
TEST(LeavingWindows, AFloatedWindowKeepsToItsOwnDisplay) {
  StripWorld w;
  auto facade = fakes::FakeWindowManager::make();
  const auto wm = facade->shared_state();
  w.world.insert_resource(WindowManagerHandle{std::move(facade)});
  manager::Display right;
  right.id = 2;
  right.bounds = {{1920, 0}, {3840, 1080}};
  right.menubar_height = 25;
  const ecs::Entity second = w.world.spawn(right);
  // The window manager has to know both displays and their Spaces, because a window in no strip is
  // matched to its display by the Space that lists it.
  wm->displays = {{*w.world.get<manager::Display>(w.display_entity), {100}}, {right, {200}}};

  // Left of display 2's edge in no strip, listed on display 2's Space: pulled into display 2.
  const ecs::Entity listed = w.window(1, 1000, 1900, "", std::nullopt);
  wm->space_windows[200] = {1};
  w.world.insert(listed, Unmanaged::Floating);
  EXPECT_EQ(*w.world.get<ResizeMarker>(listed), (ResizeMarker{1536, 844}));
  // The frame is pulled right to the display's edge at 1920 and then moved by 32: 1920 + 32 =
  // 1952, and 25 + 32 = 57.
  EXPECT_EQ(*w.world.get<RepositionMarker>(listed), (RepositionMarker{1952, 57}));

  // On display 2's shown row, which is the active one: its frame stays within display 2.
  const ecs::Entity row = w.world.spawn(strip_of(200, 0), Position{1920, 25}, ecs::ChildOf{second});
  // The marker moves from one strip to the other, so there is one active strip at a time.
  w.world.remove<ActiveWorkspaceMarker>(w.strip);
  w.world.insert(row, ActiveWorkspaceMarker{});
  const ecs::Entity held = w.window(2, 3500, 500, "", row);
  w.world.insert(held, Unmanaged::Floating);
  // The right edge would be at 4000, so x is pulled back to 3840 - 500 = 3340. Another 32 to the
  // right would leave the display, hence 3340 - 32 = 3308.
  EXPECT_EQ(*w.world.get<RepositionMarker>(held), (RepositionMarker{3308, 57}));

  // A row that no display holds any more is no hidden row: its window floats on the active
  // display, whatever frame it had.
  const ecs::Entity orphan = w.world.spawn(strip_of(300, 0), Position{4000, 25});
  const ecs::Entity stray = w.window(3, 4000, 500, "", orphan);
  w.world.insert(stray, Unmanaged::Floating);
  EXPECT_THAT(w.columns(orphan), IsEmpty());
  // The active display ends at 1920, so the window is pulled to 1920 - 500 = 1420 and then moved
  // left to 1388.
  EXPECT_EQ(*w.world.get<RepositionMarker>(stray), (RepositionMarker{1388, 57}));
}

// ---- returning -------------------------------------------------------------------------

TEST(ReturningWindows, AMinimizedWindowComesBackToItsColumnOrTheEnd) {
  StripWorld w;
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity b = w.window(2, 500);
  const ecs::Entity c = w.window(3, 1000);
  const ecs::Entity d = w.window(4, 1500);
  w.world.insert(c, Unmanaged::Minimized);
  EXPECT_THAT(w.columns(), ElementsAre(a, b, d));
  logging::Capture capture;
  w.world.remove<Unmanaged>(c);
  EXPECT_TRUE(capture.contains(logging::Level::debug, kTriggers, fmt::format("Entity {} is managed again.", c)));
  // The recorded column was 2, and the window is inserted there again between b and d.
  EXPECT_THAT(w.columns(), ElementsAre(a, b, c, d));
  EXPECT_FALSE(w.world.has<PreviousManagedStrip>(c));
  EXPECT_EQ(*w.world.get<RepositionMarker>(c), (RepositionMarker{1000, 25}));
  EXPECT_EQ(w.world.get<VerifyWindowPosition>(c)->passes_left, 3);
  // A return to the shown row asks for more than a place: the window is sent to its position,
  // checked over several passes, and the strip is laid out around it.
  EXPECT_TRUE(w.world.has<ReshuffleAroundMarker>(c));

  w.world.insert(c, Unmanaged::Minimized);
  // With a and b gone, one column is left while the record still says 2. The index is out of
  // range, and the window is appended rather than lost.
  w.world.despawn(a);
  w.world.despawn(b);
  w.world.remove<Unmanaged>(c);
  EXPECT_THAT(w.columns(), ElementsAre(d, c)) << "its column is past the end now";
}

TEST(ReturningWindows, AnIndexRuleMovesAFormerlyMinimizedWindowButNotAFormerlyFloatingOne) {
  StripWorld w("[windows.first]\ntitle = \"^X$\"\nindex = 0\n");
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity b = w.window(2, 500);
  const ecs::Entity x = w.window(3, 1000, 500, "X");
  const ecs::Entity c = w.window(4, 1500);
  w.world.insert(x, Unmanaged::Minimized);
  w.world.remove<Unmanaged>(x);
  // The window left from column 2, so only the rule's index 0 can have put it first.
  EXPECT_THAT(w.columns(), ElementsAre(x, a, b, c));

  w.world.insert(x, Unmanaged::Floating);
  EXPECT_EQ(w.world.get<PreviousManagedStrip>(x)->column_index, 0u);
  // Record and rule would both say 0 here, so the record is changed to tell them apart. The window
  // comes back at 2, which shows that after floating the recorded place beats the index rule.
  w.world.get_mut<PreviousManagedStrip>(x)->column_index = 2;
  w.world.remove<Unmanaged>(x);
  EXPECT_THAT(w.columns(), ElementsAre(a, b, x, c));
}

TEST(ReturningWindows, RulePaddingsAreClampedAndAWidthRuleSizesTheWindow) {
  // A usable area 1400 wide (1420 less the paddings of 10 on each side), 900 high.
  StripWorld w(
      "[padding]\nleft = 10\nright = 10\n"
      "[windows.wide]\ntitle = \"^W$\"\nwidth = 0.5\nvertical_padding = 80\nhorizontal_padding = -5\n",
      {{0, 0}, {1420, 900}}, 0);
  // The window is in no strip, so its return goes to the active one and the rules are applied on
  // the way.
  const ecs::Entity wide = w.window(1, 0, 300, "W", std::nullopt);
  w.world.insert(wide, Unmanaged::Floating);
  w.world.remove<Unmanaged>(wide);
  EXPECT_EQ(*w.world.get<ResizeMarker>(wide), (ResizeMarker{690, 900}));
  // The rule asks for 80 and gets 50, the upper limit. The horizontal value of -5 is raised to 0.
  EXPECT_EQ(w.states[1]->vertical_padding, 50);
  EXPECT_EQ(w.states[1]->horizontal_padding, 0);
}

TEST(ReturningWindows, WithoutARecordTheWindowGoesBeforeTheFirstHeadRightOfItsCentre) {
  StripWorld w;
  const ecs::Entity a = w.window(1, 0);      // centre 250
  const ecs::Entity b = w.window(2, 500);    // centre 750
  const ecs::Entity loose = w.window(3, 200, 400, "", std::nullopt);  // centre 400
  w.world.insert(loose, Unmanaged::Floating);
  // Without the record the place depends on the window's position alone. Its centre of 400 lies
  // between the heads' centres 250 and 750, so it goes before b.
  w.world.remove<PreviousManagedStrip>(loose);
  w.world.remove<Unmanaged>(loose);
  EXPECT_THAT(w.columns(), ElementsAre(a, loose, b));

  // This centre is at 2200, to the right of the other heads.
  const ecs::Entity far = w.window(4, 2000, 400, "", std::nullopt);
  w.world.insert(far, Unmanaged::Floating);
  w.world.remove<Unmanaged>(far);
  EXPECT_THAT(w.columns(), ElementsAre(a, loose, b, far)) << "no head right of it: appended";
}

TEST(ReturningWindows, AWindowFloatedFromAParkedRowGoesBackThereUnmoved) {
  StripWorld w;
  const ecs::Entity parked = w.world.spawn(strip_of(100, 1), Position{}, ecs::ChildOf{w.display_entity});
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity p = w.window(2, 0, 500, "", parked);
  w.world.insert(p, Unmanaged::Floating);
  w.world.get_mut<LayoutStrip>(w.strip)->remove(a);  // the active strip must not be touched
  w.world.remove<Unmanaged>(p);
  EXPECT_THAT(w.columns(parked), ElementsAre(p));
  EXPECT_THAT(w.columns(), IsEmpty());
  // The row is not shown, so nothing may be moved on screen: the window only gets back its column,
  // and the used record is removed.
  EXPECT_FALSE(w.world.has<RepositionMarker>(p));
  EXPECT_FALSE(w.world.has<ReshuffleAroundMarker>(p));
  EXPECT_FALSE(w.world.has<PreviousManagedStrip>(p));
}

TEST(ReturningWindows, AWindowThatCannotBePlacedWaitsAndIsPlacedOnceThereIsAnActiveStrip) {
  StripWorld w;
  auto retry = ecs::make_system(ecs::sys<retry_window_returns>);
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity b = w.window(2, 500);
  w.world.insert(b, Unmanaged::Minimized);
  w.world.remove<ActiveWorkspaceMarker>(w.strip);
  // The record names Space 100, so changing the id removes the recorded strip, and the line before
  // took away the active one as a fallback. With neither there, the return has to wait.
  w.world.get_mut<LayoutStrip>(w.strip)->id = 200;  // a removed Space: the record names no strip
  w.world.remove<Unmanaged>(b);
  EXPECT_TRUE(w.world.has<AwaitingStrip>(b));
  // The record must outlive the failed return, since the retry needs its column number.
  EXPECT_TRUE(w.world.has<PreviousManagedStrip>(b));
  w.run(retry);
  EXPECT_THAT(w.columns(), ElementsAre(a)) << "still no active strip";

  w.world.insert(w.strip, ActiveWorkspaceMarker{});
  w.run(retry);
  // The strip still has the id 200, so the window is placed through the active strip, with the
  // column taken from the record.
  EXPECT_THAT(w.columns(), ElementsAre(a, b)) << "at its recorded column";
  EXPECT_FALSE(w.world.has<AwaitingStrip>(b));
  EXPECT_FALSE(w.world.has<PreviousManagedStrip>(b));
}

TEST(ReturningWindows, TheRetryLeavesAloneWhatStartUpPlacedAndWhatFloatsAgain) {
  StripWorld w;
  auto retry = ecs::make_system(ecs::sys<retry_window_returns>);
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity b = w.window(2, 500);
  const ecs::Entity c = w.window(3, 1000);
  w.world.insert(b, Unmanaged::Minimized);
  w.world.insert(c, Unmanaged::Minimized);
  // From here until the resource is removed, neither the observer nor the retry places a window;
  // both returns are left waiting.
  w.world.insert_resource(Initializing{});
  w.world.remove<Unmanaged>(b);
  w.world.remove<Unmanaged>(c);
  EXPECT_TRUE(w.world.has<AwaitingStrip>(b));
  w.run(retry);
  EXPECT_THAT(w.columns(), ElementsAre(a)) << "nothing is placed during start-up";

  w.world.remove_resource<Initializing>();
  // The window now has a column while AwaitingStrip is still on it. The retry must see this and
  // only clear the marker, or b would stand in the strip twice.
  w.world.get_mut<LayoutStrip>(w.strip)->insert_at(0, b);  // the census placed it
  // c was waiting to return but floats again, so the retry has to drop the wait without giving it
  // a column.
  w.world.insert(c, Unmanaged::Floating);
  w.run(retry);
  EXPECT_THAT(w.columns(), ElementsAre(b, a));
  EXPECT_FALSE(w.world.has<AwaitingStrip>(b));
  EXPECT_FALSE(w.world.has<AwaitingStrip>(c));
}

TEST(ReturningWindows, ADespawnedFloatingWindowIsNotPutBack) {
  StripWorld w;
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity f = w.window(2, 500);
  w.world.insert(f, Unmanaged::Floating);
  // Despawning takes Unmanaged away just as a return does. The observer has to tell the two apart,
  // or a dead entity would end up in the strip.
  w.world.despawn(f);
  EXPECT_THAT(w.columns(), ElementsAre(a));
}

// ---- removed windows -------------------------------------------------------------------

TEST(RemovedWindows, TheFocusHistoryForgetsADespawnedWindowAndKeepsItsSpaceEntries) {
  StripWorld w;
  const ecs::Entity a = w.window(1, 0);
  const ecs::Entity b = w.window(2, 500);
  FocusHistory history;
  // a holds both places of Space 100, so its removal empties the entry completely. Space 200
  // belongs to b and must come through unchanged.
  history.spaces[100] = {.managed = a, .floating = a};
  history.spaces[200] = {.managed = b, .floating = std::nullopt};
  history.managed_focus_order = {{a, 1}, {b, 2}};
  w.world.insert_resource(std::move(history));
  w.world.despawn(a);
  const auto& after = w.world.resource<FocusHistory>();
  // The entry itself stays although both of its places are now empty.
  ASSERT_TRUE(after.spaces.contains(100));
  EXPECT_EQ(after.spaces.at(100).managed, std::nullopt);
  EXPECT_EQ(after.spaces.at(100).floating, std::nullopt);
  EXPECT_EQ(after.spaces.at(200).managed, b);
  EXPECT_FALSE(after.managed_focus_order.contains(a));
  EXPECT_TRUE(after.managed_focus_order.contains(b));
  EXPECT_THAT(w.columns(), ElementsAre(b));
}

// ---- visibility reports ----------------------------------------------------------------

enum class State { Managed, Floating, Minimized, MinimizedFloats, Hidden };

const char* name_of(State s) {
  switch (s) {
    case State::Managed: return "managed";
    case State::Floating: return "floating";
    case State::Minimized: return "minimized";
    case State::MinimizedFloats: return "minimized, floats when restored";
    case State::Hidden: return "hidden";
  }
  return "?";
}

State state_of(ecs::World& world, ecs::Entity e) {
  const Unmanaged* unmanaged = world.get<Unmanaged>(e);
  // Being managed has no component of its own; it is the absence of Unmanaged.
  if (unmanaged == nullptr) return State::Managed;
  switch (*unmanaged) {
    case Unmanaged::Floating: return State::Floating;
    case Unmanaged::Hidden: return State::Hidden;
    // Both minimized states carry the same Unmanaged value. FloatsWhenRestored alone tells them
    // apart, and it decides whether the window floats or returns to its strip.
    case Unmanaged::Minimized: return world.has<FloatsWhenRestored>(e) ? State::MinimizedFloats : State::Minimized;
  }
  return State::Managed;
}

void enter(ecs::World& world, ecs::Entity e, State s) {
  switch (s) {
    case State::Managed: break;
    case State::Floating: world.insert(e, Unmanaged::Floating); break;
    case State::Minimized: world.insert(e, Unmanaged::Minimized); break;
    case State::MinimizedFloats:
      // The window floats first, as a real one would have, so it leaves the strip and is recorded
      // as floating. The second insert only replaces the kind, which runs no observer.
      world.insert(e, Unmanaged::Floating);
      world.insert(e, Unmanaged::Minimized, FloatsWhenRestored{});
      break;
    case State::Hidden: world.insert(e, Unmanaged::Hidden); break;
  }
}

TEST(VisibilityReports, EachReportMovesTheWindowThroughItsStates) {
  using S = State;
  // The order must match the columns of Row::after, since one index is used for both. The window
  // reports name id 2, the window under test, and the application reports name its pid 7.
  const Event events[] = {Event{Event::ApplicationHidden{7}}, Event{Event::ApplicationVisible{7}},
                          Event{Event::WindowMinimized{2}}, Event{Event::WindowDeminimized{2}}};
  struct Row {
    State from;
    State after[4];  // hidden, visible, minimized, deminimized
  };
  // Hiding and showing the application affect tiled windows only: floating and minimized ones keep
  // their state. A deminimize report does not bring back a hidden window, because that waits for
  // its application to be shown.
  const Row table[] = {
      {S::Managed, {S::Hidden, S::Managed, S::Minimized, S::Managed}},
      {S::Floating, {S::Floating, S::Floating, S::MinimizedFloats, S::Floating}},
      {S::Minimized, {S::Minimized, S::Minimized, S::Minimized, S::Managed}},
      {S::MinimizedFloats, {S::MinimizedFloats, S::MinimizedFloats, S::MinimizedFloats, S::Floating}},
      {S::Hidden, {S::Hidden, S::Managed, S::Minimized, S::Hidden}},
  };
  for (const Row& row : table) {
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(fmt::format("{} on report {}", name_of(row.from), i));
      StripWorld w;
      auto visibility = ecs::make_system(ecs::sys<application_visibility_trigger>);
      const ecs::Entity a = w.window(1, 0);
      const ecs::Entity x = w.window(2, 500);
      // `a` belongs to another application, which is never hidden.
      w.world.insert(a, ecs::ChildOf{w.world.spawn(Application{fakes::FakeApplication::make(8)})});
      enter(w.world, x, row.from);
      w.world.write_message(events[i]);
      w.run(visibility);
      // Names are compared instead of the enum values, so that a failure prints the states in
      // words.
      EXPECT_EQ(name_of(state_of(w.world, x)), std::string(name_of(row.after[i])));
      const bool managed = row.after[i] == S::Managed;
      // The component and the strip are changed in different places, so both are checked: a window
      // with Unmanaged must not keep its column.
      EXPECT_EQ(w.world.get<LayoutStrip>(w.strip)->contains(x), managed) << "in the strip exactly while managed";
      EXPECT_TRUE(w.world.get<LayoutStrip>(w.strip)->contains(a));
    }
  }
}

TEST(VisibilityReports, UnknownApplicationsAreReportedAndUnknownWindowsPassedOver) {
  StripWorld w;
  auto visibility = ecs::make_system(ecs::sys<application_visibility_trigger>);
  const ecs::Entity a = w.window(1, 0);
  logging::Capture capture;
  // None of these ids exists. The one real window must come through the four reports with its
  // column and without Unmanaged.
  for (Event event : {Event{Event::ApplicationVisible{99}}, Event{Event::ApplicationHidden{99}},
                      Event{Event::WindowMinimized{42}}, Event{Event::WindowDeminimized{42}}}) {
    w.world.write_message(std::move(event));
  }
  w.run(visibility);
  EXPECT_TRUE(capture.contains(logging::Level::warn, kTriggers, "Unable to find application with pid 99"));
  EXPECT_TRUE(capture.contains(logging::Level::warn, kTriggers, "Unable to find with pid 99"));
  EXPECT_THAT(w.columns(), ElementsAre(a));
  EXPECT_FALSE(w.world.has<Unmanaged>(a));
}

TEST(VisibilityReports, HidingAnApplicationTakesOutOnlyItsTiledWindows) {
  StripWorld w;
  auto visibility = ecs::make_system(ecs::sys<application_visibility_trigger>);
  const ecs::Entity tiled = w.window(1, 0);
  const ecs::Entity floating = w.window(2, 500);
  const ecs::Entity minimized = w.window(3, 1000);
  w.world.insert(floating, Unmanaged::Floating);
  w.world.insert(minimized, Unmanaged::Minimized);
  w.world.write_message(Event{Event::ApplicationHidden{7}});
  w.run(visibility);
  EXPECT_EQ(state_of(w.world, tiled), State::Hidden);
  EXPECT_EQ(state_of(w.world, floating), State::Floating);
  EXPECT_EQ(state_of(w.world, minimized), State::Minimized);
  // Showing the application brings back the windows marked Hidden and no others. The minimized
  // window belongs to the same application but stays out until its own report arrives.
  w.world.write_message(Event{Event::ApplicationVisible{7}});
  w.run(visibility);
  EXPECT_THAT(w.columns(), ElementsAre(tiled));
  EXPECT_EQ(state_of(w.world, floating), State::Floating);
  EXPECT_EQ(state_of(w.world, minimized), State::Minimized);
}

}  // namespace strip_membership_test
}  // namespace
