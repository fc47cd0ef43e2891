// The window inventory read from the on-screen window list.
#include <gtest/gtest.h>

#include "src/overview/inventory.h"
#include "sys/objc.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace inventory_test {

using sys::sim::Value;

// Builds one window dictionary shaped like those in the list from CGWindowListCopyWindowInfo. Y is
// fixed at 5, so the expected rectangles below have 5 as their second number.
Value entry(std::int64_t number, std::string owner, std::string name, double x, double w, double h,
            std::optional<double> alpha = std::nullopt) {
  Value::Dictionary d{{"kCGWindowNumber", Value::integer(number)},
                      {"kCGWindowOwnerName", Value::string(std::move(owner))},
                      {"kCGWindowName", Value::string(std::move(name))},
                      {"kCGWindowBounds", Value::dictionary({{"X", Value::floating(x)},
                                                             {"Y", Value::floating(5)},
                                                             {"Width", Value::floating(w)},
                                                             {"Height", Value::floating(h)}})}};
  // Without an alpha argument the key is left out instead of being set to 1. Entry 7 relies on
  // this: it has no alpha and must still count as visible.
  if (alpha) d.emplace_back("kCGWindowAlpha", Value::floating(*alpha));
  return Value::dictionary(std::move(d));
}

class OverviewInventory : public ::testing::Test {
 protected:
  // Both resets run before each test, so an injected window list can't leak into the next one.
  OverviewInventory() {
    sys::run_test_resets();
    sys::sim::reset();
  }
  // Swaps in a chosen list as the result of the system call. The malformed fault is just the means
  // of replacing the return value, so read_window_inventory parses this list as if the desktop had
  // supplied it.
  static void answer(Value::Array list) {
    sys::sim::inject(sys::sim::Fault::malformed("CGWindowListCopyWindowInfo", Value::array(std::move(list))));
  }
  sys::objc::AutoreleasePool pool;
};

TEST_F(OverviewInventory, SortsWallpapersMenuBarsFramesAndInvisibleWindows) {
  // Entries 1 and 2 share the owner Dock, and 3 and 4 share Window Server, so the name has to take
  // part in the sorting. Number 7 appears twice to test duplicates, and the last three
  // dictionaries lack a number, the bounds or the contents of the bounds.
  answer({entry(1, "Dock", "Wallpaper-ABC", 0, 1920, 1080), entry(2, "Dock", "Dock", 0, 1920, 80),
          entry(3, "Window Server", "Menubar", 0, 1920, 25), entry(4, "Window Server", "Cursor", 0, 32, 32),
          entry(5, "App", "Doc", 10, 800, 600, 0.0), entry(6, "App", "Thin", 10, 0.5, 600),
          entry(7, "App", "First", 10, 800, 600), entry(7, "App", "Later", 99, 400, 300),
          Value::dictionary({{"kCGWindowNumber", Value::integer(8)}}),
          Value::dictionary({{"kCGWindowBounds", Value::dictionary({})}}),
          Value::dictionary({{"kCGWindowNumber", Value::integer(9)}, {"kCGWindowBounds", Value::dictionary({})}})});
  const WindowInventory inv = read_window_inventory();
  EXPECT_EQ(inv.wallpapers, (std::vector<InventoryWindow>{{1, {0, 5, 1920, 1080}}}));
  EXPECT_EQ(inv.menu_bars, (std::vector<InventoryWindow>{{3, {0, 5, 1920, 25}}}));
  EXPECT_FALSE(inv.frames.contains(1));
  EXPECT_FALSE(inv.frames.contains(3));
  EXPECT_EQ(inv.frames.at(2), (OverviewRect{0, 5, 1920, 80}));
  EXPECT_TRUE(inv.frames.contains(4));
  // Fully transparent: invisible, and still framed.
  EXPECT_EQ(inv.frames.at(5), (OverviewRect{10, 5, 800, 600}));
  // The later entry of a number wins.
  EXPECT_EQ(inv.frames.at(7), (OverviewRect{99, 5, 400, 300}));
  // No bounds: skipped; empty bounds: a zero rectangle that cannot be seen.
  EXPECT_FALSE(inv.frames.contains(8));
  EXPECT_EQ(inv.frames.at(9), (OverviewRect{}));
  // Three separate reasons lead here: 5 has alpha 0, 6 is just 0.5 wide, and 9 has the zero
  // rectangle that empty bounds give.
  EXPECT_EQ(inv.invisible, (std::set<WindowId>{5, 6, 9}));
}

TEST_F(OverviewInventory, NoListGivesAnEmptyInventory) {
  // A null list must read as a desktop without windows and not as an error.
  sys::sim::inject(sys::sim::Fault::null("CGWindowListCopyWindowInfo"));
  const WindowInventory inv = read_window_inventory();
  EXPECT_TRUE(inv.frames.empty() && inv.wallpapers.empty() && inv.menu_bars.empty() && inv.invisible.empty());
}

// Nothing is injected here, so the list comes from the simulator's own desktop, where no window
// may be taken for an invisible one.
TEST_F(OverviewInventory, ReadsTheSimulatedDesktop) {
  const WindowInventory inv = read_window_inventory();
  EXPECT_FALSE(inv.frames.empty());
  EXPECT_TRUE(inv.invisible.empty());
}

}  // namespace inventory_test
}  // namespace
}  // namespace lumvik
