// The model's clock, main-thread pumping and the shared desktop rules.
#include "model.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "cf_objects.h"
#include "sys/clock.h"
#include "sys/foundation.h"
#include "sys/objc.h"

namespace sys::sim {

Model& model() {
  static auto* m = [] {
    auto* created = new Model();          // lives as long as the process: objects and threads may outlive statics
    created->main_tid.store(::getpid());  // the process's initial thread
    return created;
  }();
  return *m;
}

pid_t current_tid() {
  thread_local const pid_t tid = ::gettid();
  return tid;
}

// ---------------------------------------------------------------------------------------
// Clock.

namespace {

// Marks the waits whose time has come as released (model lock held).
void release_due(Model& m) {
  const std::uint64_t now = now_ns();
  for (auto& [tid, rec] : m.waits) {
    if (rec.waiting && rec.wake_at <= now) rec.waiting = false;
  }
}

bool waiting(const Model& m, pid_t tid) {
  auto it = m.waits.find(tid);
  return it != m.waits.end() && it->second.waiting;
}

// What keeps the virtual clock from jumping while the main thread waits.
enum class Hold { none, main, others };

Hold clock_hold(const Model& m) {
  if (!waiting(m, m.main_tid.load())) return Hold::main;
  if (m.starting > 0 || live_background_work() > 0) return Hold::others;
  for (pid_t tid : m.known) {
    if (!waiting(m, tid)) return Hold::others;
  }
  return Hold::none;
}

// The holders other than the main thread, for the report of a clock held too long.
std::string clock_holders(const Model& m) {
  std::string holders;
  if (m.starting > 0) holders += fmt::format("{} thread(s) starting; ", m.starting);
  for (pid_t tid : m.known) {
    if (!waiting(m, tid)) holders += fmt::format("thread {} busy; ", tid);
  }
  if (const std::size_t tokens = live_background_work(); tokens > 0) {
    holders += fmt::format("{} background work token(s) alive; ", tokens);
  }
  return holders;
}

}  // namespace

std::uint64_t now_ns() {
  Model& m = model();
  if (m.mode.load(std::memory_order_acquire) == ClockMode::real) {
    const auto elapsed = std::chrono::steady_clock::now() - m.real_base;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  }
  return m.virtual_now.load(std::memory_order_acquire);
}

void advance_locked(Model& m, std::uint64_t ns) {
  if (m.mode.load() == ClockMode::real) return;
  m.virtual_now.fetch_add(ns, std::memory_order_acq_rel);
  release_due(m);
  run_due_timers(m);
  wake_waiters(m);
}

void advance_if_idle(Model& m) {
  if (m.mode.load() != ClockMode::virtual_auto) return;
  const pid_t main = m.main_tid.load();
  auto key = [&](pid_t tid, const WaitRec& rec) { return std::tuple(rec.wake_at, tid != main, rec.seq); };
  while (true) {
    const Hold hold = clock_hold(m);
    if (hold == Hold::none) {
      m.held_since.reset();
      m.hold_overridden = false;
    } else if (hold == Hold::main) {
      m.held_since.reset();  // a hold lasts only while the main thread waits
      return;
    } else if (!m.hold_overridden) {
      return;
    }
    // The next thing that happens: a timer, or the earliest wake time; of waits ending
    // together the main thread's first, then the others in the order they began. Only that
    // one wait ends now: the others due at the same time end one by one as each released
    // thread waits again, so threads woken together never run at the same time and a
    // scenario replays exactly.
    WaitRec* first = nullptr;
    pid_t first_tid = 0;
    for (auto& [tid, rec] : m.waits) {
      if (!rec.waiting || rec.wake_at >= kForever) continue;
      if (first == nullptr || key(tid, rec) < key(first_tid, *first)) {
        first = &rec;
        first_tid = tid;
      }
    }
    const std::uint64_t timer = m.timers.empty() ? kNever : m.timers.begin()->first;
    if (first != nullptr && first->wake_at <= timer) {
      if (first->wake_at > now_ns()) m.virtual_now.store(first->wake_at, std::memory_order_release);
      first->waiting = false;
      run_due_timers(m);
      wake_waiters(m);
      return;
    }
    if (timer >= kForever) return;  // everybody waits for work that only another thread can bring
    if (timer > now_ns()) m.virtual_now.store(timer, std::memory_order_release);
    run_due_timers(m);  // may queue work, which releases the waiting main thread
    wake_waiters(m);
  }
}

void wait_locked(Lock& lock, std::uint64_t wake_at, const void* point, const std::stop_token& stop) {
  Model& m = model();
  const pid_t tid = current_tid();
  if (stop.stop_requested() || now_ns() >= wake_at) return;
  WaitRec& rec = m.waits[tid];  // map nodes stay put while other threads come and go
  rec = WaitRec{true, wake_at, point, m.next_wait_seq++};
  wake_waiters(m);  // for a main thread waiting for this thread to wait
  advance_if_idle(m);
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stop.stop_possible()) {
    lock.unlock();
    on_stop.emplace(stop, std::function<void()>([&m, tid] {
                      Lock inner(m.mutex);
                      if (auto it = m.waits.find(tid); it != m.waits.end()) it->second.waiting = false;
                      wake_waiters(m);
                    }));
    lock.lock();
  }
  // On the virtual clock a wait ends only when released (its turn at a jump of the clock, a
  // step of the clock, a notify or a stop); on the real clock also when its time has come.
  // A thread other than the main one sleeps on its own condition while only its release (or,
  // on the real clock, its time) can end its wait; the main thread also watches the holders
  // and the notifiers.
  std::condition_variable_any own_wake;
  const bool parks = tid != m.main_tid.load();
  auto park = [&] {
    if (!parks) {
      wait_model(m.wake, lock);
      return;
    }
    rec.own_wake = &own_wake;
    wait_model(own_wake, lock);
    rec.own_wake = nullptr;
  };
  while (rec.waiting && !stop.stop_requested()) {
    const ClockMode mode = m.mode.load();
    if (mode == ClockMode::real) {
      if (now_ns() >= wake_at) break;
      auto& condition = parks ? own_wake : m.wake;
      rec.own_wake = parks ? &own_wake : nullptr;
      rec.parked_real = parks;
      if (wake_at == kNever) {
        wait_model(condition, lock);
      } else {
        wait_model_until(condition, lock, m.real_base + std::chrono::nanoseconds(wake_at));
      }
      rec.own_wake = nullptr;
      rec.parked_real = false;
      continue;
    }
    const Hold hold = mode == ClockMode::virtual_auto ? clock_hold(m) : Hold::main;
    if (hold == Hold::main) {
      park();
      continue;
    }
    if (hold == Hold::none || m.hold_overridden) {
      advance_if_idle(m);
      if (rec.waiting) park();
      continue;
    }
    // Only busy threads or work in transit hold the clock: they get 10 s of real time, then the
    // simulator says so and lets the clock go on, so a stuck worker fails its test instead of
    // hanging it.
    const auto real_now = std::chrono::steady_clock::now();
    if (!m.held_since) m.held_since = real_now;
    if (real_now - *m.held_since < m.hold_limit) {
      wait_model_until(m.wake, lock, *m.held_since + m.hold_limit);
      continue;
    }
    record_violation(m, fmt::format("the virtual clock was held for {} ms of real time: {}",
                                    std::chrono::duration_cast<std::chrono::milliseconds>(m.hold_limit).count(),
                                    clock_holders(m)));
    m.hold_overridden = true;
    notify_work(m);  // a pump pass waiting for the stuck work goes on without it
    advance_if_idle(m);
  }
  // Released by another thread's notify: the main thread goes on once that thread waits
  // again or ends.
  while (rec.after != 0) {
    auto notifier = m.waits.find(rec.after);
    if (!m.known.contains(rec.after) || notifier == m.waits.end() || notifier->second.waiting) {
      rec.after = 0;
    } else {
      wait_model(m.wake, lock);
    }
  }
  if (m.known.contains(tid)) {
    rec = WaitRec{};
  } else {
    m.waits.erase(tid);
  }
  if (on_stop) {
    lock.unlock();
    on_stop.reset();  // waits for a callback in progress, which takes the model lock
    lock.lock();
  }
}

