/*
 * Builds the status menu in the simulated AppKit and checks its items, the commands they send and
 * when the menu counts as stale. `build_status_menu` takes the width presets, the current Desktop
 * with the number of Desktops, the focused window's width ratio, and whether a window is focused
 * and managed. `rows` turns the resulting menu into comparable values, clicks go through the
 * menu's target into the channel, and `commands` drains that channel. The staleness test leaves
 * the menu alone and runs the condition as a system in the world.
 */
#include "src/menubar/status_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "overlay_fixture.h"
#include "src/menubar/actions.h"
#include "src/types/debug_text.h"
#include "sys/appkit_menus.h"

namespace {
namespace status_menu_test {

using namespace lumvik;
using sys::sim::MenuItemState;

// One item as the test writes it: title, enabled, state, tag, action, tooltip.
struct Row {
  // The defaults describe an enabled, unchecked item without action, so expected rows spell out
  // just what differs.
  std::string title{};
  bool enabled = true;
  // 1 for an item with a check mark, 0 for one without.
  long state = 0;
  // Carries the item's argument to its action: the percentage for a width, the number counted from
  // 1 for a Desktop.
  long tag = 0;
  std::string action{};
  std::string tooltip{};
  bool operator==(const Row&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row;
// elsewhere, failures would print raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.title << ", " << r.enabled << ", " << r.state << ", " << r.tag << ", " << r.action << ", "
      << r.tooltip << "}";
}
// `rows` puts this in place of whatever the menu reports for a separator, so separators compare
// equal to each other and differ from titled items.
const Row kSeparator{"", false};

const std::vector<double> kPresets{0.5, 1.0};

// `status` is created from the sender in `channel`, so the channel must stay declared first.
class StatusMenuTest : public test::OverlayTest {
 protected:
  StatusMenuTest() : channel(make_event_channel()), status(create_status_item(channel.first, true)) {}

  // Also checks two rules on each item it reads: a target is set exactly when there is an action,
  // and there is no keyboard shortcut.
  static std::vector<Row> rows() {
    std::vector<Row> out;
    const auto items = sys::sim::status_items();
    EXPECT_EQ(items.size(), 1u);
    if (items.empty()) return out;
    for (const MenuItemState& i : items[0].menu) {
      if (i.separator) {
        out.push_back(kSeparator);
      } else {
        out.push_back({i.title, i.enabled, i.state, i.tag, i.action, i.tooltip});
      }
      EXPECT_EQ(i.has_target, !i.action.empty()) << i.title;
      EXPECT_EQ(i.key_equivalent, "") << i.title;
    }
    return out;
  }
  // The rows under the first separator, up to "Window width".
  static std::vector<Row> desktop_rows() {
    const auto all = rows();
    std::vector<Row> out;
    // Index 2 skips the "Running" line and the first separator. Without a Desktop section "Window
    // width" stands right there and the result is empty.
    for (std::size_t i = 2; i < all.size() && all[i].title != "Window width"; ++i) out.push_back(all[i]);
    return out;
  }
  // Takes events until the channel has none to give, without blocking. What it returns is
  // consumed, so a second call sees just what was sent since.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    while (true) {
      auto got = channel.second.try_receive();
      const auto* event = std::get_if<Event>(&got);
      if (event == nullptr) break;
      out.push_back(debug_string(*event));
    }
    return out;
  }

