// Input: event taps, Core Graphics events, AppKit's view of input events and touches, and the
// control API's keyboard, mouse, scroll-wheel and trackpad drivers.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "appkit_objects.h"
#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sources.h"
#include "sys/appkit.h"
#include "sys/event_tap.h"
#include "sys/objc.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Carries an InputSpec from the control API to whoever receives it. post_input wraps it in an
// event object and either delivers it at once or, when a tap is waiting, queues it for
// run_through_taps, where each tap may change, replace or swallow it. What is left goes to
// deliver, which picks one of the program's own windows or the simulated system, where presses and
// drags change focus and window frames. The model's mutex guards the shared state, and tap
// callbacks run without it because they may call functions that take it.
struct TapObject final : Object {
  static constexpr Kind kKind = Kind::mach_port;
  TapObject(CGEventTapCallBack cb, void* info, CGEventMask m, CGEventTapOptions o)
      : Object(kKind), callback(cb), user_info(info), mask(m), options(o) {}
  // The model lists taps by plain pointer without owning them, so a dying tap must take itself off
  // the list.
  void finalize() override {
    Model& mod = model();
    Lock lock(mod.mutex);
    std::erase(mod.taps, this);
  }
  const CGEventTapCallBack callback;
  void* const user_info;
  const CGEventMask mask;
  const CGEventTapOptions options;
  // Guarded by the model's mutex.
  bool enabled = true;
  // Nothing sets it back to true: an invalid port stays so, and CGEventTapEnable ignores it.
  bool valid = true;
  std::optional<CGEventType> notice;  // a disabled notice the next event brings first
  Ref source;                         // its run-loop source, once made
};

struct CgEventObject final : Object {
  static constexpr Kind kKind = Kind::cg_event;
  explicit CgEventObject(InputSpec s) : Object(kKind), spec(std::move(s)) {}
  InputSpec spec;  // the type may change in a tap
  // Made once with the event, so NSEvents made from it share the same touch objects.
  std::vector<Ref> touches;
  double timestamp = 0;
};

struct TouchObject final : Object {
  static constexpr Kind kKind = Kind::touch;
  explicit TouchObject(TouchSpec s) : Object(kKind), spec(s) {
    // A touch without an identity in its spec keeps an empty reference, and NSTouch_identity then
    // has nothing to return.
    if (spec.identity) identity = Ref::adopt(object_of(make_i64(*spec.identity)));
  }
  const TouchSpec spec;
  Ref identity;
};

id as_object_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }

// The cast holds because CFMachPortCreateRunLoopSource is the one place that sets the source, and
// it creates this type.
const RunLoopSourceObject* source_of(const TapObject& tap) {
  return static_cast<const RunLoopSourceObject*>(tap.source.get());
}
// A new tap is not in a run loop until its source has been made and added to at least one mode.
// The caller holds the model's lock, here and in active.
bool in_run_loop(const TapObject& tap) {
  const RunLoopSourceObject* s = source_of(tap);
  return tap.valid && s != nullptr && s->valid && !s->modes.empty();
}
bool active(const TapObject& tap) { return in_run_loop(tap) && tap.enabled; }
// The port goes invalid and takes its run-loop source with it (model lock held).
void invalidate_port(Model& m, TapObject& tap) {
  tap.valid = false;
  // A port without a source has nothing to take along; if one is asked for later,
  // CFMachPortCreateRunLoopSource invalidates it then.
  if (tap.source) source_invalidate(m, *static_cast<RunLoopSourceObject*>(const_cast<Object*>(tap.source.get())));
}

// The first tap the next event meets: active, or disabled with a notice to bring.
const TapObject* first_tap(const Model& m) {
  // List order is delivery order, with head-inserted taps in front.
  for (const Object* o : m.taps) {
    const auto* tap = static_cast<const TapObject*>(o);
    if (in_run_loop(*tap) && (tap->enabled || tap->notice)) return tap;
  }
  return nullptr;
}

