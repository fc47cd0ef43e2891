// The Accessibility API over the simulated desktop.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "saturating.h"
#include "sys/accessibility.h"

namespace sys::sim {
namespace {

// Answers accessibility calls from an in-memory model of processes and windows, as if real
// applications stood behind them. Attribute, settable, action and add-notification calls begin in
// start_call, which checks the element, applies any injected fault, waits out the application's
// latency and then checks that the element is still valid. The entry point then takes the model
// lock again and reads or changes the model, attribute calls through read_attribute or
// write_attribute. The lock is not held while waiting, so other threads can use the model
// meanwhile. Many entry points end by writing their arguments and outcome to the journal.
constexpr float kDefaultTimeout = 6.0f;

// One rectangle stores all three value types, and the type tells which part of it counts. The
// constructors used here leave the other part zero, which equals relies on when it compares the
// whole rectangle.
struct AxValueObject final : Object {
  static constexpr Kind kKind = Kind::ax_value;
  AxValueObject(AXValueType t, CGRect r) : Object(kKind), type(t), rect(r) {}
  bool equals(const Object& other) const override {
    if (other.kind != kKind) return false;
    const auto& o = static_cast<const AxValueObject&>(other);
    // This compares bytes, not numbers: 0.0 and -0.0 count as different, while two NaNs with the
    // same bits count as equal. Stray data in the part a type does not use would also make two
    // values unequal.
    return o.type == type && std::memcmp(&o.rect, &rect, sizeof rect) == 0;
  }
  const AXValueType type;
  const CGRect rect;  // a point uses the origin, a size the size
};

// Builds the text by which journal entries name an element. A child shows both its own id and its
// window's, because the element id alone does not say where it belongs.
std::string describe(const ElementKey& k) {
  switch (k.type) {
    case ElementKey::Type::system_wide:
      return "system-wide";
    case ElementKey::Type::application:
      return fmt::format("app pid={}", k.pid);
    case ElementKey::Type::window:
      return fmt::format("window {} pid={}", k.window, k.pid);
    case ElementKey::Type::child:
      return fmt::format("child {} of window {} pid={}", k.element_id, k.window, k.pid);
    case ElementKey::Type::menu:
      return fmt::format("menu {} pid={}", k.element_id, k.pid);
  }
  return "?";
}

// Describes an element to the fault lookup. The pid stays unset for the system-wide element and
// the window stays unset when it is 0, so that neither is presented as a real id. The detail
// carries the attribute, action or notification name where the call has one.
FaultTarget target_of(const ElementKey& k, std::string detail) {
  FaultTarget t;
  if (k.type != ElementKey::Type::system_wide) t.pid = k.pid;
  if (k.window != 0) t.window = k.window;
  t.detail = std::move(detail);
  return t;
}

// The generation is stored beside the key, and start_call hands both to element_valid later. Pass
// the model's current generation when making an element.
AXUIElementRef new_element(const ElementKey& key, std::uint64_t generation) {
  return ref_of<AXUIElementRef>(create<AxElementObject>(key, generation));
}

AXValueRef point_value(CGPoint p) {
  return ref_of<AXValueRef>(create<AxValueObject>(kAXValueCGPointType, CGRect{p, {0, 0}}));
}
AXValueRef size_value(CGSize s) {
  return ref_of<AXValueRef>(create<AxValueObject>(kAXValueCGSizeType, CGRect{{0, 0}, s}));
}

// Waits as a call into the application would: its latency, or the messaging timeout when it
// does not answer in time. Returns kAXErrorCannotComplete when the timeout ran out.
AXError call_into_app(const ElementKey& key) {
  // The system-wide element belongs to no process, so there is no latency to wait for.
  if (key.type == ElementKey::Type::system_wide) return kAXErrorSuccess;
  std::uint64_t wait = 0;
  bool timed_out = false;
  {
    Model& m = model();
    Lock lock(m.mutex);
    const ProcessRec* p = find_process(m, key.pid);
    // An unknown process causes no wait and no error here. start_call goes on to its validity
    // check, which decides what the caller is told.
    if (p == nullptr) return kAXErrorSuccess;
    // The application's own timeout wins, then the system-wide one, then the default. Zero means
    // not set: with 0 for the application and 1.5 for the system, the result is 1.5 seconds.
    const float t = p->state.messaging_timeout > 0 ? p->state.messaging_timeout
                    : m.system_timeout > 0         ? m.system_timeout
                                                   : kDefaultTimeout;
    // Converts seconds to nanoseconds, so 6.0 becomes 6,000,000,000. The saturating cast matters
    // because a caller may set a huge or infinite timeout, which a plain cast could not represent.
    const auto timeout = saturating_cast<std::uint64_t>(static_cast<double>(t) * 1e9);
    // A negative latency is raised to 0 first, since casting it to an unsigned type would turn it
    // into an enormous wait.
    const auto latency = static_cast<std::uint64_t>(std::max<std::int64_t>(0, p->state.behaviour.latency.count()));
    // A latency equal to the timeout already counts as too late. With a timeout of 1.5 s, a
    // latency of 2 s waits 1.5 s and fails, while a latency of 1 s waits 1 s and succeeds. A hung
    // application uses up the full timeout whatever its latency.
    if (p->state.behaviour.hung || latency >= timeout) {
      wait = timeout;
      timed_out = true;
    } else {
      wait = latency;
    }
  }
  // The sleep comes after the block that holds the lock. Sleeping inside it would stall each
  // thread that needs the model for as long as the application is slow.
  if (wait > 0) clock_sleep(wait);
  return timed_out ? kAXErrorCannotComplete : kAXErrorSuccess;
}

// The common start of a call on an element: argument check, fault, application latency,
// validity. On success `key` names the element.
struct Start {
  AXError error = kAXErrorSuccess;
  // May be set while done is false. The caller then has to apply the effect itself, such as a null
  // or malformed answer.
  std::optional<Fault> fault;
  ElementKey key;
  std::uint64_t generation = 0;
  bool done = false;  // the call's answer is `error` (a fault or a failed check)
};
// The order of the checks decides which error wins: a bad element, then an injected error, then
// missing trust, then a timeout, then an invalid element. The lock is released on return, so
// callers lock again before they touch the model.
Start start_call(std::string_view call, AXUIElementRef element, const std::string& detail, bool into_app = true) {
  Start s;
  auto* e = as<AxElementObject>(element);
  if (e == nullptr) {
    s.error = kAXErrorIllegalArgument;
    s.done = true;
    return s;
  }
  s.key = e->key;
  s.generation = e->generation;
  s.fault = check_fault(call, target_of(s.key, detail));
  // An error_applied fault reports failure although the change was made. Only the set call has a
  // change to make, so it carries on and returns the code after writing; for other calls the fault
  // acts as a plain error.
  const bool applied = call == "AXUIElementSetAttributeValue";
  if (s.fault &&
      (s.fault->effect == Fault::Effect::error || (s.fault->effect == Fault::Effect::error_applied && !applied))) {
    s.error = static_cast<AXError>(s.fault->code);
    s.done = true;
    return s;
  }
  {
    Model& m = model();
    Lock lock(m.mutex);
    // Trust is checked before the wait, so an untrusted caller gets its answer without the
    // application's latency.
    if (!m.trusted) {
      s.error = kAXErrorAPIDisabled;
      s.done = true;
      return s;
    }
  }
  if (into_app) {
    if (AXError e2 = call_into_app(s.key); e2 != kAXErrorSuccess) {
      s.error = e2;
      s.done = true;
      return s;
    }
  }
  // Validity is checked after the wait because the window or process may have gone away while the
  // call was sleeping.
  Model& m = model();
  Lock lock(m.mutex);
  if (!element_valid(m, s.key, s.generation)) {
    s.error = kAXErrorInvalidUIElement;
    s.done = true;
  }
  return s;
}

// Decides whether a window appears in its application's AXWindows list. Some applications leave
// out windows on other Spaces, and for those only windows on the current Space are listed.
bool ax_listed(const Model& m, const ProcessRec& p, const WindowState& w) {
  if (!w.alive) return false;
  if (w.tab_group && !w.ordered_in) return false;  // a tab that is not shown
  return !p.state.behaviour.hides_other_space_windows || on_current_space(m, w);
}

// The value of an attribute (+1), or an error (model lock held).
AXError read_attribute(Model& m, const ElementKey& key, const std::string& name, CFTypeRef* out) {
  using T = ElementKey::Type;
  // The lookups below are dereferenced without a null check, so the key must have passed
  // start_call's validity check. The output is written only on paths that return success.
  switch (key.type) {
    case T::system_wide:
      if (name == "AXFocusedApplication" && m.front) {
        *out = new_element({T::application, *m.front, 0, 0}, m.generation);
        return kAXErrorSuccess;
      }
      // With no front application the attribute is still known but has no value, which is a
      // different error from an unknown name.
      return name == "AXFocusedApplication" ? kAXErrorNoValue : kAXErrorAttributeUnsupported;
    case T::application: {
      ProcessRec& p = *find_process(m, key.pid);
      if (name == "AXTitle") {
        *out = make_string(p.state.name);
      } else if (name == "AXRole") {
        *out = make_string("AXApplication");
      } else if (name == "AXFrontmost") {
        *out = make_bool(m.front == key.pid);
      } else if (name == "AXFocusedWindow" || name == "AXMainWindow") {
        const auto id = name == "AXFocusedWindow" ? p.state.focused_window : p.state.main_window;
        WindowRec* w = id ? find_window(m, *id) : nullptr;
        // The stored id can be absent or refer to a window that is gone or no longer alive. These
        // cases all read as no value.
        if (w == nullptr || !w->state.alive) return kAXErrorNoValue;
        *out = new_element(window_key(*w), m.generation);
      } else if (name == "AXWindows") {
        std::vector<CFTypeRef> items;
        // Walking z_order gives the list the model's stacking order. Each new element's reference
        // is handed over to the array built below.
        for (CGWindowID id : m.z_order) {
          const WindowRec& w = m.windows[id];
          if (w.state.pid == key.pid && ax_listed(m, p, w.state))
            items.push_back(new_element(window_key(w), m.generation));
        }
        *out = make_array_adopting(items);
      } else if (name == "AXEnhancedUserInterface") {
        // Two cases are kept apart: an application that does not know the attribute, and one that
        // does but where it has not been set.
        if (!p.state.enhanced_ui_supported) return kAXErrorAttributeUnsupported;
        if (!p.state.enhanced_ui) return kAXErrorNoValue;
        *out = make_bool(*p.state.enhanced_ui);
      } else {
        return kAXErrorAttributeUnsupported;
      }
      return kAXErrorSuccess;
    }
    case T::window: {
      const WindowState& w = find_window(m, key.window)->state;
      if (name == "AXTitle") {
        *out = make_string(w.title);
      } else if (name == "AXRole") {
        *out = make_string(w.role);
      } else if (name == "AXSubrole") {
        *out = make_string(w.subrole);
      } else if (name == "AXIdentifier") {
        // A window without an identifier reports no value, so a caller can tell this from an
        // attribute that is not supported.
        if (!w.identifier) return kAXErrorNoValue;
        *out = make_string(*w.identifier);
      } else if (name == "AXMinimized") {
        *out = make_bool(w.minimized);
      } else if (name == "AXFullScreen") {
        *out = make_bool(w.fullscreen);
      } else if (name == "AXPosition") {
        *out = point_value(w.frame.origin);
      } else if (name == "AXSize") {
        *out = size_value(w.frame.size);
      } else if (name == "AXMain") {
        *out = make_bool(find_process(m, key.pid)->state.main_window == key.window);
      } else {
        return kAXErrorAttributeUnsupported;
      }
      return kAXErrorSuccess;
    }
    // A child has no state of its own to read here. Its role is fixed, and its window is found
    // through the window id in the key.
    case T::child:
      if (name == "AXRole") {
        *out = make_string("AXTextArea");
      } else if (name == "AXWindow") {
        *out = new_element(window_key(*find_window(m, key.window)), m.generation);
      } else {
        return kAXErrorAttributeUnsupported;
      }
      return kAXErrorSuccess;
    case T::menu:
      if (name == "AXRole") {
        *out = make_string("AXMenu");
        return kAXErrorSuccess;
      }
      return kAXErrorAttributeUnsupported;
  }
  return kAXErrorAttributeUnsupported;
}

// Applies a frame write through the window's placement policy (model lock held).
AXError write_frame(Model& m, ProcessRec& p, WindowRec& w, std::optional<CGPoint> origin, std::optional<CGSize> size) {
  // An application that ignores moves overrides whatever placement policy the window itself has.
  const Placement placement = p.state.behaviour.ignores_moves ? Placement::ignore : w.state.placement;
  // The caller is told the write succeeded although the frame stays as it was. Only reading the
  // frame back reveals it.
  if (placement == Placement::ignore) return kAXErrorSuccess;
  // Fails and leaves the frame alone. Compare error_applied at the end, which returns the same
  // error after the write has gone through.
  if (placement == Placement::error_no_effect) return kAXErrorCannotComplete;
  CGRect target = w.state.frame;
  if (origin) target.origin = *origin;
  if (size) {
    target.size = *size;
    // The minimum is applied before the maximum, so the maximum wins if the two conflict. With a
    // minimum width of 200 and a maximum of 800, a request for 100 gives 200 and one for 1000
    // gives 800.
    if (placement == Placement::clamp) {
      if (w.state.min_size) {
        target.size.width = std::max(target.size.width, w.state.min_size->width);
        target.size.height = std::max(target.size.height, w.state.min_size->height);
      }
      if (w.state.max_size) {
        target.size.width = std::min(target.size.width, w.state.max_size->width);
        target.size.height = std::min(target.size.height, w.state.max_size->height);
      }
    }
    // Sizes are rounded up to a whole number of steps: with a step of 10, a width of 403 becomes
    // 410 and 400 stays 400. The test for a positive step prevents a division by zero.
    if (placement == Placement::size_step && w.state.size_step > 0) {
      const double step = w.state.size_step;
      target.size.width = std::ceil(target.size.width / step) * step;
      target.size.height = std::ceil(target.size.height / step) * step;
    }
    if (placement == Placement::right_edge_clamp) {
      if (const DisplayState* d = display_of(m, w.state)) {
        // The width is cut so that the window ends at the display's right edge. On a display from
        // x 0 to 1440, a window at x 1000 asking for width 600 gets 440. A window that starts
        // beyond the edge gets 0, not a negative width.
        const double right = d->bounds.origin.x + d->bounds.size.width;
        target.size.width = std::min(target.size.width, std::max(0.0, right - target.origin.x));
      }
    }
  }
  // This policy sits outside the size branch, so it also acts on writes that set only a position.
  // With a top of 25, a requested y of 0 becomes 25 and a y of 100 stays.
  if (placement == Placement::push_down) {
    target.origin.y = std::max(target.origin.y, w.state.push_down_top);
    // Pushed down, the window still ends at its display's bottom edge at the latest.
    if (const DisplayState* d = display_of(m, w.state)) {
      const double bottom = d->bounds.origin.y + d->bounds.size.height;
      // With the window at y 25 and the display ending at 900, a height of 900 is cut to 875.
      target.size.height = std::min(target.size.height, std::max(0.0, bottom - target.origin.y));
    }
  }
  const auto lag = p.state.behaviour.enhanced_ui_lag.count();
  // Writes are delayed only while enhanced UI is switched on and the application has a lag. In
  // that case the call returns before the frame changes.
  if (lag > 0 && p.state.enhanced_ui.value_or(false)) {
    // The timer keeps the id and not a reference, because the window may be gone by the time it
    // fires. It looks the window up again.
    const CGWindowID id = w.state.id;
    // A push-down may have moved the origin even when only a size was requested, so the origin has
    // to be written as well.
    const bool set_origin = origin.has_value() || placement == Placement::push_down;
    const bool set_size = size.has_value();
    // Counts writes still waiting. The timer takes it down again for a live window, even when the
    // write is then dropped because of full screen.
    ++w.pending_writes;
    m.timers.emplace(now_ns() + static_cast<std::uint64_t>(lag), [id, target, set_origin, set_size](Model& mm) {
      WindowRec* win = find_window(mm, id);
      if (win == nullptr || !win->state.alive) return;
      --win->pending_writes;
      if (win->state.fullscreen) return;  // it went into full screen meanwhile: the write is lost
      // Starts from the frame as it is when the timer fires and replaces only the parts this write
      // set. A position write and a size write can therefore both be pending without the later one
      // restoring the other's old value.
      CGRect f = win->state.frame;
      if (set_origin) f.origin = target.origin;
      if (set_size) f.size = target.size;
      apply_frame(mm, *win, f);
    });
  } else {
    apply_frame(m, w, target);
  }
  // The frame has been applied or scheduled by now, so this error describes a write that does take
  // effect.
  return placement == Placement::error_applied ? kAXErrorCannotComplete : kAXErrorSuccess;
}

// Runs with the model lock held, on a key that has passed start_call. Names that are not handled
// give an unsupported error, and a value of the wrong type gives an illegal argument before
// anything changes.
AXError write_attribute(Model& m, const ElementKey& key, const std::string& name, CFTypeRef value) {
  using T = ElementKey::Type;
  if (key.type == T::application) {
    ProcessRec& p = *find_process(m, key.pid);
    if (name == "AXEnhancedUserInterface") {
      if (!p.state.enhanced_ui_supported) return kAXErrorAttributeUnsupported;
      auto b = bool_value(value);
      if (!b) return kAXErrorIllegalArgument;
      p.state.enhanced_ui = *b;
      return kAXErrorSuccess;
    }
    if (name == "AXFrontmost") {
      auto b = bool_value(value);
      if (!b) return kAXErrorIllegalArgument;
      // Writing false, or writing true to an application that refuses focus, still returns success
      // but leaves the front application unchanged.
      if (*b && !p.state.behaviour.refuses_focus) m.front = key.pid;
      return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
  }
  if (key.type != T::window) return kAXErrorAttributeUnsupported;
  WindowRec& w = *find_window(m, key.window);
  ProcessRec& p = *find_process(m, key.pid);
  if (name == "AXPosition" || name == "AXSize") {
    auto* v = as<AxValueObject>(value);
    const bool position = name == "AXPosition";
    // A position accepts only a point and a size accepts only a size. A rectangle value is refused
    // for both, as is an object that is not an accessibility value.
    if (v == nullptr || v->type != (position ? kAXValueCGPointType : kAXValueCGSizeType))
      return kAXErrorIllegalArgument;
    // A window in full screen fills its own Space: the system refuses a new position or size
    // for it as for any attribute that is not settable, and the window stays as it is.
    if (w.state.fullscreen || (!position && !w.state.resizable)) return kAXErrorAttributeUnsupported;
    // The part passed as nullopt keeps its current value in write_frame.
    if (position) return write_frame(m, p, w, v->rect.origin, std::nullopt);
    return write_frame(m, p, w, std::nullopt, v->rect.size);
  }
  if (name == "AXMinimized") {
    auto b = bool_value(value);
    if (!b) return kAXErrorIllegalArgument;
    // Only a real change posts a notification; writing the present state again is a silent
    // success. Minimizing also takes the window off screen, and restoring puts it back, so both
    // flags change together.
    if (w.state.minimized != *b) {
      w.state.minimized = *b;
      w.state.ordered_in = !*b;
      post_notification(m, key.pid, key, *b ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
    }
    return kAXErrorSuccess;
  }
  if (name == "AXMain") {
    auto b = bool_value(value);
    if (!b) return kAXErrorIllegalArgument;
    // Making a window main also raises it. Writing false does nothing, as no other window is named
    // to take its place.
    if (*b && !p.state.behaviour.refuses_focus) {
      raise_window(m, w);
      p.state.main_window = key.window;
    }
    return kAXErrorSuccess;
  }
  return kAXErrorAttributeUnsupported;
}

// Renders a value for the journal. Accessibility values are handled here, and other objects go
// through the general Value conversion.
std::string value_text(CFTypeRef value) {
  if (value == nullptr) return "null";
  if (auto* v = as<AxValueObject>(value)) {
    if (v->type == kAXValueCGPointType) return fmt::format("point({}, {})", v->rect.origin.x, v->rect.origin.y);
    return fmt::format("size({}, {})", v->rect.size.width, v->rect.size.height);
  }
  return Value::from(value).debug();
}

}  // namespace
}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

// The code above compares attribute names by text, not by pointer, so each string here has to
// match the literal used in read_attribute, write_attribute and the entry points. A change on one
// side only would make the name unsupported.
const CFStringRef kAXTrustedCheckOptionPrompt = constant_string("AXTrustedCheckOptionPrompt");
const CFStringRef kAXTitleAttribute = constant_string("AXTitle");
const CFStringRef kAXRoleAttribute = constant_string("AXRole");
const CFStringRef kAXSubroleAttribute = constant_string("AXSubrole");
const CFStringRef kAXIdentifierAttribute = constant_string("AXIdentifier");
const CFStringRef kAXMinimizedAttribute = constant_string("AXMinimized");
const CFStringRef kAXFullScreenAttribute = constant_string("AXFullScreen");
const CFStringRef kAXPositionAttribute = constant_string("AXPosition");
const CFStringRef kAXSizeAttribute = constant_string("AXSize");
const CFStringRef kAXMainAttribute = constant_string("AXMain");
const CFStringRef kAXFocusedAttribute = constant_string("AXFocused");
const CFStringRef kAXWindowAttribute = constant_string("AXWindow");
const CFStringRef kAXFocusedWindowAttribute = constant_string("AXFocusedWindow");
const CFStringRef kAXMainWindowAttribute = constant_string("AXMainWindow");
const CFStringRef kAXWindowsAttribute = constant_string("AXWindows");
const CFStringRef kAXFrontmostAttribute = constant_string("AXFrontmost");
const CFStringRef kAXFocusedApplicationAttribute = constant_string("AXFocusedApplication");
const CFStringRef kAXEnhancedUserInterfaceAttribute = constant_string("AXEnhancedUserInterface");
const CFStringRef kAXRaiseAction = constant_string("AXRaise");
const CFStringRef kAXCreatedNotification = constant_string("AXCreated");
const CFStringRef kAXFocusedWindowChangedNotification = constant_string("AXFocusedWindowChanged");
const CFStringRef kAXFocusedUIElementChangedNotification = constant_string("AXFocusedUIElementChanged");
const CFStringRef kAXWindowMovedNotification = constant_string("AXWindowMoved");
const CFStringRef kAXWindowResizedNotification = constant_string("AXWindowResized");
const CFStringRef kAXMenuOpenedNotification = constant_string("AXMenuOpened");
const CFStringRef kAXMenuClosedNotification = constant_string("AXMenuClosed");
const CFStringRef kAXUIElementDestroyedNotification = constant_string("AXUIElementDestroyed");
const CFStringRef kAXWindowMiniaturizedNotification = constant_string("AXWindowMiniaturized");
const CFStringRef kAXWindowDeminiaturizedNotification = constant_string("AXWindowDeminiaturized");
const CFStringRef kAXTitleChangedNotification = constant_string("AXTitleChanged");

// The type ids are the kind's number plus one, so a kind numbered 0 would still get a nonzero id.
CFTypeID AXUIElementGetTypeID() { return static_cast<CFTypeID>(Kind::ax_element) + 1; }
CFTypeID AXObserverGetTypeID() { return static_cast<CFTypeID>(Kind::ax_observer) + 1; }
CFTypeID AXValueGetTypeID() { return static_cast<CFTypeID>(Kind::ax_value) + 1; }

// A fault with any effect makes this return null, and the attempt is journaled before that. The
// element takes the default key, and no trust check happens at creation.
AXUIElementRef AXUIElementCreateSystemWide() {
  ensure_initialized();
  auto fault = check_fault("AXUIElementCreateSystemWide", {});
  journal_record("AXUIElementCreateSystemWide", "", fault ? "null" : "element");
  if (fault) return nullptr;
  Model& m = model();
  Lock lock(m.mutex);
  return new_element({}, m.generation);
}

// The pid is not looked up, so an element can be made for a process that does not exist. The
// problem shows up later, when a call on the element reaches the validity check in start_call.
AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
  ensure_initialized();
  auto fault = check_fault("AXUIElementCreateApplication", {pid, std::nullopt, ""});
  journal_record("AXUIElementCreateApplication", fmt::format("pid={}", pid), fault ? "null" : "element");
  if (fault) return nullptr;
  Model& m = model();
  Lock lock(m.mutex);
  return new_element({ElementKey::Type::application, pid, 0, 0}, m.generation);
}

// The timeout is stored for the whole process even when the element is a window, so it governs
// later calls on all of that application's elements. Zero removes the setting, because
// call_into_app treats only positive values as set.
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeout_seconds) {
  ensure_initialized();
  auto* e = as<AxElementObject>(element);
  AXError result = kAXErrorSuccess;
  auto fault = e == nullptr ? std::nullopt : check_fault("AXUIElementSetMessagingTimeout", target_of(e->key, ""));
  // NaN needs its own test, since comparing it with 0 is false and it would otherwise pass as a
  // valid timeout.
  if (e == nullptr || timeout_seconds < 0 || std::isnan(timeout_seconds)) {
    result = kAXErrorIllegalArgument;
  } else if (fault) {
    result = static_cast<AXError>(fault->code);
  } else {
    Model& m = model();
    Lock lock(m.mutex);
    if (e->key.type == ElementKey::Type::system_wide) {
      m.system_timeout = timeout_seconds;
    } else if (ProcessRec* p = find_process(m, e->key.pid)) {
      // If the process is not found, nothing is stored and the call still returns success.
      p->state.messaging_timeout = timeout_seconds;
    }
  }
  journal_record("AXUIElementSetMessagingTimeout",
                 fmt::format("{} timeout={}", e == nullptr ? "null" : describe(e->key), timeout_seconds),
                 fmt::format("{}", result));
  return result;
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value) {
  ensure_initialized();
  const std::string name = string_or_empty(attribute);
  // The output is cleared before anything can fail, so a caller that ignores the error finds null
  // and not an old pointer.
  if (value != nullptr) *value = nullptr;
  Start s = start_call("AXUIElementCopyAttributeValue", element, name);
  AXError result = s.error;
  // The argument check comes after start_call, so a call with a null argument still goes through
  // the fault lookup and the application's latency. Its error then replaces whatever start_call
  // found.
  if (value == nullptr || attribute == nullptr) {
    result = kAXErrorIllegalArgument;
  } else if (!s.done) {
    // These two effects replace the read: one succeeds and leaves the value null, the other
    // returns an object built from the fault, which may have a type the caller does not expect.
    if (s.fault && s.fault->effect == Fault::Effect::null) {
      result = kAXErrorSuccess;  // success without a value
    } else if (s.fault && s.fault->effect == Fault::Effect::malformed) {
      *value = s.fault->value.build();
      result = kAXErrorSuccess;
    } else {
      Model& m = model();
      Lock lock(m.mutex);
      result = read_attribute(m, s.key, name, value);
    }
  }
  // Success implies a non-null output pointer, because a null one was turned into an error above.
  // That is why the value can be read here.
  journal_record("AXUIElementCopyAttributeValue", fmt::format("{} {}", describe(s.key), name),
                 result == kAXErrorSuccess ? value_text(*value) : fmt::format("{}", result));
  return result;
}

AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value) {
  ensure_initialized();
  const std::string name = string_or_empty(attribute);
  Start s = start_call("AXUIElementSetAttributeValue", element, name);
  AXError result = s.error;
  // As in the copy call, null arguments are judged only after start_call has run, and their error
  // takes precedence.
  if (attribute == nullptr || value == nullptr) {
    result = kAXErrorIllegalArgument;
  } else if (!s.done) {
    Model& m = model();
    Lock lock(m.mutex);
    result = write_attribute(m, s.key, name, value);
    // The write has already changed the model at this point. Only the answer is replaced, so the
    // caller sees a failure for a change that may have happened.
    if (s.fault && s.fault->effect == Fault::Effect::error_applied) result = static_cast<AXError>(s.fault->code);
  }
  journal_record("AXUIElementSetAttributeValue", fmt::format("{} {} {}", describe(s.key), name, value_text(value)),
                 fmt::format("{}", result));
  return result;
}

// Names without a rule here, and children, menus and the system-wide element, are answered with
// success and false, not with an unsupported error.
AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable) {
  ensure_initialized();
  const std::string name = string_or_empty(attribute);
  Start s = start_call("AXUIElementIsAttributeSettable", element, name);
  AXError result = s.error;
  if (settable == nullptr) {
    result = kAXErrorIllegalArgument;
  } else if (!s.done) {
    Model& m = model();
    Lock lock(m.mutex);
    bool answer = false;
    if (s.key.type == ElementKey::Type::window) {
      const WindowState& w = find_window(m, s.key.window)->state;
      // These conditions have to agree with those in write_attribute, which refuses any frame
      // write in full screen and a size write on a window that cannot be resized.
      if (name == "AXSize") answer = w.resizable && !w.fullscreen;
      if (name == "AXPosition") answer = !w.fullscreen;
      if (name == "AXMinimized" || name == "AXMain") answer = true;
    } else if (s.key.type == ElementKey::Type::application) {
      const ProcessRec& p = *find_process(m, s.key.pid);
      if (name == "AXEnhancedUserInterface") answer = p.state.enhanced_ui_supported;
      if (name == "AXFrontmost") answer = true;
    }
    // A malformed fault gives the opposite answer and still reports success.
    if (s.fault && s.fault->effect == Fault::Effect::malformed) answer = !answer;
    *settable = answer;
    result = kAXErrorSuccess;
  }
  journal_record("AXUIElementIsAttributeSettable", fmt::format("{} {}", describe(s.key), name),
                 result == kAXErrorSuccess ? fmt::format("{}", *settable != 0) : fmt::format("{}", result));
  return result;
}

AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action) {
  ensure_initialized();
  const std::string name = string_or_empty(action);
  Start s = start_call("AXUIElementPerformAction", element, name);
  AXError result = s.error;
  if (!s.done) {
    Model& m = model();
    Lock lock(m.mutex);
    if (name != "AXRaise" || s.key.type != ElementKey::Type::window) {
      result = kAXErrorActionUnsupported;
    } else {
      WindowRec& w = *find_window(m, s.key.window);
      ProcessRec& p = *find_process(m, s.key.pid);
      // The raise is recorded before the focus check, so attempts on an application that refuses
      // focus are recorded too. Such an attempt returns success although nothing moves.
      keep_record(m.raises, w.state.id);
      if (!p.state.behaviour.refuses_focus) {
        raise_window(m, w);
        p.state.main_window = w.state.id;
        // An application in the background gets its focused window set now, ready for when it
        // comes to the front. If it is already in front, this line leaves the focused window
        // alone.
        if (m.front != s.key.pid) p.state.focused_window = w.state.id;  // becomes key when the app activates
      }
      result = kAXErrorSuccess;
    }
  }
  journal_record("AXUIElementPerformAction", fmt::format("{} {}", describe(s.key), name), fmt::format("{}", result));
  return result;
}

// The pid comes from the key without start_call, so there is no trust check and no wait, and it
// works for an element whose window or process has gone. It writes no journal entry.
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid) {
  ensure_initialized();
  auto* e = as<AxElementObject>(element);
  if (e == nullptr || pid == nullptr) return kAXErrorIllegalArgument;
  auto fault = check_fault("AXUIElementGetPid", target_of(e->key, ""));
  // A fault with another effect does not fail the call; the pid is then reported as 0 with
  // success.
  if (fault && fault->effect == Fault::Effect::error) return static_cast<AXError>(fault->code);
  *pid = fault ? 0 : e->key.pid;
  return kAXErrorSuccess;
}

