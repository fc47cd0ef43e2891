// The scenario harness: the real daemon on the simulated desktop, driven frame by frame.
//
//   auto h = test::Harness::start({.desktop = kTwoDisplays, .config = "[options]\n"});
//   h.settle();  h.take_events();
//   h.unplug(2);  h.settle();
//   EXPECT_THAT(h.take_events(), Contains("DisplayRemoved { display_id: 2 }"));
//
// start() runs every registered test reset, resets the simulated desktop on the virtual
// clock (the test's thread becomes the main thread), writes the configuration into a private
// temporary directory (which is also the state directory), builds the daemon with the real
// build_app and prepares it as run_app does. Every frame is the real frame (run_frame).
//
// Time: the clock is virtual and moves only while the daemon's main thread waits in its pump
// and every other thread the platform layer knows waits too, so a scenario run twice gives
// the same call journal and log. frame() runs one frame, frames(n) n frames, advance(d) runs
// frames until d of virtual time has passed, run_until(done, budget) until done() holds,
// settle(budget) until two frames in a row are quiet (no event delivered, no RepositionMarker,
// ResizeMarker or Scrolling, nothing queued for the main thread, no live BackgroundWork
// token); past its budget it fails the test, saying what still moved. stop() sends Exit as
// the signal thread does and runs the last frames.
//
// Acting: the user and the system through the simulator's control API (windows named by
// title, applications by name; a name that names nothing fails the test): open, close, move,
// resize, minimise and restore, retitle and focus windows, give the focus to a child element
// of a window, open and close an application's menu, launch and quit applications, plug,
// unplug and move displays, switch, add and remove Spaces, enter fullscreen, hide
// applications, wake the machine, change the appearance, the menu bar's hiding and the Dock,
// run Mission Control's phases. window_id() answers a window's number. send()
// hands an Event to the daemon's sender as a source would; command() and apply() post a
// client's request (encoded and decoded) as the request reader does.
//
// Looking: screen() lists the shown windows front to back, focused() names the focused
// window, picture() draws the screens (SVG), strip(n) writes display n's active row as
// "A (B C) [D* E]" (a stack in parentheses, a tab group in brackets, * on the focused window),
// take_events() returns the diagnostic texts of the events delivered since the last take,
// take_event_values() the events themselves (for what their texts do not show, such as the
// window an element of WindowCreated belongs to); both take from the same record.
//
// Replays: run_record() keeps what a run did (the call journal and the captured log, object
// addresses masked) and expect_same_run() compares two runs of one scenario call by call.
//
// A failing test gets the captured log (records enabled by log_filter) printed and the
// picture saved. A violation of the simulated desktop (a clock held 10 s by a stuck worker,
// misuse of an API) fails the test at the next frame.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/app.h"
#include "log/log.h"
#include "src/ecs/events.h"
#include "src/errors.h"
#include "src/ipc/reader.h"
#include "src/platform/event_sender.h"
#include "src/types/messages.h"
#include "sys/sim/control.h"

namespace lumvik::test {

struct HarnessOptions {
  std::string desktop{};             // scenario TOML; empty: the default desktop
  std::string config{};              // text of lumvik.toml
  std::size_t compute_threads = 1;   // 1: every task inline, platform calls in a fixed order
  std::string log_filter = "debug";  // what of the captured log is printed when a test fails
  std::vector<sys::sim::Fault> faults{};  // injected after the desktop's reset, before build_app
  // Files (name, text) written into the state directory before the daemon starts.
  std::vector<std::pair<std::string, std::string>> state_files{};
  std::function<void()> before_build{};   // runs after the faults are injected, before build_app
};

// One window as the user sees it.
struct ScreenWindow {
  sys::CGWindowID id = 0;
  std::string app;
  std::string title;
  sys::CGRect frame{};
  bool operator==(const ScreenWindow& other) const;
};

// What a run of a scenario did: every platform call in order, and every log line with the
// addresses of objects ("0x...") and the private directory's path masked, as they differ from
// run to run.
struct RunRecord {
  std::vector<sys::sim::Call> journal;
  std::vector<std::string> log;
};

// The text with object addresses ("0x...") masked as "0x?", as in a RunRecord's log.
std::string mask_addresses(const std::string& text);

// Fails the test at the first call, and at the log, in which two runs differ.
void expect_same_run(const RunRecord& first, const RunRecord& second);

class Harness {
 public:
  // A build_app Error fails the test (and the harness has no app).
  static Harness start(HarnessOptions options = {});
  // For start-up failures.
  static Result<Harness> try_start(HarnessOptions options = {});