// The topmost shown window of the current Spaces under the point.
WindowRec* window_under(Model& m, CGPoint p) {
  // The order runs from front to back, so the first match is the topmost window.
  for (CGWindowID id : m.z_order) {
    WindowRec* w = find_window(m, id);
    if (w == nullptr) continue;
    const WindowState& s = w->state;
    if (!s.alive || !s.ordered_in || s.minimized || !on_current_space(m, s)) continue;
    const CGRect& f = s.frame;
    // The right and bottom edges are excluded: a window at x 100 with width 200 covers 100 up to
    // but not including 300, so adjoining windows do not both claim a point.
    if (p.x >= f.origin.x && p.x < f.origin.x + f.size.width && p.y >= f.origin.y && p.y < f.origin.y + f.size.height)
      return w;
  }
  return nullptr;
}

// Height of the strip below a window's top edge that grips it for moving, in points.
constexpr double kTitleBand = 28;
// Distance inside each edge that grips it for resizing, in points.
constexpr double kEdgeGrip = 4;

// A left press: the window under it comes to the front with its application, focused; a
// press on an edge grips it for resizing, one in the title band for moving.
void press_left(Model& m, CGPoint point) {
  // Forgotten before anything else, so a press on the empty desktop cannot leave an old grip for
  // the next drag.
  m.press.reset();
  WindowRec* w = window_under(m, point);
  if (w == nullptr) return;
  if (ProcessRec* p = find_process(m, w->state.pid); p != nullptr && p->state.alive) {
    // Compared before set_front_locked changes the front; a press in the application already in
    // front is no switch.
    if (m.front != p->state.pid) ++m.front_switches;
    set_front_locked(m, p->state.pid);
    raise_window(m, *w);
    set_focused_window(m, *p, w->state.id, true);
    follow_focus(m);
  }
  if (w->state.fullscreen) return;  // a window in full screen is neither moved nor resized
  const CGRect f = w->state.frame;
  Model::Press press{w->state.id, point, f};
  // For a window at x 100 with width 800, the left grip reaches to 104 and the right one starts at
  // 896. Near a corner two flags are set, and both sides follow the drag.
  press.left = point.x - f.origin.x <= kEdgeGrip;
  press.right = f.origin.x + f.size.width - point.x <= kEdgeGrip;
  press.top = point.y - f.origin.y <= kEdgeGrip;
  press.bottom = f.origin.y + f.size.height - point.y <= kEdgeGrip;
  const bool edge = press.left || press.right || press.top || press.bottom;
  // An edge of a window of fixed size grips nothing, although the top edge lies within the title
  // band.
  if (edge && !w->state.resizable) return;
  // The top 4 points resize, so the band that moves the window runs from just over 4 to under 28
  // points below its top.
  press.moves = !edge && point.y - f.origin.y < kTitleBand;
  // A press in the content leaves no grip, and drags after it move only the cursor.
  if (edge || press.moves) m.press = press;
}

// A left drag: the gripped window follows the pointer.
void drag_left(Model& m, CGPoint point) {
  if (!m.press) return;
  WindowRec* w = find_window(m, m.press->window);
  if (w == nullptr || !w->state.alive) return;
  const Model::Press& p = *m.press;
  // Measured from where the press began and applied to the frame of that moment, so a series of
  // drags does not add up.
  const double dx = point.x - p.start.x;
  const double dy = point.y - p.start.y;
  CGRect f = p.frame;
  if (p.moves) {
    f.origin = {f.origin.x + dx, f.origin.y + dy};
  } else {
    if (p.left) {
      // The origin moves first, while the width is still the old one that both lines clamp
      // against; swapped, the right edge would drift. With width 300 and dx 400 the clamp is 299:
      // the origin moves by 299 and the width ends at 1.
      f.origin.x += std::min(dx, f.size.width - 1);
      f.size.width -= std::min(dx, f.size.width - 1);
    } else if (p.right) {
      f.size.width = std::max(1.0, f.size.width + dx);
    }
    // Top and bottom work like left and right, including the order of the two lines.
    if (p.top) {
      f.origin.y += std::min(dy, f.size.height - 1);
      f.size.height -= std::min(dy, f.size.height - 1);
    } else if (p.bottom) {
      f.size.height = std::max(1.0, f.size.height + dy);
    }
  }
  apply_frame(m, *w, f);
}

// The left button goes up: a window let go of lands on the display that holds most of it.
void release_left(Model& m) {
  // Takes the grip and clears it in one step, so it ends even when its window no longer exists.
  const auto press = std::exchange(m.press, std::nullopt);
  if (!press) return;
  if (WindowRec* w = find_window(m, press->window)) follow_frame(m, *w);
}

