/*
 * Builds the application on the simulated desktop and drives it from a test one frame at a time.
 * build() sets up the simulator, the private directory and the event channel, then adds a system
 * that copies the events it reads into events_, which settle() and the take functions consult.
 * User actions go straight to the simulator, input runs a frame after each event, and client
 * requests reach the app as events through sender_ or through a request reader started on demand.
 * Time passes by running frames, which do nothing once exit_ is set or app_ is gone, so the
 * waiting loops here also stop when the app ends.
 */
#include "tests/support/harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>

#include "src/codec/codec.h"
#include "src/config/bindings.h"
#include "src/config/keys.h"
#include "src/ecs/app.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "src/platform/pool_threads.h"
#include "src/types/argv.h"
#include "src/types/debug_text.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/test_reset.h"

namespace lumvik::test {

namespace {

// Upper bound on the frames stop() runs after Exit, so an app that never ends fails the test
// instead of hanging it.
constexpr int kStopFrames = 1000;

std::filesystem::path make_private_dir() {
  // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable string;
  // afterwards it holds the path of the directory that was created.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumvik-harness-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The first live match in z-order wins, so of two windows with the same title the one earlier in
// that order is meant. Minimised windows and windows on other Spaces are not ruled out here,
// unlike in screen().
std::optional<sys::CGWindowID> window_by_title(std::string_view title) {
  for (sys::CGWindowID id : sys::sim::z_order()) {
    auto w = sys::sim::window(id);
    if (w && w->alive && w->title == title) return id;
  }
  return std::nullopt;
}

// A window may belong to several Spaces; one of them being current on one display is enough.
bool on_shown_space(const sys::sim::WindowState& w, const std::vector<sys::sim::DisplayState>& displays) {
  // This bit in the tags settles the question before the window's Spaces are looked at.
  if ((w.tags & 0x800) != 0) return true;
  for (std::uint64_t space : w.spaces) {
    for (const auto& d : displays) {
      if (d.current_space == space) return true;
    }
  }
  return false;
}

// The text stays "?" when the entity has no Window, the Window has no api, or reading the title
// fails. The star is added regardless, so a focused window without a readable title gives "?*".
std::string window_title(ecs::World& world, ecs::Entity entity) {
  std::string text = "?";
  if (const Window* window = world.get<Window>(entity); window != nullptr && window->api) {
    if (auto title = (*window)->title()) text = *title;
  }
  if (world.has<FocusedMarker>(entity)) text += "*";
  return text;
}

// Windows B and C with parentheses give "(B C)"; an empty list gives just the two brackets, such
// as "[]".
std::string group_text(ecs::World& world, const std::vector<ecs::Entity>& windows, char open, char close) {
  std::string out(1, open);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i > 0) out += ' ';
    out += window_title(world, windows[i]);
  }
  out += close;
  return out;
}

// A fullscreen column is written exactly like a single one. A stack whose second row is a tab
// group nests the brackets: "(A [B C*])".
std::string column_text(ecs::World& world, const Column& column) {
  if (const auto* single = std::get_if<Column::Single>(&column.value)) return window_title(world, single->window);
  if (const auto* full = std::get_if<Column::Fullscreen>(&column.value)) return window_title(world, full->window);
  if (const auto* tabs = std::get_if<Column::Tabs>(&column.value)) return group_text(world, tabs->windows, '[', ']');
  std::string out = "(";
  // The three other kinds have returned by now, so a column that is not a Stack would make
  // std::get throw here.
  const auto& rows = std::get<Column::Stack>(column.value).rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ' ';
    if (const auto* w = std::get_if<StackCell::Window>(&rows[i].value)) {
      out += window_title(world, w->window);
    } else {
      out += group_text(world, std::get<StackCell::TabGroup>(rows[i].value).windows, '[', ']');
    }
  }
  return out + ")";
}

}  // namespace

// Coordinates are compared exactly, without a tolerance: widths of 500 and 500.5 make two windows
// unequal.
bool ScreenWindow::operator==(const ScreenWindow& other) const {
  return id == other.id && app == other.app && title == other.title && frame.origin.x == other.frame.origin.x &&
         frame.origin.y == other.frame.origin.y && frame.size.width == other.frame.size.width &&
         frame.size.height == other.frame.size.height;
}

Harness::Harness(HarnessOptions options)
    : options_(std::move(options)), capture_(std::make_unique<logging::Capture>()), dir_(make_private_dir()) {}

