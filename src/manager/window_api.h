// The operation table of one window: how every other subsystem reads and changes a window.
// The platform implementation is WindowOS; tests use fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/errors.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"
#include "src/util/ax_ui_wrapper.h"

namespace lumvik::manager {

// Which padding `set_padding` stores.
enum class PaddingAxis : std::uint8_t { Vertical = 0, Horizontal = 1 };

// Frames, origins and sizes are the window's outer frame (the accessibility frame grown by
// the paddings), in whole screen points. The operations may be called from the compute
// task pool, one window per thread.
class WindowApi {
 public:
  virtual ~WindowApi() = default;

  // The window number.
  virtual WindowId id() const = 0;
  // The cached outer frame; no system call.
  virtual IRect frame() const = 0;
  // A new retained reference to the window's accessibility element.
  virtual util::AXUIWrapper element() const = 0;
  // The cached title, read when the cache is empty.
  virtual Result<std::string> title() const = 0;
  virtual void invalidate_title() = 0;
  virtual Result<std::string> identifier() const = 0;
  // True for a sheet or a drawer.
  virtual Result<bool> is_sheet() const = 0;
  virtual Result<std::string> role() const = 0;
  virtual Result<std::string> subrole() const = 0;
  // False only when the system says the element is invalid.
  virtual bool is_valid() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_full_screen() const = 0;
  virtual bool is_resizable() const = 0;
  virtual void reposition(IVec2 origin) = 0;
  virtual void resize(ISize size) = 0;
  // Re-reads the frame from the window and caches it.
  virtual Result<IRect> update_frame() = 0;
  // Gives the window focus without changing the stacking order. `focused` is the window
  // that has focus now and `focused_psn` its process.
  virtual void focus_without_raise(ProcessSerialNumber psn, const WindowApi& focused,
                                   ProcessSerialNumber focused_psn) = 0;
  virtual void focus_with_raise(ProcessSerialNumber psn) = 0;
  virtual void raise_without_focus() = 0;
  // The owning process; a failure is cached and handed out again.
  virtual Result<std::int32_t> pid() const = 0;
  virtual void set_padding(PaddingAxis axis, std::int32_t value) = 0;
  virtual std::int32_t horizontal_padding() const = 0;
  virtual std::int32_t vertical_padding() const = 0;
  virtual std::optional<double> border_radius() const = 0;
};

}  // namespace lumvik::manager
