/*
 * Turns accessibility elements into window objects and answers questions about them from the
 * element, the window server or a cache. Creation reads the window number first, then lets the
 * configuration's rules or the window's role and subrole decide whether it is kept. Role, subrole,
 * process id and similar lasting facts are stored once; the title sits behind a mutex and can be
 * dropped, and the frame changes when update_frame runs. Minimized and full-screen state is read
 * afresh on each call. The debug text shows the caches as they are, without filling them.
 */
#include "src/manager/windows.h"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.h"
#include "src/config/config.h"
#include "src/manager/enhanced_ui.h"
#include "src/manager/window_iterator.h"
#include "src/types/debug_span.h"
#include "src/util/cf.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kWindowsTarget = "lumvik::manager::windows";
constexpr std::string_view kWindowIdPath = "lumvik::manager::windows::ax_window_id::{{closure}}";
constexpr std::string_view kUpdateFramePath =
    "<lumvik::manager::windows::WindowOS as lumvik::manager::windows::WindowApi>::update_frame";
constexpr std::string_view kFromPtrPath = "lumvik::util::AXUIWrapper::from_ptr";
constexpr std::string_view kUnknown = "AXUnknown";

// The configuration of a new file: no option set, no window rule. Its text always loads.
const config::Config& default_config() {
  // A function-local static is built once, on first use, even with several threads calling, and
  // the returned reference stays valid afterwards.
  static const config::Config config =
      config::Config::default_config().value_or(config::Config{config::InnerConfig{}});
  return config;
}

// Used for log and error texts, where a failed read may simply show as nothing.
std::string text_or_empty(const Result<std::string>& text) { return text ? *text : std::string(); }

// Whether a rule that matches the window's texts sets `manage`; never without a title.
bool forced_by_rules(const WindowOS& window, const config::Config& config,
                     const std::optional<std::string>& bundle_id) {
  const auto title = window.title();
  if (!title) return false;
  const auto role = window.role();
  const auto subrole = window.subrole();
  // A missing bundle id is matched as empty text, whereas an unreadable role or subrole is passed
  // on as absent.
  const auto rules = config.find_window_rules(*title, bundle_id.value_or(std::string()),
                                              role ? std::optional<std::string_view>(*role) : std::nullopt,
                                              subrole ? std::optional<std::string_view>(*subrole) : std::nullopt);
  // One matching rule that sets manage to true is enough; another matching rule with false does
  // not cancel it.
  return std::any_of(rules.begin(), rules.end(), [](const config::WindowParams& rule) { return rule.manage == true; });
}

// Reads a point or size attribute: the value, or the error update_frame reports.
template <class T>
Result<T> read_geometry(const util::AXUIWrapper& element, sys::CFStringRef attribute, sys::AXValueType type) {
  sys::CFTypeRef value = nullptr;
  const sys::AXError error = sys::AXUIElementCopyAttributeValue(element.get(), attribute, &value);
  // Ownership is taken before the error is looked at, so the value is released on every return
  // path.
  const auto owned = util::Retained<sys::CFTypeRef>::adopt(value);
  if (error != sys::kAXErrorSuccess) return std::unexpected(Error::macos(kUpdateFramePath, error));
  T out{};
  // The value must be an AXValue holding exactly the requested type. A missing or mismatched one
  // is reported as null_passed, while a failed read above keeps the system's own error code.
  if (!owned || !util::is_cf_type(owned.get(), sys::AXValueGetTypeID()) ||
      !sys::AXValueGetValue(static_cast<sys::AXValueRef>(owned.get()), type, &out)) {
    return std::unexpected(Error::null_passed(kFromPtrPath));
  }
  return out;
}

}  // namespace

// A successful call is not enough: a number that window_id_from_platform refuses, such as 0, ends
// in the same error as a failed call.
Result<WindowId> ax_window_id(const util::AXUIWrapper& element) {
  sys::CGWindowID number = 0;
  if (sys::_AXUIElementGetWindow(element.get(), &number) == sys::kAXErrorSuccess) {
    if (auto id = window_id_from_platform(number)) return *id;
  }
  return std::unexpected(Error::invalid_input(
      fmt::format("{}: Unable to get window id from element {}.", kWindowIdPath, element.address())));
}

