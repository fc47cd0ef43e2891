// Control and inspection of the simulated desktop, for tests and scenario files only.
//
// The daemon never includes this header: it speaks to the frameworks' headers in sys/ and
// the simulated desktop answers behind them. Tests and tools use this API to describe a
// desktop, act as the user or the applications would, step the clock, inject faults and
// look at what the daemon did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sys/core_foundation.h"
#include "sys/core_graphics.h"

namespace sys::sim {

// ---------------------------------------------------------------------------------------
// Values: a description of a Core Foundation tree, to build well-formed or malformed values
// (wrong types, missing keys, floats where integers belong) and to read values back.
class Value {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Unsigned {
    std::uint64_t value;
    bool operator==(const Unsigned&) const = default;
  };
  struct Float {
    double value;
    bool operator==(const Float&) const = default;
  };
  struct Data {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Data&) const = default;
  };
  struct Uuid {
    std::string text;
    bool operator==(const Uuid&) const = default;
  };
  struct Opaque {
    std::string kind;
    bool operator==(const Opaque&) const = default;
  };
  using Array = std::vector<Value>;
  using Dictionary = std::vector<std::pair<std::string, Value>>;
  using Variant =
      std::variant<Null, bool, std::int64_t, Unsigned, Float, std::string, Array, Dictionary, Data, Uuid, Opaque>;

  Value() : v_(Null{}) {}
  static Value null() { return Value(Null{}); }
  static Value boolean(bool b) { return Value(b); }
  static Value integer(std::int64_t i) { return Value(i); }
  static Value unsigned_integer(std::uint64_t u) { return Value(Unsigned{u}); }
  static Value floating(double d) { return Value(Float{d}); }
  static Value string(std::string s) { return Value(std::move(s)); }
  static Value array(Array items) { return Value(std::move(items)); }
  static Value dictionary(Dictionary entries) { return Value(std::move(entries)); }
  static Value data(std::vector<std::uint8_t> bytes) { return Value(Data{std::move(bytes)}); }
  static Value uuid(std::string text) { return Value(Uuid{std::move(text)}); }

  // A new Core Foundation value (+1). Opaque values cannot be built and give null.
  CFTypeRef build() const;
  // Describes any value; objects that are no plain values (elements, events, ...) become Opaque.
  static Value from(CFTypeRef ref);

  const Variant& variant() const { return v_; }
  // Member of a dictionary, or null.
  const Value* find(std::string_view key) const;
  std::string debug() const;
  // Structural: kinds and values must match (an integer never equals a float).
  bool operator==(const Value& other) const;

 private:
  template <class T>
  explicit Value(T v) : v_(std::move(v)) {}
  Variant v_;
};

// ---------------------------------------------------------------------------------------
// The desktop.
enum class Placement : std::uint8_t {
  free,              // frames are taken as written
  clamp,             // sizes are clamped to the window's minimum and maximum size
  right_edge_clamp,  // a size write never lets the window reach past its display's right edge
  push_down,         // the window's top never lies above `push_down_top`, its bottom never below its display's
  ignore,            // writes succeed and change nothing
  error_no_effect,   // writes fail with kAXErrorCannotComplete and change nothing
  error_applied,     // writes fail with kAXErrorCannotComplete but take effect
  size_step,         // sizes are rounded up to a whole number of `size_step` points
};
enum class DockSide : std::uint8_t { bottom, left, right, hidden };

struct SpaceSpec {
  std::int32_t type = 0;  // 0 Desktop, 4 fullscreen, anything else kept as it is
  std::optional<std::string> uuid;
};

struct DisplaySpec {
  std::optional<CGDirectDisplayID> id;
  std::optional<std::string> uuid;        // 36 upper-case hexadecimal characters; generated when absent
  std::optional<std::string> identifier;  // what the Space list reports; the UUID when absent
  CGRect bounds{{0, 0}, {1512, 982}};
  double menubar_height = 24;
  double notch = 0;  // top safe-area inset
  DockSide dock = DockSide::bottom;
  double dock_size = 0;
  double max_fps = 60;
  bool has_screen = true;  // false: no NSScreen stands for the display
  bool link_fires = true;  // false: its display links never call their target
  std::vector<SpaceSpec> spaces{SpaceSpec{}};
  std::size_t current_space = 0;  // index into `spaces`
  // The ids of the Spaces, in the order of `spaces`; the next free ones where absent. A
  // display plugged back with the ids (and UUID) it had comes back as the same display, with
  // the windows kept on those Spaces.
  std::vector<std::uint64_t> space_ids;
};

