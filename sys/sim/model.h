// The simulated desktop: one internally locked model behind every framework call.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "object.h"
#include "sources.h"
#include "sys/accessibility.h"
#include "sys/processes.h"
#include "sys/sim/control.h"

namespace sys::sim {

// A counted reference held by the simulator (retains on copy, releases on destruction).
class Ref {
 public:
  Ref() = default;
  // Takes over one reference.
  static Ref adopt(const Object* object) {
    Ref r;
    r.p_ = object;
    return r;
  }
  static Ref share(const Object* object) {
    retain(object);
    return adopt(object);
  }
  Ref(const Ref& other) : p_(other.p_) { retain(p_); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { release(p_); }
  const Object* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  const Object* p_ = nullptr;
};

struct RunLoopSourceObject final : Object {
  static constexpr Kind kKind = Kind::run_loop_source;
  RunLoopSourceObject() : Object(kKind) {}
  void finalize() override;
  // Guarded by the model's mutex.
  bool valid = true;
  std::set<std::string> modes;  // modes of the main run loop holding this source
};

struct RunLoopObject final : Object {
  static constexpr Kind kKind = Kind::run_loop;
  explicit RunLoopObject(bool main) : Object(kKind), is_main(main) {}
  const bool is_main;
};

// What an accessibility element names.
struct ElementKey {
  enum class Type : std::uint8_t { system_wide, application, window, child, menu };
  Type type = Type::system_wide;
  pid_t pid = 0;
  std::uint64_t element_id = 0;
  CGWindowID window = 0;
  bool operator==(const ElementKey&) const = default;
};

struct AxElementObject final : Object {
  static constexpr Kind kKind = Kind::ax_element;
  AxElementObject(ElementKey k, std::uint64_t g) : Object(kKind), key(k), generation(g) {}
  bool equals(const Object& other) const override;
  std::size_t hash() const override;
  const ElementKey key;
  const std::uint64_t generation;  // the desktop the element belongs to
};

struct AxObserverObject final : Object {
  static constexpr Kind kKind = Kind::ax_observer;
  AxObserverObject(pid_t p, AXObserverCallback cb, std::uint64_t g);
  ~AxObserverObject() override;
  void finalize() override;
  const pid_t pid;
  const AXObserverCallback callback;
  const std::uint64_t generation;
  RunLoopSourceObject* source;  // owned
};

// One pending callback for the main thread.
struct Delivery {
  Ref source;  // the run-loop source it comes through; empty: the main queue (any mode)
  std::function<void()> run;
};

struct Registration {
  const AxObserverObject* observer = nullptr;
  ElementKey element;
  std::string notification;
  void* refcon = nullptr;
};

struct KvoRegistration {
  pid_t pid = 0;
  Ref observer;
  std::string key_path;
  void* context = nullptr;
  std::uint64_t options = 0;
};

struct ProcessRec {
  AppState state;
  std::uint64_t next_element_id = 1;
  std::map<std::uint64_t, ElementKey> elements;  // element id -> what it names
  std::optional<std::uint64_t> open_menu;
  Ref running_application;  // created on first lookup
  // Focus policy: requests for another window end on this one (see set_focus_policy).
  std::optional<CGWindowID> focus_lands_on;
  std::optional<std::uint32_t> focus_diversions_left;  // absent: every request
};

// The window the application focuses when asked for `asked`: the policy's window while it
// applies (counting a diversion), else `asked`.
CGWindowID focus_target(ProcessRec& p, CGWindowID asked);

struct WindowRec {
  WindowState state;
  std::optional<std::uint64_t> child_element;  // a focusable child element
  std::uint64_t pending_writes = 0;            // lagged frame writes still to land
  std::optional<CGRect> frame_before_fullscreen;  // given back when it leaves full screen
};

// Something the picture of the screens shows may have changed (any thread; cheap): the
// picture files look again (picture_file.cpp).
void mark_picture_changed();
// The model's lock was let go: marks the picture changed, unless a picture file's own thread
// let it go.
void model_let_go();

// The window server's tag of a window shown on every Space, and its notification that windows
// changed Space membership.
inline constexpr std::uint64_t kStickyTag = 0x800;
inline constexpr std::uint32_t kManagedSpaceMembershipUpdated = 1342;

// How many entries each record list of the desktop keeps (event records, cursor warps,
// raises, received input, haptic ticks): as in the call journal, the oldest entry goes when a
// new one comes, so a long run does not grow without end.
inline constexpr std::size_t kRecordLimit = 4096;
template <class List, class Entry>
void keep_record(List& list, Entry&& entry) {
  if (list.size() >= kRecordLimit) list.erase(list.begin());
  list.push_back(std::forward<Entry>(entry));
}

// The model's lock. Objects released to zero while it is held are finalized after it is let go.
class ModelMutex {
 public:
  void lock() {
    mutex_.lock();
    begin_deferral();
  }
  void unlock() {
    mutex_.unlock();
    end_deferral();
    model_let_go();
  }