// A standard window is accepted whatever its role, so the role is read just for the other
// subroles. Role AXWindow with AXFloatingWindow passes, the same role with AXDialog does not, and
// an unreadable subrole counts as not real.
bool is_real_window(const WindowApi& window) {
  const auto subrole = window.subrole();
  if (!subrole) return false;
  if (*subrole == "AXStandardWindow") return true;
  const auto role = window.role();
  return role && *role == "AXWindow" && *subrole == "AXFloatingWindow";
}

Result<std::unique_ptr<WindowOS>> WindowOS::new_with_config(const util::AXUIWrapper& element,
                                                            const config::Config& config,
                                                            const std::optional<std::string>& bundle_id) {
  DebugSpan span(logging::Level::trace, kWindowsTarget, "new_with_config", "element", element, "config", config,
                 "bundle_id", bundle_id);
  auto made = build_window(element, config, bundle_id);
  // The check avoids building the debug text when tracing is off.
  if (logging::enabled(logging::Level::trace, kWindowsTarget)) {
    logging::trace(kWindowsTarget, "return={}", made ? debug_string(**made) : debug_string(made.error()));
  }
  return made;
}

// Makes the window object first and judges it afterwards, because the checks read texts through it
// and fill its caches on the way. A rejected window is freed with its unique_ptr when the error is
// returned.
Result<std::unique_ptr<WindowOS>> WindowOS::build_window(const util::AXUIWrapper& element, const config::Config& config,
                                                         const std::optional<std::string>& bundle_id) {
  auto id = ax_window_id(element);
  if (!id) return std::unexpected(std::move(id.error()));
  auto window = std::make_unique<WindowOS>(Key{}, element, *id);

  // Worked out before both rejections because it overrides them: a window with subrole AXUnknown
  // is still kept when a matching rule sets manage to true.
  const bool forced = forced_by_rules(*window, config, bundle_id);
  const auto subrole = window->subrole();
  auto describe = [&](std::string_view what) {
    return fmt::format("Ignoring {} window, id: {}, role {}, subrole {}", what, window->id_,
                       text_or_empty(window->role()), text_or_empty(subrole));
  };
  // Decided on the subrole already read. AXUnknown is not cached, so is_real_window below would
  // ask the application again and might get another answer.
  if (!forced && subrole && *subrole == kUnknown) return std::unexpected(Error::invalid_window(describe("AXUnknown")));
  // An unreadable subrole also ends here, as a non-real window.
  if (!forced && !is_real_window(*window)) return std::unexpected(Error::invalid_window(describe("non-real")));
  if (logging::enabled(logging::Level::trace, kWindowsTarget)) {
    logging::trace(kWindowsTarget, "created {} title: {} role: {} subrole: {}", window->id_,
                   text_or_empty(window->title()), text_or_empty(window->role()), text_or_empty(subrole));
  }
  return window;
}

Result<std::unique_ptr<WindowOS>> WindowOS::make(const util::AXUIWrapper& element) {
  DebugSpan span(logging::Level::trace, kWindowsTarget, "new", "element", element);
  // The default configuration has no window rule, so nothing can be forced and only real windows
  // pass.
  return new_with_config(element, default_config(), std::nullopt);
}

WindowOS::~WindowOS() = default;

// The lock is not held while the application is asked, so a slow answer does not block other
// readers. Two threads may therefore both read the title, and the later store stays. A failed read
// stores nothing, and the next call tries again.
Result<std::string> WindowOS::title() const {
  {
    std::shared_lock lock(title_mutex_);
    if (title_) return *title_;
  }
  auto read = util::get_string_attribute(element_, sys::kAXTitleAttribute);
  if (!read) return read;
  std::unique_lock lock(title_mutex_);
  title_ = *read;
  return read;
}

void WindowOS::invalidate_title() {
  std::unique_lock lock(title_mutex_);
  title_.reset();
}

