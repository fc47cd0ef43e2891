#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/bruteforce.h"
#include "src/util/channel.h"
#include "sys/clock.h"
#include "sys/threads.h"

namespace {
namespace bruteforce_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace sim = sys::sim;

// A window on the second Space, whose accessibility element has the given id.
sim::WindowSpec elsewhere(std::string title, std::uint64_t element_id) {
  sim::WindowSpec spec = sim::standard_window(std::move(title), {{50, 50}, {300, 300}});
  spec.space = 1;
  spec.element_id = element_id;
  return spec;
}

class Scan : public ManagerTest {
 protected:
  sim::Scenario scenario() override {
    return editor_scenario({sim::standard_window("here", {{100, 50}, {800, 600}}), elsewhere("there", 40),
                            elsewhere("last", 32766), elsewhere("beyond", 32767)});
  }
  WindowId id(std::string_view title) const { return static_cast<WindowId>(window_titled(editor_pid(), title)); }
  std::vector<WindowId> scan(std::vector<WindowId> unresolved) {
    const auto found =
        manager::window_brute_force_scan(editor_pid(), std::move(unresolved), "org.example.editor", config_);
    std::vector<WindowId> ids;
    for (const auto& w : found) ids.push_back(w->id());
    return ids;
  }
  // Runs a scan on a thread of its own.
  std::thread scan_thread(std::string name, std::vector<WindowId> unresolved) {
    return sys::spawn_thread(std::move(name), [this, unresolved] { scan(unresolved); }).value();
  }
  static std::size_t found_lines(const logging::Capture& log, WindowId window) {
    std::size_t n = 0;
    for (const auto& m : log.messages(logging::Level::debug)) n += m == fmt::format("Found window {}", window) ? 1 : 0;
    return n;
  }

