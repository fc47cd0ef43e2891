// Opening and teardown: the order in which the teardown hides and releases, the permission
// asked for once per process, a flip of the permission between openings, the labels shown
// without previews, the stored live-preview settings, the closed-after line and Mission
// Control keeping the overview shut.
#include <gtest/gtest.h>

#include <algorithm>

#include "sys/sim/quartz_control.h"
#include "tests/src/overview/session_world.h"

namespace lumvik::overview_world {
namespace {
namespace lifecycle_test {

constexpr std::string_view kLifecycleLog = "lumvik::overview";
constexpr std::string_view kPermissionText =
    "screen recording permission is off: window previews are disabled. Grant it in System Settings > Privacy & "
    "Security > Screen & System Audio Recording, then restart lumvik";

using OverviewLifecycle = SessionWorld;

// The cast is unchecked and holds because this world's windows are fakes. The reference leads to
// the fake's own state, so a test can change a title or pid, or make reading it fail.
fakes::FakeWindowState& fake(ecs::World& world, ecs::Entity window) {
  return static_cast<fakes::FakeWindow&>(**world.get<Window>(window)).state();
}

TEST_F(OverviewLifecycle, TheTeardownHidesFirstAndAsksForThePermissionOnlyOnce) {
  two_rows();
  open_by_command();
  ASSERT_TRUE(view().panels.at(0));
  // The number is kept because the teardown moves the panel to another list; it is how the test
  // recognises the same window there.
  const auto panel_number = view().panels[0]->window_number;
  close_by_command();
  // Clearing the journal between the close command and the end of the spring leaves the teardown's
  // calls in it, without those of opening and building.
  sys::sim::clear_journal();
  finish_transition();
  ASSERT_EQ(phase(), OverviewPhase::Closed);

  std::vector<std::string> calls;
  // Other calls may come and go between these three, so they are filtered out and just the
  // relative order is fixed.
  for (const auto& c : sys::sim::journal()) {
    if (c.name == "NSWindow_orderOut" || c.name == "CATransaction flush" || c.name == "CGRequestScreenCaptureAccess")
      calls.push_back(c.name);
  }
  // The flush sits between the other two so that the hidden panel has left the screen before the
  // permission is requested. Asking first could leave the overview standing behind the request.
  EXPECT_EQ(calls, (std::vector<std::string>{"NSWindow_orderOut", "CATransaction flush", "CGRequestScreenCaptureAccess"}));
  EXPECT_EQ(sys::sim::screen_capture_requests(), 1u);
  EXPECT_TRUE(log.contains(logging::Level::info, kLifecycleLog, kPermissionText));
  EXPECT_EQ(logged("overview: teardown took "), 1u);
  EXPECT_EQ(logged("overview: closed "), 1u) << "the closing spring ran";

  // The retired panel waits for the next pump; nothing else of the build survives.
  EXPECT_FALSE(session().open);
  EXPECT_FALSE(active());
  EXPECT_TRUE(view().panels.empty());
  ASSERT_EQ(view().retired_panels.size(), 1u);
  // Closing hides the panel but puts off its release, which keeps that cost out of the teardown.
  // The upkeep call below runs the pump that empties the list.
  EXPECT_EQ(view().retired_panels[0].window_number, panel_number);
  EXPECT_TRUE(view().capture_requests.empty());
  EXPECT_FALSE(view().built_at);
  EXPECT_FALSE(view().live_requested);
  upkeep();
  EXPECT_TRUE(view().retired_panels.empty());

  // The second teardown of the process neither logs nor asks again.
  open_by_command();
  close_by_command();
  finish_transition();
  EXPECT_EQ(sys::sim::screen_capture_requests(), 1u);
  // The log capture spans the whole test, so a count of 1 means that the second teardown added no
  // permission message.
  EXPECT_EQ(log.records(logging::Level::info, kLifecycleLog).size(), 1u);
}

TEST_F(OverviewLifecycle, AFlippedPermissionIsLoggedAndEmptiesTheImageCache) {
  two_rows();
  open_by_command();
  close_by_command();
  finish_transition();
  EXPECT_EQ(logged("overview: window previews "), 0u) << "previews start off and stay off";

  // A null image is enough, since the test looks at the key alone. Pictures cached under the old
  // permission must not be reused once it changes.
  view().image_cache["stale"] = util::Retained<sys::CGImageRef>();
  sys::sim::set_screen_capture_allowed(true);
  open_by_command();
  EXPECT_TRUE(log.contains(logging::Level::debug, kLifecycleLog, "overview: window previews on"));
  EXPECT_FALSE(view().image_cache.contains("stale"));
  EXPECT_TRUE(view().previews);
  close_by_command();
  finish_transition();
  open_by_command();
  // The count covers the whole test: one line from the flip above, and none from this opening,
  // where the permission is the same as last time.
  EXPECT_EQ(logged("overview: window previews "), 1u) << "no flip, no line";
}

TEST_F(OverviewLifecycle, LabelsCarryTitleAndProcessAndShowOnlyWithoutPreviews) {
  two_rows();
  fake(world, windows[0]).title = std::string("Inbox");
  fake(world, windows[0]).pid = 77;
  // Failed reads still give the window a label, with an empty title and no pid. The entity 999
  // doesn't exist and gets no entry at all, so three calls leave two labels.
  fake(world, windows[1]).title = std::unexpected(Error::generic("gone"));
  fake(world, windows[1]).pid = std::unexpected(Error::generic("gone"));
  OverviewWindowInfoMap labels;
  world.run_system_once([&](OverviewGridParams p) {
    collect_window_label(p.windows, labels, windows[0], 1);
    collect_window_label(p.windows, labels, windows[1], 2);
    collect_window_label(p.windows, labels, ecs::Entity{999, 0}, 3);
  });
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[1].title, "Inbox");
  EXPECT_EQ(labels[1].pid, 77);
  EXPECT_EQ(labels[2].title, "");
  EXPECT_EQ(labels[2].pid, std::nullopt);