// Moving leaves capture_ null in the source. The destructor takes that as the sign to do nothing,
// so the private directory and the app are cleaned up once, by the harness that now owns them.
Harness::Harness(Harness&&) noexcept = default;

Harness::~Harness() {
  if (!capture_) return;  // moved from
  // The report comes before any teardown. HasFailure() covers the whole current test, so a failure
  // unrelated to this harness also prints its log.
  if (::testing::Test::HasFailure()) {
    auto filter = logging::Filter::parse(options_.log_filter);
    std::ostringstream out;
    for (const logging::Record& record : capture_->records()) {
      // A log_filter that does not parse hides nothing: the whole capture is printed.
      if (!filter || filter->enabled(record.level, record.target)) out << logging::render(record) << '\n';
    }
    // There is no test info outside a running test; the picture is then named "harness.svg"
    // instead of after the suite and the test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "harness";
    const std::filesystem::path svg = std::filesystem::path(::testing::TempDir()) / (name + ".svg");
    std::ofstream(svg) << picture();
    std::cerr << "---- captured log (" << options_.log_filter << ") ----\n"
              << out.str() << "---- picture: " << svg.string() << '\n';
  }
  // The reader was given the sender, so it is dropped first, while the app at the other end of the
  // channel still exists.
  reader_.reset();
  if (reader_address_) {
    // The service name is this harness's alone: its lock file goes with it.
    std::error_code ignored;
    std::filesystem::remove(reader_address_->path.string() + ".lock", ignored);
  }
  {
    // A pool of its own makes the Objective-C objects autoreleased during the app's destruction go
    // at the end of this block.
    sys::objc::AutoreleasePool pool;
    app_.reset();
  }
  std::error_code ignored;
  // The error_code overload keeps a file that cannot be removed from throwing out of the
  // destructor.
  std::filesystem::remove_all(dir_, ignored);
}

// The order matters: process-wide resets, then the desktop, then the faults and the configuration
// file, and only then build_app, which finds them all in place. On an error app_ stays null, so
// running() is false and later frames do nothing.
Result<void> Harness::build() {
  sys::run_test_resets();
  sys::sim::Scenario scenario = sys::sim::default_scenario();
  // A scenario that does not parse ends the build before the channel exists, which leaves sender_
  // empty as well; send() and the reader check for that.
  if (!options_.desktop.empty()) {
    auto parsed = sys::sim::parse_scenario(options_.desktop);
    if (!parsed) return std::unexpected(Error::invalid_input("scenario: " + parsed.error()));
    scenario = std::move(*parsed);
  }
  sys::sim::reset(scenario, sys::sim::ClockMode::virtual_auto);
  for (const sys::sim::Fault& fault : options_.faults) sys::sim::inject(fault);

  const std::filesystem::path config = dir_ / "lumvik.toml";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before build_app can read it.
  std::ofstream(config) << options_.config;

  auto [sender, receiver] = make_event_channel();
  // The harness keeps its own sender, since the other one is moved into build_app below. send()
  // and the request reader both use this one.
  sender_ = sender;
  BuildOptions build;
  build.paths.config_file = config;
  build.paths.state_dir = dir_ / "state";
  // 0 is treated like 1 and runs tasks inline. With 4, the policy becomes {4, 4, 1.0} and the pool
  // threads get the platform's hooks.
  if (options_.compute_threads <= 1) {
    build.task_pools.inline_tasks = true;
  } else {
    build.task_pools.compute = ecs::ThreadPolicy{options_.compute_threads, options_.compute_threads, 1.0};
    build.task_pools.hooks = platform_thread_hooks();
  }
  // The lambda limits the autorelease pool to the build_app call, so the pool is drained before
  // the result is examined.
  Result<ecs::App> built = [&] {
    sys::objc::AutoreleasePool pool;
    return build_app(std::move(sender), std::move(receiver), std::move(build));
  }();
  if (!built) return std::unexpected(std::move(built.error()));
  app_ = std::make_unique<ecs::App>(std::move(*built));
  // The system captures the shared pointer and not `this`. start() and try_start() return the
  // harness by value, so it may move after this point, while the vector stays where it is and both
  // sides go on seeing the same record.
  app_->add_systems(ecs::Last, ecs::named("harness::record_events", [events = events_](ecs::MessageReader<Event> r) {
                      for (const Event& event : r.read()) events->push_back(event);
                    }));
  prepare_app(*app_);
  return {};
}