// What the system itself does with a pointer event that reached it: the cursor follows,
// presses focus and grip windows, drags move or resize them.
void apply_pointer(Model& m, const InputSpec& s) {
  switch (s.type) {
    case kCGEventLeftMouseDown:
      m.cursor = s.location;
      press_left(m, s.location);
      break;
    case kCGEventLeftMouseDragged:
      m.cursor = s.location;
      drag_left(m, s.location);
      break;
    case kCGEventLeftMouseUp:
      m.cursor = s.location;
      release_left(m);
      break;
    case kCGEventRightMouseDown:
    case kCGEventRightMouseUp:
    case kCGEventMouseMoved:
    // The right button and plain moves change nothing but the cursor.
    case kCGEventRightMouseDragged:
      m.cursor = s.location;
      break;
    default:
      break;
  }
}

void deliver_to_front(Model& m, const CgEventObject& event) {
  // Comes before the record, so a press that brings an application to the front is received by
  // that application and not by the one before it.
  apply_pointer(m, event.spec);
  // With no front application the pointer has still acted, but nobody receives the event.
  if (!m.front) return;
  const InputSpec& s = event.spec;
  keep_record(m.received, std::pair{*m.front, ReceivedInput{s.type, s.key_code, s.flags, s.location}});
}

// The events that go to the window under the pointer: presses and the scroll wheel. Drags and
// releases follow the press; moves only move the pointer.
bool goes_to_window_under(std::uint32_t type) {
  return type == kCGEventLeftMouseDown || type == kCGEventRightMouseDown || type == kCGEventOtherMouseDown ||
         type == kCGEventScrollWheel;
}

// The press reaches the program's window on the main thread, without the model's lock.
void press_on_main(Model& m, Lock& lock, const OwnWindowHit& hit) {
  if (is_main_thread()) {
    // The caller's lock is released here, so the caller must not touch the model after this call.
    lock.unlock();
    press_own_window(hit);
    return;
  }
  // The empty reference ties the delivery to no run-loop source. The hit is copied because the
  // closure runs after deliver has returned.
  m.deliveries.push_back(Delivery{Ref{}, [hit] { press_own_window(hit); }});
  notify_work(m);
}

// What the system does with an event that no tap swallowed (without the model's lock): an
// event for the window under the pointer goes to the topmost window there by window level,
// the program's own windows among the applications' (those that ignore mouse events or cannot
// be seen let it through); everything else, and what the applications' windows get, goes on
// as the system and the front application handle it.
void deliver(const CgEventObject& event) {
  const InputSpec& s = event.spec;
  Model& m = model();
  std::optional<OwnWindowHit> own;
  if (goes_to_window_under(s.type)) {
    double primary = 0;
    {
      // Only the height is read under this lock; own_window_at is then asked without it, and the
      // lock is taken anew for the comparison below.
      Lock lock(m.mutex);
      if (!m.displays.empty()) primary = m.displays.front().bounds.size.height;
    }
    own = own_window_at(s.location, primary);
  }
  Lock lock(m.mutex);
  if (own) {
    const WindowRec* app = window_under(m, s.location);
    // On equal levels the program's own window wins. Own level 3 beats an application window in
    // layer 0, while own level 0 loses to layer 25 and the event goes on to the front.
    if (app == nullptr || own->level >= app->state.layer) {
      if (s.type != kCGEventScrollWheel) m.cursor = s.location;
      // Other presses and the wheel end at the program's window: the front application does not
      // receive them.
      if (s.type != kCGEventLeftMouseDown) return;
      // Drops any grip on a simulated window, which the following drags would otherwise move.
      m.press.reset();
      press_on_main(m, lock, *own);
      return;
    }
  }
  deliver_to_front(m, event);
}