struct WindowSpec {
  std::string title;
  std::string role = "AXWindow";
  std::string subrole = "AXStandardWindow";
  std::optional<std::string> identifier;
  CGRect frame{{100, 100}, {800, 600}};
  bool minimized = false;
  bool fullscreen = false;
  std::size_t display = 0;           // index of the display in the scenario
  std::optional<std::size_t> space;  // index of the Space on that display; its current one when absent
  Placement placement = Placement::free;
  std::optional<CGSize> min_size;
  std::optional<CGSize> max_size;
  bool resizable = true;     // AXSize settable
  double push_down_top = 0;  // for Placement::push_down
  double size_step = 0;      // for Placement::size_step
  std::int32_t layer = 0;
  std::uint64_t tags = 0x1;
  std::uint64_t attributes = 0x2;
  CGWindowID parent = 0;
  std::optional<std::vector<std::int64_t>> corner_radii;
  std::optional<std::uint64_t> element_id;  // accessibility element id; the next free one when absent
  bool ordered_in = true;
  bool in_window_list = true;
  std::optional<CGWindowID> tab_of;  // opens as a new tab of that window's group
};

struct AppBehaviour {
  std::chrono::nanoseconds latency{0};  // every accessibility call into the app takes this long
  bool hung = false;                    // every call waits for the messaging timeout and fails
  bool refuses_focus = false;           // focus requests change nothing
  bool refuses_notifications = false;   // observer registrations answer kAXErrorCannotComplete
  bool ignores_moves = false;           // frame writes succeed and change nothing
  // Windows of Spaces that are not shown are missing from AXWindows (as on the real system).
  bool hides_other_space_windows = true;
  // While the enhanced user interface is on, frame writes take effect this much later.
  std::chrono::nanoseconds enhanced_ui_lag{0};
};

struct AppSpec {
  std::string name;
  std::optional<std::string> bundle_id;
  std::optional<pid_t> pid;
  long activation_policy = 0;  // 0 regular, 1 accessory, 2 prohibited
  bool finished_launching = true;
  bool registered = true;           // NSRunningApplication knows the process
  bool accessibility = true;        // answers the Accessibility API
  std::optional<bool> enhanced_ui;  // absent: no value
  bool enhanced_ui_supported = true;
  std::optional<std::int32_t> connection;  // window-server connection; generated when absent, 0 for none
  AppBehaviour behaviour;
  std::vector<WindowSpec> windows;
};

struct SessionSpec {
  // Each key absent, or a value of any kind.
  std::optional<Value> on_console = Value::boolean(true);
  std::optional<Value> login_done = Value::boolean(true);
  std::optional<Value> screen_locked;
};

struct Scenario {
  std::vector<DisplaySpec> displays;
  std::vector<AppSpec> apps;
  std::optional<std::string> front_app;  // by name; the first regular application when absent
  std::string keyboard_layout = "us";
  std::int64_t os_major_version = 15;
  bool low_power = false;
  std::optional<std::string> interface_style;
  bool trusted = true;
  std::optional<SessionSpec> session = SessionSpec{};
  CGPoint cursor{0, 0};
  std::int32_t space_management_mode = 1;
  // The Dock process (bundle "com.apple.dock") runs, added after `apps` when none of them is
  // the Dock.
  bool dock_process = true;
};

// The built-in desktop: one 1512x982 display with a notch, three ordinary applications with a
// few windows each, and the Dock.
Scenario default_scenario();
std::expected<Scenario, std::string> parse_scenario(std::string_view toml_text);
std::expected<Scenario, std::string> load_scenario(const std::string& path);
// The file named by LUMVIK_SIM_SCENARIO, else the default scenario.
std::expected<Scenario, std::string> scenario_from_environment();

// ---------------------------------------------------------------------------------------
// Lifetime and clock.
enum class ClockMode : std::uint8_t {
  real,            // the process's monotonic clock
  virtual_auto,    // a wait that finds nothing to do advances the clock by the wait
  virtual_manual,  // a wait blocks until work arrives or another thread steps the clock
};

// Replaces the whole desktop; the calling thread becomes the main thread. Every object of
// the previous desktop that is still referenced stays valid as an object but names nothing.
void reset(const Scenario& scenario = default_scenario(), ClockMode mode = ClockMode::virtual_auto);
void set_clock_mode(ClockMode mode);
ClockMode clock_mode();
// The wall clock (CFAbsoluteTimeGetCurrent) reads this many seconds since 1970 now, negative
// before 1970, and runs on with the uptime clock. After every reset a virtual desktop's wall
// clock starts at 2026-01-01 00:00:00 UTC, a real one's at the host's time.
void set_wall_clock(double seconds_since_1970);
// Steps the virtual clock (runs what falls due, wakes waiting pumps).
void advance(std::chrono::nanoseconds duration);
// Blocks the calling thread until the main thread waits inside a pump (for cross-thread tests
// that must post into a wait, not before it). Not for the virtual_auto clock, whose waits
// with an end do not block.
void wait_for_waiting_pump();

