// Diagnostic text of the model's own types.
#include <gtest/gtest.h>

#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"
#include "src/platform/event_sender_text.h"
#include "src/platform/workspace_observer.h"
#include "src/types/debug_text.h"

namespace {
namespace model_text_test {

using namespace lumvik;

// The generation is fixed at 0, so an entity prints as its index followed by "v0": entity(4)
// becomes "4v0".
ecs::Entity entity(std::uint32_t index) { return ecs::Entity{index, 0}; }

TEST(ModelText, FollowsTheDerivedRule) {
  LayoutStrip strip;
  strip.id = 3;
  strip.virtual_index = 1;
  strip.columns = {Column::single(entity(4)), Column::fullscreen(entity(5)),
                   Column::stack({StackCell::window(entity(6)), StackCell::tab_group({entity(7), entity(8)})})};
  // The map is printed as stored and is not matched against the columns: here 6 maps to 7,
  // although the columns put 7 in a tab group with 8.
  strip.tabbed_stacks = {{entity(6), entity(7)}};
  const auto [sender, receiver] = make_event_channel();
  // Set to true so that the sender's text shows the state of its own waker; the default waker in
  // the table prints false.
  sender.waker().pending = true;
  struct Case {
    std::string text;
    const char* expected;
  };
  // The texts are computed while this table is built, so the strip and the sender must have their
  // final state before it. Whole floating values keep a decimal, as in "x: 1.0", and an empty map
  // prints as "EntityMap({})".
  const Case cases[] = {
      {debug_string(DockPosition{DockPosition::Hidden{}}), "Hidden"},
      {debug_string(DockPosition{DockPosition::Left{64}}), "Left(64)"},
      {debug_string(ProcessSerialNumber{0, 1234}), "ProcessSerialNumber { high: 0, low: 1234 }"},
      {debug_string(IRect{{-5, 0}, {1440, 900}}), "IRect { min: IVec2(-5, 0), max: IVec2(1440, 900) }"},
      {debug_string(sys::CGPoint{1.0, -2.5}), "CGPoint { x: 1.0, y: -2.5 }"},
      {debug_string(Unmanaged::Minimized), "Minimized"},
      {debug_string(PreviousStripPosition{{0, 10}, entity(2)}),
       "PreviousStripPosition { origin: IVec2(0, 10), focus: Some(2v0) }"},
      {debug_string(strip),
       "LayoutStrip { id: 3, virtual_index: 1, columns: [Single(4v0), Fullscren(5v0), "
       "Stack([Single(6v0), Tabs([7v0, 8v0])])], tabbed_stacks: EntityMap({6v0: 7v0}) }"},
      {debug_string(LayoutStrip{}),
       "LayoutStrip { id: 0, virtual_index: 0, columns: [], tabbed_stacks: EntityMap({}) }"},
      {debug_string(EventLoopWaker{}), "EventLoopWaker { pending: false, app: None }"},
      {debug_string(sender), "EventSender { tx: Sender { .. }, waker: EventLoopWaker { pending: true, app: None } }"},
      {debug_string(WorkspaceObserver{}), "WorkspaceObserver { super: nil, .. }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ModelText, AStripPrintsFromItsFrontAfterEditsAtBothEnds) {
  LayoutStrip strip;
  strip.append(entity(2));
  strip.insert_at(0, entity(1));
  strip.append(entity(3));
  strip.remove(entity(1));
  strip.insert_at(0, entity(9));
  // The edits give [2], [1, 2], [1, 2, 3], [2, 3] and at last [9, 2, 3]. The text must follow this
  // logical order, whatever room the removal and the insertion leave at the front of the storage.
  EXPECT_EQ(debug_string(strip),
            "LayoutStrip { id: 0, virtual_index: 0, columns: [Single(9v0), Single(2v0), Single(3v0)], "
            "tabbed_stacks: EntityMap({}) }");
}

}  // namespace model_text_test
}  // namespace
