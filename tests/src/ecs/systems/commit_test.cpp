// Committing Position and Bounds to the simulated windows, and verifying positions that
// applications may ignore.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "geometry_world.h"
#include "src/ecs/commands.h"
#include "src/ecs/systems/commit.h"

namespace {
namespace commit_test {

using namespace lumvik;
using namespace lumvik::systems_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Changes Position and Bounds in the model, runs frames, and checks which attribute writes reach
// the simulated windows of two applications. A change is held back during start-up, or for a size
// while there is not exactly one active display, but dropped for a window carried by a drag. After
// a size is written, the window's answer flows back into Bounds and SizeFit. The Verify tests
// cover the other direction, where the model is right and the window has not followed. The
// simulated desktop outlives a rebuilt world, so tests that build repeatedly must reset what they
// changed.
constexpr std::string_view kViewer = "Viewer";

class Commit : public GeometryWorld {
 protected:
  // The Editor with two windows and a second application, the Viewer, with one.
  sim::Scenario scenario() override {
    // Two applications are needed because writes are grouped by application: a slow or stubborn
    // Editor must not affect the Viewer's window.
    auto s = manager_test::editor_scenario({sim::standard_window("one", {{100, 100}, {800, 600}}),
                                            sim::standard_window("two", {{200, 150}, {600, 400}})});
    sim::AppSpec viewer;
    viewer.name = std::string(kViewer);
    viewer.enhanced_ui = false;
    viewer.windows = {sim::standard_window("three", {{300, 200}, {500, 400}})};
    s.apps.push_back(viewer);
    return s;
  }

  // Looks in the Editor first and takes 0 as not found before trying the Viewer. Titles must
  // therefore differ between the two, and the Viewer must be running, since its pid is used
  // unchecked.
  sys::CGWindowID id(std::string_view title) {
    const auto editor = manager_test::window_titled(manager_test::editor_pid(), title);
    return editor != 0 ? editor : manager_test::window_titled(*sim::pid_of(kViewer), title);
  }
  ecs::Entity entity(std::string_view title) { return window(id(title)); }
  // Assigning through get_mut marks the component as changed, and that is what the commit acts on.
  // Tests that want the model to differ without a commit use set_unchanged instead.
  void move(ecs::Entity e, std::int32_t x, std::int32_t y) { *world().get_mut<Position>(e) = Position{x, y}; }
  void size(ecs::Entity e, std::int32_t w, std::int32_t h) { *world().get_mut<Bounds>(e) = Bounds{w, h}; }
  // Returns the writes since the last call for this title. With three writes in total and one seen
  // before, the first is erased, two are returned and the count becomes 3. The min keeps the erase
  // within the list when it is shorter than the count.
  std::vector<std::string> take_writes(std::string_view title) {
    auto out = writes(id(title));
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(seen_[std::string(title)], out.size())));
    seen_[std::string(title)] += out.size();
    return out;
  }

 private:
  std::map<std::string, std::size_t> seen_;
};

TEST_F(Commit, ThreeWritesInAFrameAreOneMoveWithTheLastValue) {
  build();
  const ecs::Entity one = entity("one");
  entity("two");  // unchanged: never written
  // Settles the new entities first, so the moves below are the changes the next frame has to deal
  // with.
  frame();
  move(one, 10, 40);
  move(one, 20, 40);
  move(one, 30, 40);
  frame();
  // The commit looks at the value at the end of the frame, so the moves to 10 and 20 never reach
  // the application.
  EXPECT_THAT(take_writes("one"), ElementsAre("AXPosition point(30, 40)"));
  EXPECT_THAT(take_writes("two"), IsEmpty());
  EXPECT_EQ(system_frame(id("one")).origin.x, 30);
  frame();  // nothing changed: nothing written
  EXPECT_THAT(take_writes("one"), IsEmpty());
}

