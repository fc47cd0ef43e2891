// Moves and resizes of a window: the two attribute writes and the staged resize.
#include <optional>

#include "log/log.h"
#include "src/manager/enhanced_ui.h"
#include "src/manager/windows.h"
#include "src/types/debug_span.h"
#include "src/util/retained.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kWindowsGeometryTarget = "lumvik::manager::windows";
// The read-back and retry attempts of one resize.
constexpr int kLastAttempt = 3;

void write_value(const util::AXUIWrapper& element, sys::CFStringRef attribute, sys::AXValueType type,
                 const void* value) {
  const auto owned = util::Retained<sys::AXValueRef>::adopt(sys::AXValueCreate(type, value));
  if (!owned) return;
  // The answer is not examined: the verify systems compare the frame later.
  sys::AXUIElementSetAttributeValue(element.get(), attribute, owned.get());
}

}  // namespace

void WindowOS::set_position(IVec2 origin) {
  const sys::CGPoint point{static_cast<double>(add_i32(origin.x, horizontal_padding_)),
                           static_cast<double>(add_i32(origin.y, vertical_padding_))};
  write_value(element_, sys::kAXPositionAttribute, sys::kAXValueCGPointType, &point);
  frame_ = IRect::from_origin_size(origin, frame_.width(), frame_.height());
}

void WindowOS::set_size(ISize size) {
  const sys::CGSize value{static_cast<double>(sub_i32(size.width, mul_i32(2, horizontal_padding_))),
                          static_cast<double>(sub_i32(size.height, mul_i32(2, vertical_padding_)))};
  write_value(element_, sys::kAXSizeAttribute, sys::kAXValueCGSizeType, &value);
  frame_ = IRect::from_origin_size(frame_.min, size.width, size.height);
}

void WindowOS::reposition(IVec2 origin) {
  DebugSpan span(logging::Level::trace, kWindowsGeometryTarget, "reposition", "self", *this, "origin", origin);
  if (frame_.min == origin) {
    logging::trace(kWindowsGeometryTarget, "already in position.");
    return;
  }
  const auto guard = EnhancedUiGuard::acquire(*this);
  set_position(origin);
}

void WindowOS::resize(ISize size) {
  DebugSpan span(logging::Level::trace, kWindowsGeometryTarget, "resize", "self", *this, "size", size);
  const IRect before = frame_;
  if (before.width() == size.width && before.height() == size.height) {
    logging::trace(kWindowsGeometryTarget, "already correct size.");
    return;
  }
  const auto guard = EnhancedUiGuard::acquire(*this);
  set_size(size);

  IRect previous = before;
  bool staged = false;
  bool unread = true;  // the cached frame holds what was written, not what was read
  for (int attempt = 1; attempt <= kLastAttempt; ++attempt) {
    const auto read = update_frame();
    if (!read) break;
    unread = false;
    const IRect actual = *read;
    if (actual.width() > previous.width() && actual.width() < size.width) {
      // It grew, but not fully: the screen's edge stopped it. Ask again from an origin at which
      // a window of the requested width ends where this one ends now.
      const std::int32_t staging_x = sub_i32(actual.max.x, size.width);
      logging::at(logging::Level::debug, kWindowsGeometryTarget)
          .field("attempt", attempt)
          .field("requested_width", size.width)
          .field("actual_width", actual.width())
          .field("staging_x", staging_x)
          .message("retrying partially constrained AX resize from an offscreen origin");
      set_position({staging_x, actual.min.y});
      set_size(size);
      staged = true;
      unread = true;
      previous = actual;
      continue;
    }
    const bool not_taller = size.height <= before.height();
    const bool reached = actual.height() >= size.height;
    const bool stuck = actual.min.y <= before.min.y && actual.height() <= previous.height();
    if (not_taller || reached || stuck) break;
    logging::at(logging::Level::debug, kWindowsGeometryTarget)
        .field("attempt", attempt)
        .field("requested_height", size.height)
        .field("actual_height", actual.height())
        .field("actual_y", actual.min.y)
        .field("target_y", before.min.y)
        .message("retrying vertically constrained AX resize at target origin");
    set_position(before.min);
    set_size(size);
    unread = true;
    previous = actual;
  }
  // The caller judges the write by the cached frame: after the last retry it is read once more.
  if (unread && !staged) (void)update_frame();
  if (staged) {
    if (const auto read = update_frame()) {
      logging::at(logging::Level::debug, kWindowsGeometryTarget)
          .field("requested_width", size.width)
          .field("actual_width", read->width())
          .message("completed staged AX resize");
    }
    set_position(before.min);
  }
}

}  // namespace lumvik::manager