 private:
  friend class ModelWaitLock;
  std::mutex mutex_;
};
using Lock = std::unique_lock<ModelMutex>;

// What a condition wait lets go and takes back while the caller holds the model's lock. A
// condition variable does both while it holds a mutex of its own, which every notifier needs:
// a finalizer run there (it may take the model's lock) would wait for a thread that holds the
// model's lock and waits, to notify, for that condition's mutex. So the objects released to
// zero stay deferred through the wait (the caller's deferral still counts) and are finalized
// when the caller lets the lock go for good.
class ModelWaitLock {
 public:
  explicit ModelWaitLock(Lock& held) : mutex_(*held.mutex()) {}
  void lock() { mutex_.mutex_.lock(); }
  void unlock() {
    mutex_.mutex_.unlock();
    model_let_go();
  }

 private:
  ModelMutex& mutex_;
};

// Condition waits under the model's lock; `lock` holds it before and after.
template <class Condition>
void wait_model(Condition& condition, Lock& lock) {
  ModelWaitLock waiting(lock);
  condition.wait(waiting);
}
template <class Condition, class Predicate>
void wait_model(Condition& condition, Lock& lock, Predicate done) {
  ModelWaitLock waiting(lock);
  condition.wait(waiting, std::move(done));
}
template <class Condition, class TimePoint>
void wait_model_until(Condition& condition, Lock& lock, const TimePoint& until) {
  ModelWaitLock waiting(lock);
  condition.wait_until(waiting, until);
}

// One thread inside a platform wait (a sleep, a pump, a WaitPoint), or a thread started
// through the platform layer. Guarded by the model's mutex.
struct WaitRec {
  bool waiting = false;
  std::uint64_t wake_at = UINT64_MAX;  // the clock time at which the wait ends by itself
  const void* point = nullptr;         // what it waits on (kPumpPoint, a WaitPoint, or nothing)
  std::uint64_t seq = 0;               // order of the waits' beginnings
  // The main thread released by another thread's notify resumes once that thread waits again
  // (or ends), so the two never run at the same time.
  pid_t after = 0;
  // A thread other than the main one, parked: it sleeps on its own condition and is woken
  // only when released (on the real clock its wake time also ends the sleep), so the main
  // thread's every pass does not wake every idle worker.
  std::condition_variable_any* own_wake = nullptr;
  // Parked on the real clock. A thread parked on the virtual clock is woken when the clock
  // becomes real, to sleep until its wake time instead.
  bool parked_real = false;
};
// The `point` of the main thread's pump: work queued for the main thread ends it.
inline const void* const kPumpPoint = &kPumpPoint;
inline constexpr std::uint64_t kNever = UINT64_MAX;
// Wake times from here on (the distant future) count as none: such a wait ends only through
// work or another thread.
inline constexpr std::uint64_t kForever = std::uint64_t{1} << 62;

struct Model {
  ModelMutex mutex;
  std::condition_variable_any wake;