// How long (real time) busy known threads or live BackgroundWork tokens may hold the virtual
// clock while the main thread waits before the simulator records a violation and lets the
// clock go on. 10 s after every reset.
void set_clock_hold_limit(std::chrono::nanoseconds limit);

// What the main thread still has to do, and what holds the virtual clock.
struct MainThreadWork {
  std::size_t deliveries = 0;  // queued callbacks of the main run loop (any mode)
  std::size_t app_events = 0;  // events in the shared application's queue
  std::size_t tokens = 0;      // live BackgroundWork tokens
  bool empty() const { return deliveries == 0 && app_events == 0 && tokens == 0; }
};
MainThreadWork pending_main_work();

// ---------------------------------------------------------------------------------------
// Objects, pools and violations.
std::map<std::string, std::int64_t> live_objects();  // by kind name ("string", "ax_element", ...)
std::int64_t live_objects(std::string_view kind);
std::int64_t live_object_total();
// Autorelease pools of the calling thread and the objects autoreleased with no pool in place.
std::size_t autorelease_pool_depth();
std::uint64_t autorelease_pool_pushes();
std::uint64_t autoreleased_without_pool();
// Misuse the real system would punish (a key-value observer added twice, removing one that
// was never added, ...).
std::vector<std::string> violations();
void clear_violations();

// ---------------------------------------------------------------------------------------
// Call journal: every framework call with its arguments, result, clock and thread.
struct Call {
  std::string name;
  std::string args;
  std::string result;
  std::uint64_t time_ns = 0;
  std::string thread;
};
std::vector<Call> journal();
std::vector<Call> journal(std::string_view name);
void clear_journal();

// ---------------------------------------------------------------------------------------
// Faults: (call, target or any, nth or always) -> effect.
struct Fault {
  enum class Effect : std::uint8_t {
    error,      // the call answers `code`
    null,       // the call answers nothing (null result or output)
    malformed,  // the call answers `value` instead of its real result
    exception,  // the call raises sys::objc::Exception{exception_name, exception_reason}
    // The call does its work and then answers `code` (attribute writes; elsewhere like error).
    error_applied,
  };
  std::string call;
  std::optional<pid_t> pid;
  std::optional<std::uint64_t> window;  // window, display or Space id, as the call concerns
  std::optional<std::string> detail;    // attribute, notification, key path or key code
  std::uint32_t nth = 0;                // 0: every matching call; n: only the n-th (1-based)
  Effect effect = Effect::error;
  std::int64_t code = 0;
  Value value;
  std::string exception_name = "NSInternalInconsistencyException";
  std::string exception_reason = "injected";

  static Fault error(std::string call, std::int64_t code) {
    Fault f;
    f.call = std::move(call);
    f.effect = Effect::error;
    f.code = code;
    return f;
  }
  static Fault error_applied(std::string call, std::int64_t code) {
    Fault f = error(std::move(call), code);
    f.effect = Effect::error_applied;
    return f;
  }
  static Fault null(std::string call) {
    Fault f;
    f.call = std::move(call);
    f.effect = Effect::null;
    return f;
  }
  static Fault malformed(std::string call, Value value) {
    Fault f;
    f.call = std::move(call);
    f.effect = Effect::malformed;
    f.value = std::move(value);
    return f;
  }
  static Fault exception(std::string call, std::string name, std::string reason) {
    Fault f;
    f.call = std::move(call);
    f.effect = Effect::exception;
    f.exception_name = std::move(name);
    f.exception_reason = std::move(reason);
    return f;
  }
  Fault& for_pid(pid_t p) {
    pid = p;
    return *this;
  }
  Fault& for_target(std::uint64_t id) {
    window = id;
    return *this;
  }
  Fault& for_detail(std::string d) {
    detail = std::move(d);
    return *this;
  }
  Fault& only_nth(std::uint32_t n) {
    nth = n;
    return *this;
  }
};
void inject(Fault fault);
void clear_faults();
// Makes thread creation fail for threads of that name (any name when empty), `count` times.
void fail_thread_creation(std::string name, std::uint32_t count = 1);

