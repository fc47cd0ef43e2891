// The window layer inside the running daemon: an application observed through the daemon's
// own window-manager facade reports every user action as its window event, with the window's
// number, in the frame's Event queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/config/config.h"
#include "src/config/read_config.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/resources.h"
#include "src/manager/process.h"
#include "src/manager/windows.h"
#include "src/types/debug_text.h"
#include "src/ecs/layout.h"
#include "sys/sim/control.h"
#include "tests/support/harness.h"

namespace {
namespace window_events_test {

using namespace lumvik;
using lumvik::test::Harness;
using ::testing::ElementsAreArray;

constexpr std::string_view kDesktop = R"(
[[display]]
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 50, 800, 600]
[[app.window]]
title = "two"
frame = [300, 200, 500, 400]
)";

constexpr std::string_view kLeaveWindowsAlone = "[windows.all]\ntitle = \".*\"\nfloating = true\ndont_focus = true\n";

// The event's text; a new window's element also names the window it belongs to.
std::string text_of(const Event& event) {
  std::string text = debug_string(event);
  if (const auto* created = std::get_if<Event::WindowCreated>(&event.value)) {
    const auto id = manager::ax_window_id(created->element);
    text += id ? fmt::format(" of window {}", *id) : std::string(" of no window");
  }
  return text;
}

struct Action {
  const char* name;
  std::function<sys::CGWindowID(Harness&)> act;  // acts; answers the window the events name
  std::vector<std::string> events;               // "{}" stands for that window's number
};

const std::vector<Action>& actions() {
  static const std::vector<Action> list = {
      {"move",
       [](Harness& h) {
         h.move_window("one", {120, 60});
         return h.window_id("one");
       },
       {"WindowMoved { window_id: {} }"}},
      {"two moves",
       [](Harness& h) {
         h.move_window("one", {130, 60});
         h.move_window("one", {140, 60});
         return h.window_id("one");
       },
       {"WindowMoved { window_id: {} }", "WindowMoved { window_id: {} }"}},
      {"resize",
       [](Harness& h) {
         h.resize_window("one", {700, 500});
         return h.window_id("one");
       },
       {"WindowResized { window_id: {} }"}},
      {"focus",
       [](Harness& h) {
         h.focus_window("two");
         return h.window_id("two");
       },
       {"WindowFocused { window_id: {} }"}},
      {"focus of a child element",
       [](Harness& h) {
         h.focus_child_element("one");
         return h.window_id("one");
       },
       {"WindowFocused { window_id: {} }"}},
      {"minimise",
       [](Harness& h) {
         h.set_minimized("one", true);
         return h.window_id("one");
       },
       {"WindowMinimized { window_id: {} }"}},
      {"restore",
       [](Harness& h) {
         h.set_minimized("one", false);
         return h.window_id("one");
       },
       {"WindowDeminimized { window_id: {} }"}},
      {"retitle",
       [](Harness& h) {
         h.retitle("two", "renamed");
         return h.window_id("renamed");
       },
       {"WindowTitleChanged { window_id: {} }"}},
      {"menu opens",
       [](Harness& h) {
         h.open_menu("Editor", "renamed");
         return h.window_id("renamed");
       },
       {"MenuOpened { window_id: {} }"}},
      {"menu closes",
       [](Harness& h) {
         h.close_menu("Editor");
         return h.window_id("renamed");
       },
       {"MenuClosed { window_id: {} }"}},
      {"open",
       [](Harness& h) {
         return h.open_window("Editor", sys::sim::standard_window("three", {{0, 30}, {300, 300}}));
       },
       {"WindowCreated { element: AXUIWrapper } of window {}", "WindowFocused { window_id: {} }"}},
      {"close",
       [](Harness& h) {
         const sys::CGWindowID closed = h.window_id("renamed");
         h.close_window("renamed");
         return closed;
       },
       // The application's element says so, then the window server.
       {"WindowDestroyed { window_id: {}, source: Accessibility }",
        "WindowDestroyed { window_id: {}, source: SpaceNotification }"}},
  };
  return list;
}

// Everything the daemon did and said while the actions ran, to compare two runs.
struct Recorded {
  std::vector<std::vector<std::string>> events;  // per action, as delivered
  std::vector<std::vector<std::string>> expected;
  lumvik::test::RunRecord run;
};

Recorded run_actions() {
  Recorded run;
  // Every window floats and takes no focus of the daemon's making, so the daemon leaves each
  // where the user put it and the queue shows what the sources reported.
  auto h = Harness::start({.desktop = std::string(kDesktop), .config = std::string(kLeaveWindowsAlone)});
  h.settle();
  // The start-up census put the floating windows into the strip as well; they leave it, so no
  // layout answers the user's moves and resizes.
  for (auto strip : h.world().query<LayoutStrip&>()) {
    for (const ecs::Entity window : strip.get().all_windows()) strip->remove(window);
  }
  h.settle();
  h.take_events();
  for (const Action& action : actions()) {
    const std::string number = std::to_string(action.act(h));
    h.settle();
    std::vector<std::string> delivered;
    for (const Event& event : h.take_event_values()) {
      // The daemon's own report of a window it made an entity of.
      if (std::holds_alternative<Event::WindowSpawned>(event.value)) continue;
      delivered.push_back(text_of(event));
    }
    std::vector<std::string> expected;
    for (std::string text : action.events) expected.push_back(text.replace(text.find("{}"), 2, number));
    run.events.push_back(std::move(delivered));
    run.expected.push_back(std::move(expected));
  }
  EXPECT_EQ(h.stop(), ecs::AppExit::success());
  run.run = h.run_record();
  return run;
}

TEST(WindowEvents, EachUserActionGivesItsEventWithTheWindowNumber) {
  const Recorded run = run_actions();
  ASSERT_EQ(run.events.size(), actions().size());
  for (std::size_t i = 0; i < actions().size(); ++i) {
    EXPECT_THAT(run.events[i], ElementsAreArray(run.expected[i])) << actions()[i].name;
  }
}

TEST(WindowEvents, ARunReplaysExactly) {
  const Recorded first = run_actions();
  const Recorded second = run_actions();
  EXPECT_EQ(first.events, second.events);
  lumvik::test::expect_same_run(first.run, second.run);
}

}  // namespace window_events_test
}  // namespace