TEST_F(Commit, NothingDuringStartUpAndEverythingInTheFirstFrameAfter) {
  build();
  const ecs::Entity d = display();
  const ecs::Entity one = entity("one");
  const ecs::Entity two = entity("two");
  strip(d, {Column::single(one), Column::single(two)});
  // A start-up process still being set up holds the census, and with it the start-up.
  const ecs::Entity starting = world().spawn(ExistingMarker{});
  world().insert_resource(Initializing{});
  frame();
  move(one, 0, 25);
  size(one, 960, 1055);
  move(two, 960, 25);
  // Several frames pass while start-up holds the commit; the changes must survive all of them.
  frames(3);
  EXPECT_THAT(take_writes("one"), IsEmpty());
  EXPECT_THAT(take_writes("two"), IsEmpty());
  world().despawn(starting);
  world().remove_resource<Initializing>();
  frame();
  // The held changes are written in the first frame after start-up, position before size. The new
  // width also sets the ratio: 960 of 1920 is 0.5.
  EXPECT_THAT(take_writes("one"), ElementsAre("AXPosition point(0, 25)", "AXSize size(960, 1055)"));
  EXPECT_THAT(take_writes("two"), ElementsAre("AXPosition point(960, 25)"));
  EXPECT_DOUBLE_EQ(world().get<WidthRatio>(one)->ratio, 0.5);
}

TEST_F(Commit, WindowsCarriedByADragAreSkippedAndTheirChangesDropped) {
  build();
  const ecs::Entity one = entity("one");
  const ecs::Entity two = entity("two");
  frame();
  auto& drag = world().resource_mut<WindowDrag>();
  // Both parts matter: the flag says a drag is going on, and the list says which windows it
  // carries. Window two is not in the list and is committed as usual.
  drag.shared->store(true);
  drag.carried = {one};
  move(one, 50, 50);
  move(two, 60, 60);
  frame();
  EXPECT_THAT(take_writes("one"), IsEmpty());
  EXPECT_THAT(take_writes("two"), ElementsAre("AXPosition point(60, 60)"));
  // Just the flag is cleared here and the test leaves the list as it was. Window one is written
  // again afterwards all the same, so a stale list must not block it.
  world().resource_mut<WindowDrag>().shared->store(false);
  frame();
  EXPECT_THAT(take_writes("one"), IsEmpty()) << "the change made while carried is dropped";
  move(one, 70, 70);
  frame();
  EXPECT_THAT(take_writes("one"), ElementsAre("AXPosition point(70, 70)"));
}

TEST_F(Commit, WidthRatioIsTakenAgainstTheDisplayOfTheStrip) {
  build();
  const ecs::Entity active = display();  // 1920 wide
  manager::Display narrow;
  narrow.id = 77;
  // The two displays differ in width so that the ratio shows which one was used: 500 of 1000 is
  // 0.5, whereas 500 against the active display would be about 0.26. The floating window gets 480
  // of 1920, which is 0.25.
  narrow.bounds = IRect::from_origin_size({1920, 0}, 1000, 800);
  const ecs::Entity other = world().spawn(narrow);
  const ecs::Entity tiled = entity("one");
  const ecs::Entity elsewhere = entity("two");
  const ecs::Entity floating = entity("three");
  strip(active, {Column::single(tiled)});
  strip(other, {Column::single(elsewhere)}, false);
  frame();
  size(tiled, 960, 600);
  size(elsewhere, 500, 400);
  size(floating, 480, 400);  // in no strip: against the active display
  frame();
  EXPECT_DOUBLE_EQ(world().get<WidthRatio>(tiled)->ratio, 0.5);
  EXPECT_DOUBLE_EQ(world().get<WidthRatio>(elsewhere)->ratio, 0.5);
  EXPECT_DOUBLE_EQ(world().get<WidthRatio>(floating)->ratio, 0.25);
  EXPECT_THAT(take_writes("three"), ElementsAre("AXSize size(480, 400)"));
}

TEST_F(Commit, AZeroWidthDisplayKeepsThePreviousRatio) {
  build();
  manager::Display empty;
  empty.id = 5;
  const ecs::Entity d = world().spawn(empty, ActiveDisplayMarker{});
  const ecs::Entity one = entity("one");
  // A ratio against a width of zero has no meaning, so the old value must stay. The size itself
  // does not depend on the ratio and is still written.
  world().insert(one, WidthRatio{0.4});
  strip(d, {Column::single(one)});
  frame();
  size(one, 700, 600);
  frame();
  EXPECT_DOUBLE_EQ(world().get<WidthRatio>(one)->ratio, 0.4);
  EXPECT_THAT(take_writes("one"), ElementsAre("AXSize size(700, 600)"));
}

