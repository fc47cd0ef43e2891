// AppKit: the shared application, its event queue and running applications.
#include <fmt/format.h>

#include <limits>

#include "appkit_objects.h"
#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "saturating.h"
#include "sys/appkit.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Simulates the application object, its event queue, running applications and screens on top of
// one shared model. Most entry points note the call in the journal and then read or change the
// model under its lock. Posted events wait in a queue that the event loop drains on the main
// thread, running timers and deliveries before each look at it. Application and screen objects
// hold only an id and the model's generation, so their state is looked up afresh and objects from
// an earlier generation get empty answers.
Object* application() { return singleton("NSApplication"); }

id as_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }

// Type n is admitted by bit n, so type 15 needs 0x8000 in the mask. The bound comes first because
// shifting a 64-bit value by 64 or more is undefined; such types are refused even by a full mask.
bool mask_admits(NSEventMask mask, unsigned long type) { return type < 64 && (mask & (1ULL << type)) != 0; }

}  // namespace
}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

// Carries the text of Core Foundation's default mode, because the event loop passes modes on as
// text.
const CFStringRef NSDefaultRunLoopMode = constant_string("kCFRunLoopDefaultMode");

NSApplication* NSApplication_sharedApplication() {
  ensure_initialized();
  return as_id(application());
}

BOOL NSApplication_setActivationPolicy(NSApplication* app, NSApplicationActivationPolicy policy) {
  journal_record("NSApplication_setActivationPolicy", fmt::format("{}", policy), "YES");
  if (app == nullptr) return NO;
  Model& m = model();
  Lock lock(m.mutex);
  m.app_record.activation_policy = policy;
  return YES;
}

NSApplicationActivationPolicy NSApplication_activationPolicy(NSApplication*) {
  Model& m = model();
  Lock lock(m.mutex);
  // Until a policy has been set, the application counts as a regular one.
  return m.app_record.activation_policy.value_or(NSApplicationActivationPolicyRegular);
}

void NSApplication_finishLaunching(NSApplication* app) {
  journal_record("NSApplication_finishLaunching", "", "");
  if (app == nullptr) return;
  Model& m = model();
  Lock lock(m.mutex);
  ++m.app_record.finish_launching;
}

BOOL NSApplicationLoad() {
  ensure_initialized();
  journal_record("NSApplicationLoad", "", "YES");
  with_model([](Model& m) { ++m.app_record.application_loads; });
  return YES;
}

NSHapticFeedbackPerformer* NSHapticFeedbackManager_defaultPerformer() {
  ensure_initialized();
  check_fault("NSHapticFeedbackManager_defaultPerformer", {});
  return as_id(singleton("NSHapticFeedbackPerformer"));
}

void NSHapticFeedbackPerformer_performFeedbackPattern_performanceTime(NSHapticFeedbackPerformer* performer,
                                                                    NSHapticFeedbackPattern pattern,
                                                                    NSHapticFeedbackPerformanceTime time) {
  check_fault("NSHapticFeedbackPerformer_performFeedbackPattern_performanceTime", {});
  journal_record("NSHapticFeedbackPerformer_performFeedbackPattern_performanceTime",
                 fmt::format("pattern={} time={}", pattern, time), "");
  Model& m = model();
  Lock lock(m.mutex);
  // The thread is checked before the performer, so a nil performer on another thread still counts
  // as a violation. Neither case leaves a tick.
  if (!is_main_thread()) {
    record_violation(m, "performFeedbackPattern:performanceTime: called off the main thread");
    return;
  }
  if (performer == nullptr) return;
  keep_record(m.haptic_ticks, HapticTick{pattern, time, now_ns()});
}

