// The simulated status bar and menus: what a status item shows and what picking an item does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_fixture.h"
#include "sys/appkit_menus.h"
#include "sys/sim/appkit_control.h"
#include "sys/sim/control_channel.h"

namespace {
namespace appkit_menus_test {

using namespace sys;
using sys_test::SimTest;
using ::testing::ElementsAre;

// Status items and menus are built with the AppKit-style calls, then read or driven through the
// sim functions, either directly or as JSON requests. A successful pick travels from the menu item
// to its target, whose pick: method is record_pick, and ends as a tag in the shared vector below.
// The tests compare that vector with the tags they set, so a refused pick shows as an unchanged
// vector. SetUp has to empty it, because it outlives each fixture.
std::vector<NSInteger> picked;
void record_pick(id, SEL, id sender) { picked.push_back(NSMenuItem_tag(sender)); }

id make_target() {
  // A class name can be registered only once in the runtime, so the static initialiser runs once
  // and later tests reuse the class.
  static Class cls = [] {
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), "PickTarget", 0);
    // The type encoding has to agree with record_pick: no result, then self, the selector and one
    // object, the sender.
    class_addMethod(c, sel_registerName("pick:"), reinterpret_cast<IMP>(&record_pick), "v24@0:8@16");
    objc_registerClassPair(c);
    return c;
  }();
  // The caller owns the instance and releases it at the end of the test.
  return class_createInstance(cls, 0);
}

// Follows the Create rule: each string made here needs its own CFRelease.
CFStringRef text(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

class AppKitMenus : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    picked.clear();
  }
  // Lives as long as the fixture, so objects autoreleased in a test body stay valid until that
  // body has ended.
  objc::AutoreleasePool pool;
};

// Reads the first status item only; at(0) throws if there is none.
std::vector<std::string> titles() {
  std::vector<std::string> out;
  // The named local keeps the list alive during the loop, which refers into its first element.
  const auto items = sim::status_items();
  for (const auto& item : items.at(0).menu) out.push_back(item.separator ? "-" : item.title);
  return out;
}

TEST_F(AppKitMenus, MenuItemsAreInsertedRemovedAndPicked) {
  NSStatusItem* item = NSStatusBar_statusItemWithLength(NSStatusBar_systemStatusBar(), NSVariableStatusItemLength);
  NSMenu* menu = NSMenu_new();
  NSStatusItem_setMenu(item, menu);
  id target = make_target();
  CFStringRef a = text("A"), b = text("B"), c = text("C"), empty = text("");
  NSMenuItem* first = NSMenu_addItemWithTitle_action_keyEquivalent(menu, a, sel_registerName("pick:"), empty);
  NSMenuItem_setTarget(first, target);
  NSMenuItem_setTag(first, 7);
  // With a null action the item is listed but cannot be picked, even though it is not disabled.
  NSMenuItem* last = NSMenu_addItemWithTitle_action_keyEquivalent(menu, c, nullptr, empty);
  // Index 1 falls between "A" and "C", which moves "C" to index 2; "B" is then inserted at that
  // index and pushes "C" to 3.
  NSMenu_insertItem_atIndex(menu, NSMenuItem_separatorItem(), 1);
  NSMenuItem* middle = NSMenu_insertItemWithTitle_action_keyEquivalent_atIndex(menu, b, sel_registerName("pick:"), empty,
                                                                              NSMenu_indexOfItem(menu, last));
  NSMenuItem_setTarget(middle, target);
  EXPECT_THAT(titles(), ElementsAre("A", "-", "B", "C"));

  EXPECT_TRUE(sim::click_menu_item(0, "A"));
  NSMenuItem_setEnabled(first, NO);
  EXPECT_FALSE(sim::click_menu_item(0, "A"));  // disabled
  EXPECT_FALSE(sim::click_menu_item(0, "C"));  // no action
  // A single 7 shows that only the first click ran the action.
  EXPECT_THAT(picked, ElementsAre(7));

  // Removal drops the menu's hold on the item, so this extra retain keeps the pointer usable for
  // the index lookup below.
  objc_retain(middle);
  NSMenu_removeItem(menu, middle);
  EXPECT_THAT(titles(), ElementsAre("A", "-", "C"));
  EXPECT_EQ(NSMenu_indexOfItem(menu, middle), -1);
  objc_release(middle);
  NSMenu_removeAllItems(menu);
  EXPECT_EQ(NSMenu_numberOfItems(menu), 0);

  NSStatusBar_removeStatusItem(NSStatusBar_systemStatusBar(), item);
  EXPECT_TRUE(sim::status_items().empty());
  objc_release(menu);
  objc_release(target);
  for (CFStringRef s : {a, b, c, empty}) CFRelease(s);
}