// On the main thread, outside the model lock: the event through every tap, head first.
void run_through_taps(const Ref& event_ref) {
  auto* event = static_cast<CgEventObject*>(const_cast<Object*>(event_ref.get()));
  Model& m = model();
  std::vector<Ref> chain;
  {
    Lock lock(m.mutex);
    // The references keep each tap alive while callbacks run unlocked, even if one callback
    // releases another. A tap created in the meantime does not see this event.
    for (const Object* tap : m.taps) chain.push_back(Ref::share(tap));
  }
  auto* current = reinterpret_cast<CGEventRef>(event);
  for (const Ref& ref : chain) {
    auto* tap = static_cast<TapObject*>(const_cast<Object*>(ref.get()));
    std::optional<CGEventType> notice;
    {
      Lock lock(m.mutex);
      // Asked again for each tap, since an earlier callback may have invalidated it or removed its
      // source.
      if (!in_run_loop(*tap)) continue;
      // Taken and cleared together, so a notice is brought once.
      notice = std::exchange(tap->notice, std::nullopt);
    }
    // The return value is not used, so a notice cannot swallow the event.
    if (notice) tap->callback(nullptr, *notice, current, tap->user_info);
    bool enabled = false;
    {
      Lock lock(m.mutex);
      // Looked up after the notice: a callback that answers it by enabling its tap gets this same
      // event too, and one that does not is skipped.
      enabled = active(*tap);
    }
    auto* ev = as<CgEventObject>(current);
    if (!enabled || ev == nullptr) continue;
    const std::uint32_t type = ev->spec.type;
    // The mask has 64 bits, and shifting by 64 or more would be undefined. Key down is type 10, so
    // it needs bit 10 of the mask.
    if (type >= 64 || ((tap->mask >> type) & 1) == 0) continue;
    CGEventRef out = tap->callback(nullptr, type, current, tap->user_info);
    // A listener cannot change the route: whatever it returns, the event goes on. Changes it makes
    // to the event object itself do remain.
    if (tap->options == kCGEventTapOptionListenOnly) continue;
    // Neither later taps nor deliver see the event.
    if (out == nullptr) return;  // swallowed
    // The next tap is tested against the type of this event, which may be a different object.
    current = out;
  }
  if (auto* ev = as<CgEventObject>(current)) deliver(*ev);
}

TapObject* tap_of(CFMachPortRef port) { return as<TapObject>(port); }

}  // namespace

// Reports the state without correcting it. The caller holds the model's lock.
void check_active_taps(Model& m) {
  const auto count =
      std::ranges::count_if(m.taps, [](const Object* o) { return active(*static_cast<const TapObject*>(o)); });
  if (count > 1) record_violation(m, fmt::format("{} event taps are active at once", count));
}

// The caller owns the reference returned; post_input adopts it.
CFTypeRef create_input_event(InputSpec spec) {
  ensure_initialized();
  auto* event = create<CgEventObject>(std::move(spec));
  // In seconds: without a given timestamp, a clock at 1,500,000,000 ns gives 1.5.
  event->timestamp = event->spec.timestamp.value_or(static_cast<double>(now_ns()) / 1e9);
  for (const TouchSpec& t : event->spec.touches) event->touches.push_back(Ref::adopt(create<TouchObject>(t)));
  return event;
}

void post_input(InputSpec spec) {
  Ref ref = Ref::adopt(static_cast<const Object*>(create_input_event(std::move(spec))));
  const auto* event = static_cast<const CgEventObject*>(ref.get());
  Model& m = model();
  Lock lock(m.mutex);
  // One waiting tap is enough to queue the event; the full chain is gathered only when the
  // delivery runs.
  const TapObject* tap = first_tap(m);
  if (tap == nullptr) {
    // deliver takes the same lock itself, so it must be free before the call.
    lock.unlock();
    deliver(*event);
    return;
  }
  // Tied to the run-loop source of the first tap. The closure holds a reference, so the event
  // outlives this call.
  m.deliveries.push_back(Delivery{tap->source, [ref] { run_through_taps(ref); }});
  notify_work(m);
}

InputSpec key_down(std::int64_t key_code, std::uint64_t flags) {
  InputSpec s;
  s.type = kCGEventKeyDown;
  s.key_code = key_code;
  s.flags = flags;
  return s;
}

InputSpec mouse_event(std::uint32_t type, CGPoint location, std::uint64_t flags) {
  InputSpec s;
  s.type = type;
  s.location = location;
  s.flags = flags;
  return s;
}

// Lines go in and points follow at ten to one: dy 3 gives a fixed delta of 3 and a point delta of
// 30.
InputSpec scroll_wheel(double dy, double dx, std::uint64_t flags) {
  InputSpec s;
  s.type = kCGEventScrollWheel;
  s.flags = flags;
  s.fixed_dy = dy;
  s.fixed_dx = dx;
  s.point_dy = dy * 10;
  s.point_dx = dx * 10;
  return s;
}

