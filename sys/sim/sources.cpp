// The system's event sources: window-server connection notifications, display
// reconfiguration callbacks, Carbon application events and the notification centres.
#include "sources.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "appkit_objects.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "objc_objects.h"
#include "sys/appkit.h"
#include "sys/foundation.h"

namespace sys::sim {
namespace {

// Queues what the simulated desktop reports to the program and later calls the program back with
// it, and implements the system calls that register for those reports. Registrations live in the
// model's source lists. The posting functions run with the model lock held, drop a posting nobody
// is registered for, and otherwise push a closure onto the model's deliveries. When it runs, the
// closure takes the lock again, gives up if the model's generation has changed, copies the
// matching registrations and calls them after letting the lock go. Callbacks can therefore
// register, remove or post without meeting a held lock. The public calls below also write to the
// journal when they change or try to change a registration.
struct CarbonEventObject final : Object {
  static constexpr Kind kKind = Kind::carbon_event;
  CarbonEventObject(std::uint32_t c, std::uint32_t k, ProcessSerialNumber n, pid_t p)
      : Object(kKind), event_class(c), kind(k), psn(n), pid(p) {}
  const std::uint32_t event_class;
  const std::uint32_t kind;
  // Copied when the event is posted, so GetEventParameter can answer even if the process is gone
  // by the time a handler asks.
  const ProcessSerialNumber psn;
  // Serves to match faults to a process in GetEventKind and GetEventParameter; handlers themselves
  // are given the serial number.
  const pid_t pid;
};

// One object is built per posting and shared by all observers it reaches. Both fields are const,
// so no observer can change what the next one sees.
struct NotificationObject final : Object {
  static constexpr Kind kKind = Kind::notification;
  NotificationObject(Ref n, Ref info) : Object(kKind), name(std::move(n)), user_info(std::move(info)) {}
  const Ref name;       // a string
  const Ref user_info;  // a dictionary, or empty
};

// Text for the journal only. The centres are told apart by their objects' addresses, not by these
// words.
constexpr std::string_view center_name(NotificationCenterKind center) {
  switch (center) {
    case NotificationCenterKind::workspace:
      return "workspace";
    case NotificationCenterKind::distributed:
      return "distributed";
    case NotificationCenterKind::application:
      return "application";
  }
  return "?";
}

// Each centre is a singleton, so its address identifies it; center_of depends on getting the same
// object back for the same kind.
Object* center_object(NotificationCenterKind center) {
  switch (center) {
    case NotificationCenterKind::workspace:
      return singleton("NSWorkspaceNotificationCenter");
    case NotificationCenterKind::distributed:
      return singleton("NSDistributedNotificationCenter");
    case NotificationCenterKind::application:
      return singleton("NSNotificationCenter");
  }
  return nullptr;
}

// The reverse of center_object, by comparing addresses. Null or any other pointer gives no kind,
// and the add and remove calls then journal the attempt and change nothing.
std::optional<NotificationCenterKind> center_of(const void* ref) {
  for (auto center : {NotificationCenterKind::workspace, NotificationCenterKind::distributed,
                      NotificationCenterKind::application}) {
    if (ref != nullptr && ref == center_object(center)) return center;
  }
  return std::nullopt;
}

// An object's address doubles as its Objective-C id. The const is cast away because message sends
// take a plain id, while observers are stored as const pointers.
id object_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }

// Class and kind must match in the same entry. A handler installed with an empty type list
// therefore matches nothing.
bool handles(const EventHandlerObject& handler, std::uint32_t event_class, std::uint32_t kind) {
  return std::any_of(handler.types.begin(), handler.types.end(), [&](const EventTypeSpec& spec) {
    return spec.eventClass == event_class && spec.eventKind == kind;
  });
}

// Creates the process's application object on first use and keeps it in the record, so successive
// notifications about one process carry the same object. The caller must hold the model lock,
// since the record is changed here.
Ref running_application_locked(Model& m, ProcessRec& p) {
  if (!p.running_application) {
    p.running_application = Ref::adopt(create<RunningAppObject>(p.state.pid, m.generation));
  }
  return p.running_application;
}

// The id's eight bytes in the machine's own order: on a little-endian machine Space 5 becomes 05
// followed by seven zero bytes. Copying the bytes avoids any alignment demand on the buffer.
std::vector<std::uint8_t> space_payload(std::uint64_t space) {
  std::vector<std::uint8_t> bytes(sizeof space);
  std::memcpy(bytes.data(), &space, sizeof space);
  return bytes;
}

}  // namespace