  std::pair<EventSender, EventReceiver> channel;
  StatusMenu status;
};

TEST_F(StatusMenuTest, TheMenuFollowsTheFocusedWindow) {
  const std::vector<Row> tail_focused_managed{
      {"Window width", false},
      {"50%", true, 1, 50, "setWidth:"},
      {"100%", true, 0, 100, "setWidth:"},
      kSeparator,
      {"Center Window", true, 0, 0, "centerWindow:"},
      {"Toggle Managed", true, 0, 0, "toggleManaged:"},
      kSeparator,
      {"Copy Window Rule", true, 0, 0, "copyWindowRule:"},
      kSeparator,
      {"Hide Menu Bar", true, 0, 0, "hideMenuBar:", "Show again with: lumvik showmenu"},
      {"Quit Lumvik", true, 0, 0, "quitLumvik:"}};
  // The empty braces mean no Desktop information, so the menu has no Desktop section. The ratio
  // 0.496 is near enough to 0.5 to check "50%".
  build_status_menu(status, kPresets, {}, 0.496, true, true);
  std::vector<Row> expected{{"Lumvik \u2014 Running", false}, kSeparator};
  expected.insert(expected.end(), tail_focused_managed.begin(), tail_focused_managed.end());
  EXPECT_EQ(rows(), expected);
  // With automatic enabling on, AppKit decides by itself which items are enabled and would
  // override the flags the menu sets.
  EXPECT_FALSE(sys::sim::status_items()[0].autoenables);

  // A floating window: the width items and centring off and unmarked; manage and copy on.
  build_status_menu(status, kPresets, {}, 0.5, true, false);
  // The ratio matches the 50% preset exactly, yet the item stays unchecked because the window is
  // not managed. Indexes in this test count from the "Running" line at 0, separators included: 6
  // is centring, 7 manage, 9 copy.
  auto floating = rows();
  EXPECT_EQ(floating[3], (Row{"50%", false, 0, 50, "setWidth:"}));
  EXPECT_EQ(floating[6], (Row{"Center Window", false, 0, 0, "centerWindow:"}));
  EXPECT_TRUE(floating[7].enabled);
  EXPECT_TRUE(floating[9].enabled);

  // No focus: manage and copy off too; hide and quit stay on.
  build_status_menu(status, kPresets, {}, 0, false, false);
  // The last two flags are now both false; index 11 is hide and 12 is quit.
  auto none = rows();
  EXPECT_FALSE(none[7].enabled);
  EXPECT_FALSE(none[9].enabled);
  EXPECT_TRUE(none[11].enabled);
  EXPECT_TRUE(none[12].enabled);
}

TEST_F(StatusMenuTest, DesktopItemsGrowAndShrinkInPlace) {
  // The braces hold the current Desktop and how many there are. With a single Desktop, closing is
  // disabled, as the last one has to stay.
  build_status_menu(status, kPresets, {1, 1}, 0, false, false);
  EXPECT_EQ(desktop_rows(), (std::vector<Row>{{"Desktops", false},
                                              {"Desktop 1", true, 1, 1, "selectDesktop:"},
                                              {"New Desktop", true, 0, 0, "createDesktop:"},
                                              {"Close Desktop", false, 0, 0, "destroyDesktop:"},
                                              kSeparator}));
  build_status_menu(status, kPresets, {2, 2}, 0, false, false);
  // Two more Desktops are added to a menu already holding two, and they must land before "New
  // Desktop" rather than at the end.
  build_status_menu(status, kPresets, {2, 4}, 0, false, false);
  EXPECT_EQ(desktop_rows(), (std::vector<Row>{{"Desktops", false},
                                              {"Desktop 1", true, 0, 1, "selectDesktop:"},
                                              {"Desktop 2", true, 1, 2, "selectDesktop:"},
                                              {"Desktop 3", true, 0, 3, "selectDesktop:"},
                                              {"Desktop 4", true, 0, 4, "selectDesktop:"},
                                              {"New Desktop", true, 0, 0, "createDesktop:"},
                                              {"Close Desktop", true, 0, 0, "destroyDesktop:"},
                                              kSeparator}));
  // Shrinking removes the items of Desktops 4 and 3 only.
  sys::sim::clear_journal();
  build_status_menu(status, kPresets, {2, 2}, 0, false, false);
  // Going from four Desktops to two costs two removals; a rebuild of the whole menu would show in
  // the journal as removeAllItems.
  EXPECT_EQ(sys::sim::journal("NSMenu_removeItem").size(), 2u);
  EXPECT_TRUE(sys::sim::journal("NSMenu_removeAllItems").empty());
  // The heading, two Desktops, "New Desktop", "Close Desktop" and the separator.
  EXPECT_EQ(desktop_rows().size(), 6u);
  // A full-screen Space is current: nothing checked, Close Desktop off.
  build_status_menu(status, kPresets, {std::nullopt, 2}, 0, false, false);
  const auto full_screen = desktop_rows();
  EXPECT_EQ(full_screen[1].state, 0);
  EXPECT_EQ(full_screen[2].state, 0);
  // Index 4 is "Close Desktop". It is off although two Desktops exist, because the current Space
  // is not one of them.
  EXPECT_FALSE(full_screen[4].enabled);
  // No census entry: no section.
  build_status_menu(status, kPresets, {}, 0, false, false);
  EXPECT_EQ(rows()[2].title, "Window width");
}

TEST_F(StatusMenuTest, PercentagesAndWidthMarks) {
  // The result is sorted and free of duplicates: the second 0.5 adds nothing.
  EXPECT_EQ(width_percentages({0.5, 0.25, 1.0, 0.5}), (std::vector<std::int32_t>{25, 50, 100}));
  // 0.004 is 0.4 percent and rounds to 0, so it is dropped like zero, negative, NaN and infinite
  // presets.
  EXPECT_EQ(width_percentages({0.004, 0, -1, std::nan(""), INFINITY}), std::vector<std::int32_t>{});
  // 33.3 and 33.4 percent both round to 33 and share one item. Widths above the full screen are
  // kept, so 2.0 gives 200.
  EXPECT_EQ(width_percentages({0.333, 0.334, 2.0}), (std::vector<std::int32_t>{33, 200}));

  // Rebuilds the menu as for a focused, managed window and answers the titles of the checked width
  // items.
  auto marked = [&](std::vector<double> presets, double ratio) {
    build_status_menu(status, presets, {}, ratio, true, true);
    std::vector<std::string> on;
    for (const Row& r : rows()) {
      if (r.action == "setWidth:" && r.state == 1) on.push_back(r.title);
    }
    return on;
  };
  // The mark allows a small distance: 0.004 from the preset is marked and 0.011 is not. At 0.505
  // the ratio is 0.005 from both 0.5 and 0.51, so two items are checked at once.
  EXPECT_EQ(marked({0.5, 1.0}, 0.496), std::vector<std::string>{"50%"});
  EXPECT_EQ(marked({0.5, 1.0}, 0.489), std::vector<std::string>{});
  EXPECT_EQ(marked({0.5, 0.51}, 0.505), (std::vector<std::string>{"50%", "51%"}));
}

TEST_F(StatusMenuTest, AnUnchangedInputMakesNoAppKitCall) {
  build_status_menu(status, kPresets, {1, 3}, 0.5, true, true);
  sys::sim::clear_journal();
  // The same input as last time has to be recognised before AppKit is touched, so even setting
  // equal titles or states again would fail this test.
  build_status_menu(status, kPresets, {1, 3}, 0.5, true, true);
  EXPECT_TRUE(sys::sim::journal().empty());
}

TEST_F(StatusMenuTest, EachActionSendsItsCommand) {
  build_status_menu(status, {0.75, 1.5}, {1, 2}, 0.75, true, true);
  for (const char* title : {"75%", "150%", "Center Window", "Toggle Managed", "Copy Window Rule", "Desktop 2",
                            "New Desktop", "Close Desktop", "Hide Menu Bar", "Quit Lumvik"}) {
    EXPECT_TRUE(sys::sim::click_menu_item(0, title)) << title;
  }
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 10u);
  // Commands arrive in click order, so an index into `sent` is the title's position in the list
  // above: 5 is "Desktop 2", 9 is "Quit Lumvik". The width comes back as a ratio, 0.75 for the
  // item tagged 75.
  EXPECT_THAT(sent[0], ::testing::HasSubstr("0.75"));
  EXPECT_THAT(sent[1], ::testing::HasSubstr("1.5"));
  EXPECT_THAT(sent[5], ::testing::HasSubstr("number: 2"));
  EXPECT_THAT(sent[8], ::testing::HasSubstr("MenuBar"));
  EXPECT_THAT(sent[9], ::testing::HasSubstr("Quit"));
  // A disabled item sends nothing.
  EXPECT_FALSE(sys::sim::click_menu_item(0, "Lumvik \u2014 Running"));
  // Tags out of range send nothing either: no Desktop 0 nor one past 32 bits, no width past
  // 32 bits.
  const struct {
    const char* title;
    const char* action;
    sys::NSInteger tag;
  } out_of_range[] = {{"Desktop zero", "selectDesktop:", 0},
                      {"Desktop huge", "selectDesktop:", sys::NSInteger{1} << 32},
                      {"Width huge", "setWidth:", sys::NSInteger{1} << 31}};
  for (const auto& item : out_of_range) {
    // Such tags are put on hand-made items. Cut to 32 bits, 1 << 32 would turn into 0, and 1 << 31
    // is one more than a signed 32-bit integer holds, so the range must be checked before
    // narrowing.
    sys::NSMenuItem_setTag(add_menu_item(status.menu.get(), status.target.get(), item.title, item.action).get(),
                           item.tag);
    // The click itself succeeds since the item is enabled; the action runs and declines to send.
    EXPECT_TRUE(sys::sim::click_menu_item(0, item.title)) << item.title;
  }
  EXPECT_THAT(commands(), ::testing::IsEmpty());
}

