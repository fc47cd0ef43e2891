#include "src/platform/event_sender.h"

#include "log/log.h"
#include "sys/objc.h"

namespace lumvik {

namespace {
constexpr std::string_view kTarget = "lumvik::platform";
}  // namespace

Result<void> EventSender::send(Event event) const {
  if (tx_.send(std::move(event))) return std::unexpected(Error::generic("sending on a closed channel"));
  sys::NSApplication* app = waker_->app.load(std::memory_order_acquire);
  if (app == nullptr) return {};  // before start-up: the first pump takes it
  if (waker_->pending.exchange(true, std::memory_order_acq_rel)) return {};
  // The event is autoreleased: a pool of our own, as senders run on any thread.
  sys::objc::AutoreleasePool pool;
  sys::NSEvent* wake =
      sys::NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
          sys::NSEventTypeApplicationDefined, {0, 0}, 0, 0, 0, sys::nil, kWakeUpSubtype, 0, 0);
  if (wake == nullptr) {
    waker_->pending.store(false, std::memory_order_release);
    logging::error(kTarget, "unable to create wake-up event");
    return {};
  }
  sys::NSApplication_postEvent_atStart(app, wake, sys::NO);
  return {};
}

std::pair<EventSender, EventReceiver> make_event_channel() {
  auto [tx, rx] = util::make_channel<Event>();
  return {EventSender(std::move(tx), std::make_shared<EventLoopWaker>()), EventReceiver(std::move(rx))};
}

}  // namespace lumvik