TEST_F(Commit, SizesWaitForExactlyOneActiveDisplay) {
  build();
  const ecs::Entity d = display();
  const ecs::Entity one = entity("one");
  strip(d, {Column::single(one)});
  frame();
  // With no active display the size waits as a pending change, and with two it waits on. It is
  // written once exactly one is left, though Bounds has not been touched since.
  world().remove<ActiveDisplayMarker>(d);
  size(one, 700, 500);
  frame();
  EXPECT_THAT(take_writes("one"), IsEmpty());
  world().insert(d, ActiveDisplayMarker{});
  const ecs::Entity second = display(0);  // two active displays
  frame();
  EXPECT_THAT(take_writes("one"), IsEmpty());
  world().despawn(second);
  frame();
  EXPECT_THAT(take_writes("one"), ElementsAre("AXSize size(700, 500)"));
}

// Resource that tells request_frame which window to act on; its presence is the trigger.
struct Target {
  ecs::Entity window;
};
// Runs each frame but does nothing until the test inserts a Target. It removes the resource again,
// so the request is made once.
void request_frame(std::optional<ecs::Res<Target>> target, ecs::Commands commands) {
  if (!target) return;
  reposition_entity(commands, (*target)->window, {400, 300});
  resize_entity(commands, (*target)->window, {640, 480});
  commands.remove_resource<Target>();
}

TEST_F(Commit, ARequestMadeInUpdateReachesTheWindowInTheSameFrame) {
  build(WorldOptions::with_extra([](ecs::App& app) { app.add_systems(ecs::Update, ecs::Configs(ecs::sys<request_frame>)); }));
  const ecs::Entity d = display();
  const ecs::Entity one = entity("one");
  strip(d, {Column::single(one)});
  frame();
  world().insert_resource(Target{one});
  // Request, arrival and commit all have to happen inside this one call. A commit that ran ahead
  // of the request would leave the window at its starting x of 100.
  frame();
  EXPECT_EQ(system_frame(id("one")).origin.x, 400);
  EXPECT_EQ(system_frame(id("one")).size.width, 640);
}

