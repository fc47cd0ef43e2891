// Foundation: threads, dates, numbers, user defaults, process information, key-value observing.
#include <fmt/format.h>

#include <limits>

#include "appkit_objects.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/foundation.h"
#include "sys/threads.h"

namespace sys::sim {

// Answers Foundation calls from the simulated model. Dates are nanosecond points on the simulated
// clock, defaults and process information are read from the model under its mutex, and key-value
// observers are kept as registrations in the model's list. Dates, strings and most numbers are
// made per call and handed to the autorelease pool, while shared objects come from a table here,
// keyed by the text of the name, so that repeated calls return the same pointer. Reads of defaults
// and observer changes also go to the journal.
SingletonObject* singleton(const char* what) {
  static std::mutex mutex;
  static auto* table = new std::map<std::string, SingletonObject*>();  // immortal singletons
  std::lock_guard lock(mutex);
  auto it = table->find(what);
  if (it == table->end()) {
    auto* object = create<SingletonObject>(what);
    make_immortal(object);
    it = table->emplace(what, object).first;
  }
  return it->second;
}

namespace {

// The cast to Object* comes first because an id here stands for a pointer to the base;
// reinterpreting the derived pointer directly would go wrong if the two addresses differed.
template <class T>
T* autoreleased(T* object) {
  objc_autorelease(reinterpret_cast<id>(static_cast<Object*>(object)));
  return object;
}

NSDate* date_at(std::uint64_t at) {
  return reinterpret_cast<NSDate*>(static_cast<Object*>(autoreleased(create<DateObject>(at))));
}

NSNumber* autoreleased_number(CFNumberRef n) {
  CFAutorelease(n);
  return n;
}

}  // namespace
}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

const CFStringRef NSKeyValueChangeNewKey = constant_string("new");
const CFStringRef NSKeyValueChangeKindKey = constant_string("kind");

bool NSThread_isMainThread() { return is_main_thread(); }

// Zero is the earliest point date_at can take, and the largest 64-bit value, used for the distant
// future, is the latest.
NSDate* NSDate_distantPast() { return date_at(0); }
NSDate* NSDate_distantFuture() { return date_at(std::numeric_limits<std::uint64_t>::max()); }
NSDate* NSDate_dateWithTimeIntervalSinceNow(NSTimeInterval seconds) {
  ensure_initialized();
  const std::uint64_t now = now_ns();
  // NaN is caught first: it fails the test for negative seconds and would otherwise reach
  // deadline_after.
  if (std::isnan(seconds)) return date_at(now);
  if (seconds < 0) {
    const double back = -seconds * 1e9;
    // Clamps at 0, as the unsigned subtraction would wrap: with now at 5e9, -2 seconds gives 3e9
    // and -10 seconds gives 0.
    return date_at(back >= static_cast<double>(now) ? 0 : now - static_cast<std::uint64_t>(back));
  }
  return date_at(deadline_after(seconds));
}
NSTimeInterval NSDate_timeIntervalSinceNow(NSDate* date) {
  auto* d = as<DateObject>(date);
  if (d == nullptr) return 0;
  // Both sides become double before the subtraction, so a past date comes out negative: 3e9
  // against a now of 5e9 gives -2.
  return (static_cast<double>(d->at_ns) - static_cast<double>(now_ns())) / 1e9;
}

NSNumber* NSNumber_numberWithInt(int value) { return autoreleased_number(make_i32(value)); }
NSNumber* NSNumber_numberWithLongLong(long long value) { return autoreleased_number(make_i64(value)); }
NSNumber* NSNumber_numberWithUnsignedLongLong(unsigned long long value) { return autoreleased_number(make_u64(value)); }
// Not autoreleased, unlike its neighbours, so make_bool must not pass back a reference that
// someone has to drop.
NSNumber* NSNumber_numberWithBool(bool value) { return reinterpret_cast<NSNumber*>(make_bool(value)); }
NSNumber* NSNumber_numberWithDouble(double value) { return autoreleased_number(make_f64(value)); }

NSUserDefaults* NSUserDefaults_standardUserDefaults() {
  return reinterpret_cast<NSUserDefaults*>(static_cast<Object*>(singleton("NSUserDefaults")));
}
CFStringRef NSUserDefaults_stringForKey(NSUserDefaults* defaults, CFStringRef key) {
  ensure_initialized();
  const std::string k = string_or_empty(key);
  std::optional<std::string> value;
  auto fault = check_fault("NSUserDefaults_stringForKey", {std::nullopt, std::nullopt, k});
  {
    Model& m = model();
    Lock lock(m.mutex);
    // Only this key has a value; any other gives nil.
    if (defaults != nullptr && k == "AppleInterfaceStyle") value = m.interface_style;
  }
  journal_record("NSUserDefaults_stringForKey", k, value.value_or("nil"));
  // Applied after the journal entry, so the journal shows the model's value even when the fault
  // makes the caller get nil.
  if (fault && fault->effect == Fault::Effect::null) return nullptr;
  if (!value) return nullptr;
  CFStringRef s = make_string(*value);
  CFAutorelease(s);
  return s;
}

