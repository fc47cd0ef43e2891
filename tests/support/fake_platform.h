// In-memory operation tables for tests: a window, an application, a process and the
// window-manager facade. Each fake keeps its data in a shared state that the test holds, so
// the test can change answers and read what was asked after the fake was boxed into a
// component or a resource.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/manager/window_manager_api.h"

namespace lumvik::fakes {

// The answers and the log of one fake window. The defaults describe an ordinary one: valid,
// resizable, role AXWindow, neither minimized nor full screen. Several FakeWindow objects may hold
// the same state, and then a change made through one shows in the others.
struct FakeWindowState {
  WindowId id = 0;
  IRect frame;
  // Each text is a Result, so that a test can store an error in place of the text and have the
  // getter return it.
  Result<std::string> title = std::string();
  Result<std::string> identifier = std::string();
  Result<std::string> role = std::string("AXWindow");
  Result<std::string> subrole = std::string("AXStandardWindow");
  bool valid = true;
  bool minimized = false;
  bool full_screen = false;
  bool resizable = true;
  // Set apart from the application: listing the window in a FakeApplicationState does not change
  // it, so a test that compares pids must set both.
  Result<std::int32_t> pid = 1;
  // Only stored and read back; the frame does not change with the padding.
  std::int32_t horizontal_padding = 0;
  std::int32_t vertical_padding = 0;
  std::optional<double> border_radius;
  // What update_frame answers; the cached frame when absent.
  std::optional<Result<IRect>> system_frame;

  // What was asked.
  std::vector<IVec2> repositions;
  std::vector<ISize> resizes;
  // Invalidation is just counted: title() reads the stored text each time, so the next read
  // returns whatever the test has put there.
  int title_invalidations = 0;
  // Reads of the title, identifier, role and subrole (each a cross-process call on the system).
  int text_reads = 0;
  // The three call counters do not overlap: focus_with_raise adds here and not to raise_calls,
  // which counts raise_without_focus.
  int focus_with_raise_calls = 0;
  int focus_without_raise_calls = 0;
  // The focused window that each focus_without_raise named.
  std::vector<WindowId> focused_before;
  int raise_calls = 0;
  // When set (windows may share one list), each focus and raise call appends the window's id,
  // so that a test sees the order of the calls across windows.
  std::shared_ptr<std::vector<WindowId>> call_order;
};

// Holds no data but the pointer to its state, so the object can be boxed and moved away while the
// test goes on through a pointer it took from shared_state() beforehand.
class FakeWindow final : public manager::WindowApi {
 public:
  // The state must not be null, since the methods dereference it without a check.
  explicit FakeWindow(std::shared_ptr<FakeWindowState> state) : state_(std::move(state)) {}
  // A window with its own new state.
  static std::unique_ptr<FakeWindow> make(WindowId id, IRect frame = {});

  // Gives write access from a const window too, because a const shared pointer does not make its
  // target const.
  FakeWindowState& state() const { return *state_; }
  const std::shared_ptr<FakeWindowState>& shared_state() const { return state_; }

  WindowId id() const override { return state_->id; }
  IRect frame() const override { return state_->frame; }
  util::AXUIWrapper element() const override;
  Result<std::string> title() const override { return read(state_->title); }
  void invalidate_title() override { ++state_->title_invalidations; }
  Result<std::string> identifier() const override { return read(state_->identifier); }
  Result<bool> is_sheet() const override;
  Result<std::string> role() const override { return read(state_->role); }
  Result<std::string> subrole() const override { return read(state_->subrole); }
  bool is_valid() const override { return state_->valid; }
  bool is_minimized() const override { return state_->minimized; }
  bool is_full_screen() const override { return state_->full_screen; }
  bool is_resizable() const override { return state_->resizable; }
  void reposition(IVec2 origin) override;
  void resize(ISize size) override;
  Result<IRect> update_frame() override;
  // Both serial numbers are ignored. The id of the focused window is kept next to the count, so
  // focused_before grows by one entry per call.
  void focus_without_raise(ProcessSerialNumber, const manager::WindowApi& focused, ProcessSerialNumber) override {
    ++state_->focus_without_raise_calls;
    state_->focused_before.push_back(focused.id());
    record_call();
  }
  void focus_with_raise(ProcessSerialNumber) override {
    ++state_->focus_with_raise_calls;
    record_call();
  }
  void raise_without_focus() override {
    ++state_->raise_calls;
    record_call();
  }
  Result<std::int32_t> pid() const override { return state_->pid; }
  void set_padding(manager::PaddingAxis axis, std::int32_t value) override;
  std::int32_t horizontal_padding() const override { return state_->horizontal_padding; }
  std::int32_t vertical_padding() const override { return state_->vertical_padding; }
  std::optional<double> border_radius() const override { return state_->border_radius; }