// Without a timestamp, create_input_event puts in the current time.
InputSpec gesture(std::vector<TouchSpec> touches, unsigned long phase, std::optional<double> timestamp) {
  InputSpec s;
  s.type = kCGEventGesture;
  s.gesture_phase = phase;
  s.touches = std::move(touches);
  s.timestamp = timestamp;
  return s;
}

// Translates a set of modifier bits into event flags. Each entry adds its own device bit and the
// flag shared by both keys of that name: 0x5 gives device bits 0x22 with Alternate and Shift. Bits
// outside the table are ignored.
std::uint64_t key_flags(std::uint16_t modifiers) {
  struct Bit {
    std::uint16_t modifier;
    std::uint64_t device;
    std::uint64_t neutral;
  };
  static constexpr Bit kBits[] = {
      {0x1, 0x20, kCGEventFlagMaskAlternate},  {0x2, 0x40, kCGEventFlagMaskAlternate},
      {0x4, 0x2, kCGEventFlagMaskShift},       {0x8, 0x4, kCGEventFlagMaskShift},
      {0x10, 0x8, kCGEventFlagMaskCommand},    {0x20, 0x10, kCGEventFlagMaskCommand},
      {0x40, 0x1, kCGEventFlagMaskControl},    {0x80, 0x2000, kCGEventFlagMaskControl},
      {0x100, 0, kCGEventFlagMaskSecondaryFn},
  };
  // Set on every result, even with no modifier.
  std::uint64_t flags = kCGEventFlagMaskNonCoalesced;
  for (const Bit& b : kBits) {
    if ((modifiers & b.modifier) != 0) flags |= b.device | b.neutral;
  }
  return flags;
}

// Returns copies in the order kept by the model, so the list stays good after
// clear_received_input.
std::vector<ReceivedInput> received_input(pid_t pid) {
  return with_model([&](Model& m) {
    std::vector<ReceivedInput> out;
    for (const auto& [p, r] : m.received) {
      if (p == pid) out.push_back(r);
    }
    return out;
  });
}

void clear_received_input() {
  with_model([](Model& m) { m.received.clear(); });
}

// Acts on every listed tap. The two disabling notices wait for the next event to bring them, while
// a silent stop leaves the tap off with nothing to tell it. All but invalidation can be undone
// with CGEventTapEnable.
void stop_event_taps(TapStop how) {
  with_model([&](Model& m) {
    for (Object* o : m.taps) {
      auto* tap = static_cast<TapObject*>(o);
      switch (how) {
        case TapStop::timeout:
          tap->enabled = false;
          tap->notice = kCGEventTapDisabledByTimeout;
          break;
        case TapStop::user_input:
          tap->enabled = false;
          tap->notice = kCGEventTapDisabledByUserInput;
          break;
        case TapStop::silent:
          tap->enabled = false;
          break;
        case TapStop::invalidate:
          invalidate_port(m, *tap);
          break;
      }
    }
  });
}

// Counts taps that would receive an event now: enabled, valid and in a run loop.
std::size_t active_event_taps() {
  return with_model([](Model& m) {
    return static_cast<std::size_t>(
        std::ranges::count_if(m.taps, [](const Object* o) { return active(*static_cast<const TapObject*>(o)); }));
  });
}

// Counts disabled and invalid taps as well, because only finalize takes a tap off the list. It can
// thus show a port that was not released.
std::size_t event_taps_alive() {
  return with_model([](Model& m) { return m.taps.size(); });
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info) {
  ensure_initialized();
  auto fault = check_fault("CGEventTapCreate", {});
  const std::string args = fmt::format("location={} place={} options={} mask={:#x}", static_cast<int>(location),
                                       static_cast<int>(place), static_cast<int>(options), events_of_interest);
  if (fault || callback == nullptr) {
    journal_record("CGEventTapCreate", args, "null");
    return nullptr;
  }
  // The tap starts enabled, but gets no events before its source is in a run loop.
  auto* tap = create<TapObject>(callback, user_info, events_of_interest, options);
  {
    Model& m = model();
    Lock lock(m.mutex);
    if (place == kCGHeadInsertEventTap) {
      // A head insert sees events before every tap already there. The list takes no reference, so
      // the one returned below belongs to the caller.
      m.taps.insert(m.taps.begin(), tap);
    } else {
      m.taps.push_back(tap);
    }
  }
  journal_record("CGEventTapCreate", args, "port");
  return ref_of<CFMachPortRef>(tap);
}

