// One window of an application, over its accessibility element: the record behind
// WindowApi, its constructors and the window filter.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "src/manager/window_api.h"
#include "src/util/ax_ui_wrapper.h"

namespace lumvik::config {
class Config;
}

namespace lumvik::manager {

struct EnhancedUiState;

// A value computed at most once and then kept; safe to use from several threads. `get`
// answers a copy.
template <class T>
class OnceCell {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Stores `value` when the cell is still empty; the first value stored stays.
  void set_if_empty(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
  }
  // The value, computed by `make` when the cell is empty; concurrent callers wait for the one
  // that computes it.
  template <class F>
  T get_or_init(F&& make) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = make();
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

class WindowOS final : public WindowApi {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Only the constructors below make records.
  WindowOS(Key, util::AXUIWrapper element, WindowId id) : id_(id), element_(std::move(element)) {}

  // Builds the window of an accessibility element, or refuses it (InvalidWindow, after a
  // debug line) when it is no window worth managing and no window rule of `config` with
  // `manage` set forces it in.
  static Result<std::unique_ptr<WindowOS>> new_with_config(const util::AXUIWrapper& element,
                                                           const config::Config& config,
                                                           const std::optional<std::string>& bundle_id);
  // The same with the default configuration (no rules) and no bundle identifier.
  static Result<std::unique_ptr<WindowOS>> make(const util::AXUIWrapper& element);

  WindowOS(const WindowOS&) = delete;
  WindowOS& operator=(const WindowOS&) = delete;
  ~WindowOS() override;

  WindowId id() const override { return id_; }
  IRect frame() const override { return frame_; }
  util::AXUIWrapper element() const override { return element_; }
  Result<std::string> title() const override;
  void invalidate_title() override;
  Result<std::string> identifier() const override;
  Result<bool> is_sheet() const override;
  Result<std::string> role() const override;
  Result<std::string> subrole() const override;
  bool is_valid() const override;
  bool is_minimized() const override;
  bool is_full_screen() const override;
  bool is_resizable() const override;
  void reposition(IVec2 origin) override;
  void resize(ISize size) override;
  Result<IRect> update_frame() override;
  void focus_without_raise(ProcessSerialNumber psn, const WindowApi& focused, ProcessSerialNumber focused_psn) override;
  void focus_with_raise(ProcessSerialNumber psn) override;
  void raise_without_focus() override;
  Result<std::int32_t> pid() const override;
  void set_padding(PaddingAxis axis, std::int32_t value) override;
  std::int32_t horizontal_padding() const override { return horizontal_padding_; }
  std::int32_t vertical_padding() const override { return vertical_padding_; }
  std::optional<double> border_radius() const override;

  // The application element of the owning process (created on first use); none when the
  // process id cannot be had or the element cannot be made (a warning).
  std::optional<util::AXUIWrapper> app_reference() const;
  // The owning process's record of the enhanced user-interface guard (looked up on first use).
  std::shared_ptr<EnhancedUiState> enhanced_ui_state() const;
  // Set once the application is known not to have the enhanced user-interface attribute.
  bool enhanced_ui_absent() const { return enhanced_ui_absent_.load(std::memory_order_acquire); }
  void mark_enhanced_ui_absent() { enhanced_ui_absent_.store(true, std::memory_order_release); }

  // Posts the two key-window records that make this window the key window of its process
  // (nothing on macOS 14, where they crash the window server).
  void make_key_window(ProcessSerialNumber psn) const;

 private:
  // The cached title, for the debug text.
  std::optional<std::string> cached_title() const;
  // The attribute writes beneath reposition and resize; both keep the cached frame in step.
  void set_position(IVec2 origin);
  void set_size(ISize size);
  Result<std::string> cached_attribute(OnceCell<std::string>& cell, sys::CFStringRef attribute) const;
  // The constructor's work, without its span and result line.
  static Result<std::unique_ptr<WindowOS>> build_window(const util::AXUIWrapper& element, const config::Config& config,
                                                        const std::optional<std::string>& bundle_id);

  const WindowId id_;
  const util::AXUIWrapper element_;
  IRect frame_;
  std::int32_t vertical_padding_ = 0;
  std::int32_t horizontal_padding_ = 0;

  mutable OnceCell<std::optional<double>> border_radius_;
  mutable OnceCell<Result<std::int32_t>> pid_;
  mutable OnceCell<std::optional<util::AXUIWrapper>> app_reference_;
  mutable OnceCell<std::shared_ptr<EnhancedUiState>> enhanced_ui_state_;
  std::atomic<bool> enhanced_ui_absent_{false};

  mutable std::shared_mutex title_mutex_;
  mutable std::optional<std::string> title_;
  mutable OnceCell<std::string> role_;
  mutable OnceCell<std::string> subrole_;
  mutable OnceCell<bool> resizable_;

  friend void write_debug(DebugWriter& w, const WindowOS& window);
};

// "WindowOS { id: .., ax_element: AXUIWrapper, frame: .., ... }".
void write_debug(DebugWriter& w, const WindowOS& window);

// The window number of an element. InvalidInput "lumvik::manager::windows::ax_window_id::
// {{closure}}: Unable to get window id from element {address}." when the system has none
// (an error, 0, or a number that does not fit a WindowId).
Result<WindowId> ax_window_id(const util::AXUIWrapper& element);

// A standard window, or a floating window whose role is "AXWindow"; false when the texts
// cannot be read.
bool is_real_window(const WindowApi& window);

}  // namespace lumvik::manager
