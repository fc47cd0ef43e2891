// Shared helpers of the window-layer tests: a fresh simulated desktop per test, the check
// that every platform object the test made is gone again, and a sink that records events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/config/config.h"
#include "tests/support/config_text.h"
#include "src/manager/windows.h"
#include "src/platform/event_sender.h"
#include "src/types/debug_text.h"
#include "src/util/ax_ui_wrapper.h"
#include "src/util/channel.h"
#include "sys/accessibility.h"
#include "sys/clock.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"
#include "sys/test_reset.h"

namespace lumvik::manager_test {

// A fresh desktop on the virtual clock and fresh process-wide state. When the test object
// goes (after every member of a derived fixture), the platform objects that count are back
// at their count after the reset and the simulator saw no misuse.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::sim::reset(scenario(), mode());
    sys::run_test_resets();
    baseline_ = counted_objects();
  }
  ~ManagerTest() override {
    sys::run_test_resets();
    EXPECT_EQ(counted_objects(), baseline_) << "platform objects left alive";
    EXPECT_EQ(sys::sim::violations(), std::vector<std::string>{});
  }
  virtual sys::sim::Scenario scenario() { return sys::sim::default_scenario(); }
  virtual sys::sim::ClockMode mode() { return sys::sim::ClockMode::virtual_auto; }

  // Delivers every notification queued for the main run loop.
  static void pump() { sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, false); }

 private:
  // Live objects by kind, without the running applications that the simulator keeps itself.
  static std::map<std::string, std::int64_t> counted_objects() {
    auto counts = sys::sim::live_objects();
    counts.erase("running_application");
    return counts;
  }
  std::map<std::string, std::int64_t> baseline_;
};

// The receiving end of an event channel whose sender stands for the daemon's: records the
// debug texts of the events sent to it, from any thread.
class EventLog {
 public:
  EventLog() {
    auto [tx, rx] = util::make_channel<Event>();
    sender_.emplace(std::move(tx), std::make_shared<EventLoopWaker>());
    receiver_.emplace(std::move(rx));
  }

  EventSender sender() const { return *sender_; }
  // Waits until `count` events arrived since the last take; false when `timeout` of the
  // simulated clock passes first. A platform wait: the clock moves when nothing else runs.
  bool wait_for(std::size_t count, std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = sys::UptimeClock::now() + timeout;
    while (texts_.size() < count) {
      auto event = receiver_->receive_until(deadline);
      if (!event) return false;
      texts_.push_back(text(*event));
    }
    return true;
  }
  std::vector<std::string> take() {
    while (true) {
      auto got = receiver_->try_receive();
      auto* event = std::get_if<Event>(&got);
      if (event == nullptr) break;
      texts_.push_back(text(*event));
    }
    return std::exchange(texts_, {});
  }

 private:
  static std::string text(const Event& event) {
    std::string out = debug_string(event);
    // A new window's element names the window it belongs to.
    if (const auto* created = std::get_if<Event::WindowCreated>(&event.value)) {
      const auto id = manager::ax_window_id(created->element);
      out += id ? fmt::format(" of window {}", *id) : std::string(" of no window");
    }
    return out;
  }

  std::optional<EventSender> sender_;
  std::optional<util::Receiver<Event>> receiver_;
  std::vector<std::string> texts_;
};

using test::config_of;

// One 1920x1080 display with a 25-point menu bar and two Spaces, and the application
// "Editor" with the given windows.
inline sys::sim::Scenario editor_scenario(std::vector<sys::sim::WindowSpec> windows) {
  sys::sim::Scenario s;
  sys::sim::DisplaySpec d;
  d.bounds = {{0, 0}, {1920, 1080}};
  d.menubar_height = 25;
  d.spaces = {sys::sim::SpaceSpec{}, sys::sim::SpaceSpec{}};
  s.displays = {d};
  sys::sim::AppSpec a;
  a.name = "Editor";
  a.bundle_id = "org.example.editor";
  a.enhanced_ui = false;
  a.windows = std::move(windows);
  s.apps = {a};
  return s;
}

inline pid_t editor_pid() { return *sys::sim::pid_of("Editor"); }

// The id of the application's window with that title, or 0.
inline sys::CGWindowID window_titled(pid_t pid, std::string_view title) {
  for (sys::CGWindowID id : sys::sim::windows_of(pid)) {
    if (sys::sim::window(id)->title == title) return id;
  }
  return 0;
}

// The accessibility element of a window of a shown Space, found through its application.
inline util::AXUIWrapper element_of(sys::CGWindowID id) {
  const auto state = sys::sim::window(id);
  EXPECT_TRUE(state.has_value()) << id;
  auto app = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(state ? state->pid : 0));
  auto windows = util::get_element_list_attribute(*app, sys::kAXWindowsAttribute);
  for (const auto& element : windows.value_or(std::vector<util::AXUIWrapper>{})) {
    if (manager::ax_window_id(element) == static_cast<WindowId>(id)) return element;
  }
  ADD_FAILURE() << "no element for window " << id;
  return *app;
}

// The window record of a window of a shown Space (no rules).
inline std::unique_ptr<manager::WindowOS> window_os(sys::CGWindowID id) {
  auto window = manager::WindowOS::make(element_of(id));
  EXPECT_TRUE(window.has_value()) << id;
  return window ? std::move(*window) : nullptr;
}

}  // namespace lumvik::manager_test