TEST_F(StatusMenuTest, ThePermissionActionsRunTheirProgramsAndSendNothing) {
  for (const auto& [title, action] : {std::pair{"Open", "openAccessibilitySettings:"},
                                      std::pair{"Reset", "resetAccessibilityPermission:"}}) {
    // The titles are arbitrary; the action name decides which program runs.
    add_menu_item(status.menu.get(), status.target.get(), title, action);
    EXPECT_TRUE(sys::sim::click_menu_item(0, title)) << title;
  }
  const auto runs = sys::sim::commands_run();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "/usr/bin/open");
  EXPECT_THAT(runs[0].arguments, ::testing::ElementsAre(kAccessibilitySettingsUrl));
  EXPECT_EQ(runs[1].program, "/usr/bin/tccutil");
  EXPECT_THAT(runs[1].arguments, ::testing::ElementsAre("reset", "Accessibility", "io.lumvik.daemon"));
  EXPECT_THAT(commands(), ::testing::IsEmpty());
}

TEST_F(StatusMenuTest, TheItemLeavesTheStatusBarWithTheMenu) {
  EXPECT_EQ(sys::sim::status_items().size(), 1u);
  { StatusMenu gone = std::move(status); }
  // Moving gave the item to `gone`, whose destruction at the closing brace takes it off the bar.
  // The moved-from `status` no longer owns it.
  EXPECT_TRUE(sys::sim::status_items().empty());
}