// Runs passes of timers, deliveries and a queue scan until an event matches the mask or the
// deadline passes. The result is autoreleased. Off the main thread it records a violation and
// returns at once, without running any callbacks.
NSEvent* NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(NSApplication* app, NSEventMask mask,
                                                                      NSDate* expiration, CFStringRef mode,
                                                                      BOOL dequeue) {
  ensure_initialized();
  const std::string mode_text = string_or_empty(mode);
  if (app == nullptr) return nullptr;
  if (!is_main_thread()) {
    Model& m = model();
    Lock lock(m.mutex);
    record_violation(m, "nextEventMatchingMask:untilDate:inMode:dequeue: called off the main thread");
    return nullptr;
  }
  // Runs before the model lock is taken and once per call, not once per pass.
  display_pass();
  auto* date = as<DateObject>(expiration);
  // A missing date gives deadline 0, which has already passed: the loop makes a full pass, looks
  // at the queue and returns without waiting.
  const std::uint64_t deadline = date == nullptr ? 0 : date->at_ns;
  Model& m = model();
  Lock lock(m.mutex);
  const std::uint64_t started = now_ns();
  for (;;) {
    run_due_timers(m);
    // Cleared before the deliveries, so a wake requested by one of their callbacks isn't wiped out
    // here.
    m.wake_requested = false;
    run_deliveries(lock, mode_text, false);
    // What the callbacks of this pass handed to other threads comes back in this pass, however
    // fast those threads are.
    if (wait_for_transit(lock)) continue;
    // Takes the oldest admitted event. Events the mask refuses keep their place for a later call
    // with another mask.
    for (auto it = m.app_events.begin(); it != m.app_events.end(); ++it) {
      const auto* event = static_cast<const EventObject*>(it->get());
      if (!mask_admits(mask, event->type)) continue;
      // This reference keeps the event alive once erase destroys the queue's own; the journal line
      // below still reads its fields. Without dequeue the event stays queued and the next call can
      // return it again.
      Ref taken = *it;
      if (dequeue) m.app_events.erase(it);
      lock.unlock();
      // The caller gets an autoreleased reference of its own, since `taken` lets go on return.
      objc_autorelease(objc_retain(as_id(taken.get())));
      journal_record("NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue",
                     fmt::format("mode={} waited_ns={}", mode_text, now_ns() - started),
                     fmt::format("event type={} subtype={}", event->type, event->subtype));
      return as_id(taken.get());
    }
    // Tested after the scan, so an event that is already there wins over an expired deadline. Work
    // that arrives during the wait is handled by another pass before the call gives up.
    if (now_ns() >= deadline) break;
    wait_for_work(lock, deadline, mode_text, true);
  }
  lock.unlock();
  journal_record("NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue",
                 fmt::format("mode={} waited_ns={}", mode_text, now_ns() - started), "nil");
  return nullptr;
}

void NSApplication_sendEvent(NSApplication*, NSEvent* event) {
  auto* e = as<EventObject>(event);
  journal_record("NSApplication_sendEvent",
                 e == nullptr ? "nil" : fmt::format("type={} subtype={}", e->type, e->subtype), "");
  if (e == nullptr) return;
  Model& m = model();
  Lock lock(m.mutex);
  // Sending only notes the subtype and first data value; no handler is called from here.
  m.app_record.sent_events.emplace_back(e->subtype, e->data1);
}

void NSApplication_updateWindows(NSApplication*) {
  journal_record("NSApplication_updateWindows", "", "");
  Model& m = model();
  Lock lock(m.mutex);
  ++m.app_record.update_windows;
}

// Works from any thread, unlike the loop that reads the queue. The queue takes its own reference,
// so the caller may release the event afterwards.
void NSApplication_postEvent_atStart(NSApplication* app, NSEvent* event, BOOL at_start) {
  ensure_initialized();
  auto* e = as<EventObject>(event);
  journal_record("NSApplication_postEvent_atStart",
                 e == nullptr ? "nil" : fmt::format("type={} subtype={} at_start={}", e->type, e->subtype, at_start),
                 "");
  if (app == nullptr || e == nullptr) return;
  Model& m = model();
  Lock lock(m.mutex);
  if (at_start) {
    // Repeated posts at the start come out in reverse: A then B is read as B, A.
    m.app_events.push_front(Ref::share(e));
  } else {
    m.app_events.push_back(Ref::share(e));
  }
  // Signalled after the push and under the same lock, so a woken loop finds the event in the
  // queue.
  notify_work(m);
}

NSEvent* NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
    NSEventType type, CGPoint location, NSEventModifierFlags flags, NSTimeInterval timestamp, NSInteger window_number,
    id, std::int16_t subtype, NSInteger data1, NSInteger data2) {
  ensure_initialized();
  // The subtype is passed as text, which lets a fault be aimed at one kind of event while others
  // are still created.
  auto fault = check_fault("NSEvent_otherEventWithType", {std::nullopt, std::nullopt, fmt::format("{}", subtype)});
  journal_record("NSEvent_otherEventWithType", fmt::format("type={} subtype={} data1={}", type, subtype, data1),
                 fault ? "nil" : "event");
  if (fault) return nullptr;
  auto* e = create<EventObject>();
  e->type = type;
  e->subtype = subtype;
  e->data1 = data1;
  e->data2 = data2;
  e->location = location;
  e->flags = flags;
  e->timestamp = timestamp;
  e->window_number = window_number;
  return objc_autorelease(as_id(e));
}