// The harness is returned even after a failed build. The failure is already recorded, and
// running() is false, so the rest of the test's frames are no-ops; world() and app() must not be
// used then, as they dereference app_.
Harness Harness::start(HarnessOptions options) {
  Harness h(std::move(options));
  if (auto built = h.build(); !built) ADD_FAILURE() << "build_app failed: " << built.error().to_string();
  return h;
}

Result<Harness> Harness::try_start(HarnessOptions options) {
  Harness h(std::move(options));
  if (auto built = h.build(); !built) return std::unexpected(std::move(built.error()));
  return h;
}

// ---- time ------------------------------------------------------------------------------------

ecs::Duration Harness::now() const {
  return ecs::Duration::nanos(static_cast<std::int64_t>(sys::uptime_nanoseconds()));
}

// Does nothing once the app has ended or was never built, so callers need not check first.
// Violations are checked after the last frame too.
void Harness::frame() {
  if (!running()) return;
  // run_frame gives a value only when the app ends; storing it turns running() false and stops the
  // loops built on frame().
  if (auto exit = run_frame(*app_)) exit_ = exit;
  check_violations();
}

void Harness::frames(int n) {
  for (int i = 0; i < n && running(); ++i) frame();
}

// Time moves in whole frames, so the clock may end up somewhat past the target. A duration of zero
// runs no frame, and an app that ends early cuts the wait short.
void Harness::advance(ecs::Duration d) {
  const ecs::Duration end = now() + d;
  while (running() && now() < end) frame();
}

// done() is tested before the first frame, so a condition that already holds costs no time. It is
// also tested once more after the frame that ends the app or exceeds the budget, before false is
// returned. Giving up is not a test failure here; the caller decides.
bool Harness::run_until(std::function<bool()> done, ecs::Duration budget) {
  const ecs::Duration end = now() + budget;
  while (!done()) {
    if (!running() || now() > end) return false;
    frame();
  }
  return true;
}

// An empty text means that nothing is pending, which settle() relies on; otherwise the text goes
// into its failure message.
std::string Harness::still_moving() const {
  std::string out;
  if (!app_) return out;
  ecs::World& w = app_->world();
  if (auto n = w.query<ecs::Entity, ecs::With<RepositionMarker>>().count())
    out += fmt::format("{} RepositionMarker; ", n);
  if (auto n = w.query<ecs::Entity, ecs::With<ResizeMarker>>().count()) out += fmt::format("{} ResizeMarker; ", n);
  if (auto n = w.query<ecs::Entity, ecs::With<Scrolling>>().count()) out += fmt::format("{} Scrolling; ", n);
  const sys::sim::MainThreadWork work = sys::sim::pending_main_work();
  if (work.deliveries > 0) out += fmt::format("{} queued callbacks; ", work.deliveries);
  if (work.app_events > 0) out += fmt::format("{} queued application events; ", work.app_events);
  if (work.tokens > 0) out += fmt::format("{} background work tokens; ", work.tokens);
  return out;
}

// The count of quiet frames starts again at any activity: quiet, busy, quiet, quiet counts 1, 0,
// 1, 2 and ends after the fourth frame. If the app ends meanwhile, the loop stops without a
// failure.
void Harness::settle(ecs::Duration budget) {
  const ecs::Duration end = now() + budget;
  int quiet = 0;
  while (running() && quiet < 2) {
    // Events are noticed by the growth of the record, so its size has to be read before the frame
    // runs.
    const std::size_t before = events_->size();
    frame();
    const bool delivered = events_->size() != before;
    const std::string moving = still_moving();
    quiet = !delivered && moving.empty() ? quiet + 1 : 0;
    // The budget is checked after the frame, so a second quiet frame that lands past the end still
    // counts as settled.
    if (quiet < 2 && now() > end) {
      ADD_FAILURE() << "settle: still moving after " << fmt::format("{}", budget) << ": "
                    << (delivered ? "events delivered; " : "") << moving;
      return;
    }
  }
}

// If the app has already ended, no Exit is sent and its stored exit value is returned. If it never
// ends, the test fails and the result is AppExit::error(). The app is dropped either way, so
// world() and app() cannot be used afterwards, but the log and the events stay.
ecs::AppExit Harness::stop() {
  if (running()) send(Event{Event::Exit{}});
  for (int i = 0; i < kStopFrames && running(); ++i) frame();
  if (!exit_) ADD_FAILURE() << "the app did not end after Exit";
  {
    sys::objc::AutoreleasePool pool;
    app_.reset();  // drops the platform record and the receiver, as run_app does
  }
  return exit_.value_or(ecs::AppExit::error());
}

