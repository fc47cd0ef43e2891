/*
 * Holds the main thread until the next refresh of one display, using a display link whose callback
 * sets a flag in a small Objective-C target object. wait_for_refresh builds the link when the
 * display changes or a retry is due, resumes it, and runs the run loop until the flag is set or
 * the time bound passes. After a failed set-up or a timeout the link is dropped for a second, and
 * calls for that display return false so that the caller uses its own timed wait.
 */
#include "src/platform/frame_pacer.h"

#include <memory>

#include "log/log.h"
#include "src/util/objc_class.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/quartz_core.h"
#include "sys/run_loop.h"

namespace lumvik {

namespace {

constexpr std::string_view kFramePacerTarget = "lumvik::platform::frame_pacer";
constexpr std::uint64_t kCallbackBound = 100'000'000;  // 100 ms
constexpr std::uint64_t kRetryDelay = 1'000'000'000;   // 1 s
constexpr char kClassName[] = "LumvikDisplayLinkTarget";

// Lives outside the Objective-C object, which holds only a pointer to it in its "ivars" variable.
struct TargetState {
  bool fired = false;
};

TargetState* state_of(sys::id target) {
  void* state = nullptr;
  sys::object_getInstanceVariable(target, "ivars", &state);
  return static_cast<TargetState*>(state);
}

// Runs inside the run loop that wait_for_refresh is turning, on the same thread, so a plain bool
// is enough.
void did_fire(sys::id self, sys::SEL, sys::id) {
  if (TargetState* state = state_of(self)) state->fired = true;
}

void dealloc_target(sys::id self, sys::SEL) {
  std::unique_ptr<TargetState> owned(state_of(self));  // made in make_display_link_target
  sys::object_setInstanceVariable(self, "ivars", nullptr);
}

// A class name can be registered once per process, so the static makes the definition happen on
// first use only. The type strings must match the signatures of the functions beside them.
sys::Class target_class() {
  static const sys::Class cls =
      util::define_class(kClassName, {"ivars"},
                         {{"displayLinkDidFire:", reinterpret_cast<sys::IMP>(&did_fire), "v24@0:8@16"},
                          {"dealloc", reinterpret_cast<sys::IMP>(&dealloc_target), "v16@0:8"}});
  return cls;
}

}  // namespace

util::Retained<sys::id> make_display_link_target() {
  sys::id object = sys::class_createInstance(target_class(), 0);
  sys::object_setInstanceVariable(object, "ivars", new TargetState());  // freed by dealloc
  // The new instance already carries one reference, which is adopted; retaining it would leak the
  // object.
  return util::Retained<sys::id>::adopt(object);
}

// Requires a target from make_display_link_target, as the state is not tested for null. The
// reference is valid as long as the target lives.
bool& display_link_fired(sys::id target) { return state_of(target)->fired; }

FramePacer::FramePacer(util::Retained<sys::id> target, std::uint32_t os_major)
    : target_(std::move(target)), os_major_(os_major) {}

FramePacer::~FramePacer() {
  // The run loop holds the link too, so releasing our reference alone would not stop its
  // callbacks.
  if (link_) sys::CADisplayLink_invalidate(link_.get());
}

void FramePacer::drop_link() {
  if (link_) sys::CADisplayLink_invalidate(link_.get());
  link_ = {};
  // A new link also starts out paused, so the flag is right for the next one.
  paused_ = true;
}

void FramePacer::set_up(std::uint32_t display_id) {
  drop_link();
  display_ = display_id;
  retry_at_.reset();
  sys::CFArrayRef screens = sys::NSScreen_screens();
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(screens); ++i) {
    auto* screen = static_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, i)));
    sys::CFTypeRef number =
        sys::CFDictionaryGetValue(sys::NSScreen_deviceDescription(screen), sys::CFSTR("NSScreenNumber"));
    std::uint32_t screen_number = 0;
    // Skips a screen whose number is missing or unreadable as well as one for another display.
    if (number == nullptr ||
        !sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(number), sys::kCFNumberSInt32Type, &screen_number) ||
        screen_number != display_id) {
      continue;
    }
    const sys::NSInteger fps = sys::NSScreen_maximumFramesPerSecond(screen);
    sys::CADisplayLink* link = sys::NSScreen_displayLinkWithTarget_selector(
        screen, target_.get(), sys::sel_registerName("displayLinkDidFire:"));
    if (link != nullptr) {
      link_ = util::Retained<sys::id>::retain(link);
      // Paused before it joins the run loop, so no callback arrives until a wait asks for one.
      sys::CADisplayLink_setPaused(link, sys::YES);
      sys::CADisplayLink_addToRunLoop_forMode(link, sys::NSRunLoop_mainRunLoop(), sys::NSDefaultRunLoopMode);
      logging::at(logging::Level::debug, kFramePacerTarget)
          .field("display_id", display_id)
          .field("maximum_fps", fps)
          .message("using display-synchronized animation pacing");
    }
    // The matching screen was found, so the search ends even if it gave no link; the retry below
    // covers that case.
    break;
  }
  if (!link_) {
    logging::at(logging::Level::warn, kFramePacerTarget)
        .field("display_id", display_id)
        .message("unable to create display link for active screen");
    drop_link();
    retry_at_ = sys::uptime_nanoseconds() + kRetryDelay;
  }
}

bool FramePacer::wait_for_refresh(bool want_display_link, std::uint32_t display_id) {
  if (!want_display_link) {
    // Pausing keeps the link, so the next animation on this display resumes it without a new
    // set-up.
    if (link_ && !paused_) {
      sys::CADisplayLink_setPaused(link_.get(), sys::YES);
      paused_ = true;
    }
    return false;
  }
  if (os_major_ < 14) return false;
  // A failure at 5 s sets the retry to 6 s: until then calls for the same display keep the empty
  // state and return false, and the first call from 6 s on sets up again. A different display is
  // set up at once.
  const bool keep = display_ == display_id && (!retry_at_ || *retry_at_ > sys::uptime_nanoseconds());
  if (!keep) set_up(display_id);
  if (!link_) return false;

  bool& fired = display_link_fired(target_.get());
  // Cleared before the link resumes, so an earlier callback cannot end this wait.
  fired = false;
  if (paused_) {
    sys::CADisplayLink_setPaused(link_.get(), sys::NO);
    paused_ = false;
  }
  const std::uint64_t start = sys::uptime_nanoseconds();
  bool timed_out = false;
  while (!fired) {
    const std::uint64_t now = sys::uptime_nanoseconds();
    if (now - start >= kCallbackBound) {
      timed_out = true;
      break;
    }
    // Other sources can end a turn early, so each turn gets only what is left: after 30 ms, 0.07
    // s. The test above keeps the subtraction from going below zero.
    const double rest = static_cast<double>(kCallbackBound - (now - start)) / 1e9;
    if (sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, rest, true) != sys::kCFRunLoopRunHandledSource) {
      // The callback may have run in this last turn even though the loop ended for another reason,
      // so the flag decides.
      timed_out = !fired;
      break;
    }
  }
  if (timed_out) {
    logging::trace("lumvik::platform", "display link wait ended without a callback");
    drop_link();
    retry_at_ = sys::uptime_nanoseconds() + kRetryDelay;
  }
  // Also true after a timeout, because the time has been spent and the caller should not wait
  // again in this pass.
  return true;
}

}  // namespace lumvik