// Reads the window id from the key alone, without waiting for the application or checking that the
// window still exists.
AXError _AXUIElementGetWindow(AXUIElementRef element, CGWindowID* window) {
  ensure_initialized();
  auto* e = as<AxElementObject>(element);
  AXError result = kAXErrorSuccess;
  CGWindowID answer = 0;
  if (e == nullptr || window == nullptr) {
    result = kAXErrorIllegalArgument;
  } else {
    auto fault = check_fault("_AXUIElementGetWindow", target_of(e->key, ""));
    if (fault && fault->effect == Fault::Effect::error) {
      result = static_cast<AXError>(fault->code);
    } else if (fault && fault->effect == Fault::Effect::malformed) {
      // The fault supplies the id. The built object is adopted so that it is released again after
      // its number is read. A value that is not a number gives 0, and one out of range is brought
      // into the range of a window id.
      auto v = number_as_double(Ref::adopt(object_of(fault->value.build())).get());
      answer = v ? saturating_cast<CGWindowID>(*v) : 0;
    } else if (!fault) {
      switch (e->key.type) {
        // These two kinds of element belong to no single window, so asking for one is an argument
        // error. A child returns the window that contains it.
        case ElementKey::Type::system_wide:
        case ElementKey::Type::application:
          result = kAXErrorIllegalArgument;
          break;
        default:
          answer = e->key.window;
          break;
      }
    }
    // On an error the caller's variable is left untouched. Fault effects other than error and
    // malformed end here with success and a window id of 0.
    if (result == kAXErrorSuccess) *window = answer;
  }
  journal_record("_AXUIElementGetWindow", e == nullptr ? "null" : describe(e->key),
                 result == kAXErrorSuccess ? fmt::format("{}", answer) : fmt::format("error {}", result));
  return result;
}