void Harness::check_violations() {
  auto violations = sys::sim::violations();
  if (violations.empty()) return;
  // Cleared as soon as they are read, so that the next frame does not report the same violations
  // again.
  sys::sim::clear_violations();
  std::string text;
  for (const auto& v : violations) text += v + "; ";
  ADD_FAILURE() << "the simulated desktop recorded: " << text;
}

// ---- the user and the system -----------------------------------------------------------------

std::optional<pid_t> Harness::pid(std::string_view app) const {
  auto found = sys::sim::pid_of(app);
  if (!found) ADD_FAILURE() << "no application " << app;
  return found;
}

// An unknown application has already failed the test in pid(); 0 then stands for no window.
sys::CGWindowID Harness::open_window(std::string_view app, sys::sim::WindowSpec spec) {
  auto found = pid(app);
  return found ? sys::sim::open_window(*found, std::move(spec)) : 0;
}

// 0 doubles as "no such window". The functions below that take a title test for it and skip the
// simulator call, so a wrong title gives one failure here and no action on a window that does not
// exist.
sys::CGWindowID Harness::window_id(std::string_view title) const {
  auto id = window_by_title(title);
  if (!id) ADD_FAILURE() << "no window " << title;
  return id.value_or(0);
}

void Harness::close_window(std::string_view title) {
  if (auto id = window_id(title)) sys::sim::close_window(id);
}

void Harness::move_window(std::string_view title, sys::CGPoint origin) {
  if (auto id = window_id(title)) sys::sim::move_window(id, origin);
}

void Harness::resize_window(std::string_view title, sys::CGSize size) {
  if (auto id = window_id(title)) sys::sim::resize_window(id, size);
}

void Harness::set_minimized(std::string_view title, bool minimized) {
  if (auto id = window_id(title)) sys::sim::set_minimized(id, minimized);
}

void Harness::retitle(std::string_view title, std::string new_title) {
  if (auto id = window_id(title)) sys::sim::retitle(id, std::move(new_title));
}

void Harness::focus_window(std::string_view title) {
  if (auto id = window_id(title)) sys::sim::focus_window(id);
}

void Harness::focus_child_element(std::string_view title) {
  if (auto id = window_id(title)) sys::sim::focus_child_element(id);
}

void Harness::open_menu(std::string_view app, std::string_view window_title) {
  // An empty title is a valid request for a menu over no particular window, so it is not looked up
  // and does not fail the test.
  const sys::CGWindowID over = window_title.empty() ? 0 : window_id(window_title);
  if (auto found = pid(app)) sys::sim::open_menu(*found, over);
}

void Harness::close_menu(std::string_view app) {
  if (auto found = pid(app)) sys::sim::close_menu(*found);
}

pid_t Harness::launch(sys::sim::AppSpec spec) { return sys::sim::launch(std::move(spec)); }

void Harness::quit(std::string_view app) {
  if (auto found = pid(app)) sys::sim::terminate(*found);
}