  Harness(Harness&&) noexcept;
  Harness& operator=(Harness&&) = delete;
  ~Harness();

  // ---- time
  void frame();
  void frames(int n);
  void advance(ecs::Duration d);
  void settle(ecs::Duration budget = ecs::Duration::seconds(30));
  bool run_until(std::function<bool()> done, ecs::Duration budget);
  // Exit, as the signal thread sends it; frames until the app ends; the app is dropped.
  ecs::AppExit stop();
  // The daemon stops (unless it has already) and a new one starts on the same simulated
  // desktop, with the same configuration and state directory, as a restarted process would:
  // the process-wide state is reset, the desktop, its applications and windows, the files
  // and the clock go on. The new daemon is built and prepared; no frame has run.
  void restart();
  bool running() const { return app_ != nullptr && !exit_; }
  ecs::Duration now() const;

  // ---- the user and the system
  sys::CGWindowID open_window(std::string_view app, sys::sim::WindowSpec spec);
  // The number of the live window with that title; 0 (and a failure) when there is none.
  sys::CGWindowID window_id(std::string_view title) const;
  void close_window(std::string_view title);
  void move_window(std::string_view title, sys::CGPoint origin);
  void resize_window(std::string_view title, sys::CGSize size);
  void set_minimized(std::string_view title, bool minimized);
  void retitle(std::string_view title, std::string new_title);
  // The window's application becomes frontmost with the window focused.
  void focus_window(std::string_view title);
  // A control inside the window takes the keyboard focus.
  void focus_child_element(std::string_view title);
  // A menu of the application opens (over the window with that title, when given) or closes.
  void open_menu(std::string_view app, std::string_view window_title = {});
  void close_menu(std::string_view app);
  pid_t launch(sys::sim::AppSpec spec);
  void quit(std::string_view app);
  sys::CGDirectDisplayID plug(sys::sim::DisplaySpec spec);
  // With `keep_windows`, the display's windows stay on its Spaces until it is plugged back.
  void unplug(sys::CGDirectDisplayID id, bool keep_windows = false);
  void move_display(sys::CGDirectDisplayID id, sys::CGPoint origin);
  void switch_space(sys::CGDirectDisplayID id, std::uint64_t space);
  void set_trusted(bool trusted);
  // Desktops and fullscreen: a new Desktop (its Space id), a Space removed, a window made
  // fullscreen on a Space of its own (that Space's id).
  std::uint64_t add_space(sys::CGDirectDisplayID id);
  void remove_space(std::uint64_t space);
  std::uint64_t enter_fullscreen(std::string_view title);
  // The window leaves fullscreen for the Space it came from, whose display then shows it; the
  // user moves a window to another Space; a window's element dies without any notice.
  void exit_fullscreen(std::string_view title);
  void move_window_to_space(std::string_view title, std::uint64_t space);
  void close_window_silently(std::string_view title);
  // What only the event sources report: hiding an application, waking the machine, the dark
  // appearance, the menu bar's hiding, the Dock's preferences and restart, Mission Control.
  void hide(std::string_view app);
  void unhide(std::string_view app);
  void wake();
  void set_dark_mode(bool dark);
  void set_menu_bar_hidden(bool hidden);
  void change_dock_preferences();
  // The display's Dock moves to a side (hidden: auto-hide) with a size in points.
  void set_dock(sys::CGDirectDisplayID id, sys::sim::DockSide side, double size);
  // The display's screen reports this visible frame (AppKit coordinates); none: computed.
  void set_visible_frame(sys::CGDirectDisplayID id, std::optional<sys::CGRect> frame);
  pid_t restart_dock();
  void mission_control(sys::sim::MissionControlPhase phase);
  // Through the sender, as a source would.
  void send(Event event);

