/*
 * Builds an Objective-C class at run time whose methods turn system notifications and key-value
 * changes into Events. Three tables pair notification names with selectors, and the class's method
 * table leads each selector to a C++ function that sends through the EventSender kept in an
 * instance variable. An instance must be created before it is registered, since creation stores
 * that sender. A second instance variable, the drop flag, records how far set-up got and decides
 * what deallocation has to undo.
 */
#include "src/platform/workspace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "log/log.h"
#include "src/manager/process.h"
#include "src/numeric.h"
#include "src/util/cf.h"
#include "src/util/objc_class.h"
#include "sys/appkit.h"
#include "sys/foundation.h"

namespace lumvik {

namespace {

constexpr std::string_view kWorkspaceTarget = "lumvik::platform::workspace";
constexpr char kClassName[] = "Observer";
// The "drop_flag" values: being set up, fully set up.
constexpr std::uintptr_t kSettingUp = 15;
constexpr std::uintptr_t kReady = 255;

// The number is stored in the pointer slot itself and is never dereferenced. A new instance is
// zero-filled, so 0 means nothing has been set up.
std::uintptr_t drop_flag(sys::id self) {
  void* flag = nullptr;
  sys::object_getInstanceVariable(self, "drop_flag", &flag);
  return reinterpret_cast<std::uintptr_t>(flag);
}

void set_drop_flag(sys::id self, std::uintptr_t value) {
  sys::object_setInstanceVariable(self, "drop_flag", reinterpret_cast<void*>(value));
}

// Gives null before set-up and after deallocation has cleared the flag. While the flag is
// kSettingUp the slot may still be null too, so callers have to test the result.
EventSender* sender_of(sys::id self) {
  if (drop_flag(self) == 0) return nullptr;
  void* sender = nullptr;
  sys::object_getInstanceVariable(self, "ivars", &sender);
  return static_cast<EventSender*>(sender);
}

void send(sys::id self, Event event) {
  if (const EventSender* events = sender_of(self)) (void)events->send(std::move(event));  // closed: dropped
}

std::string notification_name(sys::id notification) {
  return util::text_or_empty(sys::NSNotification_name(notification));
}

// The process id of the application a workspace notification is about.
std::optional<std::int32_t> application_pid(sys::id notification) {
  const sys::CFDictionaryRef info = sys::NSNotification_userInfo(notification);
  const void* app = info == nullptr ? nullptr : sys::CFDictionaryGetValue(info, sys::NSWorkspaceApplicationKey);
  if (app == nullptr) return std::nullopt;
  return sys::NSRunningApplication_processIdentifier(static_cast<sys::NSRunningApplication*>(const_cast<void*>(app)));
}

std::string message_of(sys::id notification) {
  // The description may be autoreleased; its text is copied into the returned string before the
  // pool drains.
  sys::objc::AutoreleasePool pool;
  return "WorkspaceObserver: " + util::text_or_empty(sys::NSObject_description(notification));
}

// The methods: one Event each.
template <class E>
void send_plain(sys::id self, sys::SEL, sys::id) {
  send(self, Event{E{}});
}

// E is the event type, built from the process id alone. A notification that names no application
// is logged and sends nothing.
template <class E>
void send_pid(sys::id self, sys::SEL, sys::id notification) {
  const auto pid = application_pid(notification);
  if (!pid) {
    logging::debug(kWorkspaceTarget, "{} names no application", notification_name(notification));
    return;
  }
  send(self, Event{E{*pid}});
}

template <class E>
void send_message(sys::id self, sys::SEL, sys::id notification) {
  send(self, Event{E{message_of(notification)}});
}

// An NSNumber's intValue; none for anything else.
std::optional<long> number_value(sys::CFTypeRef value) {
  // Booleans are tried first because Core Foundation gives them a type of their own, apart from
  // CFNumber; true becomes 1.
  if (auto flag = util::boolean_value(value)) return *flag ? 1 : 0;
  // Narrowing keeps the low 32 bits, as intValue does: 4294967297 becomes 1.
  if (auto integer = util::integer_value(value)) return static_cast<int>(*integer);
  if (util::is_cf_type(value, sys::CFNumberGetTypeID())) {
    double real = 0;
    if (sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(value), sys::kCFNumberFloat64Type, &real)) {
      return saturating_cast<int>(real);
    }
  }
  return std::nullopt;
}

// Receives the key-value changes of a launching application. The context is a borrowed ProcessOS,
// which must stay alive until this call returns, since it is still used after watching stops.
// Depending on the key path, a change is ignored, or ends the watching and announces the
// application with ApplicationLaunched.
void observe_value(sys::id self, sys::SEL, sys::CFStringRef key_path, sys::id, sys::CFDictionaryRef change,
                   void* context) {
  if (context == nullptr) {
    logging::warn(kWorkspaceTarget, "null pointer passed as context");
    return;
  }
  auto& process = *static_cast<manager::ProcessOS*>(context);
  const sys::CFTypeRef new_value =
      change == nullptr ? nullptr : sys::CFDictionaryGetValue(change, sys::NSKeyValueChangeNewKey);
  const std::optional<long> value = number_value(new_value);
  const std::string path = util::text_or_empty(key_path);
  if (path == manager::kActivationPolicy) {
    // Without a new value the cached policy stays and the readiness check reads the policy.
    if (value) {
      // An unchanged policy sends nothing and the watching goes on; a changed one is stored before
      // the event goes out, so a receiver finds the new policy.
      if (process.policy() == *value) return;
      process.set_policy(*value);
      process.stop_watching(manager::kActivationPolicy);
    }
  } else if (path == manager::kFinishedLaunching) {
    // A value other than 1 means the launch is still under way, so watching continues. A missing
    // value is taken as finished.
    if (value && *value != 1) return;
    process.stop_watching(manager::kFinishedLaunching);
  } else {
    logging::warn(kWorkspaceTarget, "unknown key path {}", path);
    return;
  }
  // The event holds its own reference to this observer, which therefore cannot be deallocated
  // while the event is waiting.
  send(self, Event{Event::ApplicationLaunched{process.psn(), WorkspaceObserver(self)}});
  logging::debug(kWorkspaceTarget, "got {} for {}", path, process.name());
}

// Declared ahead because the method table needs the address of dealloc_observer, which in turn
// needs the class to find its superclass.
sys::Class observer_class();

// Undoes set-up in reverse: leave the centres, free the sender, clear the flag. The centres come
// first so that no notification reaches an observer whose sender is gone. With the flag at
// kSettingUp only the sender is freed.
void dealloc_observer(sys::id self, sys::SEL selector) {
  const std::uintptr_t flag = drop_flag(self);
  if (flag == kReady) {
    logging::info(kWorkspaceTarget, "deregistering callbacks.");
    sys::NSNotificationCenter_removeObserver(sys::NSWorkspace_notificationCenter(sys::NSWorkspace_sharedWorkspace()),
                                             self);
    sys::NSNotificationCenter_removeObserver(sys::NSNotificationCenter_defaultCenter(), self);
    sys::NSNotificationCenter_removeObserver(sys::NSDistributedNotificationCenter_defaultCenter(), self);
  }
  if (flag != 0) {
    // Must run before the flag is cleared, because sender_of returns null once it is 0. Deleting a
    // null sender does nothing.
    std::unique_ptr<EventSender> owned(sender_of(self));  // made in create_workspace_observer
    sys::object_setInstanceVariable(self, "ivars", nullptr);
    set_drop_flag(self, 0);
  }
  // Comes last, since it frees the object. The superclass is looked up from this class, not from
  // the object's own: for an instance of a subclass, the latter would lead back to this method
  // without end.
  sys::objc::msg_send_super<void>(self, sys::class_getSuperclass(observer_class()), selector);
}

// The cast drops the function's signature, so nothing checks it against the type string beside it
// in the method table; the two must be changed together.
template <class F>
sys::IMP imp(F* function) {
  return reinterpret_cast<sys::IMP>(function);
}

// A void method with 24 bytes of arguments: the object at 0, the selector at 8 and the
// notification object at 16.
constexpr const char* kNotificationTypes = "v24@0:8@16";

sys::Class observer_class() {
  using E = Event;
  // A function-local static, so the class is defined once even if several threads ask for it
  // first.
  static const sys::Class cls = util::define_class(
      kClassName, {"ivars", "drop_flag"},
      {
          {"dealloc", imp(&dealloc_observer), "v16@0:8"},
          {"activeDisplayDidChange:", imp(&send_plain<E::DisplayChanged>), kNotificationTypes},
          {"activeSpaceDidChange:", imp(&send_plain<E::SpaceChanged>), kNotificationTypes},
          {"didActivateApplication:", imp(&send_pid<E::ApplicationActivated>), kNotificationTypes},
          {"didDeactivateApplication:", imp(&send_pid<E::ApplicationDeactivated>), kNotificationTypes},
          {"didHideApplication:", imp(&send_pid<E::ApplicationHidden>), kNotificationTypes},
          {"didUnhideApplication:", imp(&send_pid<E::ApplicationVisible>), kNotificationTypes},
          {"didWake:", imp(&send_message<E::SystemWoke>), kNotificationTypes},
          {"didChangeMenuBarHiding:", imp(&send_message<E::MenuBarHiddenChanged>), kNotificationTypes},
          {"didRestartDock:", imp(&send_message<E::DockDidRestart>), kNotificationTypes},
          {"didChangeDockPref:", imp(&send_message<E::DockDidChangePref>), kNotificationTypes},
          {"didChangeTheme:", imp(&send_plain<E::ThemeChanged>), kNotificationTypes},
          {"observeValueForKeyPath:ofObject:change:context:", imp(&observe_value), "v48@0:8@16@24@32^v40"},
      });
  return cls;
}

// The selector must be one the class table defines; otherwise delivering the notification raises
// an unrecognized-selector exception.
struct Registration {
  const char* name;
  const char* selector;
};

// These are posted only to NSWorkspace's own centre; registered with the default centre they would
// never arrive.
constexpr Registration kWorkspaceNotifications[] = {
    {"NSWorkspaceActiveDisplayDidChangeNotification", "activeDisplayDidChange:"},
    {"NSWorkspaceActiveSpaceDidChangeNotification", "activeSpaceDidChange:"},
    {"NSWorkspaceDidActivateApplicationNotification", "didActivateApplication:"},
    {"NSWorkspaceDidDeactivateApplicationNotification", "didDeactivateApplication:"},
    {"NSWorkspaceDidHideApplicationNotification", "didHideApplication:"},
    {"NSWorkspaceDidUnhideApplicationNotification", "didUnhideApplication:"},
    {"NSWorkspaceDidWakeNotification", "didWake:"},
};
constexpr Registration kDistributedNotifications[] = {
    {"AppleInterfaceMenuBarHidingChangedNotification", "didChangeMenuBarHiding:"},
    {"AppleInterfaceThemeChangedNotification", "didChangeTheme:"},
    {"com.apple.dock.prefchanged", "didChangeDockPref:"},
};
// A change of the screen parameters shares the Dock preference method, so it reaches the receiver
// as DockDidChangePref.
constexpr Registration kApplicationNotifications[] = {
    {"NSApplicationDockDidRestartNotification", "didRestartDock:"},
    {"NSApplicationDidChangeScreenParametersNotification", "didChangeDockPref:"},
};

void register_with(sys::NSNotificationCenter* center, sys::id observer, std::span<const Registration> table) {
  for (const Registration& r : table) {
    logging::debug(kWorkspaceTarget, "registering {} with {}", r.selector, r.name);
    const auto name = util::make_string(r.name);
    // The nil object accepts the notification from whichever object posts it.
    sys::NSNotificationCenter_addObserver_selector_name_object(center, observer, sys::sel_registerName(r.selector),
                                                               name.get(), sys::nil);
  }
}

}  // namespace