sys::CGDirectDisplayID Harness::plug(sys::sim::DisplaySpec spec) { return sys::sim::add_display(std::move(spec)); }
void Harness::unplug(sys::CGDirectDisplayID id, bool keep_windows) { sys::sim::remove_display(id, keep_windows); }
void Harness::move_display(sys::CGDirectDisplayID id, sys::CGPoint origin) { sys::sim::move_display(id, origin); }
void Harness::switch_space(sys::CGDirectDisplayID id, std::uint64_t space) { sys::sim::switch_space(id, space); }
void Harness::set_trusted(bool trusted) { sys::sim::set_trusted(trusted); }
std::uint64_t Harness::add_space(sys::CGDirectDisplayID id) { return sys::sim::add_space(id, {}); }
void Harness::remove_space(std::uint64_t space) { sys::sim::remove_space(space); }
std::uint64_t Harness::enter_fullscreen(std::string_view title) {
  const sys::CGWindowID id = window_id(title);
  return id == 0 ? 0 : sys::sim::enter_fullscreen(id);
}
void Harness::exit_fullscreen(std::string_view title) {
  if (auto id = window_id(title)) sys::sim::exit_fullscreen(id);
}
void Harness::move_window_to_space(std::string_view title, std::uint64_t space) {
  if (auto id = window_id(title)) sys::sim::set_window_spaces(id, {space});
}
void Harness::close_window_silently(std::string_view title) {
  if (auto id = window_id(title)) sys::sim::close_window_silently(id);
}
void Harness::hide(std::string_view app) {
  if (auto found = pid(app)) sys::sim::hide_app(*found);
}
void Harness::unhide(std::string_view app) {
  if (auto found = pid(app)) sys::sim::unhide_app(*found);
}
void Harness::wake() { sys::sim::wake(); }
void Harness::set_dark_mode(bool dark) { sys::sim::set_dark_mode(dark); }
void Harness::set_menu_bar_hidden(bool hidden) { sys::sim::set_menu_bar_hidden(hidden); }
void Harness::change_dock_preferences() { sys::sim::change_dock_preferences(); }
void Harness::set_dock(sys::CGDirectDisplayID id, sys::sim::DockSide side, double size) {
  sys::sim::set_dock(id, side, size);
}
void Harness::set_visible_frame(sys::CGDirectDisplayID id, std::optional<sys::CGRect> frame) {
  sys::sim::set_visible_frame(id, frame);
}
pid_t Harness::restart_dock() { return sys::sim::restart_dock(); }
void Harness::mission_control(sys::sim::MissionControlPhase phase) { sys::sim::mission_control(phase); }

// A missing sender or a refused event fails the test but does not throw. The event is only queued;
// the caller has to run frames for the app to handle it.
void Harness::send(Event event) {
  if (!sender_) {
    ADD_FAILURE() << "the harness has no sender";
    return;
  }
  if (auto sent = sender_->send(std::move(event)); !sent) ADD_FAILURE() << "send: " << sent.error().to_string();
}

// ---- input --------------------------------------------------------------------------------------

void Harness::input(std::vector<sys::sim::InputSpec> events) {
  // Each event gets its own frame before the next is posted, so a list of n events takes n frames
  // and the app never finds two of them waiting from one call.
  for (sys::sim::InputSpec& spec : events) {
    sys::sim::post_input(std::move(spec));
    frame();
  }
}

// Uses the configuration's own parser and key map, so a test names keys just as a binding does.
// Only the key press is posted, with the modifiers as flags on it; no release and no separate
// modifier events follow.
void Harness::key(std::string_view combination) {
  auto binding = config::parse_keybinding(combination);
  if (!binding) {
    ADD_FAILURE() << "key " << combination << ": " << binding.error().to_string();
    return;
  }
  // A combination can parse and still name a key that the map lacks, hence the second check.
  const auto code = config::lookup_key_name(binding->key, config::generate_virtual_keymap());
  if (!code) {
    ADD_FAILURE() << "key " << combination << ": no such key";
    return;
  }
  input({sys::sim::key_down(*code, sys::sim::key_flags(binding->modifiers.bits))});
}

void Harness::click(sys::CGPoint point) {
  input({sys::sim::mouse_event(sys::kCGEventLeftMouseDown, point),
         sys::sim::mouse_event(sys::kCGEventLeftMouseUp, point)});
}

void Harness::move_pointer(sys::CGPoint point, std::uint16_t modifiers) {
  input({sys::sim::mouse_event(sys::kCGEventMouseMoved, point, sys::sim::key_flags(modifiers))});
}

// The points lie evenly on the line and the last one is `to` itself: from x = 0 to x = 90 in 3
// steps gives drags at 30, 60 and 90. With 0 steps there is only the press and the release, and
// `during` does not run.
void Harness::drag(sys::CGPoint from, sys::CGPoint to, int steps, const std::function<void()>& during) {
  input({sys::sim::mouse_event(sys::kCGEventLeftMouseDown, from)});
  for (int i = 1; i <= steps; ++i) {
    const double f = static_cast<double>(i) / steps;
    input({sys::sim::mouse_event(sys::kCGEventLeftMouseDragged,
                                 {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f})});
    if (i == 1 && during) during();
  }
  input({sys::sim::mouse_event(sys::kCGEventLeftMouseUp, to)});
}

void Harness::scroll(double dy, double dx, std::uint16_t modifiers) {
  input({sys::sim::scroll_wheel(dy, dx, sys::sim::key_flags(modifiers))});
}

