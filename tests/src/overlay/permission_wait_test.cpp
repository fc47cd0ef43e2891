/*
 * Runs the wait for the Accessibility permission against the simulated AppKit while a second
 * thread plays the user. The test thread blocks in `wait_for_permission`; the user thread sleeps
 * on the simulated clock, records the status bar, then grants trust or sends events into the
 * channel the wait reads. Trust makes the wait answer true, Quit or Exit makes it answer false.
 * Menu contents are judged from the user's record, since the status item is gone once the wait
 * returns; logs and commands are read afterwards.
 */
#include "src/menubar/permission_wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "log/log.h"
#include "overlay_fixture.h"
#include "sys/clock.h"
#include "sys/appkit.h"
#include "sys/threads.h"

namespace {
namespace permission_wait_test {

using namespace lumvik;
using sys::sim::MenuItemState;
using ::testing::ElementsAre;

// The user, on a thread of its own: after `after` of clock time it looks at the status bar,
// then does `act`.
class User {
 public:
  // The thread captures `this`, so a User must stay at one address until the join. It records the
  // status bar before `act`, because `act` can end the wait and the item then disappears.
  User(std::chrono::milliseconds after, std::function<void()> act) {
    auto started = sys::spawn_thread("user", [this, after, act = std::move(act)] {
      sys::sleep_for(after);
      seen = sys::sim::status_items();
      act();
    });
    EXPECT_TRUE(started.has_value());
    if (started) thread = std::move(*started);
  }
  // Destroying a std::thread that is still joinable terminates the process. The check is needed
  // because tests that read `seen` have already joined by hand.
  ~User() {
    if (thread.joinable()) thread.join();
  }
  // Written on the user thread without a lock, so read it only after joining `thread`.
  std::vector<sys::sim::StatusItemState> seen;
  std::thread thread;
};

class PermissionWait : public test::OverlayTest {
 protected:
  // The base constructor has already reset the simulation, so this setting survives; set before
  // that reset, it would be lost.
  PermissionWait() : channel(make_event_channel()) { sys::sim::set_trusted(false); }

  // Answers an empty list unless exactly one status item is shown, so a wrong count fails the
  // comparison with the expected titles instead of indexing past the end.
  static std::vector<std::string> titles(const std::vector<sys::sim::StatusItemState>& items) {
    std::vector<std::string> out;
    if (items.size() != 1) return out;
    for (const MenuItemState& item : items[0].menu) {
      out.push_back(item.separator ? "-" : item.title + (item.enabled ? "" : " (off)"));
    }
    return out;
  }

  std::pair<EventSender, EventReceiver> channel;
};

TEST_F(PermissionWait, TheMenuExplainsWhatIsMissingUntilTheTrustComes) {
  logging::Capture capture;
  bool granted = false;
  {
    User user(std::chrono::milliseconds(2500), [] { sys::sim::set_trusted(true); });
    granted = wait_for_permission(channel.first, channel.second);
    // The join orders the thread's write of `seen` before the reads below; the return of the wait
    // alone would not.
    user.thread.join();
    EXPECT_THAT(titles(user.seen),
                ElementsAre("Lumvik \u2014 Accessibility Required (off)",
                            "Grant access; Lumvik will start automatically (off)", "-",
                            "Show Setup Instructions\u2026", "Open Accessibility Settings\u2026",
                            "Reset Permission & Retry\u2026", "-", "Quit Lumvik"));
    // The title check above does not stop the test when it fails, so this assertion guards the
    // indexing that follows.
    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_EQ(user.seen[0].menu[3].action, "showAccessibilityInstructions:");
    EXPECT_EQ(user.seen[0].menu[4].action, "openAccessibilitySettings:");
    EXPECT_EQ(user.seen[0].menu[5].action, "resetAccessibilityPermission:");
    EXPECT_EQ(user.seen[0].menu[7].action, "quitLumvik:");
    EXPECT_TRUE(user.seen[0].menu[7].has_target);
    // The button shows "!" in the menu bar's font, as a template image of the label's size.
    const auto& image = user.seen[0].image;
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->is_template);
    ASSERT_EQ(image->parts.size(), 1u);
    EXPECT_EQ(image->parts[0].text, "!");
    EXPECT_EQ(image->parts[0].font_size, 14);
    // The simulated text is half the font size wide per character and 1.2 times as high: 14 points
    // give 7 by 16.8.
    EXPECT_DOUBLE_EQ(image->size.width, 7);
    EXPECT_DOUBLE_EQ(image->size.height, 16.8);
    EXPECT_EQ(user.seen[0].tooltip, "Lumvik window manager");
  }
  EXPECT_TRUE(granted);
  EXPECT_EQ(sys::sim::alerts().size(), 1u);
  EXPECT_TRUE(capture.contains(logging::Level::warn, "lumvik::menubar",
                               "Accessibility permission is required. Lumvik will remain in the menu bar and start "
                               "automatically once access is granted."));
  EXPECT_TRUE(sys::sim::status_items().empty());  // removed when the wait ends
}

TEST_F(PermissionWait, OnMacOS27ThePaneHasItsNewName) {
  sys::sim::set_os_major_version(27);
  User user(std::chrono::milliseconds(1500), [] { sys::sim::set_trusted(true); });
  EXPECT_TRUE(wait_for_permission(channel.first, channel.second));
  user.thread.join();
  const auto seen = titles(user.seen);
  // Eight entries as under the older name, separators included; index 4 is the settings item.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0], "Lumvik \u2014 Device Control and Data Access Required (off)");
  EXPECT_EQ(seen[4], "Open Device Control and Data Access Settings\u2026");
}

TEST_F(PermissionWait, OtherEventsAreDroppedAndQuitEndsTheWait) {
  logging::Capture capture;
  // The lambda keeps its own copy of the sender, so the user thread does not touch `channel` while
  // the wait is using it.
  const EventSender sender = channel.first;
  User user(std::chrono::milliseconds(1500), [sender] {
    (void)sender.send(Event{Event::Command{Command{Command::MenuBar{true}}}});
    (void)sender.send(Event{Event::Command{Command{Command::Quit{}}}});
  });
  EXPECT_FALSE(wait_for_permission(channel.first, channel.second));
  const auto warned = capture.records(logging::Level::warn, "lumvik::menubar");
  bool dropped = false;
  for (const auto& record : warned) {
    // The notice that permission is required goes to the same target at the same level, so records
    // are told apart by message.
    if (record.message != "ignoring event while waiting for permission") continue;
    dropped = true;
    EXPECT_THAT(record.fields, ::testing::Contains(logging::Field{"pane", "Accessibility"}));
  }
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(sys::sim::status_items().empty());
}

TEST_F(PermissionWait, ResetAndRetryInTheAlertRunsTccutilFirst) {
  // Set before the wait starts because the alert is shown and answered inside it. Trust is not
  // granted in this test, so the Exit event is what ends the wait.
  sys::sim::set_alert_response(sys::NSAlertSecondButtonReturn);
  const EventSender sender = channel.first;
  User user(std::chrono::milliseconds(1500), [sender] { (void)sender.send(Event{Event::Exit{}}); });
  EXPECT_FALSE(wait_for_permission(channel.first, channel.second));
  const auto runs = sys::sim::commands_run();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].program, "/usr/bin/tccutil");
  EXPECT_THAT(runs[0].arguments, ElementsAre("reset", "Accessibility", "io.lumvik.daemon"));
}

}  // namespace permission_wait_test
}  // namespace