// Call gates: every call of `call` (for one process and one detail, when given, matched as
// faults are) waits at its start until the gate opens, so that a test can look at a worker
// that is demonstrably busy inside a call. Gates hold calls that the simulator checks for
// faults before it takes its own lock; a reset of the desktop opens every gate.
struct Gate {
  std::string call;
  std::optional<pid_t> pid;
  std::optional<std::string> detail;
};
void hold_calls(Gate gate);
// Callers waiting now at the gates of `call`.
std::size_t held_calls(std::string_view call);
// Blocks until at least `count` callers wait at the gates of `call`; false when `real_timeout`
// of real time passes first (a test that fails instead of hanging).
bool wait_for_held_calls(std::string_view call, std::size_t count,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10));
// Opens the gates of `call`: the waiting callers go on and later calls pass.
void release_calls(std::string_view call);

// ---------------------------------------------------------------------------------------
// Inspection.
struct WindowState {
  CGWindowID id = 0;
  pid_t pid = 0;
  std::uint64_t element_id = 0;
  std::string title, role, subrole;
  std::optional<std::string> identifier;
  CGRect frame{};
  bool minimized = false;
  bool fullscreen = false;
  bool alive = true;
  Placement placement = Placement::free;
  std::optional<CGSize> min_size, max_size;
  bool resizable = true;
  double push_down_top = 0;
  double size_step = 0;
  std::int32_t layer = 0;
  std::uint64_t tags = 0;
  std::uint64_t attributes = 0;
  CGWindowID parent = 0;
  std::optional<std::vector<std::int64_t>> corner_radii;
  float brightness = 0.0f;  // the window server's darkening: 0 none, 1 black
  std::vector<CGWindowID> associated;
  std::vector<std::uint64_t> spaces;  // ordered
  bool ordered_in = true;
  bool in_window_list = true;
  std::int32_t owner_connection = 0;
  std::optional<std::uint64_t> tab_group;
};

struct AppState {
  pid_t pid = 0;
  std::uint32_t psn_high = 0, psn_low = 0;
  std::string name;
  std::optional<std::string> bundle_id;
  long activation_policy = 0;
  bool finished_launching = true;
  bool registered = true;
  bool accessibility = true;
  bool alive = true;
  bool hidden = false;
  std::optional<bool> enhanced_ui;
  bool enhanced_ui_supported = true;
  std::int32_t connection = 0;
  AppBehaviour behaviour;
  std::optional<CGWindowID> focused_window;
  std::optional<CGWindowID> main_window;
  float messaging_timeout = 0;  // 0: the process default
};

struct SpaceState {
  std::uint64_t id = 0;
  std::int32_t type = 0;
  std::string uuid;
  CGDirectDisplayID display = 0;
  std::optional<CGWindowID> fullscreen_window;
  std::vector<CGWindowID> tiles;  // tile layout: one entry, or two for split view
};

struct DisplayState {
  CGDirectDisplayID id = 0;
  std::string uuid;
  std::string identifier;
  CGRect bounds{};
  double menubar_height = 0;
  double notch = 0;
  DockSide dock = DockSide::bottom;
  double dock_size = 0;
  double max_fps = 60;
  bool has_screen = true;
  bool link_fires = true;
  std::vector<std::uint64_t> spaces;
  std::uint64_t current_space = 0;
  // The screen's visible frame as AppKit gives it (bottom-left origin), when set directly;
  // otherwise it follows from the bounds, the menu bar, the notch and the Dock.
  std::optional<CGRect> visible_frame;
};

std::optional<WindowState> window(CGWindowID id);
std::optional<AppState> app(pid_t pid);
std::optional<pid_t> pid_of(std::string_view name);
std::vector<CGWindowID> windows_of(pid_t pid);  // the application's z-order, front first
std::vector<CGWindowID> z_order();              // every window, front first
std::vector<DisplayState> displays();
std::optional<SpaceState> space(std::uint64_t id);
std::optional<pid_t> front_process();
CGPoint cursor();

// What the program did to the shared application and the frameworks.
struct ApplicationRecord {
  std::optional<long> activation_policy;
  std::uint32_t finish_launching = 0;
  std::uint32_t application_loads = 0;
  std::uint32_t update_windows = 0;
  std::vector<std::pair<std::int16_t, long>> sent_events;  // (subtype, data1) of sendEvent:
  // "activate" and "activateIgnoringOtherApps:YES" (or NO), in order.
  std::vector<std::string> activations;
};
ApplicationRecord application_record();
float system_messaging_timeout();  // 0: never set
std::vector<CGWindowID> raises();  // AXRaise, in order (the latest 4096)
std::uint32_t trust_prompts();

