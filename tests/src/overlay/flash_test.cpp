/*
 * Runs show_flash_messages once per step on a small world and looks at the simulated panel it
 * leaves behind. A message is an entity with a text and a timeout; the display entity gives the
 * panel its place, and the FlashWindow resource carries the panel from one run to the next. Time
 * does not pass by itself: a test ticks a timer, runs the system and then reads the window, its
 * drawing or the journal.
 */
#include "src/overlay/flash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_fixture.h"

namespace {
namespace flash_test {

using namespace lumvik;
using sys::sim::DrawOp;

class Flash : public test::OverlayTest {
 protected:
  Flash() {
    world.insert_main_resource(FlashWindow{});
    manager::Display shown;
    shown.id = 1;
    shown.bounds = {{0, 0}, {1512, 982}};
    shown.menubar_height = 24;
    display = world.spawn(std::move(shown), ActiveDisplayMarker{});
  }

  // The elapsed seconds are ticked off before the entity exists, so the system first meets a
  // message that is already partly over.
  ecs::Entity flash(std::string text, double seconds, double elapsed = 0) {
    Timeout timeout(ecs::Duration::from_secs_f64(seconds));
    if (elapsed > 0) timeout.timer.tick(ecs::Duration::from_secs_f64(elapsed));
    return world.spawn(FlashMessage{std::move(text)}, std::move(timeout));
  }
  void run() { world.run_system_once(ecs::sys<show_flash_messages>); }
  // Draws the panel afresh and returns its operations. A missing drawing fails the test but yields
  // an empty view, so the caller can continue.
  sys::sim::DrawnView drawn() {
    auto view = sys::sim::draw_own_window(shown("LumvikFlashMessageView").number);
    EXPECT_TRUE(view.has_value());
    return view.value_or(sys::sim::DrawnView{});
  }
  static std::size_t calls(std::string_view name) { return sys::sim::journal(name).size(); }