TEST_F(StatusMenuTest, AnItemWithoutAButtonWarnsAndKeepsGoing) {
  // Has to come before the item is created. The fixture's own item already exists, so a second one
  // is made for this test.
  sys::sim::set_status_items_without_button(true);
  StatusMenu bare = create_status_item(channel.first, true);
  logging::Capture capture;
  EXPECT_FALSE(update_status_button(bare.item.get(), sys::nil));
  EXPECT_TRUE(capture.contains(logging::Level::warn, "lumvik::menubar",
                               "unable to update menu bar: status item has no button"));
}

using test::keeping_answer;

TEST_F(StatusMenuTest, TheMenuIsStaleWhenTheFocusedWindowGoes) {
  bool stale = false;
  // Registered once and run by id, since a fresh registration would lose the change tracking
  // between runs. The system writes through a reference to `stale`, which therefore must outlive
  // its last run.
  const auto id = world.register_system(keeping_answer(&menu_bar_stale, stale));
  auto run = [&] {
    world.run_system(id);
    return stale;
  };
  const ecs::Entity focused = world.spawn(FocusedMarker{});
  EXPECT_TRUE(run());  // gained
  EXPECT_FALSE(run());
  // The focused window closes and no other takes the focus.
  world.despawn(focused);
  // The marker went away together with its entity, so the condition must notice removals; looking
  // at the remaining marked entities would find nothing.
  EXPECT_TRUE(run());
  EXPECT_FALSE(run());
  // The focus leaves a window that stays.
  const ecs::Entity other = world.spawn(FocusedMarker{});
  EXPECT_TRUE(run());
  world.remove<FocusedMarker>(other);
  // Here the entity lives on and just the marker is removed, the second way to lose the focus.
  EXPECT_TRUE(run());
  EXPECT_FALSE(run());
}

}  // namespace status_menu_test
}  // namespace
