/*
 * Tests when a process record counts as ready and which key-value observations it holds while it
 * is not. Applications are launched in the simulator in a chosen state, and a record is made for
 * each with an observer of a test-only Objective-C class. Two traces are compared: the key paths
 * delivered to that observer, kept in a process-wide list, and the observer calls in the
 * simulator's journal. The fixture owns the records, so a test can drop them to see what their
 * destruction removes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/process.h"
#include "sys/objc.h"

namespace {
namespace process_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace sim = sys::sim;

// Key-value changes seen by the test's observer class, as "finishedLaunching" ...
std::vector<std::string>& changes() {
  // The callback is a plain function without access to the fixture, so the list outlives the tests
  // and SetUp has to empty it.
  static std::vector<std::string> seen;
  return seen;
}

// The parameters must agree with the type string given to class_addMethod. The key path is an
// NSString, which can be read as a CFString because the two are toll-free bridged.
void observe_change(sys::id, sys::SEL, sys::CFStringRef key_path, sys::id, sys::CFDictionaryRef, void*) {
  changes().push_back(sys::CFStringGetCStringPtr(key_path, sys::kCFStringEncodingUTF8));
}

WorkspaceObserver test_observer() {
  // A class name can be registered only once in a process, so later calls find the class that the
  // first one made.
  sys::Class cls = sys::objc_getClass("LumvikTestKvoObserver");
  if (cls == nullptr) {
    cls = sys::objc_allocateClassPair(sys::objc_getClass("NSObject"), "LumvikTestKvoObserver", 0);
    sys::class_addMethod(cls, sys::sel_registerName("observeValueForKeyPath:ofObject:change:context:"),
                         reinterpret_cast<sys::IMP>(&observe_change), "v@:@@@^v");
    sys::objc_registerClassPair(cls);
  }
  sys::id object = sys::class_createInstance(cls, 0);
  WorkspaceObserver observer(object);
  // Gives back the reference from the creation; the observer that is returned has to hold its own.
  sys::objc_release(object);
  return observer;
}

class Processes : public ManagerTest {
 protected:
  sim::Scenario scenario() override { return editor_scenario({}); }
  void SetUp() override {
    ManagerTest::SetUp();
    changes().clear();
  }
  // Dropping the records first removes the observations they still hold while the desktop is in
  // place.
  void TearDown() override {
    records_.clear();
    pump();  // the changes still queued for the observer
    ManagerTest::TearDown();
  }
  // The pid must belong to a simulated application, as the state is read without a check. The
  // reference stays valid while more records are added, because the vector holds pointers;
  // records_.clear() ends it.
  manager::ProcessOS& record_of(pid_t pid) {
    const auto state = sim::app(pid);
    records_.push_back(manager::ProcessOS::make({state->psn_high, state->psn_low}, test_observer()));
    return *records_.back();
  }
  // The policies are those of NSApplication: 0 regular, 1 accessory, 2 prohibited. With registered
  // false the process exists but is no running application to the system yet.
  static pid_t launch(long policy, bool finished, bool registered = true) {
    sim::AppSpec spec;
    spec.name = "Launching";
    spec.bundle_id = "org.example.launching";
    spec.activation_policy = policy;
    spec.finished_launching = finished;
    spec.registered = registered;
    return sim::launch(spec);
  }
  // The observations added and removed, as "+finishedLaunching", "-activationPolicy", ...
  static std::vector<std::string> observations() {
    std::vector<std::string> out;
    for (const auto& call : sim::journal()) {
      const bool added = call.name == "NSObject_addObserver_forKeyPath_options_context";
      if (!added && call.name != "NSObject_removeObserver_forKeyPath_context") continue;
      const auto at = call.args.find("key_path=");
      // "key_path=" is 9 characters long. Arguments with "key_path=finishedLaunching" followed by
      // a space give "finishedLaunching", which goes out with a + or - in front.
      std::string path = call.args.substr(at + 9);
      path = path.substr(0, path.find(' '));
      out.push_back((added ? "+" : "-") + path);
    }
    return out;
  }

  std::vector<std::unique_ptr<manager::ProcessOS>> records_;
};

// The serial number matches no application, so the record falls back to pid 0, an empty name and
// the prohibited policy. With nothing to observe, asking for readiness subscribes to nothing.
TEST_F(Processes, AProcessWithoutAPidIsRecordedAndNeverReady) {
  records_.push_back(manager::ProcessOS::make({0, 0x7777}, test_observer()));
  auto& record = *records_.back();
  EXPECT_EQ(record.pid(), 0);
  EXPECT_EQ(record.name(), "");
  EXPECT_EQ(record.bundle_id(), std::nullopt);
  EXPECT_FALSE(record.is_ready());
  EXPECT_FALSE(record.is_observable());
  EXPECT_EQ(record.policy(), 2);
  EXPECT_THAT(observations(), IsEmpty());
}

TEST_F(Processes, ReadinessSubscribesToWhatItWaitsFor) {
  struct Step {
    enum Kind : std::uint8_t { Ready, NotReady, Finish, Policy, Assume, Register, Drop } kind;
    // Read by the Policy step only.
    long value = 0;
  };
  struct Case {
    const char* name;
    long policy;
    bool finished;
    bool registered;
    std::vector<Step> steps;
    std::vector<std::string> observations;
  };
  using S = Step;
  // In the accessory case the first question subscribes to finishedLaunching. The question after
  // Finish removes that and subscribes to activationPolicy, as the record waits for one thing at a
  // time. The test's observer merely notes changes, so each removal comes from the record itself,
  // either on a later question or when it is dropped.
  const Case cases[] = {
      {"ready at once", 0, true, true, {{S::Ready}, {S::Drop}}, {}},
      {"launching, asked twice, then finished",
       0,
       false,
       true,
       {{S::NotReady}, {S::NotReady}, {S::Finish}, {S::Ready}, {S::Drop}},
       {"+finishedLaunching", "-finishedLaunching"}},
      {"finishes as an accessory, then turns regular",
       1,
       false,
       true,
       {{S::NotReady}, {S::Finish}, {S::NotReady}, {S::Policy, 0}, {S::Ready}, {S::Drop}},
       {"+finishedLaunching", "-finishedLaunching", "+activationPolicy", "-activationPolicy"}},
      {"prohibited but assumed observable",
       2,
       true,
       true,
       {{S::NotReady}, {S::Assume}, {S::Ready}, {S::Drop}},
       {"+activationPolicy", "-activationPolicy"}},
      {"dropped while waiting for both",
       1,
       false,
       true,
       {{S::NotReady}, {S::Finish}, {S::NotReady}, {S::Drop}},
       {"+finishedLaunching", "-finishedLaunching", "+activationPolicy", "-activationPolicy"}},
      {"unknown to the system until registered",
       0,
       true,
       false,
       {{S::NotReady}, {S::NotReady}, {S::Register}, {S::Ready}, {S::Drop}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a new desktop, a new baseline count and an empty change list. Each case ends
    // with Drop, so no record is carried over into the next desktop.
    SetUp();
    const pid_t pid = launch(c.policy, c.finished, c.registered);
    auto& record = record_of(pid);
    logging::Capture log;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case S::Ready:
          EXPECT_TRUE(record.is_ready());
          break;
        case S::NotReady:
          EXPECT_FALSE(record.is_ready());
          break;
        case S::Finish:
          sim::finish_launching(pid);
          break;
        case S::Policy:
          sim::set_activation_policy(pid, step.value);
          break;
        case S::Assume:
          record.set_assume_observable(true);
          break;
        case S::Register:
          sim::register_running_application(pid);
          break;
        case S::Drop:
          records_.clear();
          break;
      }
      // Delivers the changes of this step before the next one asks again.
      pump();
    }
    EXPECT_THAT(observations(), ::testing::ElementsAreArray(c.observations));
    EXPECT_THAT(sim::violations(), IsEmpty());
    sim::clear_journal();
  }
}

TEST_F(Processes, TheNotFinishedLineIsLoggedOnEveryQuestion) {
  const pid_t pid = launch(0, false);
  auto& record = record_of(pid);
  // Starts after the record was made, so only messages from the questions below are captured.
  logging::Capture log;
  EXPECT_FALSE(record.is_ready());
  EXPECT_FALSE(record.is_ready());
  const auto line =
      fmt::format("Launching ({}) is not finished launching, subscribing to finishedLaunching changes", pid);
  // The second question repeats the first line but not the "observing" one: it logs again without
  // subscribing again.
  EXPECT_THAT(log.messages(logging::Level::debug),
              ElementsAre(line, "observing finishedLaunching for Launching", line));
  // The observation's first change arrives at once, with the current value.
  EXPECT_THAT(changes(), ElementsAre("finishedLaunching"));
  EXPECT_EQ(record.bundle_id(), "org.example.launching");
  EXPECT_EQ(record.name(), "Launching");
}

TEST_F(Processes, TheChangeHandlersStopIsPairedWithTheRegistration) {
  const pid_t pid = launch(1, true);
  auto& record = record_of(pid);
  // The application has finished launching, so the accessory policy is all that the record waits
  // for.
  EXPECT_FALSE(record.is_ready());
  EXPECT_TRUE(record.watching(manager::kActivationPolicy));
  // The change handler stops watching; a second stop and the drop remove nothing more.
  record.stop_watching(manager::kActivationPolicy);
  record.stop_watching(manager::kActivationPolicy);
  EXPECT_FALSE(record.watching(manager::kActivationPolicy));
  // One removal in the journal after two stops and a drop shows that the record remembers it no
  // longer watches. Removing an observer that is not registered raises an exception in Foundation.
  records_.clear();
  EXPECT_THAT(observations(), ElementsAre("+activationPolicy", "-activationPolicy"));
}

TEST_F(Processes, ObservabilityFollowsThePolicy) {
  const pid_t pid = launch(1, true);
  auto& record = record_of(pid);
  EXPECT_FALSE(record.is_observable());
  EXPECT_EQ(record.policy(), 1);
  sim::set_activation_policy(pid, 0);
  pump();
  // The same record gives a new answer after the change, so neither the policy nor observability
  // is fixed at the first question.
  EXPECT_TRUE(record.is_observable());
  EXPECT_EQ(record.policy(), 0);
}

}  // namespace process_test
}  // namespace