// ---------------------------------------------------------------------------------------
// Acting as the user, the applications and the system. Each produces the notifications and
// model changes that the real system would. Two rules of the window server hold for every
// act and framework call:
// - a shown window whose frame comes to lie mostly (more than half of its area) on another
//   display moves to the Desktop shown there (a sticky window to every Desktop of that
//   display), with the membership notification 1342; a window the user drags moves when the
//   button goes up;
// - the display of the front application's focused window holds the active menu bar: when
//   the focus (or the focused window) goes to another display, the workspace posts
//   "NSWorkspaceActiveDisplayDidChangeNotification" and then
//   "NSWorkspaceActiveSpaceDidChangeNotification".
pid_t launch(AppSpec spec);        // a launching process unless spec says otherwise
void finish_launching(pid_t pid);  // finished, registered
void register_running_application(pid_t pid);
void terminate(pid_t pid);
void set_activation_policy(pid_t pid, long policy);
void set_behaviour(pid_t pid, AppBehaviour behaviour);
void set_enhanced_ui(pid_t pid, std::optional<bool> value, bool supported = true);
CGWindowID open_window(pid_t pid, WindowSpec spec);
void close_window(CGWindowID id);
// The window goes away without any notice: its element is no longer valid and the window
// server no longer orders it in.
void close_window_silently(CGWindowID id);
void move_window(CGWindowID id, CGPoint origin);
void resize_window(CGWindowID id, CGSize size);
void set_minimized(CGWindowID id, bool minimized);
void retitle(CGWindowID id, std::string title);
void set_placement(CGWindowID id, Placement placement, std::optional<CGSize> min_size = std::nullopt,
                   std::optional<CGSize> max_size = std::nullopt);
// Placement::size_step with that step: 600 asked with step 7 lands at 602.
void set_size_step(CGWindowID id, double step);
void set_window_server_fields(CGWindowID id, std::int32_t layer, std::uint64_t tags, std::uint64_t attributes,
                              CGWindowID parent);
void focus_window(CGWindowID id);  // the app becomes frontmost with this window focused
void focus_app(pid_t pid);
// A child element of the window takes the keyboard focus (AXFocusedUIElementChanged).
void focus_child_element(CGWindowID id);
// The application's focus policy: a request to focus another of its windows ends on window
// `lands_on` instead: always (`times` absent) or for the next `times` requests. `lands_on` 0
// clears the policy.
void set_focus_policy(pid_t pid, CGWindowID lands_on, std::optional<std::uint32_t> times = std::nullopt);
// A menu of the app opens or closes (AXMenuOpened/AXMenuClosed with the menu element).
void open_menu(pid_t pid, CGWindowID menu_window = 0);
void close_menu(pid_t pid);
// Any other notification of an application's element (for example the Dock's
// "AXExposeShowAllWindows" when Mission Control opens).
void post_app_notification(pid_t pid, std::string notification);

void set_trusted(bool trusted);
void set_interface_style(std::optional<std::string> style);
void set_low_power(bool on);
void set_os_major_version(std::int64_t major);
void set_session(std::optional<SessionSpec> session);
void set_keyboard_layout(std::string name);  // "us" or "german"

// ---------------------------------------------------------------------------------------
// The window server.

// Window presets: a standard window (tags 0x1, attributes 0x2, no parent: it passes the
// window filter), a child utility window (a parent, attributes 0 and tag bit 56, 57 or 60)
// and a window that is ordered out.
WindowSpec standard_window(std::string title, CGRect frame);
WindowSpec child_utility_window(std::string title, CGRect frame, CGWindowID parent, unsigned tag_bit = 56);
WindowSpec ordered_out_window(std::string title, CGRect frame);
// An overlay window of the program itself (owned by its main connection), on the shown Space
// of display `display` (an index), in front of everything.
CGWindowID open_overlay(CGRect frame, std::size_t display = 0);
void set_window_spaces(CGWindowID id, std::vector<std::uint64_t> spaces);
void set_associated_windows(CGWindowID id, std::vector<CGWindowID> associated);
void set_ordered_in(CGWindowID id, bool ordered_in);
void set_in_window_list(CGWindowID id, bool listed);

// The main connection answers these ids in order; the last one repeats (for example
// {0x5d03, 0x5d03, 0} for a session that goes away).
void set_main_connection_sequence(std::vector<std::int32_t> ids);
std::int32_t main_connection();  // the current answer, without consuming it
void set_space_management_mode(std::int32_t mode);
pid_t self_pid();  // the program's own process id on the simulated desktop
// Symbols that dynamic_symbol does not find, as on a system without them.
void set_symbol_present(std::string name, bool present);