void wake_waiters(Model& m) {
  m.wake.notify_all();
  const bool real = m.mode.load() == ClockMode::real;
  for (auto& [tid, rec] : m.waits) {
    if (rec.own_wake != nullptr && (!rec.waiting || (real && !rec.parked_real))) rec.own_wake->notify_all();
  }
}

void release_point(Model& m, const void* point) {
  const pid_t self = current_tid();
  const pid_t main = m.main_tid.load();
  const bool known_notifier = m.known.contains(self);
  for (auto& [tid, rec] : m.waits) {
    if (!rec.waiting || rec.point != point) continue;
    rec.waiting = false;
    if (tid == main && known_notifier && m.mode.load() != ClockMode::real) rec.after = self;
  }
  wake_waiters(m);
}

void clock_sleep(std::uint64_t ns) {
  ensure_initialized();
  Model& m = model();
  if (m.mode.load() == ClockMode::real) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    return;
  }
  Lock lock(m.mutex);
  const std::uint64_t now = now_ns();
  const std::uint64_t wake_at = ns >= kNever - now ? kNever - 1 : now + ns;
  while (now_ns() < wake_at) wait_locked(lock, wake_at, nullptr);
}

void thread_starting() {
  with_model([](Model& m) { ++m.starting; });
}
void thread_started() {
  with_model([](Model& m) {
    --m.starting;
    const pid_t tid = current_tid();
    m.known.insert(tid);
    m.waits.try_emplace(tid);
  });
}
void thread_ended() {
  with_model([](Model& m) {
    const pid_t tid = current_tid();
    m.known.erase(tid);
    m.waits.erase(tid);
    advance_if_idle(m);
    wake_waiters(m);
  });
}
void background_work_done() {
  Model& m = model();
  if (m.mode.load() == ClockMode::real) return;
  Lock lock(m.mutex);
  notify_work(m);  // a pump pass waiting for the work in transit goes on
  advance_if_idle(m);
  wake_waiters(m);
}