NSEventType NSEvent_type(NSEvent* event) {
  auto* e = as<EventObject>(event);
  // Nil or an object that isn't an event reads as 0, as in the other event getters.
  return e == nullptr ? 0 : e->type;
}
std::int16_t NSEvent_subtype(NSEvent* event) {
  auto* e = as<EventObject>(event);
  return e == nullptr ? 0 : e->subtype;
}
NSInteger NSEvent_data1(NSEvent* event) {
  auto* e = as<EventObject>(event);
  return e == nullptr ? 0 : e->data1;
}
NSInteger NSEvent_data2(NSEvent* event) {
  auto* e = as<EventObject>(event);
  return e == nullptr ? 0 : e->data2;
}

NSRunningApplication* NSRunningApplication_runningApplicationWithProcessIdentifier(pid_t pid) {
  ensure_initialized();
  auto fault = check_fault("NSRunningApplication_runningApplicationWithProcessIdentifier", {pid, std::nullopt, ""});
  // Declared outside the locked block so that it keeps the object alive after the lock is
  // released.
  Ref found;
  {
    Model& m = model();
    Lock lock(m.mutex);
    ProcessRec* p = find_process(m, pid);
    if (!fault && p != nullptr && p->state.alive && p->state.registered) {
      // Made on the first lookup and kept in the process record, so repeated lookups return the
      // same object. The generation ties it to the current model.
      if (!p->running_application) p->running_application = Ref::adopt(create<RunningAppObject>(pid, m.generation));
      found = p->running_application;
    }
  }
  journal_record("NSRunningApplication_runningApplicationWithProcessIdentifier", fmt::format("{}", pid),
                 found ? "app" : "nil");
  if (!found) return nullptr;
  return objc_autorelease(objc_retain(as_id(found.get())));
}

CFArrayRef NSRunningApplication_runningApplicationsWithBundleIdentifier(CFStringRef bundle_id) {
  ensure_initialized();
  const std::string wanted = string_or_empty(bundle_id);
  std::vector<Ref> found;
  {
    Model& m = model();
    Lock lock(m.mutex);
    for (pid_t pid : m.process_order) {
      ProcessRec& p = m.processes[pid];
      // A process without a bundle id never matches, not even an empty search text, because an
      // empty optional differs from every string.
      if (!p.state.alive || !p.state.registered || p.state.bundle_id != wanted) continue;
      if (!p.running_application) p.running_application = Ref::adopt(create<RunningAppObject>(pid, m.generation));
      found.push_back(p.running_application);
    }
  }
  journal_record("NSRunningApplication_runningApplicationsWithBundleIdentifier", wanted,
                 fmt::format("{}", found.size()));
  std::vector<CFTypeRef> items;
  // These are borrowed pointers; `found` holds the references and has to outlive make_array. With
  // no match the caller gets an empty array, not null.
  for (const Ref& r : found) items.push_back(r.get());
  CFArrayRef array = make_array(items);
  CFAutorelease(array);
  return array;
}

namespace {
// Runs `f` on the application's state under the model lock. A nil or foreign object, an unknown
// process or an older generation yields a value-initialised result: false, zero or an empty
// optional. `f` should return copies, as the state may change once the lock is gone.
template <class F>
auto with_app(NSRunningApplication* app, F&& f) -> decltype(f(std::declval<AppState&>())) {
  auto* a = as<RunningAppObject>(app);
  using R = decltype(f(std::declval<AppState&>()));
  if (a == nullptr) return R{};
  Model& m = model();
  Lock lock(m.mutex);
  ProcessRec* p = find_process(m, a->pid);
  // Comparing generations keeps an old object from answering for a new process that has the same
  // pid.
  if (p == nullptr || a->generation != m.generation) return R{};
  return f(p->state);
}
}  // namespace

BOOL NSRunningApplication_isFinishedLaunching(NSRunningApplication* app) {
  return with_app(app, [](AppState& s) { return s.finished_launching; });
}
NSApplicationActivationPolicy NSRunningApplication_activationPolicy(NSRunningApplication* app) {
  return with_app(app, [](AppState& s) { return s.activation_policy; });
}
CFStringRef NSRunningApplication_bundleIdentifier(NSRunningApplication* app) {
  auto bundle = with_app(app, [](AppState& s) { return s.bundle_id; });
  if (!bundle) return nullptr;
  CFStringRef s = make_string(*bundle);
  CFAutorelease(s);
  return s;
}
pid_t NSRunningApplication_processIdentifier(NSRunningApplication* app) {
  auto* a = as<RunningAppObject>(app);
  // Read from the object itself, so the pid stays available when the process is no longer in the
  // model.
  return a == nullptr ? -1 : a->pid;
}

}  // namespace sys