// Through the control channel, as a person drives it: the status item is clicked and its menu
// opens, an item is picked and the menu closes; what the user cannot do is refused and said.
TEST_F(AppKitMenus, TheUserOpensTheStatusMenuAndPicksAnItem) {
  using Json = nlohmann::json;
  // Each request goes through JSON text both ways, so the parsing and the reply format are tested
  // too.
  const auto ask = [](const Json& request) { return Json::parse(sim::answer_control_request(request.dump())); };
  NSStatusItem* item = NSStatusBar_statusItemWithLength(NSStatusBar_systemStatusBar(), NSVariableStatusItemLength);
  NSMenu* menu = NSMenu_new();
  NSStatusItem_setMenu(item, menu);
  id target = make_target();
  CFStringRef a = text("A"), b = text("B"), empty = text("");
  NSMenuItem* first = NSMenu_addItemWithTitle_action_keyEquivalent(menu, a, sel_registerName("pick:"), empty);
  NSMenuItem_setTarget(first, target);
  NSMenuItem_setTag(first, 7);
  NSMenu_addItem(menu, NSMenuItem_separatorItem());
  NSMenuItem* second = NSMenu_addItemWithTitle_action_keyEquivalent(menu, b, sel_registerName("pick:"), empty);
  NSMenuItem_setTarget(second, target);
  NSMenuItem_setEnabled(second, NO);

  // Sent before the menu opens, while it is open and after it closes; only the middle one
  // succeeds.
  const Json pick_a = {{"op", "pick_status_menu_item"}, {"title", "A"}};
  EXPECT_THAT(ask(pick_a).value("error", ""), ::testing::HasSubstr("no status menu is open"));
  const Json opened = ask({{"op", "open_status_menu"}});
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  std::vector<std::string> shown;
  for (const Json& i : opened.at("items"))
    shown.push_back(i.at("title").get<std::string>() + (i.at("enabled") ? "" : " (off)"));
  // The separator has an empty title and counts as not enabled, which leaves just " (off)".
  EXPECT_THAT(shown, ElementsAre("A", " (off)", "B (off)"));

  const struct {
    const char* title;
    const char* error;
  } refused[] = {{"B", "the menu item \"B\" is disabled"}, {"Z", "the open menu has no item \"Z\""}};
  for (const auto& r : refused) {
    EXPECT_THAT(ask({{"op", "pick_status_menu_item"}, {"title", r.title}}).value("error", ""),
                ::testing::HasSubstr(r.error));
    // The index is optional: 0 means the first item's menu is open, and no value means none is.
    EXPECT_EQ(sim::open_status_menu_index(), 0u) << "the menu stays open";
  }
  EXPECT_EQ(ask(pick_a).value("ok", false), true);
  EXPECT_THAT(picked, ElementsAre(7));
  EXPECT_FALSE(sim::open_status_menu_index()) << "picking closes the menu";

  // Opened again because the pick closed it; this time it is closed without picking.
  ASSERT_EQ(ask({{"op", "open_status_menu"}}).value("ok", false), true);
  EXPECT_EQ(ask({{"op", "close_status_menu"}}).value("ok", false), true);
  EXPECT_THAT(ask(pick_a).value("error", ""), ::testing::HasSubstr("no status menu is open"));
  // A hidden item still exists, so its refusal differs from the one for index 1, where there is no
  // item.
  NSStatusItem_setVisible(item, NO);
  EXPECT_THAT(ask({{"op", "open_status_menu"}}).value("error", ""), ::testing::HasSubstr("not shown in the menu bar"));
  EXPECT_THAT(ask({{"op", "open_status_menu"}, {"index", 1}}).value("error", ""),
              ::testing::HasSubstr("no status item 1"));
  EXPECT_THAT(picked, ElementsAre(7));

  NSStatusBar_removeStatusItem(NSStatusBar_systemStatusBar(), item);
  objc_release(menu);
  objc_release(target);
  for (CFStringRef s : {a, b, empty}) CFRelease(s);
}

TEST_F(AppKitMenus, TheButtonCarriesTheImageAndThePictureShowsTheItem) {
  NSStatusItem* item = NSStatusBar_statusItemWithLength(NSStatusBar_systemStatusBar(), NSVariableStatusItemLength);
  NSStatusBarButton* button = NSStatusItem_button(item);
  ASSERT_NE(button, nil);
  CFStringRef tip = text("tip");
  NSView_setToolTip(button, tip);
  NSButton_setImagePosition(button, NSImageOnly);
  // This is a copy, so the visibility change below has to be read from a fresh list.
  auto state = sim::status_items().at(0);
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(state.tooltip, "tip");
  // NSVariableStatusItemLength is -1, and it is reported as set, not as a measured width.
  EXPECT_EQ(state.length, -1);
  EXPECT_THAT(sim::render_svg(), ::testing::HasSubstr("class=\"status-item\""));
  NSStatusItem_setVisible(item, NO);
  EXPECT_FALSE(sim::status_items().at(0).visible);
  EXPECT_THAT(sim::render_svg(), ::testing::Not(::testing::HasSubstr("class=\"status-item\"")));
  CFRelease(tip);

  sim::set_status_items_without_button(true);
  NSStatusItem* bare = NSStatusBar_statusItemWithLength(NSStatusBar_systemStatusBar(), NSVariableStatusItemLength);
  EXPECT_EQ(NSStatusItem_button(bare), nil);
}

}  // namespace appkit_menus_test
}  // namespace
