// The manage toggle between tiled and floating, and the arrangement by rule rank.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/ecs/systems/window_leave.h"
#include "src/ecs/systems/window_return.h"
#include "tests/src/commands/command_world.h"

namespace {
namespace manage_commands_test {

using namespace lumvik;
using command_world::CommandWorld;
using ::testing::ElementsAre;

// Toggles the focused window between tiled and floating, and sorts a strip's columns by the rank
// that the rules give their applications. Each test spawns application doubles, then the windows
// that belong to them, queues an operation and runs one frame. The results are read from the
// window's markers, the strip's columns and the debug log under this target.
constexpr std::string_view kTarget = "lumvik::commands";

// An application entity whose answers the test changes.
std::shared_ptr<fakes::FakeApplicationState> add_application(CommandWorld& w, std::int32_t pid,
                                                              std::optional<std::string> bundle_id) {
  auto application = fakes::FakeApplication::make(pid, std::move(bundle_id));
  // The shared state is fetched before the application is moved into the world, because the local
  // pointer is empty after the move. The test changes the application's answers through it.
  auto state = application->shared_state();
  w.application = w.world().spawn(Application{std::move(application)});
  return state;
}

class Manage : public ::testing::Test {
 protected:
  // The application reports itself in front with window 1 focused, which agrees with the focused
  // entity, so the toggle is allowed unless a test changes these answers.
  Manage() {
    app = add_application(w, 7, "com.example.editor");
    const ecs::Entity display = w.main_display();
    a = w.sized(1, 960);
    b = w.window(2, IRect::from_origin_size({960, 25}, 960, 700));
    strip = w.strip(display, 1, CommandWorld::singles({a, b}));
    w.focus(a);
    app->frontmost = true;
    app->focused = 1;
  }
  // The operation names no window; it acts on the focused one.
  void manage() {
    w.command(Operation{Operation::Manage{}});
    w.frame();
  }
  CommandWorld w;
  logging::Capture log;
  std::shared_ptr<fakes::FakeApplicationState> app;
  ecs::Entity a, b, strip;
};

TEST_F(Manage, RefusedWhenMacOSHasAnotherWindowInFront) {
  struct Case {
    bool frontmost;
    std::optional<WindowId> focused;
  };
  // The first case has the right window but an application that is not in front. The second has
  // the application in front with window 2 focused. Either one is enough to refuse.
  for (const Case c : {Case{false, 1}, Case{true, 2}}) {
    app->frontmost = c.frontmost;
    app->focused = c.focused;
    // Cleared for each case, so the message of the first cannot satisfy the check of the second.
    log.clear();
    manage();
    EXPECT_FALSE(w.world().has<Unmanaged>(a));
    EXPECT_TRUE(log.contains(logging::Level::debug, kTarget, "not toggling window 1: macOS has focused another window"));
  }
}

TEST_F(Manage, TwiceFloatsTheWindowThenBringsItBackToItsFormerColumn) {
  // The observers that take a floating window out of its strip and put a tiled one back, as in
  // the daemon.
  w.app.insert_resource(SkipReshuffle{false});
  w.app.insert_resource(FocusFollowsMouse{});
  w.app.add_observer(ecs::sys<window_unmanaged_trigger>);
  w.app.add_observer(ecs::sys<window_managed_trigger>);
  app->focused.reset();  // the application cannot say: the toggle goes on
  manage();
  // Asserted, because the next line dereferences the component.
  ASSERT_EQ(w.world().get<Unmanaged>(a) != nullptr, true);
  EXPECT_EQ(*w.world().get<Unmanaged>(a), Unmanaged::Floating);
  EXPECT_EQ(w.columns(strip), CommandWorld::singles({b}));
  // The log gives the state before the toggle: it says false here although the window now floats,
  // and true after the toggle back.
  EXPECT_TRUE(log.contains(logging::Level::debug, kTarget, fmt::format("window: 1 {} unmanaged: false.", a)));

  manage();
  EXPECT_FALSE(w.world().has<Unmanaged>(a));
  EXPECT_EQ(w.columns(strip), CommandWorld::singles({a, b})) << "back in the column it floated from";
  EXPECT_TRUE(w.world().has<ReshuffleAroundMarker>(a));
  EXPECT_TRUE(log.contains(logging::Level::debug, kTarget, fmt::format("window: 1 {} unmanaged: true.", a)));
}

TEST_F(Manage, AWindowAnotherStripStillHoldsIsNotAppended) {
  // This fixture has no observers, so the window is marked floating while its column stays in the
  // strip.
  w.world().insert(a, Unmanaged::Floating);
  manage();
  EXPECT_FALSE(w.world().has<Unmanaged>(a));
  // The strip already holds the window, so clearing the mark must not add a second column for it.
  // With the layout unchanged, no reshuffle is asked for either.
  EXPECT_EQ(w.columns(strip), CommandWorld::singles({a, b}));
  EXPECT_FALSE(w.world().has<ReshuffleAroundMarker>(a));
}

// Three applications with a window each in the active strip, in the given order.
struct ArrangeWorld {
  // Each window is created right after its application, which makes that application its owner.
  // Swapping these steps would give the windows the wrong bundle ids, and so the wrong ranks.
  explicit ArrangeWorld(std::string_view rules) : w(rules) {
    display = w.main_display();
    add_application(w, 1, "com.example.a");
    a = w.sized(1, 600);
    add_application(w, 2, "com.example.b");
    b = w.sized(2, 600);
    add_application(w, 3, "com.example.c");
    c = w.sized(3, 600);
  }
  void arrange() {
    w.command(Operation{Operation::Arrange{}});
    w.frame();
  }
  CommandWorld w;
  ecs::Entity display, a, b, c;
};

// There is no rule for com.example.c, so that application has no rank.
constexpr std::string_view kRanks = R"([windows.a]
title = ".*"
bundle_id = "com.example.a"
order = 2
[windows.b]
title = ".*"
bundle_id = "com.example.b"
order = 1
)";

TEST(Arrange, ColumnsGoInRankOrderAndASecondArrangeDoesNothing) {
  ArrangeWorld t(kRanks);
  logging::Capture log;
  // The strip starts as a, c, b with the ranks 2, none, 1, so sorting has to move b to the front
  // and the unranked c to the end. The tabs column moves as one.
  const ecs::Entity strip = t.w.strip(t.display, 1,
                                      {Column::single(t.a), Column::tabs({t.c}), Column::single(t.b)});
  t.w.focus(t.a);
  t.arrange();
  EXPECT_EQ(t.w.columns(strip),
            (std::vector{Column::single(t.b), Column::single(t.a), Column::tabs({t.c})}));
  // The ranks are listed in the order before sorting. 4294967295 is the largest 32-bit unsigned
  // value and stands for a missing rank, which is why c sorts last.
  EXPECT_TRUE(log.contains(logging::Level::debug, kTarget, "arranged strip by rank: [2, 4294967295, 1]"));
  EXPECT_TRUE(t.w.world().has<ReshuffleAroundMarker>(t.a));

  log.clear();
  // The marker from the first run is removed, so that one set by the second run would show.
  t.w.world().remove<ReshuffleAroundMarker>(t.a);
  t.arrange();
  EXPECT_EQ(t.w.columns(strip),
            (std::vector{Column::single(t.b), Column::single(t.a), Column::tabs({t.c})}));
  // A strip already in order logs nothing at all, not even its ranks.
  EXPECT_TRUE(log.records(logging::Level::debug, kTarget).empty());
  EXPECT_FALSE(t.w.world().has<ReshuffleAroundMarker>(t.a));
}

TEST(Arrange, ARuleWithoutBundleRanksEveryApplicationWithoutItsOwn) {
  ArrangeWorld t(R"([windows.any]
title = ".*"
order = 5
[windows.b]
title = ".*"
bundle_id = "com.example.b"
order = 1
)");
  logging::Capture log;
  const ecs::Entity strip = t.w.strip(t.display, 1,
                                      CommandWorld::singles({t.a, t.b, t.c}));
  t.arrange();
  // Window b has a rule for its own bundle, so its rank 1 replaces the general 5. Windows a and c
  // tie at 5 and keep their order.
  EXPECT_EQ(t.w.columns(strip), CommandWorld::singles({t.b, t.a, t.c}));
  EXPECT_TRUE(log.contains(logging::Level::debug, kTarget, "arranged strip by rank: [5, 1, 5]"));
}

}  // namespace manage_commands_test
}  // namespace