void CGEventTapEnable(CFMachPortRef port, bool enable) {
  // The fault check and the journal come before the port is looked at, so a call with a wrong port
  // is recorded as well.
  const bool refused = check_fault("CGEventTapEnable", {}).has_value();
  journal_record("CGEventTapEnable", fmt::format("{}", enable), refused ? "refused" : "");
  TapObject* tap = tap_of(port);
  if (tap == nullptr || refused) return;
  Model& m = model();
  Lock lock(m.mutex);
  if (!tap->valid) return;
  // A notice still waiting is kept, and the next event brings it even though the tap is enabled
  // again.
  tap->enabled = enable;
  // Only enabling can raise the number of active taps, so disabling needs no check.
  if (enable) check_active_taps(m);
}

bool CGEventTapIsEnabled(CFMachPortRef port) {
  TapObject* tap = tap_of(port);
  if (tap == nullptr) return false;
  Model& m = model();
  Lock lock(m.mutex);
  // Does not ask for a run loop, unlike active: a tap whose source was not added still answers
  // true.
  return tap->valid && tap->enabled;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
  auto fault = check_fault("CFMachPortCreateRunLoopSource", {});
  TapObject* tap = tap_of(port);
  if (fault || tap == nullptr) {
    journal_record("CFMachPortCreateRunLoopSource", "", "null");
    return nullptr;
  }
  Model& m = model();
  Lock lock(m.mutex);
  // A port has one source; further calls return the same object with another reference.
  if (!tap->source) tap->source = Ref::adopt(create<RunLoopSourceObject>());
  // Covers a port that was invalidated before its source existed, so that no valid source comes
  // from a dead port.
  if (!tap->valid) invalidate_port(m, *tap);
  // One reference for the caller, next to the one the tap keeps.
  retain(tap->source.get());
  lock.unlock();
  journal_record("CFMachPortCreateRunLoopSource", "", "source");
  return ref_of<CFRunLoopSourceRef>(tap->source.get());
}

Boolean CFMachPortIsValid(CFMachPortRef port) {
  TapObject* tap = tap_of(port);
  if (tap == nullptr) return false;
  Model& m = model();
  Lock lock(m.mutex);
  return tap->valid;
}

void CFMachPortInvalidate(CFMachPortRef port) {
  journal_record("CFMachPortInvalidate", "", "");
  TapObject* tap = tap_of(port);
  if (tap == nullptr) return;
  Model& m = model();
  Lock lock(m.mutex);
  // The tap stays on the list until its last reference goes, but in_run_loop now passes it over.
  invalidate_port(m, *tap);
}

CGEventType CGEventGetType(CGEventRef event) {
  auto* e = as<CgEventObject>(event);
  return e == nullptr ? kCGEventNull : e->spec.type;
}

void CGEventSetType(CGEventRef event, CGEventType type) {
  // Acts on the shared event, so the mask test of later taps and the final delivery both go by the
  // new type.
  if (auto* e = as<CgEventObject>(event)) e->spec.type = type;
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
  auto* e = as<CgEventObject>(event);
  return e == nullptr ? 0 : e->spec.flags;
}

// Fields not modelled here read as 0, as does anything that is not an event.
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  auto* e = as<CgEventObject>(event);
  if (e == nullptr) return 0;
  switch (field) {
    case kCGKeyboardEventKeycode:
      return e->spec.key_code;
    case kCGScrollWheelEventIsContinuous:
      return e->spec.continuous ? 1 : 0;
    case kCGScrollWheelEventScrollPhase:
      return e->spec.scroll_phase;
    case kCGScrollWheelEventMomentumPhase:
      return e->spec.momentum_phase;
    default:
      return 0;
  }
}

