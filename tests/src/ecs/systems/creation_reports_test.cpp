// Creation reports on the simulated desktop: the window layer decides what is a window, and no
// window rule applies on this path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/ecs/systems/window_creation.h"
#include "src/ecs/triggers.h"
#include "src/util/ax_ui_wrapper.h"
#include "sys/accessibility.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace {
namespace creation_reports_test {

using namespace lumvik;
namespace sim = sys::sim;

// The simulated application has two windows that differ in subrole, and the fixture watches one
// outcome, the ids in SpawnWindowRequest.
class CreationReports : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Scenario s;
    s.displays = {sim::DisplaySpec{}};
    sim::AppSpec app;
    app.name = "Editor";
    app.windows = {sim::standard_window("Main", {{0, 30}, {800, 600}})};
    sim::WindowSpec sheet = sim::standard_window("Save", {{100, 60}, {400, 200}});
    sheet.subrole = "AXSheet";
    app.windows.push_back(sheet);
    s.apps = {app};
    sim::reset(s);
    sys::run_test_resets();
    world.add_messages<Event>();
    // Ids from all requests go into one flat list, so a test sees how often a window was handed on
    // but not how the windows were grouped into requests.
    world.add_observer([this](ecs::Trigger<SpawnWindowRequest> trigger) {
      for (const auto& window : trigger->windows) requested.push_back(window->id());
    });
  }
  void TearDown() override { sys::run_test_resets(); }

  std::vector<util::AXUIWrapper> elements() {
    // The name must be the one SetUp gives the application, because the pid found by it is
    // dereferenced at once.
    auto app = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(*sim::pid_of("Editor")));
    return util::get_element_list_attribute(*app, sys::kAXWindowsAttribute).value();
  }

  ecs::World world;
  std::vector<WindowId> requested;
};

TEST_F(CreationReports, AStandardWindowIsHandedOnAloneAndASheetNever) {
  logging::Capture capture;
  const auto reported = elements();
  ASSERT_EQ(reported.size(), 2u);
  // All reports are queued before the single run below, so that one run has to work through the
  // whole batch.
  for (const auto& element : reported) world.write_message(Event{Event::WindowCreated{element}});
  world.write_message(Event{Event::WindowCreated{reported[0]}});  // reported twice: handed on twice
  world.run_system_once(ecs::sys<window_creation_event>);

  // Three reports went in: two for the standard window and one for the sheet. The repeated report
  // is not filtered out, so the same id arrives twice, and the only trace is left for the sheet.
  ASSERT_EQ(requested.size(), 2u);
  EXPECT_EQ(requested[0], requested[1]);
  const auto traces = capture.records(logging::Level::trace, "lumvik::ecs::systems");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_THAT(traces[0].message, ::testing::StartsWith("not adding window AXUIWrapper: "));
  EXPECT_THAT(traces[0].message, ::testing::EndsWith("Invalid window"));
}

}  // namespace creation_reports_test
}  // namespace