  // The titles reach the thumbnails only with previews off.
  const auto titles_shown = [&] {
    // Looks for the title among the direct sublayers of each content layer. It needs an open
    // overview, as it reads the first display's panel.
    std::size_t n = 0;
    for (const ThumbnailLayer& t : view().panels.at(0)->thumbnails) {
      for (const auto& sub : sys::sim::inspect_layer(t.content_layer.get()).sublayers) n += sub.string == "Inbox";
    }
    return n;
  };
  open_by_command();
  EXPECT_EQ(titles_shown(), 1u);
  close_by_command();
  finish_transition();
  sys::sim::set_screen_capture_allowed(true);
  open_by_command();
  EXPECT_EQ(titles_shown(), 0u);
}

TEST_F(OverviewLifecycle, LivePreviewSettingsAreStoredSanitised) {
  world.insert_resource(test::config_of("[overview]\nlive_previews = 0\nlive_margin = -5\n"));
  two_rows();
  // Values unlike the configured ones are set first, so the checks prove that opening overwrites
  // them. A cap of 0 is valid and kept, while the margin of -5 is raised to 0.
  view().live_previews_cap = 9;
  view().live_margin = 3;
  command();
  EXPECT_EQ(view().live_previews_cap, 0u);
  EXPECT_EQ(view().live_margin, 0.0);
}

TEST_F(OverviewLifecycle, TheClosedAfterLineFollowsOnlyASpring) {
  two_rows();
  // A display change shuts the overview from whatever state it is in, which makes it a handy way
  // to leave each phase. The running total goes 1, 1, 1, 2: the opening and closing springs add a
  // line each, rest and tracking add none.
  const Event changed{Event::DisplayChanged{}};
  // Opening: a spring runs.
  command();
  event(changed);
  EXPECT_EQ(logged("overview: closed "), 1u) << "during the opening spring";
  // Open: settled.
  open_by_command();
  event(changed);
  EXPECT_EQ(logged("overview: closed "), 1u) << "open at rest";
  // Tracking: following the fingers.
  event(Event{Event::OverviewSwipe{0.2, 0.1}});
  event(changed);
  EXPECT_EQ(logged("overview: closed "), 1u) << "tracking";
  // A close that finishes.
  open_by_command();
  close_by_command();
  finish_transition();
  EXPECT_EQ(logged("overview: closed "), 2u);
}

TEST_F(OverviewLifecycle, TheOverviewDoesNotOpenOverMissionControl) {
  two_rows();
  // With this set, the command, the touch and the swipe are tried in turn. Each is a separate way
  // in, so the guard has to hold for all three.
  world.insert_resource(MissionControlActive{true});
  command();
  event(Event{Event::OverviewTouchDown{}});
  event(Event{Event::OverviewSwipe{0.3, 0.1}});
  EXPECT_EQ(phase(), OverviewPhase::Closed);
  EXPECT_FALSE(active());
  EXPECT_TRUE(view().panels.empty());
}

}  // namespace lifecycle_test
}  // namespace
}  // namespace lumvik::overview_world