void post_connection_locked(Model& m, std::uint32_t kind, std::vector<std::uint8_t> payload) {
  const bool registered = std::any_of(m.sources.connection_notify.begin(), m.sources.connection_notify.end(),
                                      [&](const ConnectionNotifyRec& r) { return r.kind == kind; });
  // Nothing is queued without a registration for this kind, so a proc registered later does not
  // receive an earlier posting.
  if (!registered) return;
  const std::uint64_t generation = m.generation;
  // The payload moves into the closure, which owns it until the delivery is done. The closure is
  // mutable so that it can hand procs a non-const pointer to those bytes; all procs of one
  // delivery share the same buffer.
  m.deliveries.push_back(Delivery{Ref{}, [kind, generation, payload = std::move(payload)]() mutable {
                                    std::vector<ConnectionNotifyRec> targets;
                                    {
                                      Model& model_now = model();
                                      Lock lock(model_now.mutex);
                                      // The registrations of another generation are not the ones
                                      // this posting was meant for, so it is dropped without a
                                      // call.
                                      if (model_now.generation != generation) return;
                                      for (const auto& r : model_now.sources.connection_notify) {
                                        // Filters again, because the list may have grown since
                                        // posting. If one proc was registered at posting and a
                                        // second for the same kind before delivery, both are
                                        // called.
                                        if (r.kind == kind) targets.push_back(r);
                                      }
                                    }
                                    for (const auto& r : targets) {
                                      // An empty payload is passed as a null pointer with length
                                      // 0, since data() of an empty vector need not be null.
                                      r.proc(kind, payload.empty() ? nullptr : payload.data(), payload.size(),
                                             r.context);
                                    }
                                  }});
  notify_work(m);
}

void post_space_locked(Model& m, std::uint32_t kind, std::uint64_t space) {
  post_connection_locked(m, kind, space_payload(space));
}

// The payload is the eight bytes of the Space id followed directly by the four of the window id,
// 12 in all, with no padding.
void post_window_closed_locked(Model& m, std::uint64_t space, CGWindowID window) {
  std::vector<std::uint8_t> bytes = space_payload(space);
  // Growing the vector keeps the Space id at the front and makes room for the window id, which is
  // then written at offset 8.
  bytes.resize(sizeof space + sizeof window);
  std::memcpy(bytes.data() + sizeof space, &window, sizeof window);
  post_connection_locked(m, 1326, std::move(bytes));
}

// There is no filter by display or flag: a delivery goes to all callbacks registered when it runs.
void post_display_locked(Model& m, CGDirectDisplayID display, std::uint32_t flags) {
  if (m.sources.display_callbacks.empty()) return;
  const std::uint64_t generation = m.generation;
  m.deliveries.push_back(Delivery{Ref{}, [display, flags, generation] {
                                    std::vector<DisplayCallbackRec> targets;
                                    {
                                      Model& model_now = model();
                                      Lock lock(model_now.mutex);
                                      if (model_now.generation != generation) return;
                                      // Works on a copy so a callback may add or remove
                                      // registrations during the loop. One removed by an earlier
                                      // callback in the same round still gets this call.
                                      targets = model_now.sources.display_callbacks;
                                    }
                                    for (const auto& r : targets) r.callback(display, flags, r.context);
                                  }});
  notify_work(m);
}