// Rebuilds an element from a serialized token. Null is the answer to every problem, so the caller
// cannot tell a bad token from a dead process or an unknown element.
AXUIElementRef _AXUIElementCreateWithRemoteToken(CFDataRef token) {
  ensure_initialized();
  auto* d = as<DataObject>(token);
  // The fields end at byte 20: the pid at 0, the marker at 8 and the element id from 12 to 19.
  // Bytes 4 to 7 are not read, and anything beyond 20 is ignored.
  if (d == nullptr || d->bytes.size() < 20) return nullptr;
  std::int32_t pid = 0;
  std::uint32_t magic = 0;
  std::uint64_t element_id = 0;
  // Copying with memcpy avoids alignment trouble, as the 8-byte id starts at offset 12. The fields
  // are taken in the machine's own byte order.
  std::memcpy(&pid, d->bytes.data(), 4);
  std::memcpy(&magic, d->bytes.data() + 8, 4);
  std::memcpy(&element_id, d->bytes.data() + 12, 8);
  if (magic != 0x636f636fu) return nullptr;
  if (check_fault("_AXUIElementCreateWithRemoteToken", {pid, std::nullopt, fmt::format("{}", element_id)}))
    return nullptr;
  Model& m = model();
  Lock lock(m.mutex);
  ProcessRec* p = find_process(m, pid);
  if (p == nullptr || !p->state.alive) return nullptr;
  // The token holds only an element id, so the process's table supplies the full key. An entry can
  // outlive its element, hence the validity check before it is used.
  auto it = p->elements.find(element_id);
  if (it == p->elements.end() || !element_valid(m, it->second, m.generation)) return nullptr;
  return new_element(it->second, m.generation);
}