 private:
  // The four text getters all pass through here, which keeps text_reads a full count of them; a
  // read that returns an error counts too.
  Result<std::string> read(const Result<std::string>& text) const {
    ++state_->text_reads;
    return text;
  }
  // With one list shared by windows 3 and 5, raising 3 and then focusing 5 leaves {3, 5}. Without
  // a list nothing is recorded here and just the counters move.
  void record_call() const {
    if (state_->call_order) state_->call_order->push_back(state_->id);
  }
  std::shared_ptr<FakeWindowState> state_;
};

// State of one fake application. Its windows are held as shared states, not as FakeWindow objects,
// so wrappers can be made from them as often as asked.
struct FakeApplicationState {
  std::int32_t pid = 1;
  // FakeApplication::make fills it from the pid once; changing pid later, or building the state by
  // hand, does not update it.
  ProcessSerialNumber psn;
  std::optional<ConnectionId> connection;
  std::string name = "App";
  std::optional<std::string> bundle_id;
  bool frontmost = false;
  // The application's windows, in the system's order; focused_window answers the one whose
  // id is `focused`.
  std::vector<std::shared_ptr<FakeWindowState>> windows;
  // Nothing checks it against `windows`, so it can name a window the application does not list.
  std::optional<WindowId> focused;
  // Answers observe alone; observe_window succeeds whatever is set here.
  Result<bool> observe_result = true;

  // Ids in call order, with repeats kept. Unobserving a window adds to the second list and removes
  // nothing from the first.
  std::vector<WindowId> observed_windows;
  std::vector<WindowId> unobserved_windows;
};

class FakeApplication final : public manager::ApplicationApi {
 public:
  explicit FakeApplication(std::shared_ptr<FakeApplicationState> state) : state_(std::move(state)) {}
  static std::unique_ptr<FakeApplication> make(std::int32_t pid, std::optional<std::string> bundle_id = std::nullopt);

  FakeApplicationState& state() const { return *state_; }
  const std::shared_ptr<FakeApplicationState>& shared_state() const { return state_; }

  std::int32_t pid() const override { return state_->pid; }
  ProcessSerialNumber psn() const override { return state_->psn; }
  std::optional<ConnectionId> connection() const override { return state_->connection; }
  Result<WindowId> focused_window_id() const override;
  std::unique_ptr<manager::WindowApi> focused_window(const config::Config& config) const override;
  std::vector<std::unique_ptr<manager::WindowApi>> window_list(const config::Config& config) const override;
  std::vector<WindowId> window_ids() const override;
  Result<bool> observe() override { return state_->observe_result; }
  Result<bool> observe_window(const manager::WindowApi& window) override;
  void unobserve_window(const manager::WindowApi& window) override;
  bool is_frontmost() const override { return state_->frontmost; }
  std::optional<std::string> bundle_id() const override { return state_->bundle_id; }
  std::string name() const override { return state_->name; }

 private:
  std::shared_ptr<FakeApplicationState> state_;
};

// The three flags are independent: is_ready combines them, while is_observable reports
// `observable` alone, whatever was assumed.
struct FakeProcessState {
  std::string name = "App";
  std::int32_t pid = 1;
  ProcessSerialNumber psn;
  std::optional<std::string> bundle_id;
  bool observable = true;
  bool ready = true;
  bool assume_observable = false;
  int readiness_checks = 0;
};

class FakeProcess final : public manager::ProcessApi {
 public:
  explicit FakeProcess(std::shared_ptr<FakeProcessState> state) : state_(std::move(state)) {}
  static std::unique_ptr<FakeProcess> make(std::int32_t pid, std::string name = "App");

  FakeProcessState& state() const { return *state_; }

  bool is_observable() override { return state_->observable; }
  std::string name() const override { return state_->name; }
  std::int32_t pid() const override { return state_->pid; }
  ProcessSerialNumber psn() const override { return state_->psn; }
  std::optional<std::string> bundle_id() const override { return state_->bundle_id; }
  bool is_ready() override;
  void set_assume_observable(bool assume) override { state_->assume_observable = assume; }