// The order matters: callbacks must see the begin flag before the flags that tell what changed.
// These are three separate deliveries, each with its own registration check, so the notification
// still goes out when no display callback is registered.
void post_display_change_locked(Model& m, CGDirectDisplayID display, std::uint32_t flags) {
  post_display_locked(m, display, kCGDisplayBeginConfigurationFlag);
  post_display_locked(m, display, flags);
  post_center_locked(m, NotificationCenterKind::application, "NSApplicationDidChangeScreenParametersNotification",
                     std::nullopt);
}

// Posts nothing for a process the model does not know, because there would be no serial number to
// put in the event.
void post_application_event_locked(Model& m, std::uint32_t kind, pid_t pid) {
  const ProcessRec* p = find_process(m, pid);
  if (p == nullptr) return;
  // The generation is compared as well as the types, so a handler installed under an earlier
  // generation cannot cause a delivery.
  const bool handled = std::any_of(
      m.sources.event_handlers.begin(), m.sources.event_handlers.end(),
      [&](const EventHandlerObject* h) { return h->generation == m.generation && handles(*h, kEventClassApplication, kind); });
  if (!handled) return;
  // Taken now rather than at delivery, when the process record may no longer exist.
  const ProcessSerialNumber psn{p->state.psn_high, p->state.psn_low};
  const std::uint64_t generation = m.generation;
  m.deliveries.push_back(Delivery{Ref{}, [kind, psn, pid, generation] {
                                    std::vector<Ref> targets;
                                    {
                                      Model& model_now = model();
                                      Lock lock(model_now.mutex);
                                      if (model_now.generation != generation) return;
                                      for (const EventHandlerObject* h : model_now.sources.event_handlers) {
                                        if (h->generation == generation && handles(*h, kEventClassApplication, kind)) {
                                          // The shared reference keeps the handler alive through
                                          // the loop below. Without it, a handler that calls
                                          // RemoveEventHandler on a later one could free it before
                                          // its turn.
                                          targets.push_back(Ref::share(h));
                                        }
                                      }
                                    }
                                    // One event object serves all handlers and is released when
                                    // the closure returns, so a handler that wants it longer has
                                    // to retain it.
                                    const Ref event = Ref::adopt(
                                        create<CarbonEventObject>(kEventClassApplication, kind, psn, pid));
                                    for (const Ref& target : targets) {
                                      const auto* h = static_cast<const EventHandlerObject*>(target.get());
                                      // The null first argument means there is no next handler to
                                      // call on to. The returned status is ignored, so one handler
                                      // cannot stop the others.
                                      h->proc(nullptr, ref_of<EventRef>(event.get()), h->user_data);
                                    }
                                  }});
  notify_work(m);
}