void run_due_timers(Model& m) {
  while (!m.timers.empty() && m.timers.begin()->first <= now_ns()) {
    auto node = m.timers.extract(m.timers.begin());
    node.mapped()(m);
  }
}

void notify_work(Model& m) { release_point(m, kPumpPoint); }

bool source_in_mode(const RunLoopSourceObject& s, const std::string& mode) {
  if (s.modes.contains(mode)) return true;
  // The common modes hold the default mode.
  return s.modes.contains("kCFRunLoopCommonModes") && mode == "kCFRunLoopDefaultMode";
}

bool deliverable_pending(const Model& m, const std::string& mode) {
  for (const Delivery& d : m.deliveries) {
    if (!d.source) return true;
    auto* src = static_cast<const RunLoopSourceObject*>(d.source.get());
    if (src->valid && source_in_mode(*src, mode)) return true;
  }
  return false;
}

bool wait_for_transit(Lock& lock) {
  Model& m = model();
  if (m.mode.load() == ClockMode::real || live_background_work() == 0 || m.hold_overridden) return false;
  ++m.pumps_waiting;
  wake_waiters(m);  // for whoever waits for a waiting pump
  wait_locked(lock, kForever, kPumpPoint);
  --m.pumps_waiting;
  return true;
}

bool wait_for_work(Lock& lock, std::uint64_t deadline, const std::string& mode, bool events_count) {
  Model& m = model();
  for (;;) {
    run_due_timers(m);
    if ((events_count && !m.app_events.empty()) || deliverable_pending(m, mode) || m.stop_requested ||
        m.wake_requested) {
      return true;
    }
    const std::uint64_t now = now_ns();
    if (now >= deadline) return false;
    std::uint64_t until = deadline;
    // On the real clock the wait ends at the next timer to run it; on the virtual clock the
    // timers are among the times the clock jumps to.
    if (!m.timers.empty() && m.mode.load() == ClockMode::real) until = std::min(until, m.timers.begin()->first);
    ++m.pumps_waiting;
    wake_waiters(m);  // for whoever waits for a waiting pump
    wait_locked(lock, until, kPumpPoint);
    --m.pumps_waiting;
  }
}