// The new instance starts with one reference. The wrapper adds a second before the release drops
// the first, leaving the wrapper as sole owner; releasing first would deallocate the object.
// kReady is set only once the sender is stored.
WorkspaceObserver create_workspace_observer(EventSender events) {
  sys::id object = sys::class_createInstance(observer_class(), 0);
  set_drop_flag(object, kSettingUp);
  sys::object_setInstanceVariable(object, "ivars", new EventSender(std::move(events)));  // freed by dealloc
  set_drop_flag(object, kReady);
  WorkspaceObserver observer(object);  // retains
  sys::objc_release(object);
  return observer;
}

// The observer keeps ownership, so the pointer is valid only as long as the observer lives.
const EventSender* observer_events(sys::id observer) { return sender_of(observer); }

// The centres do not retain the observer, so the caller must keep a reference for as long as
// events are wanted. A second call would register everything again and deliver each notification
// twice.
void register_workspace_observer(const WorkspaceObserver& observer) {
  const sys::id object = observer.get();
  register_with(sys::NSWorkspace_notificationCenter(sys::NSWorkspace_sharedWorkspace()), object,
                kWorkspaceNotifications);
  register_with(sys::NSDistributedNotificationCenter_defaultCenter(), object, kDistributedNotifications);
  register_with(sys::NSNotificationCenter_defaultCenter(), object, kApplicationNotifications);
}

}  // namespace lumvik