  // Threads. The main thread is the process's initial thread until a reset names another.
  std::atomic<pid_t> main_tid{0};
  std::set<pid_t> known;           // threads started through the platform layer
  std::map<pid_t, WaitRec> waits;  // threads in a platform wait now (and every known thread)
  std::uint32_t starting = 0;      // threads started through the layer that have not begun
  std::uint64_t next_wait_seq = 0;
  // The clock held by busy threads or background work while the main thread waits: since when
  // (real time), and whether the holders are ignored after the 10 s limit.
  std::optional<std::chrono::steady_clock::time_point> held_since;
  bool hold_overridden = false;
  std::chrono::nanoseconds hold_limit = std::chrono::seconds(10);

  // Clock.
  std::atomic<ClockMode> mode{ClockMode::virtual_auto};
  std::atomic<std::uint64_t> virtual_now{0};
  std::chrono::steady_clock::time_point real_base = std::chrono::steady_clock::now();
  std::multimap<std::uint64_t, std::function<void(Model&)>> timers;  // run under the lock
  // The wall clock: seconds since 1 January 2001 (CFAbsoluteTime) when the uptime clock read
  // `wall_set_at_ns`; it runs with the uptime clock.
  double wall_base = 0;
  std::uint64_t wall_set_at_ns = 0;

  bool initialized = false;
  std::atomic<bool> ready{false};  // initialized, readable without the lock
  std::uint64_t generation = 0;

  // Desktop.
  std::vector<DisplayState> displays;
  std::map<std::uint64_t, SpaceState> spaces;
  std::vector<pid_t> process_order;
  std::map<pid_t, ProcessRec> processes;
  std::map<CGWindowID, WindowRec> windows;
  std::vector<CGWindowID> z_order;  // front first, live windows only
  CGWindowID next_window_id = 1;
  pid_t next_pid = 400;
  std::uint64_t next_space_id = 1;
  std::int32_t next_connection = 0x1000;
  std::uint32_t next_psn_low = 0x1001;
  std::uint64_t next_tab_group = 1;
  std::optional<pid_t> front;
  CGPoint cursor{0, 0};
  std::int32_t space_management_mode = 1;

  // Window server.
  std::deque<std::int32_t> main_connection{0x5d03};
  pid_t self_pid = 99;
  std::optional<CGDirectDisplayID> active_menubar;
  std::set<std::string> missing_symbols;
  std::deque<EventRecord> event_records;
  CursorRecord cursor_record;
  std::uint32_t front_switches = 0;
  std::deque<HapticTick> haptic_ticks;
  // Bridged Space operations: when each class's effect lands (next pump when unlisted), the
  // processes assigned to every Space, and the classes and method encodings a test changed.
  std::map<std::string, BridgedTiming> bridged_timing;
  std::set<pid_t> assigned_to_all_spaces;

  // Settings.
  bool trusted = true;
  std::optional<std::string> interface_style;
  bool low_power = false;
  std::int64_t os_major = 15;
  std::optional<SessionSpec> session;
  std::string keyboard_layout = "us";

  // Records.
  ApplicationRecord app_record;
  float system_timeout = 0;
  std::deque<CGWindowID> raises;
  std::uint32_t trust_prompts = 0;
  std::vector<std::string> violations;

  // Run loop.
  std::deque<Ref> app_events;
  std::deque<Delivery> deliveries;
  bool stop_requested = false;
  bool wake_requested = false;
  std::uint32_t pumps_waiting = 0;          // main-thread waits blocked on `wake` right now
  std::map<std::string, int> mode_sources;  // sources of the main run loop per mode

  std::vector<Registration> registrations;
  std::vector<KvoRegistration> kvo;

  // Event sources.
  SourcesState sources;