  ecs::Entity display;
};

// The two-character text gets a 150-point square. Three letters need 3 * 15 + 48 = 93 and are
// raised to 140, twelve need 228, and sixty would need 948 and are cut to 780.
TEST_F(Flash, PanelSizesFollowTheCharacterCountAndTheTextWidth) {
  struct Case {
    std::string text;
    double width, height;
  };
  // 30-point text advances 15 per character; the panel adds 48 and keeps within 140 ... 780.
  const Case cases[] = {{"ab", 150, 150},
                        {"\u00e9\u00e8\u00ea", 140, 64},  // three two-byte letters count as 3
                        {"Workspace 12", 12 * 15 + 48, 64},
                        {std::string(60, 'x'), 780, 64}};
  for (const Case& c : cases) {
    const sys::NSSize size = flash_panel_size(c.text);
    EXPECT_EQ(size.width, c.width) << c.text;
    EXPECT_EQ(size.height, c.height) << c.text;
  }
}

TEST_F(Flash, AShortTextIsABoldGlyphInARoundedSquareBelowTheMenuBar) {
  flash("2", 1.0);
  run();
  const auto window = shown("LumvikFlashMessageView");
  // 20 points from the right edge and below the 24-point menu bar, in AppKit coordinates.
  EXPECT_EQ(window.frame.origin.x, 1512 - 150 - 20);
  // AppKit measures y upwards from the bottom of the screen, so the distance from the top is taken
  // off the height: 982 - 194 = 788.
  EXPECT_EQ(window.frame.origin.y, 982 - (24 + 150 + 20));
  EXPECT_EQ(window.level, 4);
  EXPECT_TRUE(window.ignores_mouse);
  EXPECT_EQ(window.collection_behavior, 601u);
  const auto view = drawn();
  // The operations come in a fixed order, which the indexes below rely on: background, outline,
  // text.
  ASSERT_EQ(view.ops.size(), 3u);
  EXPECT_EQ(view.ops[0].radius, 24);
  EXPECT_EQ(view.ops[0].colour, (sys::sim::Rgba{0.12, 0.12, 0.12, 0.88}));
  EXPECT_EQ(view.ops[1].type, DrawOp::Type::stroke);
  EXPECT_EQ(view.ops[2].font_size, 93);
  EXPECT_TRUE(view.ops[2].bold);
}

TEST_F(Flash, AWideTextIsCappedAndTruncated) {
  flash(std::string(60, 'x'), 1.0);
  run();
  const auto view = drawn();
  ASSERT_EQ(view.ops.size(), 3u);
  EXPECT_EQ(view.ops[0].radius, 32);  // half the height
  // The text gets the panel width less the 48 points of margin, 732, which is too little for 60
  // characters at 15 points each.
  EXPECT_EQ(view.ops[2].rect.size.width, 780 - 48);
  EXPECT_THAT(view.ops[2].shown, ::testing::EndsWith("\u2026"));
  // size() counts bytes and the ellipsis takes three of them, so more than three letters must have
  // been dropped.
  EXPECT_LT(view.ops[2].shown.size(), 60u);
}

TEST_F(Flash, TheSameTextAgainResetsTheFadeWithoutANewView) {
  const ecs::Entity first = flash("Saved", 2.0, 1.5);
  run();
  // 0.5 of 2 seconds are left, which gives an opacity of 0.25.
  EXPECT_FLOAT_EQ(shown("LumvikFlashMessageView").alpha, 0.25);
  sys::sim::clear_journal();
  flash("Saved", 2.0);
  run();
  // The newer message replaces the older one with the same text. The opacity returns to 1, while
  // the view and the frame stay untouched.
  EXPECT_FALSE(world.contains(first));
  EXPECT_FLOAT_EQ(shown("LumvikFlashMessageView").alpha, 1.0);
  EXPECT_EQ(calls("NSWindow_setContentView"), 0u);
  EXPECT_EQ(calls("NSWindow_setFrame_display"), 0u);
}

// What counts is the time left, not the order of arrival: 2.5 seconds beat 1. The loser is removed
// in the same run and does not come back later.
TEST_F(Flash, TheMessageWithMoreTimeLeftWinsAndTheOtherGoesAtOnce) {
  const ecs::Entity longer = flash("three seconds", 3.0, 0.5);
  const ecs::Entity later = flash("one second", 1.0);
  run();
  EXPECT_TRUE(world.contains(longer));
  EXPECT_FALSE(world.contains(later));
  EXPECT_EQ(drawn().ops[2].text, "three seconds");
}

TEST_F(Flash, AZeroDurationShowsNothing) {
  flash("gone", 0.0);
  run();
  // The panel does exist, but it is fully transparent.
  EXPECT_EQ(shown("LumvikFlashMessageView").alpha, 0.0);
}

TEST_F(Flash, ThePanelFollowsTheDisplayAndTheWindowGoesAfterTheLastMessage) {
  const ecs::Entity message = flash("hello", 2.0);
  run();
  sys::sim::clear_journal();
  // A taller menu bar moves the panel down to y = 982 - 124 = 858. The text is the same, so the
  // view is kept.
  world.get_mut<manager::Display>(display)->menubar_height = 40;
  run();
  EXPECT_EQ(shown("LumvikFlashMessageView").frame.origin.y, 982 - (40 + 64 + 20));
  EXPECT_EQ(calls("NSWindow_setContentView"), 0u);

  // Uses up the whole 2 seconds. The next run removes the message, closes the panel and empties
  // the record, so a later message starts with a new window.
  world.get_mut<Timeout>(message)->timer.tick(ecs::Duration::seconds(2));
  run();
  EXPECT_FALSE(world.contains(message));
  EXPECT_TRUE(sys::sim::own_windows().empty());
  EXPECT_FALSE(world.get_main_resource<FlashWindow>()->record.has_value());
}

}  // namespace flash_test
}  // namespace