// Fingers start 0.1 apart from 0.3, so three begin at 0.3, 0.4 and 0.5. A dx of 0.3 shifts them
// all by 0.1, 0.2 and 0.3 in turn, and they lift at the last offset. Five frames run in total: one
// for the start, three for the moves, one for the end.
void Harness::swipe(std::size_t fingers, double dx) {
  auto touches = [&](double offset, unsigned long phase) {
    std::vector<sys::sim::TouchSpec> out;
    for (std::size_t i = 0; i < fingers; ++i) {
      out.push_back({static_cast<std::int64_t>(i + 1), 0.3 + 0.1 * static_cast<double>(i) + offset, 0.5, 500, phase});
    }
    return out;
  };
  input({sys::sim::gesture(touches(0, sys::NSTouchPhaseBegan), sys::NSEventPhaseBegan)});
  for (int step = 1; step <= 3; ++step) {
    input({sys::sim::gesture(touches(dx * step / 3, sys::NSTouchPhaseMoved), sys::NSEventPhaseChanged)});
  }
  input({sys::sim::gesture(touches(dx, sys::NSTouchPhaseEnded), sys::NSEventPhaseEnded)});
}

// Reading also empties the record, so a second call without new input returns nothing. Without a
// frontmost application the record is left alone.
std::vector<sys::sim::ReceivedInput> Harness::received() {
  const auto front = sys::sim::front_process();
  if (!front) return {};
  auto all = sys::sim::received_input(*front);
  sys::sim::clear_received_input();
  return all;
}

// ---- the client --------------------------------------------------------------------------------

void Harness::post(Request request) {
  // The round trip puts the request through the wire format, so a command that the codec cannot
  // carry fails here rather than being handed over intact in memory.
  auto encoded = codec::encode_request(request);
  if (!encoded) {
    ADD_FAILURE() << "the request did not encode";
    return;
  }
  auto decoded = codec::decode_request(*encoded);
  if (!decoded) {
    ADD_FAILURE() << "the request did not decode";
    return;
  }
  if (auto* command = std::get_if<Request::Command>(&decoded->value)) {
    send(Event{Event::Command{std::move(command->command)}});
    return;
  }
  ADD_FAILURE() << "the harness posts commands and layout batches only";
}

// Words are split at whitespace only. Quotes have no meaning, so a quoted phrase of two words
// arrives as two words with the quotes still on them.
void Harness::command(std::string_view words) {
  std::vector<std::string> split;
  std::istringstream in{std::string(words)};
  for (std::string word; in >> word;) split.push_back(word);
  auto command = parse_command_words(std::span<const std::string>(split));
  if (!command) {
    ADD_FAILURE() << "bad command words '" << words << "': " << command.error();
    return;
  }
  post(Request{Request::Command{std::move(*command)}});
}

// Started at the first use, so tests that never call client() or subscribe() register no service.
std::expected<sys::ipc::Address, std::string> Harness::reader_address() {
  if (!sender_) return std::unexpected(std::string("the harness has no sender"));
  if (!reader_) {
    // The process id separates test processes running side by side and the counter separates
    // harnesses within one: process 4242 names its first two services lumvik.harness.4242.0 and
    // lumvik.harness.4242.1.
    static std::atomic<unsigned> services{0};
    const auto name = fmt::format("lumvik.harness.{}.{}", ::getpid(), services++);
    auto service = register_service_port(name);
    if (!service) return std::unexpected(service.error().text());
    auto reader = RequestReader::start(std::move(*service), *sender_);
    if (!reader) return std::unexpected(reader.error());
    reader_.emplace(std::move(*reader));
    auto address = sys::ipc::look_up(name);
    if (!address) return std::unexpected(address.error().text());
    reader_address_ = *address;
  }
  return *reader_address_;
}

// Returns as soon as the connection is open and runs no frames; the subscription takes effect in
// the frames that the caller runs next.
std::expected<sys::ipc::Connection, std::string> Harness::subscribe() {
  auto address = reader_address();
  if (!address) return std::unexpected(address.error());
  auto bytes = codec::encode_request(Request{Request::Subscribe{}});
  if (!bytes) return std::unexpected(std::string(codec::kEncodeFailureText));
  auto connection = sys::ipc::Connection::open(*address, *bytes, sys::ipc::kCarriesPort);
  if (!connection) return std::unexpected(connection.error().text());
  return std::move(*connection);
}

