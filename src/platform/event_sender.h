// The main event channel: every producer of work for the main thread (operating-system
// callbacks, worker threads, the request reader, the configuration watcher, the signal
// handler) hands one Event at a time to an EventSender; the main thread drains the
// EventReceiver once per frame in pump_events.
//
// A send queues the event and, once the application exists, posts one wake-up event to the
// application's event queue unless one is already pending, so that a waiting pump ends its
// wait at once. One outstanding wake-up serves any number of sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "src/ecs/events.h"
#include "src/errors.h"
#include "src/util/channel.h"
#include "sys/appkit.h"

namespace lumvik {

// The subtype of the application-defined wake-up event; used for nothing else.
inline constexpr std::int16_t kWakeUpSubtype = 0x4c4d;

// The wake-up half of the sender, shared by every clone.
struct EventLoopWaker {
  // The shared application, set once by start_application; null before.
  std::atomic<sys::NSApplication*> app{nullptr};
  // True while a wake-up event is posted and the pump has not begun its next pass.
  std::atomic<bool> pending{false};
};

class EventSender {
 public:
  EventSender(util::Sender<Event> tx, std::shared_ptr<EventLoopWaker> waker)
      : tx_(std::move(tx)), waker_(std::move(waker)) {}

  // Queues the event and wakes the main run loop. Fails with "sending on a closed channel"
  // (the event is dropped, nothing is posted) once the receiver is gone. Any thread.
  Result<void> send(Event event) const;

  EventLoopWaker& waker() const { return *waker_; }

 private:
  util::Sender<Event> tx_;
  std::shared_ptr<EventLoopWaker> waker_;
};

// The receiving half; main thread only. Dropping it closes the channel.
class EventReceiver {
 public:
  explicit EventReceiver(util::Receiver<Event> rx) : rx_(std::move(rx)) {}
  util::TryReceive<Event> try_receive() { return rx_.try_receive(); }
  // Blocks for the next event; nothing once every sender is gone.
  std::optional<Event> receive() { return rx_.receive(); }
  // As receive, and nothing once the uptime clock reaches `deadline`.
  std::optional<Event> receive_until(sys::UptimeClock::time_point deadline) { return rx_.receive_until(deadline); }
  std::size_t len() const { return rx_.len(); }

 private:
  util::Receiver<Event> rx_;
};

// A new channel with its waker (application unset, nothing pending).
std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace lumvik