 private:
  std::shared_ptr<FakeProcessState> state_;
};

struct FakeFileWatcherState {
  std::vector<std::filesystem::path> watched;
  std::vector<std::filesystem::path> unwatched;
  // Makes both watch and unwatch fail. It can be switched between calls, since each call reads it
  // afresh.
  bool fail = false;
};

class FakeFileWatcher final : public manager::FileWatcher {
 public:
  explicit FakeFileWatcher(std::shared_ptr<FakeFileWatcherState> state) : state_(std::move(state)) {}
  std::expected<void, std::string> watch(const std::filesystem::path& path) override;
  std::expected<void, std::string> unwatch(const std::filesystem::path& path) override;

 private:
  std::shared_ptr<FakeFileWatcherState> state_;
};

// The system as the window manager sees it. The maps are separate and nothing keeps them in step:
// a window listed in space_windows also needs an entry in `owners` before
// existing_application_window_list finds it.
struct FakeWindowManagerState {
  // new_application answers the application registered for the process's pid; other pids
  // fail with InvalidInput.
  std::map<std::int32_t, std::shared_ptr<FakeApplicationState>> applications;
  std::map<WindowId, std::vector<WindowId>> associated_windows;
  std::vector<manager::PresentDisplay> displays;
  std::map<DisplayId, std::string> display_uuids;
  std::optional<DisplayId> active_display;
  std::map<DisplayId, SpaceId> current_spaces;
  std::set<DisplayId> fullscreen_displays;
  // Windows per Space, for space_window_iterator and existing_application_window_list.
  std::map<SpaceId, std::vector<WindowId>> space_windows;
  std::optional<WindowId> window_at_point;
  std::set<WindowId> ordered_out;
  bool screen_locked = false;
  bool missing_spaces = false;
  std::optional<sys::CGPoint> cursor;
  // An absent value and an empty list are different answers, and both reach the caller unchanged.
  std::optional<std::vector<WindowId>> on_screen;
  std::map<WindowId, std::int32_t> owners;
  // Created up front because watch_config_file hands it to a watcher that dereferences it at once.
  std::shared_ptr<FakeFileWatcherState> watcher = std::make_shared<FakeFileWatcherState>();

  // What was asked.
  std::vector<IVec2> warps;
  std::vector<std::pair<std::vector<WindowId>, float>> dims;
  int exits = 0;
  std::vector<SpaceId> space_window_queries;  // the Spaces of space_window_iterator, in order
};

// Calls such as warp_mouse and dim_windows leave an entry in the state and have no effect on the
// other answers: after a warp, cursor_position still gives the scripted cursor.
class FakeWindowManager final : public manager::WindowManagerApi {
 public:
  explicit FakeWindowManager(std::shared_ptr<FakeWindowManagerState> state) : state_(std::move(state)) {}
  static std::unique_ptr<FakeWindowManager> make();

  FakeWindowManagerState& state() const { return *state_; }
  const std::shared_ptr<FakeWindowManagerState>& shared_state() const { return state_; }

  Result<std::unique_ptr<manager::ApplicationApi>> new_application(const manager::ProcessApi& process) const override;
  std::vector<WindowId> get_associated_windows(WindowId window) const override;
  std::vector<manager::PresentDisplay> present_displays() const override { return state_->displays; }
  Result<std::string> display_uuid(DisplayId display) const override;
  Result<DisplayId> active_display_id() const override;
  Result<SpaceId> display_current_space(DisplayId display) const override;
  // Full screen is scripted per display, without regard to current_spaces.
  bool is_fullscreen_space(DisplayId display) const override { return state_->fullscreen_displays.contains(display); }
  void warp_mouse(IVec2 point) const override { state_->warps.push_back(point); }
  Result<manager::ApplicationWindows> existing_application_window_list(const manager::ApplicationApi& application,
                                                                       std::span<const SpaceId> spaces,
                                                                       const config::Config& config) const override;
  Result<WindowId> find_window_at_point(sys::CGPoint point) const override;
  Result<std::vector<WindowId>> space_window_iterator(SpaceId space) const override;
  bool is_window_ordered_out(WindowId window) const override { return state_->ordered_out.contains(window); }
  bool is_screen_locked() const override { return state_->screen_locked; }
  bool displays_missing_spaces() const override { return state_->missing_spaces; }
  Result<void> send_exit() const override;
  Result<std::unique_ptr<manager::FileWatcher>> watch_config_file(const std::filesystem::path& path) const override;
  std::optional<sys::CGPoint> cursor_position() const override { return state_->cursor; }
  void dim_windows(std::span<const WindowId> windows, float level) const override;
  std::optional<std::vector<WindowId>> on_screen_window_ids() const override { return state_->on_screen; }
  std::optional<std::int32_t> window_owner(WindowId window) const override;

 private:
  std::shared_ptr<FakeWindowManagerState> state_;
};

}  // namespace lumvik::fakes