// An observer with an empty name takes every notification of its centre; otherwise the names must
// be equal. With `app` set, the user info carries that process's application object.
void post_center_locked(Model& m, NotificationCenterKind center, std::string name, std::optional<pid_t> app) {
  const bool observed =
      std::any_of(m.sources.center_observers.begin(), m.sources.center_observers.end(), [&](const CenterObserverRec& r) {
        return r.center == center && (r.name.empty() || r.name == name);
      });
  if (!observed) return;
  Ref info;
  if (app) {
    // An unknown process does not stop the posting: observers still get the notification, only
    // without user info.
    if (ProcessRec* p = find_process(m, *app)) {
      const Ref running = running_application_locked(m, *p);
      // The dictionary takes over the references it is given, so key and value are retained first.
      // Otherwise its release would take away references owned by the constant and by the process
      // record.
      info = Ref::adopt(object_of(make_dictionary_adopting(
          {{CFRetain(NSWorkspaceApplicationKey), CFRetain(ref_of<CFTypeRef>(running.get()))}})));
    }
  }
  const Ref notification =
      Ref::adopt(create<NotificationObject>(Ref::adopt(object_of(make_string(name))), std::move(info)));
  const std::uint64_t generation = m.generation;
  m.deliveries.push_back(Delivery{Ref{}, [center, name, notification, generation] {
                                    std::vector<std::pair<Ref, std::string>> targets;
                                    {
                                      Model& model_now = model();
                                      Lock lock(model_now.mutex);
                                      if (model_now.generation != generation) return;
                                      for (const auto& r : model_now.sources.center_observers) {
                                        if (r.center != center || (!r.name.empty() && r.name != name)) continue;
                                        // A registration does not retain its observer, so the
                                        // count can reach zero while the record is still listed.
                                        // Sharing such an object would hand out one already being
                                        // destroyed.
                                        if (r.observer->refs.load() <= 0) continue;  // going away
                                        // Holds the observer until its message has been sent, even
                                        // if an earlier observer drops the last other reference to
                                        // it.
                                        targets.emplace_back(Ref::share(r.observer), r.selector);
                                      }
                                    }
                                    for (const auto& [observer, selector] : targets) {
                                      // The record keeps the selector as text, so it is turned
                                      // back into a selector for the send.
                                      objc::msg_send<void>(object_id(observer.get()), sel_registerName(selector.c_str()),
                                                           object_id(notification.get()));
                                    }
                                  }});
  notify_work(m);
}

// Going from process 100 to 200 queues the front-switch event for 200, the deactivation of 100,
// then the activation of 200. With no front process before, the deactivation is left out; setting
// the same process again queues nothing.
void set_front_locked(Model& m, pid_t pid) {
  if (m.front == pid) return;
  // Saved before the overwrite below, because the deactivation has to name the process that was in
  // front.
  const std::optional<pid_t> before = m.front;
  m.front = pid;
  post_application_event_locked(m, kEventAppFrontSwitched, pid);
  if (before) {
    post_center_locked(m, NotificationCenterKind::workspace, "NSWorkspaceDidDeactivateApplicationNotification",
                       before);
  }
  post_center_locked(m, NotificationCenterKind::workspace, "NSWorkspaceDidActivateApplicationNotification", pid);
}

// Takes the lock itself, unlike the posting functions. The observer is only compared by address,
// never read, so this works for an object already being torn down.
void forget_center_observer(const Object* observer) {
  Model& m = model();
  Lock lock(m.mutex);
  // The count is of registrations, not objects: an observer added twice under different names
  // gives 2.
  const auto erased = std::erase_if(m.sources.center_observers,
                                    [&](const CenterObserverRec& r) { return r.observer == observer; });
  if (erased > 0) {
    record_violation(m, fmt::format("an object went away while {} notification centre registration(s) named it",
                                    erased));
  }
}

// ---------------------------------------------------------------------------------------
// Control.