  // Input: event taps (head first, not retained: a tap leaves the list when freed) and what
  // the applications received.
  std::vector<Object*> taps;
  std::deque<std::pair<pid_t, ReceivedInput>> received;
  // A left press the system is acting on: the window under it and what the press holds of
  // it (its title band moves it, an edge within 4 points resizes it).
  struct Press {
    CGWindowID window = 0;
    CGPoint start{0, 0};
    CGRect frame{};
    bool moves = false;
    bool left = false, right = false, top = false, bottom = false;
  };
  std::optional<Press> press;
};

Model& model();
// Initialises the desktop on first use (from LUMVIK_SIM_SCENARIO or the default, real clock).
void ensure_initialized();
// Serves the control channel that LUMVIK_SIM_CONTROL names, if any (control_channel.cpp).
void start_control_channel();

// Runs `f(model)` under the model lock, on an initialised desktop, and returns its result.
template <class F>
auto with_model(F&& f) {
  ensure_initialized();
  Model& m = model();
  Lock lock(m.mutex);
  return f(m);
}

// Clock (lock-free reads).
std::uint64_t now_ns();
// Steps the virtual clock (control API): wakes what falls due.
void advance_locked(Model& m, std::uint64_t ns);
// Sleeps on the simulated clock; must be called without the model lock. On the virtual clock
// it blocks until the clock reaches the wake time; it never moves the clock itself.
void clock_sleep(std::uint64_t ns);

// Platform waits. The calling thread waits (model lock held) until it is released: its wake
// time comes, work is signalled for its `point`, or `stop` is requested. On the virtual clock
// time jumps while every thread is waiting (see advance_if_idle). Returns after one release;
// callers loop on their own condition.
void wait_locked(Lock& lock, std::uint64_t wake_at, const void* point, const std::stop_token& stop = {});
// Wakes the threads blocked on the model (model lock held): those on `wake`, the parked
// threads whose wait has ended, and, on the real clock, those parked while it was virtual.
void wake_waiters(Model& m);
// Ends the waits of the threads waiting on `point` (model lock held).
void release_point(Model& m, const void* point);
// Moves the virtual clock to the next wake time when the main thread waits, every known
// thread waits, no thread is starting and no background work is in transit (model lock held).
void advance_if_idle(Model& m);
// Kernel id of the calling thread.
pid_t current_tid();
// Known-thread bookkeeping of spawn_thread.
void thread_starting();
void thread_started();
void thread_ended();
// The last background-work token ended.
void background_work_done();

// Main-thread pumping: waits until there is work or the deadline (clock ns) passes.
// Returns true when work is there. `lock` holds the model mutex.
bool wait_for_work(Lock& lock, std::uint64_t deadline, const std::string& mode, bool events_count);
// Work in transit to the main loop lands in the pass of the pump that is running: on the
// virtual clock, while a BackgroundWork token lives (and the simulator has not given up on its
// holder), the main thread waits as a pump until queued work or the last token's end releases
// it; true when it waited (the caller looks at its queues again).
bool wait_for_transit(Lock& lock);
bool deliverable_pending(const Model& m, const std::string& mode);
bool source_in_mode(const RunLoopSourceObject& source, const std::string& mode);
// Runs deliverable callbacks for `mode`; returns how many ran. At most one when `just_one`.
std::size_t run_deliveries(Lock& lock, const std::string& mode, bool just_one);
void run_due_timers(Model& m);
void notify_work(Model& m);

// Lookups (model lock held); null when there is no such thing.
ProcessRec* find_process(Model& m, pid_t pid);
// Only processes of the enumeration order, which are the live ones.
ProcessRec* process_by_psn(Model& m, const ProcessSerialNumber& psn);
WindowRec* find_window(Model& m, CGWindowID id);
DisplayState* find_display(Model& m, CGDirectDisplayID id);
const DisplayState* find_display(const Model& m, CGDirectDisplayID id);

// A serial number as the journal shows it: "{high, low}", or "null".
std::string psn_text(const ProcessSerialNumber* psn);

// Accessibility side of the model (model lock held).
bool element_valid(Model& m, const ElementKey& key, std::uint64_t generation);
void post_notification(Model& m, pid_t pid, const ElementKey& subject, const std::string& name);
ElementKey window_key(const WindowRec& w);
// Whether a window lies on a Space shown now (or is sticky).
bool on_current_space(const Model& m, const WindowState& w);
// The display of the window's Space, else the first display.
const DisplayState* display_of(const Model& m, const WindowState& w);
// Changes a window's frame and posts moved/resized notifications for what changed; then the
// window follows its frame to another display (follow_frame), unless the user holds it.
void apply_frame(Model& m, WindowRec& w, CGRect frame);
// The display that holds more than half of the frame's area, if any.
const DisplayState* display_holding(const Model& m, const CGRect& frame);
// The display of the window's Space, when that Space is on a present display.
const DisplayState* space_display(const Model& m, const WindowState& w);
// As the window server does: a shown window whose frame lies mostly on another display than
// its Space's moves to the Desktop shown there (a sticky one to every Desktop of that
// display), with the membership notification; the active display follows when it has the
// focus.
void follow_frame(Model& m, WindowRec& w);
// The active menu-bar display follows the focused window of the front application.
void follow_focus(Model& m);
// Makes `id` the active menu-bar display; a change posts the workspace's active-display and
// active-Space notifications.
void set_active_display_locked(Model& m, CGDirectDisplayID id);
void raise_window(Model& m, WindowRec& w);
void set_focused_window(Model& m, ProcessRec& p, std::optional<CGWindowID> id, bool notify);
void kvo_changed(Model& m, pid_t pid, const std::string& key_path);

// Adds display `id` as `spec` describes it, with its Spaces, after the other displays.
DisplayState& add_display_locked(Model& m, const DisplaySpec& spec, CGDirectDisplayID id);
// Adds a Space to `display` at index `at` of its Spaces, or after the last one; its id is
// `space_id`, or the next free one.
std::uint64_t add_space_locked(Model& m, DisplayState& display, const SpaceSpec& spec,
                               std::optional<std::size_t> at = std::nullopt,
                               std::optional<std::uint64_t> space_id = std::nullopt);
// A display shows another Space: the window server's notification and the workspace's.
void post_space_switch(Model& m, std::uint64_t space);
// The notifications of a Space that was just added.
void post_space_created(Model& m, std::uint64_t space);
// Windows of a Space that goes away land on `target` (nowhere when it is 0).
void rehome_windows(Model& m, std::uint64_t from, std::uint64_t target);
// Removes a Space (never a display's last one); the windows only there go to the display's
// current Space, or to its first one.
void remove_space_locked(Model& m, std::uint64_t id, bool windows_to_current);
// Makes `space` current on `d` when it is one of its Spaces and not current yet; with
// `focus_there`, the front window of that Space takes the focus as on macOS (a caller that
// focuses a window of its own there passes false).
void switch_space_locked(Model& m, DisplayState& d, std::uint64_t space, bool focus_there = true);
// A window of a process assigned to every Space: sticky, on every Desktop of its display.
void assign_to_all_desktops(Model& m, WindowState& w);

void record_violation(Model& m, std::string text);

// The program's own connection (the last answer of SLSMainConnectionID, not consuming it).
std::int32_t own_connection(const Model& m);
// Tags as the window server reports them: an ordered-out window is not shown (bit 0 clear).
std::uint64_t reported_tags(const WindowState& w);

// The clock reading `seconds` from now (now for zero, negative or NaN; saturating).
std::uint64_t deadline_after(double seconds);

// Main run-loop membership of a source (model lock held).
void source_add(Model& m, RunLoopSourceObject& source, const std::string& mode);
void source_remove(Model& m, RunLoopSourceObject& source, const std::string& mode);
void source_invalidate(Model& m, RunLoopSourceObject& source);
// Records a violation when more than one event tap is active (model lock held).
void check_active_taps(Model& m);

}  // namespace sys::sim