// The bridged Space operation classes of SkyLight ("SLSBridgedShowSpacesOperation", ...).
// Their effects land on the clock, never inside performWithWMBridgeDelegate: at the next pump
// of the run loop by default, after a delay, or never (a system that ignores bridged
// changes). Each applied effect posts the notifications of the same change made by hand.
// Faults: "<class> <initialiser>" null (init answers nil); "<class> performWithWMBridgeDelegate"
// exception (an empty name and reason raise nil), null (nil result) or malformed (a result
// that answers none of the result selectors); "<class> spaceID" error (answers `code`);
// "<class> propertyListDictionary" null. Every perform is journalled under the class name
// with the selector and the arguments.
struct BridgedTiming {
  enum class Mode : std::uint8_t { next_pump, after, never };
  Mode mode = Mode::next_pump;
  double seconds = 0;
  static BridgedTiming delayed(double s) { return {Mode::after, s}; }
  static BridgedTiming ignored() { return {Mode::never, 0}; }
};
void set_bridged_timing(std::string class_name, BridgedTiming timing);
void set_bridged_timing_all(BridgedTiming timing);
// A class objc_getClass does not find, as on a system without it.
void set_class_present(std::string class_name, bool present);
// Gives a method of a runtime class other type encodings ("v16@0:8", ...) until the next
// reset, as on a system whose method has another signature.
void set_method_types(std::string class_name, std::string selector, std::string types);
// Whether the process was assigned to every Space.
bool assigned_to_all_spaces(pid_t pid);

// Displays and Spaces, as the user changes them.
CGDirectDisplayID add_display(DisplaySpec spec);
// Its windows move to the first remaining display's current Space, or, with
// `keep_windows`, stay on the display's Spaces (then on no present Space) until a display
// with those Space ids is plugged.
void remove_display(CGDirectDisplayID id, bool keep_windows = false);
void move_display(CGDirectDisplayID id, CGPoint origin);
void resize_display(CGDirectDisplayID id, CGSize size);
// The user activates the display (clicks its desktop): a change posts the two notifications
// above.
void set_active_menu_bar_display(CGDirectDisplayID id);
CGDirectDisplayID active_menu_bar_display();
std::uint64_t add_space(CGDirectDisplayID display, SpaceSpec spec);
void remove_space(std::uint64_t id);  // its windows move to the display's first remaining Space
void switch_space(CGDirectDisplayID display, std::uint64_t space);
// Puts the window on a new fullscreen Space after its own and shows that Space.
std::uint64_t enter_fullscreen(CGWindowID id);
// The window leaves native fullscreen: it goes back to the Space before its fullscreen Space,
// that Space is destroyed and, when it was shown, the Space the window returns to is shown;
// the window takes back the frame it had before (one that opened in full screen keeps its
// frame).
void exit_fullscreen(CGWindowID id);
void set_tiles(std::uint64_t space, std::vector<CGWindowID> tiles);  // split view: two tiles
void set_screen_locked(bool locked);
void set_dark_mode(bool dark);
// Whether an NSScreen stands for the display, and whether its display links fire.
void set_screen_present(CGDirectDisplayID id, bool present);
void set_display_link_fires(CGDirectDisplayID id, bool fires);
// Display links alive now (created and not invalidated) and running (also unpaused and in
// the main run loop).
struct DisplayLinkCounts {
  std::size_t alive = 0;
  std::size_t running = 0;
};
DisplayLinkCounts display_links();

// What the program did through the window server. Each list keeps the latest 4096 entries.
struct EventRecord {
  enum class Kind : std::uint8_t { focus, key_window, other };
  std::uint32_t psn_high = 0, psn_low = 0;
  Kind kind = Kind::other;
  std::uint8_t sequence = 0;  // byte 0x8A of a focus record, byte 0x08 of a key-window record
  CGWindowID window = 0;      // the window number at 0x3C
  std::uint64_t time_ns = 0;
  std::vector<std::uint8_t> bytes;  // all 248
};
std::vector<EventRecord> event_records();
struct CursorRecord {
  std::vector<CGPoint> warps;
  std::optional<double> suppression_interval;
  std::optional<bool> associated;
  std::uint32_t mouse_moved_events = 0;  // events a warp produced: always 0
};
CursorRecord cursor_record();
std::uint32_t front_switches();
// Haptic feedback played on the trackpad, in order, with the clock's reading at each (the
// latest 4096).
struct HapticTick {
  std::int64_t pattern = 0;
  std::uint64_t performance_time = 0;
  std::uint64_t at_ns = 0;
  bool operator==(const HapticTick&) const = default;
};
std::vector<HapticTick> haptic_ticks();

// ---------------------------------------------------------------------------------------
// Input: the user's keyboard, mouse, scroll wheel and trackpad. Each event runs through the
// event taps (on the main thread while it pumps) and what no tap swallowed reaches the
// frontmost application, which records it.