void post_connection_notification(std::uint32_t kind, std::vector<std::uint8_t> payload) {
  with_model([&](Model& m) { post_connection_locked(m, kind, std::move(payload)); });
}
// One entry per registration in the order they were made, so a kind registered twice appears
// twice.
std::vector<std::uint32_t> connection_notification_kinds() {
  return with_model([](Model& m) {
    std::vector<std::uint32_t> kinds;
    for (const auto& r : m.sources.connection_notify) kinds.push_back(r.kind);
    return kinds;
  });
}
// Posts just the given flags, without the begin flag that post_display_change_locked sends first.
void post_display_reconfiguration(CGDirectDisplayID display, std::uint32_t flags) {
  with_model([&](Model& m) { post_display_locked(m, display, flags); });
}
std::size_t display_reconfiguration_callbacks() {
  return with_model([](Model& m) { return m.sources.display_callbacks.size(); });
}
void post_application_event(std::uint32_t kind, pid_t pid) {
  with_model([&](Model& m) { post_application_event_locked(m, kind, pid); });
}
std::size_t application_event_handlers() {
  return with_model([](Model& m) { return m.sources.event_handlers.size(); });
}
void post_center_notification(NotificationCenterKind center, std::string name, std::optional<pid_t> app) {
  with_model([&](Model& m) { post_center_locked(m, center, std::move(name), app); });
}
// Returns copies, with the observer as a bare address for comparison. It is not retained, so it
// may no longer point to a live object.
std::vector<CenterObserver> center_observers() {
  return with_model([](Model& m) {
    std::vector<CenterObserver> out;
    for (const auto& r : m.sources.center_observers) {
      out.push_back(CenterObserver{r.center, r.name, r.selector, static_cast<const void*>(r.observer)});
    }
    return out;
  });
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

// ---------------------------------------------------------------------------------------
// SkyLight connection notifications and display reconfiguration.

CGError SLSRegisterConnectionNotifyProc(CGSConnectionID cid, SLSConnectionNotifyProc proc, std::uint32_t kind,
                                        void* context) {
  ensure_initialized();
  CGError result = kCGErrorSuccess;
  // A scripted fault comes before the argument check and registers nothing; its code becomes the
  // result.
  if (auto fault = check_fault("SLSRegisterConnectionNotifyProc", {std::nullopt, kind, ""})) {
    result = static_cast<CGError>(fault->code);
  } else if (proc == nullptr) {
    result = kCGErrorIllegalArgument;
  } else {
    // Duplicates are not looked for: the same proc registered twice for one kind is called twice
    // per posting.
    with_model([&](Model& m) { m.sources.connection_notify.push_back({cid, proc, kind, context}); });
  }
  journal_record("SLSRegisterConnectionNotifyProc", fmt::format("cid={} kind={}", cid, kind),
                 fmt::format("{}", result));
  return result;
}

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* context) {
  ensure_initialized();
  CGError result = kCGErrorSuccess;
  if (auto fault = check_fault("CGDisplayRegisterReconfigurationCallback", {})) {
    result = static_cast<CGError>(fault->code);
  } else if (callback == nullptr) {
    result = kCGErrorIllegalArgument;
  } else {
    // Callback and context together identify the registration when it is removed, so one function
    // can be registered with several contexts.
    with_model([&](Model& m) { m.sources.display_callbacks.push_back({callback, context}); });
  }
  journal_record("CGDisplayRegisterReconfigurationCallback", "", fmt::format("{}", result));
  return result;
}

// Removes all registrations with this callback and context at once. After registering the same
// pair twice, the first removal succeeds and a second one answers kCGErrorIllegalArgument.
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* context) {
  ensure_initialized();
  const auto removed = with_model([&](Model& m) {
    return std::erase_if(m.sources.display_callbacks,
                         [&](const DisplayCallbackRec& r) { return r.callback == callback && r.context == context; });
  });
  const CGError result = removed > 0 ? kCGErrorSuccess : kCGErrorIllegalArgument;
  journal_record("CGDisplayRemoveReconfigurationCallback", "", fmt::format("{}", result));
  return result;
}

// ---------------------------------------------------------------------------------------
// Carbon events.

EventTargetRef GetApplicationEventTarget() { return ref_of<EventTargetRef>(singleton("EventTarget")); }

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, std::uint32_t count,
                             const EventTypeSpec* list, void* user_data, EventHandlerRef* out_ref) {
  ensure_initialized();
  // Cleared before anything can fail, so the caller never reads a stale handler after an error.
  if (out_ref != nullptr) *out_ref = nullptr;
  OSStatus result = noErr;
  auto fault = check_fault("InstallEventHandler", {});
  // A fault with any other effect returns its code. The null effect falls to the next branch,
  // where the result stays noErr and the caller's handler stays null.
  if (fault && fault->effect != Fault::Effect::null) {
    result = static_cast<OSStatus>(fault->code);
  } else if (fault) {
    // Answers success without a handler.
  } else if (target != GetApplicationEventTarget() || handler == nullptr || out_ref == nullptr ||
             (count > 0 && list == nullptr)) {
    result = paramErr;
  } else {
    // Copies the list, so the caller may reuse its memory after the call. A count of 0 copies
    // nothing, which is why a null list is accepted then.
    std::vector<EventTypeSpec> types(list, list + count);
    with_model([&](Model& m) {
      auto* installed = create<EventHandlerObject>(handler, std::move(types), user_data, m.generation);
      // The list holds a bare pointer, while the reference from creation belongs to the
      // installation until RemoveEventHandler releases it. The generation stored in the handler
      // ties it to the model as it is now.
      m.sources.event_handlers.push_back(installed);
      *out_ref = ref_of<EventHandlerRef>(installed);
    });
  }
  journal_record("InstallEventHandler", fmt::format("types={}", count), fmt::format("{}", result));
  return result;
}

