// Which commands and input end a run of width and height commands, and the size refresh that
// follows a move to another display.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/ecs/client_handles.h"
#include "src/commands/size_refresh.h"
#include "src/ecs/resize_anchor.h"
#include "tests/src/commands/command_world.h"

namespace {
namespace resize_anchor_reset_test {

using namespace lumvik;
using command_world::CommandWorld;
using config::Modifiers;

// Two windows side by side, A (id 1) focused, with the reset and the anchoring observer.
struct AnchorWorld {
  // Both the reset and the observer are registered before a window exists. The closing frame
  // settles the focus on A while nothing is anchored: a change of focus drops the anchors, so one
  // still pending would clear what a test inserts next.
  explicit AnchorWorld(std::string_view config = "") : w(config) {
    commands::add_resize_anchor_reset(w.app);
    w.app.add_observer(ecs::sys<anchor_resize_trigger>);
    const ecs::Entity display = w.main_display();
    a = w.sized(1, 960);
    b = w.window(2, IRect::from_origin_size({960, 25}, 960, 700));
    strip = w.strip(display, 1, CommandWorld::singles({a, b}));
    w.focus(a);
    w.frame();
  }
  // Puts the two components in place by hand, one on each window, so a test can start from the
  // anchored state without sending a resize command first.
  void anchor() {
    w.world().insert(a, ResizeAnchor{480});
    w.world().insert(b, AwaitResize{});
  }
  // True while either component is left. A false result therefore proves that both are gone, while
  // a true one only shows that at least one stayed.
  bool anchored() { return w.world().has<ResizeAnchor>(a) || w.world().has<AwaitResize>(b); }
  // Writes the event wrapped as input and runs one frame, so its effect can be checked as soon as
  // this returns. Tests that write a bare Event go past this wrapper on purpose.
  void input(Event event) {
    w.world().write_message(InputEvent{std::move(event)});
    w.frame();
  }
  CommandWorld w;
  ecs::Entity a;
  ecs::Entity b;
  ecs::Entity strip;
};

// The ratio is the same throughout, because the cases below differ only in which window the
// operation names.
LayoutOp set_width(WindowId window) { return LayoutOp{LayoutOp::SetWidth{window, 0.5}}; }

// The anchor comes from a real resize command here, so the observer is covered too. Each command
// gets a frame of its own, which ties every check to the command just before it.
TEST(ResizeAnchorReset, WidthCommandsKeepTheAnchorAndASwapDropsIt) {
  AnchorWorld t;
  t.w.command(Operation{Operation::Resize{SizeChange::Grow}});
  t.w.frame();
  ASSERT_TRUE(t.w.world().has<ResizeAnchor>(t.a)) << "the resize anchors its window";
  t.w.command(Operation{Operation::Resize{SizeChange::Grow}});
  t.w.frame();
  EXPECT_TRUE(t.w.world().has<ResizeAnchor>(t.a));
  t.w.send(Command{Command::PrintState{}});
  t.w.frame();
  EXPECT_TRUE(t.w.world().has<ResizeAnchor>(t.a)) << "print state leaves it";
  t.w.command(Operation{Operation::Swap{Direction{Direction::East{}}}});
  t.w.frame();
  EXPECT_FALSE(t.w.world().has<ResizeAnchor>(t.a));
}

// A batch keeps the anchor when each of its operations sets the width of the focused window, here
// id 1. An empty batch passes that test with nothing to check, and a single other operation is
// enough to drop: a width for window 2, or a focus after a width for window 1. The rule is the
// same for a batch sent as a command and one that arrives as an Apply event.
TEST(ResizeAnchorReset, LayoutBatchesKeepItOnlyForTheFocusedWindowsWidth) {
  struct Case {
    std::vector<LayoutOp> ops;
    bool as_apply;
    bool dropped;
  };
  const std::vector<Case> cases{
      {{set_width(1)}, false, false},
      {{set_width(1), set_width(1)}, true, false},
      {{}, false, false},
      {{set_width(2)}, false, true},
      {{set_width(1), LayoutOp{LayoutOp::Focus{2}}}, false, true},
      {{set_width(1), LayoutOp{LayoutOp::Focus{2}}}, true, true},
  };
  for (const Case& c : cases) {
    AnchorWorld t;
    t.anchor();
    if (c.as_apply) {
      // Only the first half of the reply channel goes into the event. The other half is a
      // temporary that ends with this statement, so the test does not look at a reply.
      t.w.world().write_message(Event{Event::Apply{c.ops, make_reply_channel().first}});
    } else {
      t.w.send(Command{Command::Layout{c.ops}});
    }
    t.w.frame();
    EXPECT_EQ(t.anchored(), !c.dropped) << debug_string(c.ops) << (c.as_apply ? " applied" : " as command");
  }
}

// With no focused window, no width operation can be for the focused one, so even the width of
// window 1 drops the anchor. The empty batch still names no other window and keeps it.
TEST(ResizeAnchorReset, WithoutAFocusedWindowOnlyAnEmptyBatchKeepsIt) {
  for (const bool empty : {true, false}) {
    AnchorWorld t;
    t.w.world().remove<FocusedMarker>(t.a);
    t.anchor();
    t.w.send(Command{Command::Layout{empty ? std::vector<LayoutOp>{} : std::vector{set_width(1)}}});
    t.w.frame();
    EXPECT_EQ(t.anchored(), empty);
  }
}

// Every event gets a world of its own, since after the first drop there would be no anchor left to
// show what the next event does.
TEST(ResizeAnchorReset, ScrollSwipeAndDragAlwaysDropIt) {
  for (Event event : {Event{Event::Scroll{1.0}}, Event{Event::Swipe{0.2, 3, 1.0, std::nullopt}},
                      Event{Event::VerticalSwipe{0.2, 3}}, Event{Event::VerticalScrollTick{1.0}},
                      Event{Event::MouseDragged{{10, 10}, {}, MouseButton::Left}}}) {
    AnchorWorld t;
    t.anchor();
    t.input(event);
    EXPECT_FALSE(t.anchored()) << debug_string(event);
  }
}

// The held keys must match the option as a whole. "alt" takes either side but not alt with shift,
// "lalt" refuses the right key, and "alt+fn" is not met by alt alone. Without the option nothing
// matches, not even a move with no keys held.
TEST(ResizeAnchorReset, APointerMoveDropsItOnlyHoldingTheModifierResizeKeys) {
  struct Case {
    std::string option;
    Modifiers held;
    bool dropped;
  };
  const std::vector<Case> cases{
      {"alt", Modifiers::LALT, true},
      {"alt", Modifiers::LALT | Modifiers::LSHIFT, false},
      {"alt", Modifiers::RALT, true},
      {"alt", Modifiers{}, false},
      {"lalt", Modifiers::RALT, false},
      {"lalt", Modifiers::LALT, true},
      {"alt+fn", Modifiers::LALT, false},
      {"", Modifiers::LALT, false},
      {"", Modifiers{}, false},
  };
  for (const Case& c : cases) {
    // An empty option text leaves the setting out of the configuration altogether, rather than
    // writing it with an empty value.
    AnchorWorld t(c.option.empty() ? "" : "[options]\nmouse_resize_modifier = \"" + c.option + "\"\n");
    t.anchor();
    t.input(Event{Event::MouseMoved{{100, 100}, c.held}});
    EXPECT_EQ(t.anchored(), !c.dropped) << c.option << " holding " << config::flags_text(c.held);
  }
}

TEST(ResizeAnchorReset, OtherInputAndEventsLeaveItAndTheQueuesAreReadWithoutAnAnchor) {
  AnchorWorld t;
  t.anchor();
  t.input(Event{Event::MouseDown{{10, 10}, {}, MouseButton::Left}});
  t.w.world().write_message(Event{Event::DisplayChanged{}});
  t.w.frame();
  // One check covers both events, because the components are not put back in between and a drop by
  // either would still show here.
  EXPECT_TRUE(t.anchored());

  // A command read while nothing is anchored is not replayed once an anchor appears.
  t.w.world().remove<ResizeAnchor>(t.a);
  t.w.world().remove<AwaitResize>(t.b);
  t.w.send(Command{Command::Quit{}});
  t.w.frame();
  t.anchor();
  t.w.world().write_message(Event{Event::DisplayChanged{}});
  t.w.frame();
  EXPECT_TRUE(t.anchored());
}

// The anchor sits on A and the waiting component on B, and the focus goes to B. Both must go, and
// they are checked apart so that a failure tells which one stayed.
TEST(ResizeAnchorReset, FocusingAnyWindowDropsEveryAnchor) {
  AnchorWorld t;
  t.anchor();
  t.w.focus(t.b);
  t.w.frame();
  EXPECT_FALSE(t.w.world().has<ResizeAnchor>(t.a));
  EXPECT_FALSE(t.w.world().has<AwaitResize>(t.b));
}

}  // namespace resize_anchor_reset_test
}  // namespace