// Axis 1 is the vertical delta and axis 2 the horizontal one.
double CGEventGetDoubleValueField(CGEventRef event, CGEventField field) {
  auto* e = as<CgEventObject>(event);
  if (e == nullptr) return 0;
  switch (field) {
    case kCGScrollWheelEventFixedPtDeltaAxis1:
      return e->spec.fixed_dy;
    case kCGScrollWheelEventFixedPtDeltaAxis2:
      return e->spec.fixed_dx;
    case kCGScrollWheelEventPointDeltaAxis1:
      return e->spec.point_dy;
    case kCGScrollWheelEventPointDeltaAxis2:
      return e->spec.point_dx;
    default:
      return 0;
  }
}

CGPoint CGEventGetLocation(CGEventRef event) {
  auto* e = as<CgEventObject>(event);
  return e == nullptr ? CGPoint{0, 0} : e->spec.location;
}

// Copies the values, so a later CGEventSetType does not change an NSEvent made before it.
NSEvent* NSEvent_eventWithCGEvent(CGEventRef event) {
  auto* e = as<CgEventObject>(event);
  auto fault = check_fault("NSEvent_eventWithCGEvent", {});
  if (fault || e == nullptr) return nullptr;
  auto* ns = create<EventObject>();
  ns->type = e->spec.type;
  ns->location = e->spec.location;
  ns->flags = e->spec.flags;
  ns->timestamp = e->timestamp;
  ns->phase = e->spec.gesture_phase;
  ns->direction_inverted = e->spec.direction_inverted;
  for (const Ref& t : e->touches) {
    // The list holds plain pointers, so each touch gets a reference of its own and can outlive the
    // event it came from.
    retain(t.get());
    ns->touches.push_back(t.get());
  }
  return objc_autorelease(as_object_id(ns));
}

NSEventPhase NSEvent_phase(NSEvent* event) {
  // The result is not used: a fault at this call does not change the answer, here or in the
  // accessors below.
  check_fault("NSEvent_phase", {});
  auto* e = as<EventObject>(event);
  return e == nullptr ? 0 : e->phase;
}

NSTimeInterval NSEvent_timestamp(NSEvent* event) {
  check_fault("NSEvent_timestamp", {});
  auto* e = as<EventObject>(event);
  return e == nullptr ? 0 : e->timestamp;
}

CFArrayRef NSEvent_allTouches(NSEvent* event) {
  check_fault("NSEvent_allTouches", {});
  auto* e = as<EventObject>(event);
  std::vector<CFTypeRef> touches;
  if (e != nullptr) {
    for (const Object* t : e->touches) touches.push_back(t);
  }
  // An array is made even when there is no event, so callers get an empty one and not null.
  return static_cast<CFArrayRef>(CFAutorelease(make_array(touches)));
}

BOOL NSEvent_isDirectionInvertedFromDevice(NSEvent* event) {
  check_fault("NSEvent_isDirectionInvertedFromDevice", {});
  auto* e = as<EventObject>(event);
  return e != nullptr && e->direction_inverted;
}

CGPoint NSTouch_normalizedPosition(NSTouch* touch) {
  check_fault("NSTouch_normalizedPosition", {});
  auto* t = as<TouchObject>(touch);
  return t == nullptr ? CGPoint{0, 0} : CGPoint{t->spec.x, t->spec.y};
}

CGSize NSTouch_deviceSize(NSTouch* touch) {
  check_fault("NSTouch_deviceSize", {});
  auto* t = as<TouchObject>(touch);
  // The height is derived from the width: a width of 160 gives 100.
  return t == nullptr ? CGSize{0, 0} : CGSize{t->spec.width, t->spec.width * 0.625};
}

id NSTouch_identity(NSTouch* touch) {
  check_fault("NSTouch_identity", {});
  auto* t = as<TouchObject>(touch);
  // The identity still belongs to the touch; the caller gets no reference to release.
  return t == nullptr ? nil : as_object_id(t->identity.get());
}

NSTouchPhase NSTouch_phase(NSTouch* touch) {
  check_fault("NSTouch_phase", {});
  auto* t = as<TouchObject>(touch);
  return t == nullptr ? 0 : t->spec.phase;
}

BOOL NSObject_isEqual(id object, id other) {
  // CFEqual must not be given null, so nil is answered here: it equals nothing, not even another
  // nil.
  if (object == nil || other == nil) return false;
  return CFEqual(object, other);
}

}  // namespace sys