OSStatus RemoveEventHandler(EventHandlerRef handler) {
  ensure_initialized();
  // Gives null for anything that is not a handler object, and the call then answers paramErr.
  auto* h = as<EventHandlerObject>(handler);
  OSStatus result = paramErr;
  if (h != nullptr) {
    // The handler must leave the list before its reference is dropped, or a posting could find a
    // freed object there. If a reset has already emptied the list, this erases nothing and the
    // release below is still due.
    with_model([&](Model& m) { std::erase(m.sources.event_handlers, h); });
    release(h);  // the installation's reference
    result = noErr;
  }
  journal_record("RemoveEventHandler", "", fmt::format("{}", result));
  return result;
}

// Answers 0 for a reference that is not one of these events.
std::uint32_t GetEventClass(EventRef event) {
  auto* e = as<CarbonEventObject>(event);
  return e == nullptr ? 0 : e->event_class;
}

std::uint32_t GetEventKind(EventRef event) {
  auto* e = as<CarbonEventObject>(event);
  if (e == nullptr) return 0;
  // The fault's code is returned in place of the kind, as this call has no separate status; it can
  // be scripted for one process.
  if (auto fault = check_fault("GetEventKind", {e->pid, std::nullopt, ""})) return static_cast<std::uint32_t>(fault->code);
  return e->kind;
}

// The sole parameter an event offers is the process's serial number, in its own type; any other
// name or type answers eventParameterNotFoundErr.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desired_type,
                           EventParamType* actual_type, ByteCount buffer_size, ByteCount* actual_size, void* data) {
  auto* e = as<CarbonEventObject>(event);
  if (e == nullptr || data == nullptr) return paramErr;
  // Checked before name, type and size, so a fault for this process wins over those errors.
  if (auto fault = check_fault("GetEventParameter", {e->pid, std::nullopt, "psn "})) {
    return static_cast<OSStatus>(fault->code);
  }
  if (name != kEventParamProcessID || desired_type != typeProcessSerialNumber) return eventParameterNotFoundErr;
  // A short buffer is refused rather than filled in part. The serial number takes 8 bytes: a
  // 4-byte buffer gets paramErr, while a 16-byte one gets 8 bytes written and 8 as the actual
  // size.
  if (buffer_size < sizeof e->psn) return paramErr;
  std::memcpy(data, &e->psn, sizeof e->psn);
  // Both outputs are optional and are written only on success.
  if (actual_type != nullptr) *actual_type = typeProcessSerialNumber;
  if (actual_size != nullptr) *actual_size = sizeof e->psn;
  return noErr;
}

// ---------------------------------------------------------------------------------------
// Notification centres.

const CFStringRef NSWorkspaceApplicationKey = constant_string("NSWorkspaceApplicationKey");

NSNotificationCenter* NSNotificationCenter_defaultCenter() {
  return object_id(center_object(NotificationCenterKind::application));
}
NSNotificationCenter* NSDistributedNotificationCenter_defaultCenter() {
  return object_id(center_object(NotificationCenterKind::distributed));
}
NSWorkspace* NSWorkspace_sharedWorkspace() { return object_id(singleton("NSWorkspace")); }
NSNotificationCenter* NSWorkspace_notificationCenter(NSWorkspace* workspace) {
  // Only the shared workspace has a centre; any other pointer gets null.
  if (workspace != NSWorkspace_sharedWorkspace()) return nullptr;
  return object_id(center_object(NotificationCenterKind::workspace));
}