  // ---- input: through the event taps (one frame each); what no tap swallows reaches the
  //      frontmost application
  // A key press named as the configuration names a binding ("alt-h", "lalt+shift-left", "escape").
  void key(std::string_view combination);
  void click(sys::CGPoint point);
  // The pointer moves to `point` holding the modifiers (lumvik modifier bits).
  void move_pointer(sys::CGPoint point, std::uint16_t modifiers = 0);
  // Left down at `from`, `steps` left drags towards `to`, left up at `to`; `during` runs
  // after the first drag (for example a key press while the button is held).
  void drag(sys::CGPoint from, sys::CGPoint to, int steps = 3, const std::function<void()>& during = {});
  // A scroll-wheel event holding the modifiers (lumvik modifier bits).
  void scroll(double dy, double dx = 0, std::uint16_t modifiers = 0);
  // A whole touch of `fingers` fingers moving right by `dx` in three steps, then lifted.
  void swipe(std::size_t fingers, double dx);
  // Raw input events, one frame after each.
  void input(std::vector<sys::sim::InputSpec> events);
  // What the frontmost application received since the last take.
  std::vector<sys::sim::ReceivedInput> received();

  // ---- the client
  void command(std::string_view words);
  // Frames run until it is answered (30 s of virtual time at most, else the test fails).
  Response apply(std::vector<LayoutOp> ops);
  // The real request path: the request goes over the daemon's socket (a service of its own,
  // registered at the first call) to its request reader, and frames run until the answer
  // comes back (10 s of real time at most). Requests without an answer give nothing once
  // sent; the caller runs the frames that handle them. A failure of the channel gives its
  // text.
  std::expected<std::optional<Response>, std::string> client(const Request& request);
  // A Subscribe carrying the connection as its event port, over the same socket; the
  // connection then receives the state events until the daemon drops the subscriber.
  std::expected<sys::ipc::Connection, std::string> subscribe();

  // ---- what the user sees, and the model
  std::vector<ScreenWindow> screen() const;
  std::optional<std::string> focused() const;
  std::string picture() const;
  std::string strip(std::size_t display = 0) const;
  std::vector<std::string> take_events();
  std::vector<Event> take_event_values();
  ecs::World& world();
  ecs::App& app() { return *app_; }
  const logging::Capture& log() const { return *capture_; }
  // The run so far (after stop(), the whole run).
  RunRecord run_record() const;
  EventSender& sender() { return *sender_; }
  // The daemon's state directory (state.json, script-state.json, setups.json, ...).
  std::filesystem::path state_dir() const { return dir_ / "state"; }
  // The exit value once the app has ended.
  std::optional<ecs::AppExit> exit() const { return exit_; }

 private:
  Harness(HarnessOptions options);
  Result<void> build();
  // build_app over the desktop as it is, with the files in the private directory.
  Result<void> build_daemon();
  void check_violations();
  std::string still_moving() const;
  void post(Request request);
  // The process of a running application; none (and a failure) when there is none.
  std::optional<pid_t> pid(std::string_view app) const;

  HarnessOptions options_;
  std::unique_ptr<logging::Capture> capture_;
  std::filesystem::path dir_;
  std::optional<EventSender> sender_;
  std::unique_ptr<ecs::App> app_;
  std::optional<RequestReader> reader_;
  std::optional<sys::ipc::Address> reader_address_;
  // Starts the request reader over a service of the harness's own at the first call.
  std::expected<sys::ipc::Address, std::string> reader_address();
  std::shared_ptr<std::vector<Event>> events_ = std::make_shared<std::vector<Event>>();
  std::optional<ecs::AppExit> exit_;
};

}  // namespace lumvik::test