// The pointer must refer to the structure that the type names, because that many bytes are copied
// from it. An unknown type returns null without reading the pointer.
AXValueRef AXValueCreate(AXValueType type, const void* value) {
  if (value == nullptr) return nullptr;
  // Zeroed first, so that two points with the same coordinates compare equal over the whole
  // rectangle.
  CGRect r{};
  switch (type) {
    case kAXValueCGPointType:
      std::memcpy(&r.origin, value, sizeof(CGPoint));
      break;
    case kAXValueCGSizeType:
      std::memcpy(&r.size, value, sizeof(CGSize));
      break;
    case kAXValueCGRectType:
      std::memcpy(&r, value, sizeof(CGRect));
      break;
    default:
      return nullptr;
  }
  return ref_of<AXValueRef>(create<AxValueObject>(type, r));
}

AXValueType AXValueGetType(AXValueRef value) {
  auto* v = as<AxValueObject>(value);
  return v == nullptr ? kAXValueIllegalType : v->type;
}

Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* out) {
  auto* v = as<AxValueObject>(value);
  // The type must match exactly: a point cannot be taken out of a rectangle value. When this
  // returns false, the output is left as it was.
  if (v == nullptr || out == nullptr || v->type != type) return false;
  switch (type) {
    case kAXValueCGPointType:
      std::memcpy(out, &v->rect.origin, sizeof(CGPoint));
      return true;
    case kAXValueCGSizeType:
      std::memcpy(out, &v->rect.size, sizeof(CGSize));
      return true;
    case kAXValueCGRectType:
      std::memcpy(out, &v->rect, sizeof(CGRect));
      return true;
    default:
      return false;
  }
}