// One finger on the trackpad.
struct TouchSpec {
  std::optional<std::int64_t> identity;  // absent: a touch without identity
  double x = 0.5, y = 0.5;               // normalized position
  double width = 500;                    // device width in points (0 or NaN: unknown)
  unsigned long phase = 0x2;             // NSTouchPhase: began 1, moved 2, stationary 4, ended 8, cancelled 16
};

struct InputSpec {
  std::uint32_t type = 0;  // a Core Graphics event type
  std::uint64_t flags = 0x100;
  CGPoint location{0, 0};
  std::int64_t key_code = 0;
  // Scroll wheel.
  std::int64_t scroll_phase = 0;
  std::int64_t momentum_phase = 0;
  bool continuous = false;
  double fixed_dy = 0, fixed_dx = 0;  // fields 93, 94
  double point_dy = 0, point_dx = 0;  // fields 96, 97
  bool direction_inverted = false;
  // Gesture.
  unsigned long gesture_phase = 0x4;  // NSEventPhase
  std::vector<TouchSpec> touches;
  std::optional<double> timestamp;  // seconds; the clock when absent
};
void post_input(InputSpec spec);
// The event itself (+1, CFRelease), to hand to a tap's callback directly (benchmarks).
CFTypeRef create_input_event(InputSpec spec);

// Builders of the usual events. Flags of a key: the side-specific device bits, the
// side-neutral bits and 0x100 (see key_flags).
InputSpec key_down(std::int64_t key_code, std::uint64_t flags = 0x100);
InputSpec mouse_event(std::uint32_t type, CGPoint location, std::uint64_t flags = 0x100);
InputSpec scroll_wheel(double dy, double dx = 0, std::uint64_t flags = 0x100);
InputSpec gesture(std::vector<TouchSpec> touches, unsigned long phase = 0x4, std::optional<double> timestamp = {});

// The flags of a key press holding these modifiers (the lumvik modifier bits: LALT 0x1,
// RALT 0x2, LSHIFT 0x4, RSHIFT 0x8, LCMD 0x10, RCMD 0x20, LCTRL 0x40, RCTRL 0x80, FN 0x100).
std::uint64_t key_flags(std::uint16_t modifiers);

// What an application received (of the latest 4096 events the applications received).
struct ReceivedInput {
  std::uint32_t type = 0;
  std::int64_t key_code = 0;
  std::uint64_t flags = 0;
  CGPoint location{0, 0};
};
std::vector<ReceivedInput> received_input(pid_t pid);
void clear_received_input();

// How the system stops an event tap.
enum class TapStop : std::uint8_t {
  timeout,     // disabled; the next event first brings 0xFFFFFFFE to the callback
  user_input,  // disabled; the next event first brings 0xFFFFFFFF
  silent,      // disabled without a notice
  invalidate,  // its port becomes invalid (its run-loop source too)
};
// Applies to every event tap alive now.
void stop_event_taps(TapStop how);
// Taps that would see the next event: valid, enabled, their source in the main run loop.
std::size_t active_event_taps();
// Taps alive now (created and not yet freed).
std::size_t event_taps_alive();
// The system's event sources: window-server connection notifications, display
// reconfiguration callbacks, Carbon application events and the notification centres. The
// acts above produce them as the real system would (a Space created, destroyed or switched,
// a window closed, a display plugged, unplugged, moved or resized, an application launched,
// quit or brought to the front, ...); the calls below post any of them directly. Each is
// delivered on the main thread while it pumps, to what is registered at delivery.

// Window-server connection notifications: `kind` with `payload` to every procedure
// registered for it. The simulator posts 1327 (Space created), 1328 (destroyed), 1329 (made
// current), each with the Space id (u64) as payload, 1342 (managed Spaces changed, no
// payload) and 1326 (a window on a Space closed: Space id u64, window id u32).
void post_connection_notification(std::uint32_t kind, std::vector<std::uint8_t> payload);
// The kinds registered, in the order of registration (one entry per registration).
std::vector<std::uint32_t> connection_notification_kinds();

// Display reconfiguration: the callbacks are called with `flags` for `display`. The simulator
// first sends the begin flag 0x1, then 0x10 (added), 0x20 (removed), 0x2 (moved) or 0x1000
// (resized).
void post_display_reconfiguration(CGDirectDisplayID display, std::uint32_t flags);
std::size_t display_reconfiguration_callbacks();

// Carbon application events of class 'appl': `kind` (5 launched, 6 terminated, 7 front
// switched) for the process `pid` (its serial number as the event's 'psn ' parameter).
void post_application_event(std::uint32_t kind, pid_t pid);
std::size_t application_event_handlers();

