// Display-synchronized frame pacing: while something on screen moves, the main thread waits
// for the next refresh of the active display (a display link calling the program's
// LumvikDisplayLinkTarget) instead of a fixed time-out.
#pragma once

#include <cstdint>
#include <optional>

#include "src/util/retained.h"
#include "sys/objc.h"

namespace lumvik {

// The one LumvikDisplayLinkTarget object: its class is defined on first use, once per
// process; `displayLinkDidFire:` sets the instance's fired flag.
util::Retained<sys::id> make_display_link_target();
// The fired flag of a target object.
bool& display_link_fired(sys::id target);

class FramePacer {
 public:
  FramePacer(util::Retained<sys::id> target, std::uint32_t os_major);
  ~FramePacer();
  FramePacer(FramePacer&&) noexcept = default;
  FramePacer& operator=(FramePacer&&) = delete;
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  // The display-link phase of one pump pass. Returns true when the pass waited for a refresh
  // (fired or timed out): the event phase then only takes what is queued.
  bool wait_for_refresh(bool want_display_link, std::uint32_t display_id);

  std::optional<std::uint32_t> display() const { return display_; }
  bool has_link() const { return static_cast<bool>(link_); }
  bool paused() const { return paused_; }

 private:
  void set_up(std::uint32_t display_id);
  void drop_link();

  std::optional<std::uint32_t> display_;
  std::optional<std::uint64_t> retry_at_;  // uptime nanoseconds
  util::Retained<sys::id> target_;
  util::Retained<sys::id> link_;
  bool paused_ = true;
  std::uint32_t os_major_;
};

}  // namespace lumvik
