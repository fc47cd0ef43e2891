/*
 * Checks that a gate stops matching simulated calls on their own thread and lets all others
 * through. A gate names a function, a process and a detail such as an action or attribute. The
 * order is fixed: set the gate, start the thread, wait until its call is held, release, then join,
 * since joining first would wait forever.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sim_fixture.h"
#include "sys/accessibility.h"
#include "sys/sim/control.h"
#include "sys/threads.h"

namespace {
namespace gate_test {

using namespace sys;
using sys_test::Owned;
using sys_test::SimTest;
using sys_test::titled;

class Gates : public SimTest {
 protected:
  sim::Scenario scenario() override {
    sim::Scenario s = sim::default_scenario();
    sim::AppSpec a;
    a.name = "A";
    a.windows = {titled("a")};
    sim::AppSpec b;
    b.name = "B";
    b.windows = {titled("b")};
    s.apps = {a, b};
    return s;
  }
  // Raises the app's window on a thread of its own.
  static std::thread raise_on_thread(pid_t pid) {
    // The call needs its own thread because a held call blocks its caller, and the test must stay
    // free to release it.
    return spawn_thread("raiser",
                        [pid] {
                          auto e = sys_test::window_element(sim::windows_of(pid).front());
                          AXUIElementPerformAction(e.get(), kAXRaiseAction);
                        })
        .value();
  }
};

TEST_F(Gates, HoldTheCallsOfOneProcessUntilReleased) {
  const pid_t a = *sim::pid_of("A");
  const pid_t b = *sim::pid_of("B");
  sim::hold_calls({"AXUIElementPerformAction", a, "AXRaise"});
  std::thread held = raise_on_thread(a);
  // Waits until the call is really inside the gate, so the counts below do not depend on thread
  // timing.
  ASSERT_TRUE(sim::wait_for_held_calls("AXUIElementPerformAction", 1));
  // Another process's call passes the gate.
  raise_on_thread(b).join();
  EXPECT_EQ(sim::raises(), std::vector<CGWindowID>{sim::windows_of(b).front()});
  EXPECT_EQ(sim::held_calls("AXUIElementPerformAction"), 1u);
  EXPECT_EQ(sim::held_calls("AXUIElementSetAttributeValue"), 0u);
  sim::release_calls("AXUIElementPerformAction");
  held.join();
  EXPECT_EQ(sim::raises().size(), 2u);
  EXPECT_EQ(sim::held_calls("AXUIElementPerformAction"), 0u);
  // Released: later calls pass.
  raise_on_thread(a).join();
  EXPECT_EQ(sim::raises().size(), 3u);
}

TEST_F(Gates, AGateForOneDetailLetsOthersPass) {
  const pid_t a = *sim::pid_of("A");
  sim::hold_calls({"AXUIElementCopyAttributeValue", a, "AXTitle"});
  auto e = sys_test::window_element(sim::windows_of(a).front());
  Owned<CFTypeRef> role;
  // Made on the test's own thread, so if the AXTitle gate caught this role read, the test would
  // hang.
  EXPECT_EQ(AXUIElementCopyAttributeValue(e.get(), kAXRoleAttribute, role.out()), kAXErrorSuccess);
  sim::reset(scenario());  // a reset opens every gate
  // The reset builds the applications anew, so the pid and the element are looked up again.
  auto fresh = sys_test::window_element(sim::windows_of(*sim::pid_of("A")).front());
  Owned<CFTypeRef> title;
  EXPECT_EQ(AXUIElementCopyAttributeValue(fresh.get(), kAXTitleAttribute, title.out()), kAXErrorSuccess);
}

}  // namespace gate_test
}  // namespace