std::size_t run_deliveries(Lock& lock, const std::string& mode, bool just_one) {
  Model& m = model();
  std::size_t ran = 0;
  for (std::size_t i = 0; i < m.deliveries.size();) {
    Delivery& d = m.deliveries[i];
    bool deliverable = true;
    if (d.source) {
      auto* src = static_cast<const RunLoopSourceObject*>(d.source.get());
      if (!src->valid || src->modes.empty()) {
        m.deliveries.erase(m.deliveries.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      deliverable = source_in_mode(*src, mode);
    }
    if (!deliverable) {
      ++i;
      continue;
    }
    Delivery taken = std::move(d);
    m.deliveries.erase(m.deliveries.begin() + static_cast<std::ptrdiff_t>(i));
    lock.unlock();
    {
      objc::AutoreleasePool pool;
      taken.run();
    }
    taken = Delivery{};
    lock.lock();
    ++ran;
    if (just_one) break;
    i = 0;  // the callback may have changed the queue
  }
  return ran;
}

// ---------------------------------------------------------------------------------------
// Accessibility side of the desktop.

bool AxElementObject::equals(const Object& other) const {
  if (other.kind != kKind) return false;
  const auto& o = static_cast<const AxElementObject&>(other);
  return o.key == key && o.generation == generation;
}
std::size_t AxElementObject::hash() const {
  return std::hash<std::uint64_t>{}(key.element_id * 1315423911u + static_cast<std::uint64_t>(key.pid) * 31u +
                                    static_cast<std::uint64_t>(key.type));
}

AxObserverObject::AxObserverObject(pid_t p, AXObserverCallback cb, std::uint64_t g)
    : Object(kKind), pid(p), callback(cb), generation(g), source(create<RunLoopSourceObject>()) {}
AxObserverObject::~AxObserverObject() { release(source); }
void AxObserverObject::finalize() {
  Model& m = model();
  Lock lock(m.mutex);
  std::erase_if(m.registrations, [this](const Registration& r) { return r.observer == this; });
  source_invalidate(m, *source);
}

ProcessRec* find_process(Model& m, pid_t pid) {
  auto it = m.processes.find(pid);
  return it == m.processes.end() ? nullptr : &it->second;
}
ProcessRec* process_by_psn(Model& m, const ProcessSerialNumber& psn) {
  for (pid_t pid : m.process_order) {
    ProcessRec& p = m.processes[pid];
    if (p.state.psn_high == psn.highLongOfPSN && p.state.psn_low == psn.lowLongOfPSN) return &p;
  }
  return nullptr;
}
WindowRec* find_window(Model& m, CGWindowID id) {
  auto it = m.windows.find(id);
  return it == m.windows.end() ? nullptr : &it->second;
}
const DisplayState* find_display(const Model& m, CGDirectDisplayID id) {
  for (const auto& d : m.displays) {
    if (d.id == id) return &d;
  }
  return nullptr;
}
DisplayState* find_display(Model& m, CGDirectDisplayID id) {
  return const_cast<DisplayState*>(find_display(std::as_const(m), id));
}

std::string psn_text(const ProcessSerialNumber* psn) {
  return psn == nullptr ? "null" : fmt::format("{{{}, {}}}", psn->highLongOfPSN, psn->lowLongOfPSN);
}

ElementKey window_key(const WindowRec& w) {
  return {ElementKey::Type::window, w.state.pid, w.state.element_id, w.state.id};
}

bool element_valid(Model& m, const ElementKey& key, std::uint64_t generation) {
  if (generation != m.generation) return key.type == ElementKey::Type::system_wide;
  switch (key.type) {
    case ElementKey::Type::system_wide:
      return true;
    case ElementKey::Type::application: {
      const ProcessRec* p = find_process(m, key.pid);
      return p != nullptr && p->state.alive && p->state.accessibility;
    }
    case ElementKey::Type::window:
    case ElementKey::Type::child: {
      const WindowRec* w = find_window(m, key.window);
      return w != nullptr && w->state.alive;
    }
    case ElementKey::Type::menu: {
      const ProcessRec* p = find_process(m, key.pid);
      return p != nullptr && p->state.alive;
    }
  }
  return false;
}

bool on_current_space(const Model& m, const WindowState& w) {
  if ((w.tags & 0x800) != 0) return true;
  for (std::uint64_t s : w.spaces) {
    for (const auto& d : m.displays) {
      if (d.current_space == s) return true;
    }
  }
  return false;
}

const DisplayState* display_of(const Model& m, const WindowState& w) {
  if (const DisplayState* d = space_display(m, w)) return d;
  return m.displays.empty() ? nullptr : &m.displays.front();
}

void post_notification(Model& m, pid_t pid, const ElementKey& subject, const std::string& name) {
  for (const Registration& r : m.registrations) {
    if (r.notification != name || r.observer->pid != pid || r.observer->generation != m.generation) continue;
    if (r.observer->refs.load() <= 0) continue;  // going away
    const bool matches =
        r.element == subject || (r.element.type == ElementKey::Type::application && r.element.pid == pid);
    if (!matches) continue;
    const RunLoopSourceObject* source = r.observer->source;
    if (!source->valid || source->modes.empty()) continue;  // not in the main run loop: never delivered
    // The delivery does not keep the observer alive: releasing the observer invalidates its
    // source, which drops whatever is still queued for it.
    const AxObserverObject* observer = r.observer;
    Ref element = Ref::adopt(create<AxElementObject>(subject, m.generation));
    CFStringRef notification = constant_string(name.c_str());
    AXObserverCallback callback = r.observer->callback;
    void* refcon = r.refcon;
    m.deliveries.push_back(Delivery{Ref::share(source), [=] {
                                      callback(ref_of<AXObserverRef>(observer), ref_of<AXUIElementRef>(element.get()),
                                               notification, refcon);
                                    }});
  }
  notify_work(m);
}

void apply_frame(Model& m, WindowRec& w, CGRect frame) {
  const CGRect old = w.state.frame;
  w.state.frame = frame;
  auto differs = [](double a, double b) { return !(a == b) && !(std::isnan(a) && std::isnan(b)); };
  const bool moved = differs(old.origin.x, frame.origin.x) || differs(old.origin.y, frame.origin.y);
  const bool resized = differs(old.size.width, frame.size.width) || differs(old.size.height, frame.size.height);
  if (moved) post_notification(m, w.state.pid, window_key(w), "AXWindowMoved");
  if (resized) post_notification(m, w.state.pid, window_key(w), "AXWindowResized");
  // A window the user holds changes display only when it is let go.
  const bool held = m.press && m.press->window == w.state.id;
  if ((moved || resized) && !held) follow_frame(m, w);
}

namespace {

// The area of the part of `a` inside `b` (empty, negative or NaN sizes count as nothing).
double overlap_area(const CGRect& a, const CGRect& b) {
  const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The display the active menu bar is on: the one set, else the first.
std::optional<CGDirectDisplayID> active_display(const Model& m) {
  if (m.active_menubar) return m.active_menubar;
  if (m.displays.empty()) return std::nullopt;
  return m.displays.front().id;
}

}  // namespace

const DisplayState* display_holding(const Model& m, const CGRect& frame) {
  const double area = frame.size.width * frame.size.height;
  if (!(area > 0)) return nullptr;
  for (const DisplayState& d : m.displays) {
    if (overlap_area(frame, d.bounds) * 2 > area) return &d;
  }
  return nullptr;
}

const DisplayState* space_display(const Model& m, const WindowState& w) {
  for (std::uint64_t s : w.spaces) {
    auto it = m.spaces.find(s);
    if (it == m.spaces.end()) continue;
    if (const DisplayState* d = find_display(m, it->second.display)) return d;
  }
  return nullptr;
}

void follow_frame(Model& m, WindowRec& w) {
  WindowState& s = w.state;
  if (!s.alive || s.fullscreen || s.minimized || !on_current_space(m, s)) return;
  const DisplayState* from = space_display(m, s);
  const DisplayState* to = display_holding(m, s.frame);
  if (from == nullptr || to == nullptr || from == to) return;
  auto shown = m.spaces.find(to->current_space);
  if (shown == m.spaces.end() || shown->second.type != 0) return;  // no Desktop to take it
  if ((s.tags & kStickyTag) != 0) {
    // Shown on every Desktop: on every Desktop of its new display.
    s.spaces.clear();
    for (std::uint64_t id : to->spaces) {
      if (m.spaces.at(id).type == 0) s.spaces.push_back(id);
    }
  } else {
    s.spaces = {to->current_space};
  }
  post_connection_locked(m, kManagedSpaceMembershipUpdated, {});
  follow_focus(m);
}

void set_active_display_locked(Model& m, CGDirectDisplayID id) {
  const auto before = active_display(m);
  m.active_menubar = id;
  if (before == id) return;
  post_center_locked(m, NotificationCenterKind::workspace, "NSWorkspaceActiveDisplayDidChangeNotification",
                     std::nullopt);
  // The active Space is the one shown on the active display.
  post_center_locked(m, NotificationCenterKind::workspace, "NSWorkspaceActiveSpaceDidChangeNotification",
                     std::nullopt);
}

void follow_focus(Model& m) {
  ProcessRec* p = m.front ? find_process(m, *m.front) : nullptr;
  if (p == nullptr || !p->state.focused_window) return;
  const WindowRec* w = find_window(m, *p->state.focused_window);
  if (w == nullptr || !w->state.alive) return;
  if (const DisplayState* d = space_display(m, w->state)) set_active_display_locked(m, d->id);
}

void raise_window(Model& m, WindowRec& w) {
  std::erase(m.z_order, w.state.id);
  m.z_order.insert(m.z_order.begin(), w.state.id);
}

CGWindowID focus_target(ProcessRec& p, CGWindowID asked) {
  if (!p.focus_lands_on || *p.focus_lands_on == asked) return asked;
  if (p.focus_diversions_left) {
    if (*p.focus_diversions_left == 0) return asked;
    --*p.focus_diversions_left;
  }
  return *p.focus_lands_on;
}

void set_focused_window(Model& m, ProcessRec& p, std::optional<CGWindowID> id, bool notify) {
  if (p.state.focused_window == id) return;
  p.state.focused_window = id;
  if (id) p.state.main_window = id;
  if (notify && id) {
    if (WindowRec* w = find_window(m, *id)) post_notification(m, p.state.pid, window_key(*w), "AXFocusedWindowChanged");
  }
}

void kvo_changed(Model& m, pid_t pid, const std::string& key_path) {
  const ProcessRec* p = find_process(m, pid);
  if (p == nullptr || !p->running_application) return;
  for (const KvoRegistration& r : m.kvo) {
    if (r.pid != pid || r.key_path != key_path) continue;
    Ref observer = r.observer;
    Ref object = p->running_application;
    Ref path = Ref::adopt(object_of(make_string(key_path)));
    std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
    entries.emplace_back(CFRetain(NSKeyValueChangeKindKey), make_i64(1));
    if ((r.options & NSKeyValueObservingOptionNew) != 0) {
      CFTypeRef value = key_path == "finishedLaunching" ? static_cast<CFTypeRef>(make_bool(p->state.finished_launching))
                                                        : static_cast<CFTypeRef>(make_i64(p->state.activation_policy));
      entries.emplace_back(CFRetain(NSKeyValueChangeNewKey), value);
    }
    Ref change = Ref::adopt(object_of(make_dictionary_adopting(entries)));
    void* context = r.context;
    m.deliveries.push_back(Delivery{
        Ref{}, [=] {
          // As on the real system, an observation removed before the change reaches it is not
          // called: its context may be gone.
          {
            Model& now = model();
            Lock lock(now.mutex);
            const bool registered = std::any_of(now.kvo.begin(), now.kvo.end(), [&](const KvoRegistration& k) {
              return k.pid == pid && k.observer.get() == observer.get() && k.key_path == key_path &&
                     k.context == context;
            });
            if (!registered) return;
          }
          objc::msg_send<void>(reinterpret_cast<id>(const_cast<Object*>(observer.get())),
                               sel_registerName("observeValueForKeyPath:ofObject:change:context:"),
                               ref_of<CFStringRef>(path.get()), reinterpret_cast<id>(const_cast<Object*>(object.get())),
                               ref_of<CFDictionaryRef>(change.get()), context);
        }});
  }
  notify_work(m);
}

DisplayState& add_display_locked(Model& m, const DisplaySpec& spec, CGDirectDisplayID id) {
  DisplayState& d = m.displays.emplace_back();
  d.id = id;
  d.uuid = spec.uuid.value_or(fmt::format("4C564D4B-0000-4000-8000-{:012X}", id));
  d.identifier = spec.identifier.value_or(d.uuid);
  d.bounds = spec.bounds;
  d.menubar_height = spec.menubar_height;
  d.notch = spec.notch;
  d.dock = spec.dock;
  d.dock_size = spec.dock_size;
  d.max_fps = spec.max_fps;
  d.has_screen = spec.has_screen;
  d.link_fires = spec.link_fires;
  for (std::size_t i = 0; i < spec.spaces.size(); ++i) {
    const auto id = i < spec.space_ids.size() ? std::optional<std::uint64_t>(spec.space_ids[i]) : std::nullopt;
    add_space_locked(m, d, spec.spaces[i], std::nullopt, id);
  }
  if (!d.spaces.empty()) d.current_space = d.spaces[std::min(spec.current_space, d.spaces.size() - 1)];
  return d;
}

std::uint64_t add_space_locked(Model& m, DisplayState& display, const SpaceSpec& spec, std::optional<std::size_t> at,
                               std::optional<std::uint64_t> space_id) {
  const std::uint64_t id = space_id.value_or(m.next_space_id);
  m.next_space_id = std::max(m.next_space_id, id + 1);
  SpaceState& s = m.spaces[id];
  s.id = id;
  s.type = spec.type;
  s.uuid = spec.uuid.value_or(fmt::format("53504143-0000-4000-8000-{:012X}", s.id));
  s.display = display.id;
  if (at && *at <= display.spaces.size()) {
    display.spaces.insert(display.spaces.begin() + static_cast<std::ptrdiff_t>(*at), s.id);
  } else {
    display.spaces.push_back(s.id);
  }
  return s.id;
}

void record_violation(Model& m, std::string text) { m.violations.push_back(std::move(text)); }

std::int32_t own_connection(const Model& m) { return m.main_connection.empty() ? 0 : m.main_connection.back(); }
std::uint64_t reported_tags(const WindowState& w) { return w.ordered_in ? w.tags : (w.tags & ~std::uint64_t{1}); }

void source_add(Model& m, RunLoopSourceObject& source, const std::string& mode) {
  if (!source.valid) return;
  if (source.modes.insert(mode).second) ++m.mode_sources[mode];
  notify_work(m);
}
void source_remove(Model& m, RunLoopSourceObject& source, const std::string& mode) {
  if (source.modes.erase(mode) > 0 && m.mode_sources[mode] > 0) --m.mode_sources[mode];
}
void source_invalidate(Model& m, RunLoopSourceObject& source) {
  for (const auto& mode : source.modes) {
    if (m.mode_sources[mode] > 0) --m.mode_sources[mode];
  }
  source.modes.clear();
  source.valid = false;
  // What is still queued for the source is dropped with it.
  std::erase_if(m.deliveries, [&](const Delivery& d) { return d.source.get() == &source; });
}
void RunLoopSourceObject::finalize() {
  Model& m = model();
  Lock lock(m.mutex);
  source_invalidate(m, *this);
}

}  // namespace sys::sim

namespace sys {

std::uint64_t uptime_nanoseconds() {
  sim::ensure_initialized();
  return sim::now_ns();
}
UptimeClock::time_point UptimeClock::now() noexcept {
  return time_point(duration(static_cast<rep>(uptime_nanoseconds())));
}
void sleep_for(std::chrono::nanoseconds duration) {
  if (duration.count() > 0) sim::clock_sleep(static_cast<std::uint64_t>(duration.count()));
}
std::uint64_t mach_absolute_time() { return uptime_nanoseconds(); }
int mach_timebase_info(mach_timebase_info_data_t* info) {
  if (info == nullptr) return 4;  // KERN_INVALID_ARGUMENT
  info->numer = 1;
  info->denom = 1;
  return 0;
}

}  // namespace sys
