/*
 * Queues events for the main thread and wakes its run loop with at most one outstanding wake-up
 * event, and prints the sender for diagnostics. The event goes into the channel before the wake-up
 * is posted, so a pump that wakes finds it there. The pending flag is set here and cleared by
 * pump_run_loop at the start of its pass.
 */
#include "src/platform/event_sender.h"
#include "src/platform/event_sender_text.h"

#include <fmt/format.h>

#include "log/log.h"
#include "src/types/debug_text.h"
#include "sys/objc.h"

namespace lumvik {

namespace {
constexpr std::string_view kEventSenderTarget = "lumvik::platform";

// The channel's sending end, whose state is not shown.
struct SenderText {};
void write_debug(DebugWriter& w, const SenderText&) { w.record("Sender").finish_non_exhaustive(); }

// The shared application as its description reads: "<NSApplication: 0x...>".
struct ApplicationText {
  const sys::NSApplication* app;
};
void write_debug(DebugWriter& w, const ApplicationText& text) {
  w.raw(fmt::format("<NSApplication: {}>", fmt::ptr(static_cast<const void*>(text.app))));
}
}  // namespace

void write_debug(DebugWriter& w, const EventLoopWaker& waker) {
  // Loaded once, so the null test and the printed address agree.
  const sys::NSApplication* app = waker.app.load(std::memory_order_acquire);
  w.record("EventLoopWaker")
      .field("pending", waker.pending.load(std::memory_order_acquire))
      .field("app", app != nullptr ? std::optional(ApplicationText{app}) : std::nullopt)
      .finish();
}

void write_debug(DebugWriter& w, const EventSender& sender) {
  w.record("EventSender").field("tx", SenderText{}).field("waker", sender.waker()).finish();
}

Result<void> EventSender::send(Event event) const {
  // A true result from the channel means the event was not queued.
  if (tx_.send(std::move(event))) return std::unexpected(Error::generic("sending on a closed channel"));
  sys::NSApplication* app = waker_->app.load(std::memory_order_acquire);
  if (app == nullptr) return {};  // before start-up: the first pump takes it
  // The exchange returns the old value, so just one sender wins. Of three sends between two
  // passes, the first sees false and posts; the others see true and return.
  if (waker_->pending.exchange(true, std::memory_order_acq_rel)) return {};
  // The event is autoreleased: a pool of our own, as senders run on any thread.
  sys::objc::AutoreleasePool pool;
  sys::NSEvent* wake =
      sys::NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
          sys::NSEventTypeApplicationDefined, {0, 0}, 0, 0, 0, sys::nil, kWakeUpSubtype, 0, 0);
  // The flag is taken back so that the next send tries again. The event itself is already queued,
  // so this still counts as success.
  if (wake == nullptr) {
    waker_->pending.store(false, std::memory_order_release);
    logging::error(kEventSenderTarget, "unable to create wake-up event");
    return {};
  }
  // Posted at the end of the queue, behind input that is already waiting.
  sys::NSApplication_postEvent_atStart(app, wake, sys::NO);
  return {};
}

// The waker is made once per channel and shared, so the clones see the same application and
// pending flag.
std::pair<EventSender, EventReceiver> make_event_channel() {
  auto [tx, rx] = util::make_channel<Event>();
  return {EventSender(std::move(tx), std::make_shared<EventLoopWaker>()), EventReceiver(std::move(rx))};
}

}  // namespace lumvik
