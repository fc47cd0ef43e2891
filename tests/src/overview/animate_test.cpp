// Springing the overview's layers on the simulated Core Animation: the model values and the
// springs of every layer, the close fade, re-targets, completions by generation and morphs.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "src/overview/flags.h"
#include "src/overview/layers.h"
#include "src/overview/phase.h"
#include "src/overview/view.h"
#include "sys/objc.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"
#include "sys/sim/quartz_control.h"
#include "sys/test_reset.h"

namespace lumvik {
namespace {
namespace animate_test {

using sys::sim::AnimationRecord;
using sys::sim::LayerRecord;

// The base size is the layer's unscaled size. Frames are reached by scaling from it, so a closed
// frame as large as the base means scale 1.
AnimatedLayer animated(OverviewRect closed, OverviewRect open, double closed_opacity, double open_opacity,
                       double base_width, double base_height) {
  AnimatedLayer a;
  // `CALayer_layer` returns an object the caller does not own, so it is retained here to outlive
  // the autorelease pool.
  a.layer = util::Retained<sys::CALayer*>::retain(sys::CALayer_layer());
  a.closed_frame = closed;
  a.open_frame = open;
  a.closed_opacity = closed_opacity;
  a.open_opacity = open_opacity;
  a.base_width = base_width;
  a.base_height = base_height;
  return a;
}

// Drives `animate_overview_layers` and `morph_layer` on a clock that moves when `after` advances
// it. Times can therefore be compared exactly, and completions reach the test through the channel
// as events.
class OverviewAnimation : public ::testing::Test {
 protected:
  OverviewAnimation() : channel(make_event_channel()), view(channel.first) {
    sys::run_test_resets();
    sys::sim::reset(sys::sim::default_scenario(), sys::sim::ClockMode::virtual_manual);
  }

  // One panel: backdrop fading in, a row card, a thumbnail cell with a border and corners.
  void add_panel() {
    PanelLayers p;
    p.root = util::Retained<sys::CALayer*>::retain(sys::CALayer_layer());
    p.backdrop = animated({0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, 1, 1920, 1080);
    p.veil = animated({0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, 0.3, 1920, 1080);
    p.rows_container = animated({0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, 1, 1920, 1080);
    RowLayers row;
    row.card = animated({0, 0, 1920, 1080}, {552, 300, 816, 460}, 1, 1, 1920, 1080);
    row.strip = animated({0, 0, 1920, 1080}, {552, 300, 816, 460}, 1, 1, 1920, 1080);
    row.label = animated({0, -26, 1920, 26}, {552, 274, 816, 26}, 0, 1, 816, 26);
    p.rows.push_back(std::move(row));
    ThumbnailLayer t;
    // The cell's centre travels from (500, 350) to (765, 445); the position checks in the tests
    // below rest on these two points.
    t.cell = animated({100, 50, 800, 600}, {600, 321, 330, 248}, 1, 1, 800, 600);
    t.cell.border_width = 4;
    t.cell.corner_radius = 8;
    p.thumbnails.push_back(std::move(t));
    // An entry may also be empty, standing for a display without a panel.
    view.panels.emplace_back(std::move(p));
  }
  // Call `add_panel` first: this dereferences the first entry without checking that it exists or
  // holds a panel.
  PanelLayers& panel() { return *view.panels.front(); }

  // Steps the clock and runs what the main queue holds; the transition generations reported.
  std::vector<std::uint64_t> after(double seconds) {
    // Adding 0.5 before the cast rounds to the nearest nanosecond, so a product falling just below
    // a whole number does not lose one.
    sys::sim::advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9 + 0.5)));
    // A zero timeout handles what is ready and returns without waiting. Completions arrive through
    // the main queue, so advancing the clock alone would deliver none.
    sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, false);
    std::vector<std::uint64_t> done;
    while (true) {
      auto next = channel.second.try_receive();
      auto* event = std::get_if<Event>(&next);
      if (event == nullptr) break;
      // Other kinds of events are taken off the channel and dropped, so the list holds generations
      // in order of arrival.
      if (const auto* d = std::get_if<Event::OverviewTransitionDone>(&event->value)) done.push_back(d->generation);
    }
    return done;
  }

