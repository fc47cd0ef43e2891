// The window rules' paddings, initial widths and grid cells, in a world over the fakes.
#include "src/ecs/systems/window_defaults.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/ecs/systems/observer_world.h"

namespace {
namespace window_defaults_test {

using namespace lumvik;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WindowDefaults : public observer_test::ObserverWorld {
 protected:
  void run() { defaults->run(world); }
  fakes::FakeWindowState& state(WindowId id) { return *states.at(id); }
  void set_display_width(std::int32_t width) {
    world.get_mut<manager::Display>(display_entity)->bounds = {{0, 0}, {width, 1080}};
  }
  std::unique_ptr<ecs::System> defaults = ecs::make_system(ecs::sys<apply_window_defaults>);
};

TEST_F(WindowDefaults, RulePaddingsAreClampedToZeroToFifty) {
  struct Case {
    const char* config;
    std::int32_t vertical;
    std::int32_t horizontal;
  };
  const Case cases[] = {
      {"[windows.a]\ntitle = \"\"\nhorizontal_padding = 80\nvertical_padding = 10\n", 10, 50},
      {"[windows.a]\ntitle = \"\"\nhorizontal_padding = -5\n", 0, 0},
      {"", 0, 0},
  };
  WindowId id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    use_config(c.config);
    window(++id);
    state(id).horizontal_padding = 7;
    state(id).vertical_padding = 7;
    run();
    EXPECT_EQ(state(id).vertical_padding, c.vertical);
    EXPECT_EQ(state(id).horizontal_padding, c.horizontal);
    EXPECT_THAT(state(id).resizes, IsEmpty());
  }
}

TEST_F(WindowDefaults, AWidthRuleSizesATiledWindowToAShareOfTheDisplay) {
  use_config("[windows.a]\ntitle = \"\"\nwidth = 0.5\n");
  set_display_width(1728);
  const ecs::Entity w = window(1, {{10, 25}, {410, 725}});
  run();
  EXPECT_THAT(state(1).resizes, ElementsAre(ISize{864, 700}));
  EXPECT_EQ(*world.get<Bounds>(w), (Bounds{864, 700}));
  EXPECT_EQ(*world.get<Position>(w), (Position{10, 25}));
  EXPECT_EQ(world.get<WidthRatio>(w)->ratio, 0.5);
  // Once: a later run leaves the window alone.
  run();
  EXPECT_EQ(state(1).resizes.size(), 1u);
}

TEST_F(WindowDefaults, TheModelFollowsTheFrameTheSystemReports) {
  const ecs::Entity w = window(1, {{10, 25}, {410, 725}});
  state(1).system_frame = IRect{{40, 60}, {1000, 660}};
  run();
  EXPECT_EQ(*world.get<Position>(w), (Position{40, 60}));
  EXPECT_EQ(*world.get<Bounds>(w), (Bounds{960, 600}));
  EXPECT_EQ(world.get<WidthRatio>(w)->ratio, 0.5);
}

TEST_F(WindowDefaults, TheComplementOfTheFocusedWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DOUBLE_EQ(complement_of_focused(0.4), 0.6);
  for (const std::optional<double> ratio : {std::optional<double>(0.95), std::optional<double>(1.2),
                                            std::optional<double>(0.0), std::optional<double>(nan),
                                            std::optional<double>()}) {
    EXPECT_EQ(complement_of_focused(ratio), 1.0);
  }

  const ecs::Entity focused_window = tile(1, {{0, 25}, {768, 1080}});
  run();  // the first run takes every window as new
  use_config("[windows.a]\ntitle = \"\"\nwidth = \"complement_focused\"\n");
  world.insert(focused_window, FocusedMarker{});
  window(2, {{0, 25}, {100, 1080}});
  run();
  EXPECT_THAT(state(2).resizes, ElementsAre(ISize{1152, 1055}));
}

TEST_F(WindowDefaults, UnusableWidthsAndGridsArePassedOverForTheNextRule) {
  use_config(
      "[windows.a_zero]\ntitle = \"\"\nwidth = 0\ngrid = \"2:1:1:0:0:1\"\n"
      "[windows.b_negative]\ntitle = \"\"\nwidth = -0.5\ngrid = \"2:1\"\n"
      "[windows.c_usable]\ntitle = \"\"\nwidth = 0.25\ngrid = \"2:1:1:0:1:1\"\n");
  window(1, {{0, 25}, {100, 1080}});
  const ecs::Entity floating = window(2, {{0, 25}, {100, 500}});
  state(2).resizable = false;
  run();
  EXPECT_THAT(state(1).resizes, ElementsAre(ISize{480, 1055}));
  // The right half of the usable area (below the menu bar, the Dock hidden).
  EXPECT_THAT(state(2).repositions, ElementsAre(IVec2{960, 25}));
  EXPECT_THAT(state(2).resizes, ElementsAre(ISize{960, 1055}));
  // The model is left to the window's own reports.
  EXPECT_EQ(*world.get<Position>(floating), (Position{0, 25}));
}

TEST_F(WindowDefaults, AFloatingWindowKeepsItsFrameDuringStartUpAndWindowsWithoutApplicationAreSkipped) {
  use_config("[windows.a]\ntitle = \"\"\nfloating = true\ngrid = \"2:1:1:0:1:1\"\nhorizontal_padding = 9\n");
  world.insert_resource(Initializing{});
  window(1);
  const ecs::Entity orphan = window(2);
  world.insert(orphan, ecs::ChildOf{strip});  // not an application
  run();
  EXPECT_THAT(state(1).repositions, IsEmpty());
  EXPECT_THAT(state(1).resizes, IsEmpty());
  EXPECT_EQ(state(1).horizontal_padding, 0);  // floating: no paddings either
  EXPECT_THAT(state(2).repositions, IsEmpty());
}

// ---- paddings after a reload ------------------------------------------------------------------

class PaddingRefresh : public observer_test::ObserverWorld {
 protected:
  void run() { refresh->run(world); }
  // The windows whose Position, Bounds and LayoutPosition were all marked changed since the
  // last look.
  std::vector<ecs::Entity> marked() {
    std::vector<ecs::Entity> seen;
    watch = watch ? std::move(watch) : ecs::make_system(ecs::named("watch", [this](WatchQuery q) { last = q.entities(); }));
    watch->run(world);
    seen.swap(last);
    return seen;
  }
  using WatchQuery =
      ecs::Query<ecs::Entity, ecs::Changed<Position>, ecs::Changed<Bounds>, ecs::Changed<LayoutPosition>>;
  std::unique_ptr<ecs::System> refresh = ecs::make_system(ecs::sys<refresh_window_padding>);
  std::unique_ptr<ecs::System> watch;
  std::vector<ecs::Entity> last;
};

TEST_F(PaddingRefresh, ChangedPaddingsAreSetAndOnlyTiledWindowsArePlacedAgain) {
  const ecs::Entity tiled = window(1);
  window(2);
  states.at(2)->full_screen = true;
  world.insert(window(3), Unmanaged::Floating);
  marked();  // a first look takes everything as changed

  // The window's frame as read with the new inset, wider than the cached one.
  const IRect padded{{88, 0}, {1012, 700}};
  states.at(1)->system_frame = padded;
  use_config("[windows.a]\ntitle = \"\"\nhorizontal_padding = 12\nvertical_padding = 80\n");
  run();
  EXPECT_THAT(marked(), ElementsAre(tiled));
  EXPECT_EQ(states.at(1)->frame, padded) << "the frame is read again, so the next commit sees the new inset";
  EXPECT_EQ(states.at(1)->horizontal_padding, 12);
  EXPECT_EQ(states.at(1)->vertical_padding, 50);
  EXPECT_EQ(states.at(2)->horizontal_padding, 12);  // native fullscreen: set, not placed again
  EXPECT_EQ(states.at(3)->horizontal_padding, 0);   // floating: not managed

  // A reload that changes no padding marks nothing.
  use_config("[windows.a]\ntitle = \"\"\nhorizontal_padding = 12\nvertical_padding = 50\nfloating = false\n");
  run();
  EXPECT_THAT(marked(), IsEmpty());
}

}  // namespace window_defaults_test
}  // namespace