// Effects other than error return success with a null observer, so success alone does not promise
// that an observer exists.
AXError AXObserverCreate(pid_t pid, AXObserverCallback callback, AXObserverRef* observer) {
  ensure_initialized();
  if (observer == nullptr || callback == nullptr) return kAXErrorIllegalArgument;
  *observer = nullptr;
  auto fault = check_fault("AXObserverCreate", {pid, std::nullopt, ""});
  AXError result = kAXErrorSuccess;
  if (fault && fault->effect == Fault::Effect::error) {
    result = static_cast<AXError>(fault->code);
  } else if (!fault) {
    // Only the sign of the pid is checked. An observer can be created for a process that is not in
    // the model.
    if (pid <= 0) {
      result = kAXErrorIllegalArgument;
    } else {
      Model& m = model();
      Lock lock(m.mutex);
      *observer = ref_of<AXObserverRef>(create<AxObserverObject>(pid, callback, m.generation));
    }
  }
  journal_record("AXObserverCreate", fmt::format("pid={}", pid), fmt::format("{}", result));
  return result;
}

CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer) {
  auto* o = as<AxObserverObject>(observer);
  if (o == nullptr) return nullptr;
  if (check_fault("AXObserverGetRunLoopSource", {o->pid, std::nullopt, ""})) return nullptr;
  // Hands out the source the observer already holds, so repeated calls return the same one.
  return ref_of<CFRunLoopSourceRef>(o->source);
}

AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                  void* refcon) {
  ensure_initialized();
  const std::string name = string_or_empty(notification);
  auto* o = as<AxObserverObject>(observer);
  AXError result = kAXErrorSuccess;
  ElementKey key;
  if (o == nullptr || notification == nullptr) {
    result = kAXErrorIllegalArgument;
  } else {
    // Read in a lock scope of its own, which ends before start_call because that call takes the
    // lock itself and may sleep.
    bool refuses = false;
    if (auto* e = as<AxElementObject>(element)) {
      Model& m = model();
      Lock lock(m.mutex);
      if (ProcessRec* p = find_process(m, e->key.pid)) refuses = p->state.behaviour.refuses_notifications;
    }
    Start s = start_call("AXObserverAddNotification", element, name);
    key = s.key;
    result = s.error;
    if (!s.done) {
      Model& m = model();
      Lock lock(m.mutex);
      // A refusal is reported only after start_call has succeeded, so an invalid element or a
      // timeout is reported in preference to it.
      if (refuses) {
        // The refusal uses the same error as a timeout, so a caller cannot tell the two apart by
        // the code.
        result = kAXErrorCannotComplete;
      } else if (!name.starts_with("AX")) {
        result = kAXErrorNotificationUnsupported;
      } else {
        // Observer, element and name together identify a registration. The refcon is not compared,
        // so adding again with another refcon is refused and the first one stays in force.
        const bool exists = std::any_of(m.registrations.begin(), m.registrations.end(), [&](const Registration& r) {
          return r.observer == o && r.element == s.key && r.notification == name;
        });
        if (exists) {
          result = kAXErrorNotificationAlreadyRegistered;
        } else {
          m.registrations.push_back({o, s.key, name, refcon});
        }
      }
    }
  }
  journal_record("AXObserverAddNotification", fmt::format("{} {}", describe(key), name), fmt::format("{}", result));
  return result;
}

// Does not go through start_call, so a registration can be removed without trust, without waiting,
// and after the element has become invalid.
AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification) {
  ensure_initialized();
  const std::string name = string_or_empty(notification);
  auto* o = as<AxObserverObject>(observer);
  auto* e = as<AxElementObject>(element);
  AXError result = kAXErrorSuccess;
  if (o == nullptr || e == nullptr || notification == nullptr) {
    result = kAXErrorIllegalArgument;
  } else {
    auto fault = check_fault("AXObserverRemoveNotification", target_of(e->key, name));
    // Only an error effect stops the removal; with any other fault it goes ahead.
    if (fault && fault->effect == Fault::Effect::error) {
      result = static_cast<AXError>(fault->code);
    } else {
      Model& m = model();
      Lock lock(m.mutex);
      const auto removed = std::erase_if(m.registrations, [&](const Registration& r) {
        // Elements are matched by key, so another element object for the same window removes the
        // registration as well.
        return r.observer == o && r.element == e->key && r.notification == name;
      });
      if (removed == 0) result = kAXErrorNotificationNotRegistered;
    }
  }
  journal_record("AXObserverRemoveNotification", fmt::format("{} {}", e == nullptr ? "null" : describe(e->key), name),
                 fmt::format("{}", result));
  return result;
}

Boolean AXIsProcessTrusted() {
  const bool trusted = with_model([](Model& m) { return m.trusted; });
  journal_record("AXIsProcessTrusted", "", trusted ? "true" : "false");
  return trusted;
}

// Reports trust and can also ask for a prompt. Asking changes only a counter; it does not grant
// trust.
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  ensure_initialized();
  bool prompt = false;
  if (options != nullptr) {
    auto b = bool_value(CFDictionaryGetValue(options, kAXTrustedCheckOptionPrompt));
    // Missing options, a missing key or a value that is not a boolean all mean that no prompt is
    // wanted.
    prompt = b.value_or(false);
  }
  const bool trusted = with_model([&](Model& m) {
    // Counted only while trust is missing, because a trusted process has nothing to be asked for.
    // The test and the read below share one visit to the model, so they see the same state.
    if (prompt && !m.trusted) ++m.trust_prompts;
    return m.trusted;
  });
  journal_record("AXIsProcessTrustedWithOptions", fmt::format("prompt={}", prompt), fmt::format("{}", trusted));
  return trusted;
}

}  // namespace sys
