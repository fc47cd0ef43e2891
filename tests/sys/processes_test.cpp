/*
 * Checks how the simulated system reports its applications and the login session. The tests change
 * the simulation through sim:: calls and read the result back through the macOS calls. The two
 * key-value observing tests share one path: make_observer creates an object whose change method is
 * observe, and observe appends a line to the log that kvo_log points to. That pointer must be set
 * before an observer is registered, since the first change can arrive during registration itself.
 * Later changes reach the log only once the main thread runs its loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_fixture.h"
#include "sys/appkit.h"
#include "sys/core_graphics.h"
#include "sys/foundation.h"
#include "sys/processes.h"
#include "sys/run_loop.h"
#include "sys/sim/control.h"

namespace {
namespace processes_test {

using namespace sys;
using sys_test::Owned;
using sys_test::SimTest;
using sys_test::text;

class Processes : public SimTest {};

// GetNextProcess advances the serial number in place, so each pass asks for the successor of the
// process just read, and the first result other than noErr ends the loop.
TEST_F(Processes, EnumerationStartsFromTheEmptyNumberInAStableOrder) {
  std::vector<std::string> names;
  ProcessSerialNumber psn{0, kNoProcess};
  while (GetNextProcess(&psn) == noErr) {
    pid_t pid = 0;
    ASSERT_EQ(GetProcessPID(&psn, &pid), noErr);
    Owned<CFStringRef> name;
    ASSERT_EQ(CopyProcessName(&psn, name.out()), noErr);
    names.push_back(text(name.get()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Safari", "Terminal", "Notes", "Dock"}));
}

struct KvoLog {
  std::vector<std::string> entries;
};
// The observers are registered with a null context, so observe finds its log here. It points to a
// log on the test's stack and is set back to null before that log is gone.
KvoLog* kvo_log = nullptr;

// Writes one entry as key path, value and thread, such as finishedLaunching=true@main; a change
// without a new value gives "none". A value that is not a boolean is logged as the index of its
// alternative in sim::Value, not as the value itself. A question mark follows when the observed
// object has no positive process id.
void observe(id, SEL, CFStringRef key_path, id object, CFDictionaryRef change, void*) {
  const void* value = CFDictionaryGetValue(change, NSKeyValueChangeNewKey);
  std::string v = value == nullptr ? "none"
                  : CFGetTypeID(value) == CFBooleanGetTypeID()
                      ? (CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false")
                      : std::to_string(static_cast<long>(sim::Value::from(value).variant().index()));
  kvo_log->entries.push_back(text(key_path) + "=" + v + (NSThread_isMainThread() ? "@main" : "@other") +
                             (NSRunningApplication_processIdentifier(object) > 0 ? "" : "?"));
}

// The class is registered once per test process and found by name afterwards, because a second
// class of the same name cannot be allocated. The caller owns the returned object and releases it.
id make_observer() {
  Class cls = objc_getClass("LumvikTestObserver");
  if (cls == nullptr) {
    cls = objc_allocateClassPair(objc_getClass("NSObject"), "LumvikTestObserver", 0);
    // The type string must match the signature of observe: void result, 48 bytes of arguments,
    // self and selector at 0 and 8, three objects at 16, 24 and 32, the context pointer at 40.
    class_addMethod(cls, sel_registerName("observeValueForKeyPath:ofObject:change:context:"),
                    reinterpret_cast<IMP>(&observe), "v48@0:8@16@24@32^v40");
    objc_registerClassPair(cls);
  }
  return class_createInstance(cls, 0);
}

TEST_F(Processes, ALaunchingApplicationAppearsLaterAndReportsFinishedLaunching) {
  KvoLog log;
  kvo_log = &log;
  objc::AutoreleasePool pool;
  sim::AppSpec spec;
  spec.name = "Late";
  spec.finished_launching = false;
  // An unregistered application already has a pid, but the lookup by pid gives null until it is
  // registered.
  spec.registered = false;
  const pid_t pid = sim::launch(spec);
  EXPECT_EQ(NSRunningApplication_runningApplicationWithProcessIdentifier(pid), nullptr);
  sim::register_running_application(pid);
  NSRunningApplication* app = NSRunningApplication_runningApplicationWithProcessIdentifier(pid);
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(NSRunningApplication_isFinishedLaunching(app));

  id observer = make_observer();
  NSObject_addObserver_forKeyPath_options_context(app, observer, CFSTR("finishedLaunching"),
                                                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
                                                  nullptr);
  EXPECT_EQ(log.entries, std::vector<std::string>{"finishedLaunching=false@main"});  // at once
  // The thread is joined before the log is checked, so a log still holding one entry shows that
  // the change is queued, not that it has yet to happen.
  std::thread launcher([pid] { sim::finish_launching(pid); });
  launcher.join();
  EXPECT_EQ(log.entries.size(), 1u);  // later changes wait for the main thread's pump
  NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(NSApplication_sharedApplication(), NSEventMaskAny,
                                                               NSDate_distantPast(), NSDefaultRunLoopMode, YES);
  EXPECT_EQ(log.entries.back(), "finishedLaunching=true@main");

  // Registering twice and removing what was never registered are misuse.
  NSObject_addObserver_forKeyPath_options_context(app, observer, CFSTR("finishedLaunching"), 0, nullptr);
  NSObject_removeObserver_forKeyPath_context(app, observer, CFSTR("finishedLaunching"), nullptr);
  NSObject_removeObserver_forKeyPath_context(app, observer, CFSTR("activationPolicy"), nullptr);
  // The two are the second registration and the removal for activationPolicy; the removal of
  // finishedLaunching between them does not count.
  EXPECT_EQ(sim::violations().size(), 2u);
  objc_release(observer);
  kvo_log = nullptr;
}

TEST_F(Processes, ActivationPolicyChangesReachTheObserverOnTheMainThread) {
  KvoLog log;
  kvo_log = &log;
  objc::AutoreleasePool pool;
  const pid_t pid = *sim::pid_of("Dock");
  NSRunningApplication* app = NSRunningApplication_runningApplicationWithProcessIdentifier(pid);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(NSRunningApplication_activationPolicy(app), NSApplicationActivationPolicyAccessory);
  EXPECT_EQ(text(NSRunningApplication_bundleIdentifier(app)), "com.apple.dock");
  id observer = make_observer();
  NSObject_addObserver_forKeyPath_options_context(app, observer, CFSTR("activationPolicy"),
                                                  NSKeyValueObservingOptionNew, nullptr);
  EXPECT_TRUE(log.entries.empty());  // no initial change without the initial option
  sim::set_activation_policy(pid, 0);
  // The result is "finished" and not "handled source" although the change was delivered: no source
  // is in this mode, and an observed change does not count as one.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);  // delivered on the way
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].rfind("activationPolicy=", 0), 0u);
  EXPECT_NE(log.entries[0].find("@main"), std::string::npos);
  EXPECT_EQ(NSRunningApplication_activationPolicy(app), NSApplicationActivationPolicyRegular);
  NSObject_removeObserver_forKeyPath_context(app, observer, CFSTR("activationPolicy"), nullptr);
  EXPECT_TRUE(sim::violations().empty());
  objc_release(observer);
  kvo_log = nullptr;
}

TEST_F(Processes, UserDefaultsProcessInfoAndTheSessionDictionary) {
  objc::AutoreleasePool pool;
  EXPECT_EQ(NSUserDefaults_stringForKey(NSUserDefaults_standardUserDefaults(), CFSTR("AppleInterfaceStyle")), nullptr);
  sim::set_interface_style("Light?");  // any string counts
  EXPECT_EQ(text(NSUserDefaults_stringForKey(NSUserDefaults_standardUserDefaults(), CFSTR("AppleInterfaceStyle"))),
            "Light?");
  EXPECT_EQ(NSProcessInfo_operatingSystemVersion(NSProcessInfo_processInfo()).majorVersion, 15);
  sim::set_os_major_version(14);
  sim::set_low_power(true);
  EXPECT_EQ(NSProcessInfo_operatingSystemVersion(NSProcessInfo_processInfo()).majorVersion, 14);
  EXPECT_TRUE(NSProcessInfo_isLowPowerModeEnabled(NSProcessInfo_processInfo()));

  sim::SessionSpec session;
  session.screen_locked = sim::Value::floating(1.0);
  sim::set_session(session);
  Owned<CFDictionaryRef> dict(CGSessionCopyCurrentDictionary());
  ASSERT_TRUE(dict);
  // The dictionary owns this number, so it is not released here and is valid only while dict
  // lives.
  auto locked = static_cast<CFNumberRef>(CFDictionaryGetValue(dict.get(), CFSTR("CGSSessionScreenIsLocked")));
  EXPECT_TRUE(CFNumberIsFloatType(locked));
  EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("kCGSessionLoginDoneKey")), kCFBooleanTrue);
  // Without a session there is no dictionary at all, rather than an empty one.
  sim::set_session(std::nullopt);
  EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
}

}  // namespace processes_test
}  // namespace