// A size the application does not take: the model holds what the window took once it has
// answered, and the fit remembers it for the layout, with the shorter height to ask next of a
// window that came out taller (the layout writes it). A read right after the write that shows no
// change is no answer: the window is read again a second later, so a late application is not
// taken for one that refuses.
TEST_F(Commit, ASizeTheApplicationDoesNotTakeIsTakenFromItsAnswer) {
  using Axis = SizeFit::Axis;
  struct Case {
    const char* what;
    std::function<void(sys::CGWindowID)> application;
    std::optional<std::vector<std::string>> sizes;  // the sizes written; none: not looked at
    Bounds bounds;
    std::optional<Axis> width;
    std::optional<Axis> height;
  };
  // With steps of 70, 960 becomes 14 × 70 = 980 and 1055 becomes 16 × 70 = 1120. The height
  // overshoots by 65, so the next ask is 1055 - 65 = 990; a smallest height of 1070 overshoots by
  // 15 and gives 1040. A width that came out larger gets no smaller ask: its fit simply holds the
  // 980 the window took. Heights that fell short are recorded the same way, with the size taken.
  const Case cases[] = {
      {"steps of 70 points, rounded up: the next ask cuts the overshoot",
       [](sys::CGWindowID w) { sim::set_size_step(w, 70); },
       std::vector<std::string>{"AXSize size(960, 1055)"},
       {980, 1120},
       Axis{960, 980, 980, 0, 0, true},
       Axis{1055, 990, 1120, 65}},
      {"a smallest height above the one written",
       [](sys::CGWindowID w) {
         sim::set_placement(w, sim::Placement::clamp, sys::CGSize{400, 1070}, std::nullopt);
       },
       std::vector<std::string>{"AXSize size(960, 1055)"},
       {960, 1070},
       std::nullopt,
       Axis{1055, 1040, 1070, 15}},
      {"a largest size",
       [](sys::CGWindowID w) {
         sim::set_placement(w, sim::Placement::clamp, std::nullopt, sys::CGSize{700, 800});
       },
       std::nullopt,  // the window layer asks again for a height that fell short
       {700, 800},
       Axis{960, 700, 700, 0, 0, true},
       Axis{1055, 800, 800, 0, 0, true}},
      {"every size ignored: read a second later",
       [](sys::CGWindowID w) { sim::set_placement(w, sim::Placement::ignore); },
       std::vector<std::string>{"AXSize size(960, 1055)"},
       {800, 600},
       Axis{960, 800, 800, 0, 0, true},
       Axis{1055, 600, 600, 0, 0, true}},
      {"a late application: the read right after the write is no answer",
       [](sys::CGWindowID w) {
         // Lifts the refusal left by the case before, then makes the application answer 100 ms
         // late, so the read straight after the write still sees the old size.
         sim::set_placement(w, sim::Placement::free);
         sim::set_enhanced_ui(manager_test::editor_pid(), true, false);
         sim::AppBehaviour late;
         late.enhanced_ui_lag = std::chrono::milliseconds(100);
         sim::set_behaviour(manager_test::editor_pid(), late);
       },
       std::vector<std::string>{"AXSize size(960, 1055)"},
       {960, 1055},
       std::nullopt,
       std::nullopt},
      {"taken as written",
       [](sys::CGWindowID w) {
         sim::set_placement(w, sim::Placement::free);
         // Clears the lag of the case before, which belongs to the application and not to the
         // world.
         sim::set_behaviour(manager_test::editor_pid(), {});
       },
       std::vector<std::string>{"AXSize size(960, 1055)"},
       {960, 1055},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build();
    strip(display(), {});  // sizes are committed with an active display and strip
    const ecs::Entity one = entity("one");
    c.application(id("one"));  // the desktop stays from case to case: each sets its window's answer
    // The desktop keeps the size the last case left. The window, the frame its Window object holds
    // and Bounds are all put back to 800 × 600, the last without marking a change, so the case
    // starts with nothing to commit.
    sim::resize_window(id("one"), {800, 600});
    (void)world().get_mut<Window>(one)->api->update_frame();
    set_unchanged(one, Bounds{800, 600});
    frame();
    // Throws away any writes from the set-up, so the list taken below starts with the size under
    // test.
    take_writes("one");
    size(one, 960, 1055);
    frame();
    frames(2);
    // Longer than the second after which a window that showed no change is read again, so refusing
    // and late applications have both been settled by now.
    frame(1100ms);
    EXPECT_THAT(world().has<SizeAsk>(one), false);
    const std::vector<std::string> writes = take_writes("one");
    if (c.sizes) {
      EXPECT_THAT(writes, ::testing::ElementsAreArray(*c.sizes));
    }
    EXPECT_EQ(*world().get<Bounds>(one), c.bounds);
    const SizeFit* fit = world().get<SizeFit>(one);
    // No SizeFit at all counts the same as one with that side empty: the window took what was
    // asked.
    EXPECT_EQ(fit != nullptr ? fit->width : std::nullopt, c.width);
    EXPECT_EQ(fit != nullptr ? fit->height : std::nullopt, c.height);
    // Another second must bring no more writes. Bounds now holds the window's own answer, and
    // putting that into the model must not count as a new size to commit.
    frames(2);
    frame(1100ms);
    EXPECT_THAT(take_writes("one"), IsEmpty()) << "settled";
  }
}

TEST_F(Commit, ASlowApplicationDelaysOnlyItsOwnWindows) {
  build(WorldOptions::with_threads(4));
  const ecs::Entity one = entity("one");
  const ecs::Entity three = entity("three");
  frame();
  // Stops the Editor's position write at a gate, so its task hangs in the middle of the frame
  // until the watcher opens it.
  sim::hold_calls({"AXUIElementSetAttributeValue", manager_test::editor_pid(), "AXPosition"});
  move(one, 10, 30);
  move(three, 20, 30);
  // Looks at the desktop while the Editor's write waits at the gate, then lets it go.
  bool viewer_moved_while_held = false;
  // The watcher must start before frame(), which waits for the held write: the thread that runs
  // the frame could not open the gate itself.
  std::thread watcher([&] {
    if (sim::wait_for_held_calls("AXUIElementSetAttributeValue", 1)) {
      // The Viewer's task runs on another pool thread: wait (bounded) for its move to land.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!viewer_moved_while_held && std::chrono::steady_clock::now() < deadline) {
        viewer_moved_while_held = system_frame(id("three")).origin.x == 20;
        std::this_thread::yield();
      }
      // Checks that the Editor's write was still held when the Viewer's window had moved;
      // otherwise the move would prove nothing about the order.
      viewer_moved_while_held = viewer_moved_while_held && sim::held_calls("AXUIElementSetAttributeValue") == 1;
    }
    // Released outside the condition, so the frame can finish even when the expected call never
    // arrived.
    sim::release_calls("AXUIElementSetAttributeValue");
  });
  frame();
  // The join comes before the flag is read, because the watcher writes it without a lock.
  watcher.join();
  EXPECT_TRUE(viewer_moved_while_held);
  EXPECT_EQ(system_frame(id("one")).origin.x, 10);
}