// Requests go through the reader and not through send(). The answer depends on the app's own
// frames, so this loop must alternate between polling the connection and running a frame; just
// waiting for the reply would block the thread that has to produce it.
std::expected<std::optional<Response>, std::string> Harness::client(const Request& request) {
  if (auto address = reader_address(); !address) return std::unexpected(address.error());
  auto bytes = codec::encode_request(request);
  if (!bytes) return std::unexpected(std::string(codec::kEncodeFailureText));
  // These three kinds get no reply, so none is asked for and an empty optional is returned once
  // the request is sent. For any other kind a missing reply is an error.
  const bool answered = !std::holds_alternative<Request::Command>(request.value) &&
                        !std::holds_alternative<Request::WindowSetApply>(request.value) &&
                        !std::holds_alternative<Request::Subscribe>(request.value);
  auto connection = sys::ipc::Connection::open(*reader_address_, *bytes, answered ? sys::ipc::kReplyWanted : 0);
  if (!connection) return std::unexpected(connection.error().text());
  if (!answered) return std::optional<Response>{};
  // Real time, because now() is virtual and stands still when no frames run, as in the branch
  // below for an ended app; a deadline on it might never come.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    auto reply = connection->try_receive();
    if (!reply) return std::unexpected(reply.error().text());
    if (*reply) {
      auto response = codec::decode_response(**reply);
      if (!response) return std::unexpected(std::string(codec::kDecodeFailureText));
      return std::optional(std::move(*response));
    }
    // An app that has ended runs no more frames, but a reply may still be on its way, so polling
    // goes on until the deadline.
    if (running()) {
      frame();
    } else {
      std::this_thread::yield();
    }
  }
  return std::unexpected(std::string("no answer within 10 s"));
}

// The batch is encoded and decoded like a client's, then sent with the sending half of a reply
// channel. Each failure also returns a Response::Error, so the caller always has a response to
// look at.
Response Harness::apply(std::vector<LayoutOp> ops) {
  std::optional<Request> decoded;
  if (auto encoded = codec::encode_request(Request{Request::Apply{std::move(ops)}})) {
    if (auto back = codec::decode_request(*encoded)) decoded = std::move(*back);
  }
  if (!decoded || !std::holds_alternative<Request::Apply>(decoded->value)) {
    ADD_FAILURE() << "the layout batch did not encode and decode";
    return Response{Response::Error{"not posted"}};
  }
  auto [reply, answer] = make_reply_channel();
  send(Event{Event::Apply{std::move(std::get<Request::Apply>(decoded->value).ops), std::move(reply)}});
  std::optional<Response> response;
  // The predicate stores what it receives, since the answer is taken from the channel by that call
  // and is needed after the loop. If the app is not running, it is polled once and the wait ends
  // at once.
  run_until(
      [&] {
        response = answer.try_receive();
        return response.has_value();
      },
      ecs::Duration::seconds(30));
  if (!response) {
    ADD_FAILURE() << "the layout batch was not answered";
    return Response{Response::Error{"not answered"}};
  }
  return *response;
}

// ---- looking ----------------------------------------------------------------------------------

std::vector<ScreenWindow> Harness::screen() const {
  std::vector<ScreenWindow> shown;
  const auto displays = sys::sim::displays();
  for (sys::CGWindowID id : sys::sim::z_order()) {
    auto w = sys::sim::window(id);
    // A window has to pass every test to count as shown: alive, ordered in, not minimised, and on
    // a Space that a display currently shows.
    if (!w || !w->alive || !w->ordered_in || w->minimized || !on_shown_space(*w, displays)) continue;
    auto app = sys::sim::app(w->pid);
    shown.push_back(ScreenWindow{id, app ? app->name : std::string(), w->title, w->frame});
  }
  return shown;
}

// Goes from the frontmost process to its focused window and that window's title. A gap at any step
// gives nothing and does not fail the test.
std::optional<std::string> Harness::focused() const {
  auto front = sys::sim::front_process();
  if (!front) return std::nullopt;
  auto app = sys::sim::app(*front);
  if (!app || !app->focused_window) return std::nullopt;
  auto w = sys::sim::window(*app->focused_window);
  if (!w) return std::nullopt;
  return w->title;
}

std::string Harness::picture() const { return sys::sim::render_svg(); }

