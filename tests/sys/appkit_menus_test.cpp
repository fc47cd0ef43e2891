// The simulated status bar and menus: what a status item shows and what picking an item does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_fixture.h"
#include "sys/appkit_menus.h"
#include "sys/sim/appkit_control.h"

namespace {
namespace appkit_menus_test {

using namespace sys;
using sys_test::SimTest;
using ::testing::ElementsAre;

std::vector<NSInteger> picked;
void record_pick(id, SEL, id sender) { picked.push_back(NSMenuItem_tag(sender)); }

id make_target() {
  static Class cls = [] {
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), "PickTarget", 0);
    class_addMethod(c, sel_registerName("pick:"), reinterpret_cast<IMP>(&record_pick), "v24@0:8@16");
    objc_registerClassPair(c);
    return c;
  }();
  return class_createInstance(cls, 0);
}

CFStringRef text(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

class AppKitMenus : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    picked.clear();
  }
  objc::AutoreleasePool pool;
};

std::vector<std::string> titles() {
  std::vector<std::string> out;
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
  NSMenuItem* last = NSMenu_addItemWithTitle_action_keyEquivalent(menu, c, nullptr, empty);
  NSMenu_insertItem_atIndex(menu, NSMenuItem_separatorItem(), 1);
  NSMenuItem* middle = NSMenu_insertItemWithTitle_action_keyEquivalent_atIndex(menu, b, sel_registerName("pick:"), empty,
                                                                              NSMenu_indexOfItem(menu, last));
  NSMenuItem_setTarget(middle, target);
  EXPECT_THAT(titles(), ElementsAre("A", "-", "B", "C"));

  EXPECT_TRUE(sim::click_menu_item(0, "A"));
  NSMenuItem_setEnabled(first, NO);
  EXPECT_FALSE(sim::click_menu_item(0, "A"));  // disabled
  EXPECT_FALSE(sim::click_menu_item(0, "C"));  // no action
  EXPECT_THAT(picked, ElementsAre(7));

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

TEST_F(AppKitMenus, TheButtonCarriesTheImageAndThePictureShowsTheItem) {
  NSStatusItem* item = NSStatusBar_statusItemWithLength(NSStatusBar_systemStatusBar(), NSVariableStatusItemLength);
  NSStatusBarButton* button = NSStatusItem_button(item);
  ASSERT_NE(button, nil);
  CFStringRef tip = text("tip");
  NSView_setToolTip(button, tip);
  NSButton_setImagePosition(button, NSImageOnly);
  auto state = sim::status_items().at(0);
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(state.tooltip, "tip");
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