// Adds windows whose model and real position disagree. The position is set without marking a
// change, so the writes counted here come from the verification and not from an ordinary commit.
class Verify : public Commit {
 protected:
  // Position says 200 points further right than the window stands, without a commit.
  void misplace(ecs::Entity e, std::uint8_t checks) {
    const Position at = *world().get<Position>(e);
    set_unchanged(e, Position{at.x + 200, at.y});
    world().insert(e, VerifyWindowPosition{checks});
  }
  ecs::Entity misplaced(std::string_view title, std::uint8_t checks) {
    const ecs::Entity e = entity(title);
    frame();
    misplace(e, checks);
    return e;
  }
  using Step = std::pair<std::size_t, bool>;  // writes in a frame, marker left after it
  // The steps of each window over `n` frames.
  std::vector<std::vector<Step>> run(const std::vector<std::pair<std::string_view, ecs::Entity>>& windows, int n) {
    // One list of steps per window, in the order given. The first step also counts writes that
    // were made earlier and not taken, so a test should start with none outstanding.
    std::vector<std::vector<Step>> out(windows.size());
    for (int i = 0; i < n; ++i) {
      frame();
      for (std::size_t w = 0; w < windows.size(); ++w) {
        out[w].emplace_back(take_writes(windows[w].first).size(), world().has<VerifyWindowPosition>(windows[w].second));
      }
    }
    return out;
  }
};

TEST_F(Verify, AnIgnoredMoveIsWrittenAgainUntilTheChecksRunOut) {
  build();
  sim::set_behaviour(manager_test::editor_pid(), {.ignores_moves = true});
  const ecs::Entity one = misplaced("one", 3);
  // Each check costs one write. The marker goes in the same frame as the third, and the fourth
  // frame is quiet although the window is still out of place.
  EXPECT_THAT(run({{"one", one}}, 4), ElementsAre(ElementsAre(Step{1, true}, Step{1, true}, Step{1, false}, Step{0, false})));
}

TEST_F(Verify, TheCountDecides) {
  build();
  sim::set_behaviour(manager_test::editor_pid(), {.ignores_moves = true});  // the Viewer moves its windows
  const ecs::Entity one = entity("one");
  const ecs::Entity two = entity("two");
  const ecs::Entity three = entity("three");
  frame();
  misplace(one, 1);
  misplace(two, 0);
  // The Viewer obeys, so the second frame finds its window in place and drops the marker without a
  // write, with checks still left.
  misplace(three, 3);
  EXPECT_THAT(run({{"one", one}, {"two", two}, {"three", three}}, 2),
              ElementsAre(ElementsAre(Step{1, false}, Step{0, false}),  // one re-issued move
                          ElementsAre(Step{1, false}, Step{0, false}),  // also one with 0
                          ElementsAre(Step{1, true}, Step{0, false})));  // in place after the first
}

TEST_F(Verify, AWindowInPlaceIsReadOnceAndNotMoved) {
  build();
  const ecs::Entity one = entity("one");
  frame();
  // Clearing the journal after the first frame leaves just the verification's calls to be counted.
  sim::clear_journal();
  world().insert(one, VerifyWindowPosition{3});
  frame();
  EXPECT_FALSE(world().has<VerifyWindowPosition>(one));
  EXPECT_THAT(writes(id("one")), IsEmpty());
  std::size_t reads = 0;
  for (const auto& call : sim::journal("AXUIElementCopyAttributeValue")) {
    reads += call.args.find("AXPosition") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(reads, 1u);
}

TEST_F(Verify, AFailingReadUsesUpTheChecks) {
  build();
  const ecs::Entity one = misplaced("one", 2);
  // Injected after the set-up frame, so the failure hits the verification reads alone. Each failed
  // read takes one check, from 2 to 1 and then to none, so an application that cannot be read does
  // not keep the marker for good.
  sim::inject(sim::Fault::error("AXUIElementCopyAttributeValue", -25204).for_pid(manager_test::editor_pid()));
  frame();
  ASSERT_TRUE(world().has<VerifyWindowPosition>(one));
  EXPECT_EQ(world().get<VerifyWindowPosition>(one)->passes_left, 1);
  frame();
  EXPECT_FALSE(world().has<VerifyWindowPosition>(one));
  // The fault belongs to the simulator and is taken back so that it does not reach later tests.
  sim::clear_faults();
}

}  // namespace commit_test
}  // namespace