// Gives what is stored and never asks the application, which lets write_debug show the title
// without an accessibility request.
std::optional<std::string> WindowOS::cached_title() const {
  std::shared_lock lock(title_mutex_);
  return title_;
}

Result<std::string> WindowOS::identifier() const {
  return util::get_string_attribute(element_, sys::kAXIdentifierAttribute);
}

Result<bool> WindowOS::is_sheet() const {
  auto role = this->role();
  // A role that cannot be read is passed on as an error, so the caller can tell it from a plain
  // "not a sheet".
  if (!role) return std::unexpected(std::move(role.error()));
  return *role == "AXSheet" || *role == "AXDrawer";
}

// Stores the first usable answer for the life of the window; unlike the title, it has no way to be
// dropped. Failed reads are not stored, so they are repeated on the next call.
Result<std::string> WindowOS::cached_attribute(OnceCell<std::string>& cell, sys::CFStringRef attribute) const {
  if (auto cached = cell.get()) return std::move(*cached);
  auto read = util::get_string_attribute(element_, attribute);
  // "AXUnknown" is what an application answers while it still builds the window: ask again.
  if (read && *read != kUnknown) cell.set_if_empty(*read);
  return read;
}

Result<std::string> WindowOS::role() const { return cached_attribute(role_, sys::kAXRoleAttribute); }
Result<std::string> WindowOS::subrole() const { return cached_attribute(subrole_, sys::kAXSubroleAttribute); }

bool WindowOS::is_valid() const {
  sys::CFTypeRef value = nullptr;
  // Asks the system directly, since role() could answer from its cache after the window is gone.
  // Only the error matters, and errors other than an invalid element, such as a timeout, leave the
  // window valid.
  const sys::AXError error = sys::AXUIElementCopyAttributeValue(element_.get(), sys::kAXRoleAttribute, &value);
  if (value != nullptr) sys::CFRelease(value);
  return error != sys::kAXErrorInvalidUIElement;
}

bool WindowOS::is_minimized() const {
  DebugSpan span(logging::Level::debug, kWindowsTarget, "is_minimized", "self", *this);
  // A failed read counts as not minimized.
  const bool minimized = util::get_bool_attribute(element_, sys::kAXMinimizedAttribute).value_or(false);
  logging::debug(kWindowsTarget, "return={}", minimized);
  return minimized;
}

bool WindowOS::is_full_screen() const {
  return util::get_bool_attribute(element_, sys::kAXFullScreenAttribute).value_or(false);
}

// Answers true unless the system clearly says that the size cannot be set and the window is not in
// full screen. Only lasting answers go into the cell; the two provisional ones are worked out
// again on the next call.
bool WindowOS::is_resizable() const {
  if (auto cached = resizable_.get()) return *cached;
  sys::Boolean settable = false;
  if (sys::AXUIElementIsAttributeSettable(element_.get(), sys::kAXSizeAttribute, &settable) != sys::kAXErrorSuccess) {
    // A failed query says nothing about the window, so true is returned without being stored.
    return true;
  }
  if (settable) {
    resizable_.set_if_empty(true);
    return true;
  }
  // A native full-screen window cannot be resized now, but can be once it leaves full screen.
  if (is_full_screen()) return true;
  resizable_.set_if_empty(false);
  return false;
}

// Both attributes are read before frame_ is touched, so an error leaves the previous frame in
// place.
Result<IRect> WindowOS::update_frame() {
  const auto position = read_geometry<sys::CGPoint>(element_, sys::kAXPositionAttribute, sys::kAXValueCGPointType);
  if (!position) return std::unexpected(position.error());
  const auto size = read_geometry<sys::CGSize>(element_, sys::kAXSizeAttribute, sys::kAXValueCGSizeType);
  if (!size) return std::unexpected(size.error());
  const IVec2 a{round_i32(position->x), round_i32(position->y)};
  const IVec2 b{add_i32(a.x, round_i32(size->width)), add_i32(a.y, round_i32(size->height))};
  // The corners are ordered before the paddings widen them. Position (10, 20) and size 300 by 200
  // give corners (10, 20) and (310, 220); with horizontal padding 5 and vertical padding 8 the
  // frame runs from (5, 12) to (315, 228).
  frame_ = IRect{{sub_i32(std::min(a.x, b.x), horizontal_padding_), sub_i32(std::min(a.y, b.y), vertical_padding_)},
                 {add_i32(std::max(a.x, b.x), horizontal_padding_), add_i32(std::max(a.y, b.y), vertical_padding_)}};
  return frame_;
}