  config::Config config_ = config_of();
};

TEST(RemoteToken, HoldsThePidTheMagicAndTheElementId) {
  manager::RemoteToken token;
  token.fill(0xAA);
  manager::write_remote_token(token.data(), 0x01020304, 0x1122334455667788ULL);
  const std::int32_t pid = 0x01020304;
  const std::uint32_t magic = 0x636f636f;
  const std::uint64_t element = 0x1122334455667788ULL;
  manager::RemoteToken expected{};
  std::memcpy(expected.data(), &pid, 4);
  std::memcpy(expected.data() + 8, &magic, 4);
  std::memcpy(expected.data() + 12, &element, 8);
  EXPECT_EQ(token, expected);
}

TEST_F(Scan, FindsTheWindowsOfOtherSpacesByTheirElements) {
  logging::Capture log;
  EXPECT_THAT(scan({id("there"), id("last")}), ElementsAre(id("there"), id("last")));
  EXPECT_TRUE(
      log.contains(logging::Level::debug, "lumvik::manager",
                   fmt::format("{} has unresolved window on other desktops, bruteforcing them.", editor_pid())));
  EXPECT_TRUE(log.records(logging::Level::warn, "lumvik::manager").empty());
  EXPECT_EQ(manager::scan_gate().waiting(), 0u);
}

TEST_F(Scan, ARepeatedNumberNeedsTwoElements) {
  // The window's element and its child element both name the window; the child is no window.
  struct Case {
    std::vector<WindowId> unresolved;
    std::size_t found_lines;
    std::size_t refusals;
  };
  const Case cases[] = {{{id("there")}, 1, 0}, {{id("there"), id("there")}, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unresolved.size());
    logging::Capture log;
    EXPECT_THAT(scan(c.unresolved), ElementsAre(id("there")));
    EXPECT_EQ(found_lines(log, id("there")), c.found_lines);
    EXPECT_EQ(log.messages(logging::Level::warn).size(), c.refusals);
  }
}

TEST_F(Scan, Element32766IsTheLastOneTried) {
  logging::Capture log;
  EXPECT_THAT(scan({id("last")}), ElementsAre(id("last")));
  EXPECT_THAT(scan({id("beyond")}), IsEmpty());
  // Running out of element ids is no give-up: no warning.
  EXPECT_THAT(log.messages(logging::Level::warn), IsEmpty());
}

TEST_F(Scan, TheClockIsReadOnlyAtEvery256thElement) {
  // The scan is held at element 300 while its quarter of a second passes.
  sim::hold_calls({"_AXUIElementCreateWithRemoteToken", editor_pid(), "300"});
  logging::Capture log;
  std::thread t = scan_thread("scan", {id("beyond")});
  ASSERT_TRUE(sim::wait_for_held_calls("_AXUIElementCreateWithRemoteToken", 1));
  EXPECT_GE(sys::live_background_work(), 1u);
  sim::advance(300ms);
  sim::release_calls("_AXUIElementCreateWithRemoteToken");
  t.join();
  EXPECT_THAT(log.messages(logging::Level::warn),
              ElementsAre(fmt::format("{}: giving up the brute-force scan at element 512 with 1 window(s) "
                                      "unresolved: [{}]",
                                      editor_pid(), id("beyond"))));
  EXPECT_EQ(sys::live_background_work(), 0u);
}

TEST_F(Scan, AThirdScanWaitsAtTheGate) {
  sim::hold_calls({"_AXUIElementCreateWithRemoteToken", editor_pid(), "0"});
  std::thread first = scan_thread("scan-1", {id("there")});
  std::thread second = scan_thread("scan-2", {id("there")});
  ASSERT_TRUE(sim::wait_for_held_calls("_AXUIElementCreateWithRemoteToken", 2));
  std::thread third = scan_thread("scan-3", {id("there")});
  ASSERT_TRUE(manager::scan_gate().wait_for_waiting(1, 10s));
  EXPECT_EQ(sim::held_calls("_AXUIElementCreateWithRemoteToken"), 2u);
  // The two running scans hold the clock; the waiting one waits for them.
  EXPECT_EQ(sys::live_background_work(), 2u);
  sim::release_calls("_AXUIElementCreateWithRemoteToken");
  for (auto* t : {&first, &second, &third}) t->join();
  EXPECT_EQ(manager::scan_gate().waiting(), 0u);
  // The gate is whole again: two more scans run side by side.
  sim::hold_calls({"_AXUIElementCreateWithRemoteToken", editor_pid(), "0"});
  std::thread again1 = scan_thread("scan-4", {id("there")});
  std::thread again2 = scan_thread("scan-5", {id("there")});
  ASSERT_TRUE(sim::wait_for_held_calls("_AXUIElementCreateWithRemoteToken", 2));
  sim::release_calls("_AXUIElementCreateWithRemoteToken");
  again1.join();
  again2.join();
}

TEST_F(Scan, ScansOfASlowApplicationLeaveTheClockFree) {
  // Every answer of the application takes 10 ms: making a found window waits for several, and
  // the clock must run to them, on the test's thread as on threads of their own, also while a
  // third scan waits at the gate.
  sim::AppBehaviour slow;
  slow.latency = 10ms;
  sim::set_behaviour(editor_pid(), slow);
  const std::uint64_t start = sys::uptime_nanoseconds();
  EXPECT_THAT(scan({id("there")}), ElementsAre(id("there")));
  EXPECT_GT(sys::uptime_nanoseconds(), start);

  auto [results, received] = util::make_channel<std::vector<WindowId>>();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(sys::spawn_thread(fmt::format("scan-{}", i), [this, results = results] {
                        (void)results.send(scan({id("there")}));
                      }).value());
  }
  for (int i = 0; i < 3; ++i) {
    // A platform wait: the clock runs to the application's answers meanwhile.
    EXPECT_EQ(received.receive_until(sys::UptimeClock::now() + 10s), std::vector<WindowId>{id("there")});
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sys::live_background_work(), 0u);
}

}  // namespace bruteforce_test
}  // namespace