namespace sys {
using namespace sys::sim;

namespace {

// A screen's display, or null when it is gone (model lock held).
const DisplayState* screen_display(const Model& m, NSScreen* screen) {
  auto* s = as<ScreenObject>(screen);
  if (s == nullptr || s->generation != m.generation) return nullptr;
  return find_display(m, s->display);
}

// Global (top-left) to AppKit (bottom-left of the primary display) coordinates.
NSRect flipped(const Model& m, CGRect r) {
  // The first display counts as the primary one. With a primary height of 900, a rectangle at y 25
  // and 800 high gets y 900 - 825 = 75.
  const double primary = m.displays.empty() ? 0 : m.displays.front().bounds.size.height;
  return {{r.origin.x, primary - (r.origin.y + r.size.height)}, r.size};
}

}  // namespace

CFArrayRef NSScreen_screens() {
  ensure_initialized();
  std::vector<CFTypeRef> items;
  {
    Model& m = model();
    Lock lock(m.mutex);
    for (const auto& d : m.displays) {
      // Each call creates new screen objects. Their creation references pass to the array through
      // make_array_adopting, so nothing is released here.
      if (d.has_screen) items.push_back(ref_of<CFTypeRef>(create<ScreenObject>(d.id, m.generation)));
    }
  }
  CFArrayRef array = make_array_adopting(items);
  CFAutorelease(array);
  return array;
}

NSScreen* NSScreen_mainScreen() {
  ensure_initialized();
  Object* screen = nullptr;
  {
    Model& m = model();
    Lock lock(m.mutex);
    if (m.displays.empty()) return nullptr;
    CGDirectDisplayID id = m.displays.front().id;
    // The display with the active menu bar wins over the first one.
    if (m.active_menubar) id = *m.active_menubar;
    screen = create<ScreenObject>(id, m.generation);
  }
  return objc_autorelease(as_id(screen));
}

NSRect NSScreen_frame(NSScreen* screen) {
  Model& m = model();
  Lock lock(m.mutex);
  const DisplayState* d = screen_display(m, screen);
  return d == nullptr ? CGRectZero : flipped(m, d->bounds);
}

NSRect NSScreen_visibleFrame(NSScreen* screen) {
  Model& m = model();
  Lock lock(m.mutex);
  const DisplayState* d = screen_display(m, screen);
  if (d == nullptr) return CGRectZero;
  // An explicit visible frame is returned without flipping, so it has to be given in AppKit
  // coordinates already.
  if (d->visible_frame) return *d->visible_frame;
  CGRect r = d->bounds;
  // An auto-hidden menu bar leaves the top of the screen to the windows (the notch stays).
  const double top = m.sources.menu_bar_hidden ? d->notch : std::max(d->menubar_height, d->notch);
  // Still in top-left coordinates, so clearing the top moves the origin down as well as cutting
  // the height. For a 1440 x 900 primary with a 24 point menu bar and a 70 point dock below, y is
  // 24 and the height 806; flipping gives y 900 - 830 = 70.
  r.origin.y += top;
  r.size.height -= top;
  const double dock = d->dock == DockSide::hidden ? 0 : d->dock_size;
  switch (d->dock) {
    case DockSide::bottom:
      // A bottom dock leaves the origin alone because y is still measured from the top; of the
      // three sides only the left one shifts it.
      r.size.height -= dock;
      break;
    case DockSide::left:
      r.origin.x += dock;
      r.size.width -= dock;
      break;
    case DockSide::right:
      r.size.width -= dock;
      break;
    case DockSide::hidden:
      break;
  }
  return flipped(m, r);
}

NSEdgeInsets NSScreen_safeAreaInsets(NSScreen* screen) {
  Model& m = model();
  Lock lock(m.mutex);
  const DisplayState* d = screen_display(m, screen);
  return d == nullptr ? NSEdgeInsets{0, 0, 0, 0} : NSEdgeInsets{d->notch, 0, 0, 0};
}

NSInteger NSScreen_maximumFramesPerSecond(NSScreen* screen) {
  Model& m = model();
  Lock lock(m.mutex);
  const DisplayState* d = screen_display(m, screen);
  // Saturates, so a rate beyond NSInteger's range doesn't go through an undefined conversion.
  return d == nullptr ? 0 : saturating_cast<NSInteger>(d->max_fps);
}

CFDictionaryRef NSScreen_deviceDescription(NSScreen* screen) {
  auto* s = as<ScreenObject>(screen);
  if (s == nullptr) return nullptr;
  CFDictionaryRef dict =
      static_cast<CFDictionaryRef>(Value::dictionary({{"NSScreenNumber", Value::integer(s->display)}}).build());
  CFAutorelease(dict);
  return dict;
}

}  // namespace sys
