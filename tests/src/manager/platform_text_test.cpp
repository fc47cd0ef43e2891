// Diagnostic text of the window and process wrappers and of the platform's notification kinds.
#include <gtest/gtest.h>

#include "manager_fixture.h"
#include "src/manager/app.h"
#include "src/manager/enhanced_ui.h"
#include "src/manager/resolver.h"
#include "src/manager/windows.h"
#include "src/platform/input.h"
#include "src/platform/notify.h"
#include "src/types/debug_text.h"

namespace {
namespace platform_text_test {

using namespace lumvik;
using namespace lumvik::manager_test;
namespace sim = sys::sim;

// The base class's SetUp resets the simulator with whatever the virtual scenario() returns, so
// overriding that one method is enough to give each test its own desktop.
class PlatformText : public ManagerTest {
 protected:
  sim::Scenario scenario() override { return editor_scenario({sim::standard_window("main", {{100, 50}, {800, 600}})}); }
};

// Prints one record in three states: fresh, after its lazy fields were asked for, and while
// another holder has the enhanced UI record locked.
TEST_F(PlatformText, WindowRecordsPrintTheirFieldsInDeclarationOrder) {
  auto window = window_os(window_titled(editor_pid(), "main"));
  ASSERT_NE(window, nullptr);
  const std::string id = std::to_string(window->id());
  // Fresh: the lazily computed fields not yet computed.
  const std::string fresh = debug_string(*window);
  // The text is cut before the corner radius, which this comparison leaves out. If that field were
  // missing, find would return npos, substr would keep the whole text and the comparison would
  // fail.
  EXPECT_EQ(fresh.substr(0, fresh.find(", border_radius")),
            "WindowOS { id: " + id + ", ax_element: AXUIWrapper, frame: " + debug_string(window->frame()) +
                ", vertical_padding: 0, horizontal_padding: 0");
  EXPECT_NE(fresh.find("pid: None, app_reference: None, enhanced_ui_state: None, enhanced_ui_absent: false"),
            std::string::npos)
      << fresh;

  // This accessor and the next one fill the lazy fields. No call here asks for the pid, yet it is
  // printed as Some afterwards, so it gets filled on the way.
  ASSERT_TRUE(window->app_reference().has_value());
  const auto state = window->enhanced_ui_state();
  ASSERT_NE(state, nullptr);
  const std::string pid = std::to_string(editor_pid());
  const std::string made = debug_string(*window);
  // The outer Some of app_reference says that the field was computed, the inner one that an
  // application was found.
  EXPECT_NE(made.find("pid: Some(" + pid +
                      "), app_reference: Some(Some(AXUIWrapper)), enhanced_ui_state: Some(EnhancedUiState { "
                      "active_operations: 0, off_until: None, deferred_restore: None, unsupported: false, "
                      "restore_pending: false }), enhanced_ui_absent: false"),
            std::string::npos)
      << made;
  // While a guard holds the record, the text does not wait for it.
  state->mutex.lock();
  // The mutex is held by this very thread, so a printer that waited for it would never come back.
  // A failed EXPECT does not leave the test, so the unlock below still runs.
  EXPECT_NE(debug_string(*window).find("enhanced_ui_state: Some(<locked>)"), std::string::npos);
  state->mutex.unlock();
}

TEST(PlatformKinds, PrintTheirNames) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // An id without a name becomes "?", which turns it into an ordinary mismatch instead of a read
  // of an empty optional.
  const Case cases[] = {
      {debug_string(manager::ObservedElement::of_window(42)), "Window(42)"},
      {debug_string(manager::ObservedElement::application()), "Application"},
      {std::string(manager::kind_name(manager::AxNotificationKind::Focused)), "Focused"},
      {std::string(manager::kind_name(manager::AxNotificationKind::MenuClosed)), "MenuClosed"},
      {std::string(tap_recovery_name(TapRecovery::Healthy)), "Healthy"},
      {std::string(tap_recovery_name(TapRecovery::Reenabled)), "Reenabled"},
      {std::string(tap_recovery_name(TapRecovery::Rebuilt)), "Rebuilt"},
      {std::string(tap_recovery_name(TapRecovery::Failed)), "Failed"},
      {std::string(skylight_notification_name(1329).value_or("?")), "SpaceCurrentChanged"},
      {std::string(skylight_notification_name(-1).value_or("?")), "All"},
      {std::string(skylight_notification_name(1401).value_or("?")), "WorkspaceDidChange"},
      {std::string(skylight_notification_name(102).value_or("?")), "DisplayWillSleep"},
      {std::string(skylight_notification_name(1204).value_or("?")), "MissionControlEntered"},
      {std::string(skylight_notification_name(1508).value_or("?")), "FrontmostApplicationChanged"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(PlatformKinds, EachRangeHasItsOneUnlistedKind) {
  // Below 723 only All, DisplayWillSleep and DisplayDidWake; 723 to 1203 the seven window
  // kinds and WindowUpdated; from 1204 the listed kinds and TransitionDidFinish.
  std::map<std::string, std::vector<std::int64_t>> ids;
  // Inverts the mapping: each name collects the ids that produce it. The scan starts at -1 because
  // that is the id of All.
  for (std::int64_t id = -1; id <= 2000; ++id) {
    if (const auto name = skylight_notification_name(id)) ids[std::string(*name)].push_back(id);
  }
  // A new notification kind with an id in the scanned range changes this total.
  EXPECT_EQ(ids.size(), 42u);
  for (const auto& [name, found] : ids) EXPECT_EQ(found.size(), 1u) << name;
  // A missing name is reported here and yields -2, which lies outside the scan. The report
  // matters, since -2 alone would pass a check such as "below 723".
  const auto range_of = [&](const char* name) {
    EXPECT_TRUE(ids.contains(name)) << name;
    return ids.contains(name) ? ids[name].front() : -2;
  };
  EXPECT_LT(range_of("DisplayDidWake"), 723);
  EXPECT_NE(range_of("DisplayDidWake"), 102);
  EXPECT_GE(range_of("WindowUpdated"), 723);
  EXPECT_LT(range_of("WindowUpdated"), 1204);
  // Strictly above, because 1204 itself belongs to MissionControlEntered.
  EXPECT_GT(range_of("TransitionDidFinish"), 1204);
}

}  // namespace platform_text_test
}  // namespace