Result<std::int32_t> WindowOS::pid() const {
  return pid_.get_or_init([&]() -> Result<std::int32_t> { return util::element_pid(element_); });
}

// Stores the number alone: frame() keeps the old padding until update_frame runs again.
void WindowOS::set_padding(PaddingAxis axis, std::int32_t value) {
  if (axis == PaddingAxis::Horizontal) {
    horizontal_padding_ = value;
  } else {
    vertical_padding_ = value;
  }
}

std::optional<double> WindowOS::border_radius() const {
  // The window server is asked on the first call, and later calls are served from the cell.
  return border_radius_.get_or_init([&] { return window_corner_radius(id_); });
}

std::optional<util::AXUIWrapper> WindowOS::app_reference() const {
  return app_reference_.get_or_init([&]() -> std::optional<util::AXUIWrapper> {
    const auto pid = this->pid();
    // An unknown process id is carried in the same Result as a failed element, so one branch below
    // logs both.
    auto app = pid ? util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(*pid))
                   : Result<util::AXUIWrapper>(std::unexpected(pid.error()));
    if (!app) {
      logging::warn(kWindowsTarget, "error getting app reference: {}", app.error());
      return std::nullopt;
    }
    return std::move(*app);
  });
}

std::shared_ptr<EnhancedUiState> WindowOS::enhanced_ui_state() const {
  return enhanced_ui_state_.get_or_init([&]() -> std::shared_ptr<EnhancedUiState> {
    const auto pid = this->pid();
    // Null when the process id cannot be read, so callers must test the pointer before using it.
    return pid ? enhanced_ui_record(*pid) : nullptr;
  });
}

namespace {

// The process's enhanced user-interface record as the lock shows it: its fields, or
// "<locked>" while a guard holds it (waiting here could stall a log line behind a move).
struct LockedEnhancedUi {
  std::shared_ptr<EnhancedUiState> state;
};

void write_debug(DebugWriter& w, const LockedEnhancedUi& held) {
  // `state` must not be null here; the caller in the WindowOS record filters null out. Each
  // successful try_lock is matched by the unlock at the end.
  if (!held.state->mutex.try_lock()) {
    w.raw("<locked>");
    return;
  }
  write_debug(w, *held.state);
  held.state->mutex.unlock();
}

}  // namespace

void write_debug(DebugWriter& w, const WindowOS& window) {
  // The process id once read; an error reads as none.
  const auto pid = window.pid_.get();
  // The cell may be empty, or may hold an error, and both become -1, which the record shows as
  // none; a stored 412 is shown as 412.
  const std::int64_t cached_pid = pid && *pid ? **pid : -1;
  auto record = w.record("WindowOS");
  record.field("id", window.id_)
      .field("ax_element", window.element_)
      .field("frame", window.frame_)
      .field("vertical_padding", window.vertical_padding_)
      .field("horizontal_padding", window.horizontal_padding_)
      .field("border_radius", window.border_radius_.get())
      .field("pid", cached_pid < 0 ? std::nullopt : std::optional<std::int64_t>(cached_pid))
      .field("app_reference", window.app_reference_.get())
      .field("enhanced_ui_state", window.enhanced_ui_state_.get().and_then([](std::shared_ptr<EnhancedUiState> state) {
        // A stored null pointer is turned into none, so the writer for the locked record can use
        // the state without a test.
        return state ? std::optional(LockedEnhancedUi{std::move(state)}) : std::nullopt;
      }))
      .field("enhanced_ui_absent", window.enhanced_ui_absent())
      .field("title", window.cached_title())
      .field("role", window.role_.get())
      .field("subrole", window.subrole_.get())
      .field("resizable", window.resizable_.get());
  record.finish();
}

}  // namespace lumvik::manager