NSProcessInfo* NSProcessInfo_processInfo() {
  return reinterpret_cast<NSProcessInfo*>(static_cast<Object*>(singleton("NSProcessInfo")));
}
bool NSProcessInfo_isLowPowerModeEnabled(NSProcessInfo*) {
  return with_model([](Model& m) { return m.low_power; });
}
NSOperatingSystemVersion NSProcessInfo_operatingSystemVersion(NSProcessInfo*) {
  // Only the major number comes from the model; a major of 14 reads as 14.0.0.
  return with_model([](Model& m) { return NSOperatingSystemVersion{m.os_major, 0, 0}; });
}

void NSObject_addObserver_forKeyPath_options_context(id object, id observer, CFStringRef key_path,
                                                     NSKeyValueObservingOptions options, void* context) {
  ensure_initialized();
  const std::string path = string_or_empty(key_path);
  auto* app = as<RunningAppObject>(object);
  journal_record("NSObject_addObserver_forKeyPath_options_context",
                 fmt::format("pid={} key_path={} options={}", app == nullptr ? 0 : app->pid, path, options), "");
  check_fault("NSObject_addObserver_forKeyPath_options_context",
              {app == nullptr ? std::nullopt : std::optional<pid_t>(app->pid), std::nullopt, path});
  Object* obs = object_of(observer);
  if (app == nullptr || obs == nullptr) return;
  CFTypeRef initial = nullptr;
  {
    Model& m = model();
    Lock lock(m.mutex);
    // Two registrations are the same when pid, observer, path and context all match; options do
    // not count. A repeat is recorded as a violation and sends no initial change.
    for (const KvoRegistration& r : m.kvo) {
      if (r.pid == app->pid && r.observer.get() == obs && r.key_path == path && r.context == context) {
        record_violation(m, fmt::format("key-value observer added twice for {} of pid {}", path, app->pid));
        return;
      }
    }
    m.kvo.push_back({app->pid, Ref::share(obs), path, context, options});
    if ((options & NSKeyValueObservingOptionInitial) != 0) {
      ProcessRec* p = find_process(m, app->pid);
      std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
      entries.emplace_back(NSKeyValueChangeKindKey, make_i64(1));
      // Without the New option, for an unknown pid, or for a path other than the two below, the
      // dictionary carries only the kind.
      if ((options & NSKeyValueObservingOptionNew) != 0 && p != nullptr) {
        if (path == "finishedLaunching") {
          entries.emplace_back(NSKeyValueChangeNewKey, make_bool(p->state.finished_launching));
        } else if (path == "activationPolicy") {
          entries.emplace_back(NSKeyValueChangeNewKey, make_i64(p->state.activation_policy));
        }
      }
      initial = make_dictionary_adopting(entries);
    }
  }
  // Sent with the lock released, since the observer's method may call back into functions here
  // that lock the model.
  if (initial != nullptr) {
    // The initial change arrives at once, on the caller's thread.
    objc::msg_send<void>(observer, sel_registerName("observeValueForKeyPath:ofObject:change:context:"), key_path,
                         object, static_cast<CFDictionaryRef>(initial), context);
    CFRelease(initial);
  }
}

void NSObject_removeObserver_forKeyPath_context(id object, id observer, CFStringRef key_path, void* context) {
  ensure_initialized();
  const std::string path = string_or_empty(key_path);
  auto* app = as<RunningAppObject>(object);
  journal_record("NSObject_removeObserver_forKeyPath_context",
                 fmt::format("pid={} key_path={}", app == nullptr ? 0 : app->pid, path), "");
  check_fault("NSObject_removeObserver_forKeyPath_context",
              {app == nullptr ? std::nullopt : std::optional<pid_t>(app->pid), std::nullopt, path});
  Object* obs = object_of(observer);
  if (app == nullptr) return;
  Model& m = model();
  Lock lock(m.mutex);
  // All four fields must match those given when adding, so a different context leaves the
  // registration in place. A null observer matches nothing, since the add call turns null away,
  // and is recorded as a violation too.
  const auto removed = std::erase_if(m.kvo, [&](const KvoRegistration& r) {
    return r.pid == app->pid && r.observer.get() == obs && r.key_path == path && r.context == context;
  });
  if (removed == 0) {
    record_violation(
        m, fmt::format("removed a key-value observer that was not registered for {} of pid {}", path, app->pid));
  }
}

}  // namespace sys
