/*
 * Connects accessibility observers to the main run loop and answers questions about the
 * appearance, the screen lock and accessibility trust. The functions keep no state between calls;
 * owned Core Foundation results are held in Retained so that each return path releases them.
 */
#include "src/util/system.h"

#include <fmt/format.h>

#include "log/log.h"
#include "src/manager/spaces/census.h"
#include "src/util/retained.h"
#include "sys/core_graphics.h"
#include "sys/foundation.h"

namespace lumvik::util {

namespace {
constexpr std::string_view kTarget = "lumvik::util";
}

Result<void> add_run_loop_source(sys::AXObserverRef observer, sys::CFRunLoopMode mode) {
  const sys::CFRunLoopSourceRef source = sys::AXObserverGetRunLoopSource(observer);
  const sys::CFRunLoopRef main_loop = sys::CFRunLoopGetMain();
  if (source == nullptr || main_loop == nullptr) {
    return std::unexpected(Error::permission_denied(
        fmt::format("Unable to register run loop source for observer {} ", fmt::ptr(observer))));
  }
  logging::debug(kTarget, "add runloop: {} observer {}", fmt::ptr(main_loop), fmt::ptr(observer));
  sys::CFRunLoopAddSource(main_loop, source, mode);
  return {};
}

void remove_run_loop_source(sys::AXObserverRef observer) {
  const sys::CFRunLoopSourceRef source = sys::AXObserverGetRunLoopSource(observer);
  if (source == nullptr) return;
  logging::debug(kTarget, "removing runloop: {} observer {}", fmt::ptr(source), fmt::ptr(observer));
  // Invalidating detaches the source from its run loops without needing the mode it was added
  // with, but the source cannot be added again afterwards.
  sys::CFRunLoopSourceInvalidate(source);
}

bool is_dark_mode() {
  // Foundation may return autoreleased objects, and the calling thread may have no pool of its
  // own.
  sys::objc::AutoreleasePool pool;
  return sys::NSUserDefaults_stringForKey(sys::NSUserDefaults_standardUserDefaults(),
                                          sys::CFSTR("AppleInterfaceStyle")) != nullptr;
}

bool is_screen_locked() {
  const auto session = Retained<sys::CFDictionaryRef>::adopt(sys::CGSessionCopyCurrentDictionary());
  // Without a session dictionary the answer is "not locked", unlike a failed read of the flag
  // below.
  if (!session) return false;
  const auto flag = manager::spaces::read_session_flag(session.get(), sys::CFSTR("CGSSessionScreenIsLocked"));
  // Three cases: a failed read gives true, a successful read without a value gives false, and
  // otherwise the stored value decides.
  return !flag || flag->value_or(false);
}

void prompt_accessibility_trust() {
  const void* keys[] = {sys::kAXTrustedCheckOptionPrompt};
  const void* values[] = {sys::kCFBooleanTrue};
  const auto options = Retained<sys::CFDictionaryRef>::adopt(
      sys::CFDictionaryCreate(sys::kCFAllocatorDefault, keys, values, 1, &sys::kCFTypeDictionaryKeyCallBacks,
                              &sys::kCFTypeDictionaryValueCallBacks));
  sys::AXIsProcessTrustedWithOptions(options.get());
}

}  // namespace lumvik::util