  // Declared first and so destroyed last, after `view` has released its layers.
  sys::objc::AutoreleasePool pool;
  std::pair<EventSender, EventReceiver> channel;
  OverviewViewState view;
  // Both are passed by reference and rewritten by `animate_overview_layers`, so a second call in
  // the same test continues from the first one's spring.
  OverviewPhase phase = OverviewPhase::Tracking;
  ProgressMotion motion{ProgressMotion::Following{}};
};

TEST_F(OverviewAnimation, OpeningSetsTargetsAndSpringsEveryLayer) {
  add_panel();
  const auto [opens, target] = animate_overview_layers(phase, motion, view, 1.0, 0.0);
  EXPECT_TRUE(opens);
  EXPECT_EQ(target, 1.0);
  EXPECT_EQ(phase, OverviewPhase::Opening);
  EXPECT_EQ(overview_active.load(), 1);
  EXPECT_EQ(overview_shown.load(), 1);
  const auto* spring = std::get_if<ProgressMotion::Spring>(&motion.value);
  ASSERT_NE(spring, nullptr);
  EXPECT_EQ(spring->generation, 1u);
  EXPECT_EQ(spring->params.from, 0.0);
  // Equal to the nanosecond because the manual clock stands still during the call.
  EXPECT_EQ(spring->started, sys::uptime_nanoseconds());

  const LayerRecord cell = sys::sim::inspect_layer(panel().thumbnails[0].cell.layer.get());
  // Model values at p = 1.
  EXPECT_DOUBLE_EQ(cell.position.x, 765);
  EXPECT_DOUBLE_EQ(cell.position.y, 445);
  EXPECT_DOUBLE_EQ(cell.scale_x, 330.0 / 800);
  EXPECT_DOUBLE_EQ(cell.scale_y, 248.0 / 600);
  EXPECT_DOUBLE_EQ(cell.opacity, 1.0);
  EXPECT_DOUBLE_EQ(cell.border_width, 4.0);
  EXPECT_DOUBLE_EQ(cell.corner_radius, 8.0);
  const AnimationRecord* position = cell.animation("position");
  ASSERT_NE(position, nullptr);
  EXPECT_TRUE(position->spring);
  // The centre of the closed frame: 100 + 800 / 2 = 500 and 50 + 600 / 2 = 350.
  EXPECT_EQ(position->from, 500.0);
  EXPECT_EQ(position->from_y, 350.0);
  EXPECT_EQ(position->to, 765.0);
  // The stiffness is (2 pi / 0.3) squared, about 20.944 squared. The damping is twice that root,
  // which for mass 1 is critical damping, so the spring settles without swinging past its target.
  EXPECT_DOUBLE_EQ(position->stiffness, 438.6490844928604);
  EXPECT_DOUBLE_EQ(position->damping, 41.88790204786391);
  EXPECT_EQ(position->mass, 1.0);
  EXPECT_EQ(position->initial_velocity, 0.0);
  // A whole number of steps of 1/240 second, about 0.358 seconds.
  EXPECT_DOUBLE_EQ(position->duration, 86.0 / 240.0);
  EXPECT_EQ(cell.animation("transform.scale.x")->from, 1.0);
  EXPECT_EQ(cell.animation("transform.scale.x")->to, 330.0 / 800);
  EXPECT_EQ(cell.animation("opacity"), nullptr) << "equal opacities get no spring";
  // Border width and corner radius grow with the progress, from 0 when closed to the cell's own
  // values when open.
  EXPECT_EQ(cell.animation("borderWidth")->from, 0.0);
  EXPECT_EQ(cell.animation("borderWidth")->to, 4.0);
  EXPECT_EQ(cell.animation("cornerRadius")->to, 8.0);

  const LayerRecord backdrop = sys::sim::inspect_layer(panel().backdrop.layer.get());
  ASSERT_NE(backdrop.animation("opacity"), nullptr);
  EXPECT_EQ(backdrop.animation("opacity")->from, 0.0);
  EXPECT_EQ(backdrop.animation("opacity")->to, 1.0);
  EXPECT_EQ(backdrop.animation("borderWidth"), nullptr);
  EXPECT_DOUBLE_EQ(backdrop.border_width, 0.0) << "no border: the model value is left alone";
  // Layer opacity is stored as a float, and 0.3 differs between float and double, so the expected
  // value is narrowed as well.
  EXPECT_DOUBLE_EQ(sys::sim::inspect_layer(panel().veil.layer.get()).opacity, static_cast<float>(0.3));
  EXPECT_TRUE(sys::sim::inspect_layer(panel().root.get()).animations.empty()) << "no fade when opening";
  // No transaction is left open, which means that begins and commits balance; the changes are
  // flushed once.
  EXPECT_EQ(sys::sim::transactions().open, 0u);
  EXPECT_EQ(sys::sim::transactions().flushes, 1u);
}

TEST_F(OverviewAnimation, CompletionReportsTheGenerationWhenTheSpringsEnd) {
  add_panel();
  animate_overview_layers(phase, motion, view, 1.0, 0.0);
  // The springs last 86 / 240, about 0.3583 seconds: 0.35 is just before the end, and another 0.01
  // passes it.
  EXPECT_TRUE(after(0.35).empty());
  EXPECT_EQ(after(0.01), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(sys::sim::inspect_layer(panel().backdrop.layer.get()).animations.empty()) << "springs end and go";
}

TEST_F(OverviewAnimation, WithoutPanelsTheCompletionStillArrives) {
  view.panels.emplace_back();  // a display whose panel could not be built
  animate_overview_layers(phase, motion, view, 1.0, 0.0);
  // With no layer to animate there is nothing to wait for, so the report comes without the clock
  // moving. Whoever waits for the generation is not left hanging.
  EXPECT_EQ(after(0), (std::vector<std::uint64_t>{1}));
}

TEST_F(OverviewAnimation, CloseFadesTheLastFortyMillisecondsAndARetargetStartsFromTheSpring) {
  add_panel();
  animate_overview_layers(phase, motion, view, 1.0, 0.0);
  // Copied by value because the next call replaces the spring held in `motion`.
  const SpringParams opening = std::get<ProgressMotion::Spring>(motion.value).params;
  EXPECT_TRUE(after(0.1).empty());

  // Read before the call, yet equal to the time used inside it, since the manual clock does not
  // move in between.
  const double start_time = sys::CACurrentMediaTime();
  // The 5.0 passed here is not used: a spring is already running, so the new one takes its
  // velocity from that spring, as checked below.
  const auto [opens, target] = animate_overview_layers(phase, motion, view, 0.0, 5.0);
  EXPECT_FALSE(opens);
  EXPECT_EQ(phase, OverviewPhase::Closing);
  // Closing clears `overview_shown` at once while `overview_active` stays set, because the layers
  // are still moving.
  EXPECT_EQ(overview_active.load(), 1);
  EXPECT_EQ(overview_shown.load(), 0);
  const auto& closing = std::get<ProgressMotion::Spring>(motion.value);
  EXPECT_EQ(closing.generation, 2u);
  // The displacement is measured from the opening's target, so the progress after 0.1 seconds is
  // 1.0 plus it. Starting there keeps the layers from jumping.
  EXPECT_DOUBLE_EQ(closing.params.from, 1.0 + spring_displacement(opening, 0.1));
  EXPECT_DOUBLE_EQ(closing.params.velocity, spring_velocity(opening, 0.1));

  const LayerRecord cell = sys::sim::inspect_layer(panel().thumbnails[0].cell.layer.get());
  // Progress becomes a position along the cell's path, whose x runs from 500 over 265 points to
  // 765.
  EXPECT_DOUBLE_EQ(*cell.animation("position")->from, 500.0 + closing.params.from * 265.0);
  EXPECT_DOUBLE_EQ(cell.position.x, 500.0);

  const double duration = spring_duration(closing.params);
  const LayerRecord root = sys::sim::inspect_layer(panel().root.get());
  const AnimationRecord* fade = root.animation("lumvik.fade");
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->key_path, "opacity");
  EXPECT_FALSE(fade->spring);
  // The fade ends together with the springs, so it begins its own length of 0.04 seconds before
  // they do.
  EXPECT_DOUBLE_EQ(fade->begin_time, start_time + duration - 0.04);
  EXPECT_DOUBLE_EQ(fade->duration, 0.04);
  // Filling forwards and staying attached keep the faded value after the end; otherwise the panel
  // would show again at its model opacity.
  EXPECT_TRUE(fade->fill_forwards);
  EXPECT_FALSE(fade->removed_on_completion);

  // The opening's springs were removed: its completion comes at once, with its own generation.
  EXPECT_EQ(after(0), (std::vector<std::uint64_t>{1}));
  // The extra millisecond carries the clock safely past the end of the closing springs.
  EXPECT_EQ(after(duration + 0.001), (std::vector<std::uint64_t>{2}));
  EXPECT_NE(sys::sim::inspect_layer(panel().root.get()).animation("lumvik.fade"), nullptr) << "the fade stays";

  // Opening again takes the fade off.
  animate_overview_layers(phase, motion, view, 1.0, 0.0);
  // Left in place, the old fade would go on hiding the root layer of the reopened overview.
  EXPECT_EQ(sys::sim::inspect_layer(panel().root.get()).animation("lumvik.fade"), nullptr);
}

TEST_F(OverviewAnimation, MorphAddsAdditiveSpringsUnderNumberedKeys) {
  add_panel();
  AnimatedLayer& cell = panel().thumbnails[0].cell;
  // Starting at 2 makes the next morph number 3, written in its keys with eight digits. A fresh
  // number per morph lets running springs keep their keys instead of being replaced.
  cell.morph_count = 2;
  const SpringParams spring = spring_towards({1.0, 0.0}, 1.0);
  const OverviewRect moved{700, 321, 400, 248};
  morph_layer(cell, {100, 50, 800, 600}, moved, spring, 0.25);
  EXPECT_EQ(cell.morph_count, 3u);
  EXPECT_EQ(cell.open_frame, moved);
  const LayerRecord r = sys::sim::inspect_layer(cell.layer.get());
  const AnimationRecord* position = r.animation("lumvik.morph.00000003.position");
  ASSERT_NE(position, nullptr);
  EXPECT_TRUE(position->additive);
  // An additive spring holds the offset from the new model value: the old centre 765 minus the new
  // 900 is -135, shrinking to 0. The vertical centre is 445 in both frames, so its offset is 0.
  EXPECT_EQ(position->from, 765.0 - 900.0);
  EXPECT_EQ(position->from_y, 0.0);
  EXPECT_EQ(position->to, 0.0);
  // The change of scale relative to the base width: 330 / 800 - 400 / 800 = -0.0875.
  EXPECT_EQ(r.animation("lumvik.morph.00000003.scale.x")->from, (330.0 - 400.0) / 800.0);
  EXPECT_EQ(r.animation("lumvik.morph.00000003.scale.y"), nullptr) << "same height";
  // The model position moves straight to the new centre, 700 + 400 / 2 = 900.
  EXPECT_DOUBLE_EQ(r.position.x, 900.0);
  EXPECT_DOUBLE_EQ(r.border_width, 4.0);

  // The same open frame again: no springs, no new number, border and corners still set.
  sys::CALayer_setBorderWidth(cell.layer.get(), 0);
  morph_layer(cell, moved, moved, spring, 0.25);
  EXPECT_EQ(cell.morph_count, 3u);
  const LayerRecord again = sys::sim::inspect_layer(cell.layer.get());
  // The springs of the first morph are still there and none was added.
  EXPECT_EQ(again.animations.size(), r.animations.size());
  EXPECT_DOUBLE_EQ(again.border_width, 4.0);
}

}  // namespace animate_test
}  // namespace
}  // namespace lumvik