// `display` is an index into the simulator's list, not a display id. It leads to an id, then to
// the Display entity with that id, then to a strip that is a child of it. An empty result may mean
// no app, no such display, no matching strip, or a strip without columns.
std::string Harness::strip(std::size_t display) const {
  if (!app_) return {};
  const auto displays = sys::sim::displays();
  if (display >= displays.size()) return {};
  ecs::World& w = app_->world();
  std::optional<ecs::Entity> display_entity;
  for (auto [entity, d] : w.query<ecs::Entity, const manager::Display&>()) {
    if (d.id == displays[display].id) display_entity = entity;
  }
  if (!display_entity) return {};
  for (auto [entity, strip, parent] : w.query<ecs::Entity, const LayoutStrip&, const ecs::ChildOf&>()) {
    if (parent.parent != *display_entity) continue;
    // Either marker is enough, and the first strip found that has one is returned.
    if (!w.has<ActiveWorkspaceMarker>(entity) && !w.has<SelectedVirtualMarker>(entity)) continue;
    std::string out;
    for (const Column& column : strip.columns) {
      if (!out.empty()) out += ' ';
      out += column_text(w, column);
    }
    return out;
  }
  return {};
}

// Takes the same record as take_event_values(), so calling one leaves nothing for the other.
std::vector<std::string> Harness::take_events() {
  std::vector<std::string> out;
  for (const Event& event : take_event_values()) out.push_back(debug_string(event));
  return out;
}

std::vector<Event> Harness::take_event_values() {
  // Handed over: the harness keeps no copy, so what a taken event holds (an Observer, an
  // element) goes with it.
  std::vector<Event> out = std::move(*events_);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly. The vector object
  // itself stays, as the recording system still holds a pointer to it.
  events_->clear();
  return out;
}

ecs::World& Harness::world() { return app_->world(); }

// "window 0x7f3a" becomes "window 0x?". Digits are matched in lower case only, and any such number
// is masked, whether or not it is an address.
std::string mask_addresses(const std::string& text) {
  static const std::regex address("0x[0-9a-f]+");
  return std::regex_replace(text, address, "0x?");
}

RunRecord Harness::run_record() const {
  RunRecord run;
  run.journal = sys::sim::journal();
  for (const auto& record : capture_->records()) {
    // The private folder differs from run to run.
    std::string line = mask_addresses(logging::render(record));
    // The path may occur several times in a line. The search resumes where the replacement was put
    // in, and as "<dir>" does not contain the path, the loop ends.
    for (auto at = line.find(dir_.string()); at != std::string::npos; at = line.find(dir_.string(), at)) {
      line.replace(at, dir_.string().size(), "<dir>");
    }
    run.log.push_back(std::move(line));
  }
  return run;
}

namespace {

// The virtual clock fixes when each call happens and each thread's own order, not how two
// threads' calls at the same instant interleave: calls are compared instant by instant, thread by
// thread, each thread's calls in the order it made them.
std::vector<sys::sim::Call> canonical_order(std::vector<sys::sim::Call> journal) {
  // The sort must be stable: calls with equal time and thread keep their journal order. At one
  // instant, calls x on thread 2, y on thread 1 and z on thread 2 become y, x, z.
  std::stable_sort(journal.begin(), journal.end(), [](const auto& a, const auto& b) {
    return std::tie(a.time_ns, a.thread) < std::tie(b.time_ns, b.thread);
  });
  return journal;
}

}  // namespace

void expect_same_run(const RunRecord& first_run, const RunRecord& second_run) {
  const auto first_journal = canonical_order(first_run.journal);
  const auto second_journal = canonical_order(second_run.journal);
  // EXPECT lets the comparison go on when the lengths differ, so the first differing call is still
  // shown; the loop covers the length of the shorter journal.
  EXPECT_EQ(first_journal.size(), second_journal.size());
  for (std::size_t i = 0; i < std::min(first_journal.size(), second_journal.size()); ++i) {
    const auto& a = first_journal[i];
    const auto& b = second_journal[i];
    // ASSERT returns from this function at the first difference, as later calls would mostly
    // repeat it. The logs are therefore compared only when the common part of the journals agrees.
    ASSERT_EQ(std::tie(a.name, a.args, a.result, a.time_ns, a.thread),
              std::tie(b.name, b.args, b.result, b.time_ns, b.thread))
        << "call " << i << ": " << a.name << " " << a.args << " -> " << a.result << " @" << a.time_ns << " on "
        << a.thread << " / " << b.name << " " << b.args << " -> " << b.result << " @" << b.time_ns << " on "
        << b.thread;
  }
  EXPECT_EQ(first_run.log, second_run.log);
}

}  // namespace lumvik::test
