// Focus and raise of a window: front-process switches and synthetic event records of the
// window server, and raises through the accessibility worker.
#include <array>
#include <chrono>
#include <cstdint>

#include "log/log.h"
#include "src/manager/raise.h"
#include "src/manager/windows.h"
#include "src/types/debug_span.h"
#include "src/util/macos_version.h"
#include "sys/clock.h"
#include "sys/skylight.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kWindowsFocusTarget = "lumvik::manager::windows";
constexpr std::uint32_t kFrontOptions = 0x200;
constexpr std::chrono::milliseconds kFocusRecordPause{20};

// The window server's event record: 248 bytes, little-endian.
using EventRecord = std::array<std::uint8_t, 248>;

// Stores the window number low byte first at 0x3C to 0x3F: 0x1234 becomes 34 12 00 00. All four
// bytes are written, so a record can be reused for another window without clearing the old number.
void put_window(EventRecord& record, std::uint32_t window) {
  for (int i = 0; i < 4; ++i) record[0x3C + i] = static_cast<std::uint8_t>(window >> (8 * i));
}

EventRecord focus_record() {
  EventRecord record{};
  record[0x04] = 0xF8;
  record[0x08] = 0x0D;
  return record;
}

// Byte 0x08 is still zero on return; make_key_window must set it before each post.
EventRecord key_window_record(std::uint32_t window) {
  EventRecord record{};
  record[0x04] = 0xF8;
  for (int i = 0x20; i < 0x30; ++i) record[i] = 0xFF;
  record[0x3A] = 0x10;
  put_window(record, window);
  return record;
}

std::uint32_t platform_number(WindowId id) { return static_cast<std::uint32_t>(id); }

}  // namespace

// Posts one record twice, with byte 0x08 as 1 and then as 2; the rest stays the same. Both focus
// methods call this after the front-process switch.
void WindowOS::make_key_window(ProcessSerialNumber psn) const {
  if (util::macos_major_version() == 14) {
    logging::debug(kWindowsFocusTarget, "make_key_window: skipped on macOS 14 (Sonoma) to prevent crash");
    return;
  }
  const sys::ProcessSerialNumber target = psn.to_sys();
  EventRecord record = key_window_record(platform_number(id_));
  record[0x08] = 0x01;
  sys::SLPSPostEventRecordTo(&target, record.data());
  record[0x08] = 0x02;
  sys::SLPSPostEventRecordTo(&target, record.data());
}

void WindowOS::focus_without_raise(ProcessSerialNumber psn, const WindowApi& focused, ProcessSerialNumber focused_psn) {
  DebugSpan span(logging::Level::debug, kWindowsFocusTarget, "focus_without_raise", "self", *this, "psn", psn,
                 "focused_psn", focused_psn);
  logging::debug(kWindowsFocusTarget, "focus_without_raise: {}", id_);
  const sys::ProcessSerialNumber target = psn.to_sys();
  // The two records are needed only for a change of window inside one process. When the processes
  // differ, the method starts with the front-process switch below.
  if (focused_psn == psn) {
    // The process already has focus: its focused window loses it first.
    const sys::ProcessSerialNumber focused_target = focused_psn.to_sys();
    EventRecord record = focus_record();
    record[0x8A] = 0x02;
    put_window(record, platform_number(focused.id()));
    sys::SLPSPostEventRecordTo(&focused_target, record.data());
    sys::sleep_for(kFocusRecordPause);
    // The same record is reused after the pause: byte 0x8A drops from 2 to 1 and this window's
    // number replaces the focused one's, so the old window's record must be posted before this
    // point.
    record[0x8A] = 0x01;
    put_window(record, platform_number(id_));
    sys::SLPSPostEventRecordTo(&target, record.data());
  }
  sys::_SLPSSetFrontProcessWithOptions(&target, platform_number(id_), kFrontOptions);
  make_key_window(psn);
}

// Switches the front process and the key window by window number, then queues the raise by
// accessibility element. Unlike focus_without_raise, it sends no record to the window that had
// focus.
void WindowOS::focus_with_raise(ProcessSerialNumber psn) {
  DebugSpan span(logging::Level::debug, kWindowsFocusTarget, "focus_with_raise", "self", *this, "psn", psn);
  const sys::ProcessSerialNumber target = psn.to_sys();
  sys::_SLPSSetFrontProcessWithOptions(&target, platform_number(id_), kFrontOptions);
  make_key_window(psn);
  raise_element(element_, RaiseKind::FocusRaise);
}

// Leaves the front process and the key window as they are; only the raise kind tells the worker
// that no focus change goes with it.
void WindowOS::raise_without_focus() {
  DebugSpan span(logging::Level::debug, kWindowsFocusTarget, "raise_without_focus", "self", *this);
  raise_element(element_, RaiseKind::RaiseOnly);
}

}  // namespace lumvik::manager