// The last argument, the sender to listen to, is ignored, so observers are not filtered by sender.
// Adding the same observer twice makes two registrations and two messages.
void NSNotificationCenter_addObserver_selector_name_object(NSNotificationCenter* center, id observer, SEL selector,
                                                           CFStringRef name, id) {
  ensure_initialized();
  const auto kind = center_of(center);
  // A null name becomes the empty text, which registers for every notification of the centre.
  const std::string text = string_or_empty(name);
  // Stands in for a null selector so that the journal line can be written; the call is then turned
  // down below.
  const char* selector_name = selector == nullptr ? "" : sel_getName(selector);
  journal_record("NSNotificationCenter_addObserver_selector_name_object",
                 fmt::format("center={} selector={} name={}", kind ? center_name(*kind) : "?", selector_name, text), "");
  Object* o = object_of(observer);
  if (!kind || o == nullptr || selector == nullptr) return;
  // Stores the observer without retaining it, so the program must remove it before it goes away;
  // forget_center_observer records a violation otherwise.
  with_model([&](Model& m) { m.sources.center_observers.push_back({*kind, o, selector_name, text}); });
}

// Drops all of the observer's registrations at this centre, whatever their names, and leaves those
// at other centres. A delivery that has already copied its targets still reaches the observer.
void NSNotificationCenter_removeObserver(NSNotificationCenter* center, id observer) {
  ensure_initialized();
  const auto kind = center_of(center);
  journal_record("NSNotificationCenter_removeObserver", fmt::format("center={}", kind ? center_name(*kind) : "?"), "");
  Object* o = object_of(observer);
  if (!kind || o == nullptr) return;
  with_model([&](Model& m) {
    std::erase_if(m.sources.center_observers,
                  [&](const CenterObserverRec& r) { return r.center == *kind && r.observer == o; });
  });
}

// The string belongs to the notification and is not retained for the caller, so it must be
// retained to outlive it.
CFStringRef NSNotification_name(NSNotification* notification) {
  auto* n = as<NotificationObject>(notification);
  return n == nullptr ? nullptr : ref_of<CFStringRef>(n->name.get());
}

// Null has two meanings here: the object is not a notification, or it is one posted without user
// info.
CFDictionaryRef NSNotification_userInfo(NSNotification* notification) {
  auto* n = as<NotificationObject>(notification);
  return n == nullptr ? nullptr : ref_of<CFDictionaryRef>(n->user_info.get());
}

// Chooses the text by the object's kind, which is also what makes the casts below valid. A string
// describes itself, and kinds without a form of their own show their kind name and address.
CFStringRef NSObject_description(id object) {
  Object* o = object_of(object);
  std::string text;
  if (o == nullptr) {
    text = "(null)";
  } else if (o->kind == Kind::string) {
    text = string_or_empty(object);
  } else if (o->kind == Kind::notification) {
    // Doubled braces print as single ones, so a notification named X ends in {name = X}.
    text = fmt::format("NSConcreteNotification {} {{name = {}}}", fmt::ptr(o),
                       string_or_empty(static_cast<NotificationObject*>(o)->name.get()));
  } else if (o->kind == Kind::objc_instance) {
    text = fmt::format("<{}: {}>", static_cast<InstanceObject*>(o)->cls->name, fmt::ptr(o));
  } else {
    text = fmt::format("<{}: {}>", kind_name(o->kind), fmt::ptr(o));
  }
  CFStringRef s = make_string(text);
  // Hands the new string's reference to the autorelease pool, so the caller does not release it
  // and must retain it to keep it.
  CFAutorelease(s);
  return s;
}

}  // namespace sys