enum class NotificationCenterKind : std::uint8_t {
  workspace,    // NSWorkspace's notification centre
  distributed,  // NSDistributedNotificationCenter's default centre
  application,  // NSNotificationCenter's default centre
};
// Posts `name` to a centre; with `app`, userInfo holds its running application under
// NSWorkspaceApplicationKey. The simulator posts, on the workspace centre:
// "NSWorkspaceActiveDisplayDidChangeNotification", "NSWorkspaceActiveSpaceDidChangeNotification",
// "NSWorkspaceDid{Activate,Deactivate,Hide,Unhide}ApplicationNotification" (with the
// application) and "NSWorkspaceDidWakeNotification"; on the distributed centre
// "AppleInterfaceMenuBarHidingChangedNotification", "AppleInterfaceThemeChangedNotification"
// and "com.apple.dock.prefchanged"; on the application's centre
// "NSApplicationDockDidRestartNotification" and "NSApplicationDidChangeScreenParametersNotification".
void post_center_notification(NotificationCenterKind center, std::string name, std::optional<pid_t> app = std::nullopt);
struct CenterObserver {
  NotificationCenterKind center = NotificationCenterKind::workspace;
  std::string name;      // empty: every notification
  std::string selector;
  const void* observer = nullptr;
};
std::vector<CenterObserver> center_observers();

void hide_app(pid_t pid);
void unhide_app(pid_t pid);
// The machine wakes from sleep.
void wake();
void set_menu_bar_hidden(bool hidden);
// The Dock quits and starts again as a new process (whose pid is returned); elements of the
// old one no longer answer.
pid_t restart_dock();
// The Dock's preferences change (size, side, hiding).
void change_dock_preferences();
// The Dock of the display moves to `side` (hidden: auto-hide) with `size` points: the
// screen's visible frame changes and the Dock's preference notification is posted.
void set_dock(CGDirectDisplayID display, DockSide side, double size);
// The screen's visible frame, given directly (fractions kept); none: computed again.
void set_visible_frame(CGDirectDisplayID display, std::optional<CGRect> frame);
// Mission Control's phases, announced by the Dock as notifications of its application
// element ("AXExposeShowAllWindows", "AXExposeShowFrontWindows", "AXExposeShowDesktop",
// "AXExposeExit").
enum class MissionControlPhase : std::uint8_t { show_all_windows, show_front_windows, show_desktop, exit };
void mission_control(MissionControlPhase phase);

// ---------------------------------------------------------------------------------------
// Alerts, the executable and programs the daemon runs.
struct AlertRecord {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  long response = 0;
};
// What runModal answers from now on (NSAlertFirstButtonReturn, 1000, after every reset).
void set_alert_response(long response);
std::vector<AlertRecord> alerts();  // the alerts run, in order
// The path _NSGetExecutablePath answers ("/usr/local/bin/lumvik" after every reset); none:
// the call fails.
void set_executable_path(std::optional<std::string> path);

// What a program run through sys::run_command does: its exit status (or the signal that ends
// it) and output, or a failure to start (an errno value). A program without a script that
// names the running executable itself (the same file, by any path) runs it, without the
// desktop's LUMVIK_SIM_CONTROL and LUMVIK_SIM_SVG; any other is looked for by its base name in
// the folder that LUMVIK_SIM_TOOLS names, whose executables stand in for the system's tools
// and really run; with neither, it cannot be started (ENOENT).
// sys/sim/tools holds stand-ins for launchctl (a launchd of its own that starts and stops
// the agents' programs), codesign, open and tccutil; scripts/run names it.
struct CommandScript {
  int status = 0;
  std::string standard_output;
  std::string standard_error;
  std::optional<int> start_error;
  std::optional<int> signal;
};
void script_command(std::string program, CommandScript script);
// The same for runs whose arguments begin with `first_arguments`; the longest matching
// beginning wins.
void script_command(std::string program, std::vector<std::string> first_arguments, CommandScript script);
struct CommandRun {
  std::string program;
  std::vector<std::string> arguments;
  // "discard", "capture" or "inherit", with " detached" when nothing waited for it.
  std::string output = "capture";
};
std::vector<CommandRun> commands_run();

// The general pasteboard: its plain text (none when empty or cleared), and whether
// setString:forType: fails from now on (false after every reset).
std::optional<std::string> pasteboard_text();
void set_pasteboard_refuses_writes(bool refuses);

// ---------------------------------------------------------------------------------------
// A picture of the simulated screens (SVG).
std::string render_svg();

}  // namespace sys::sim
