// The start-up wait for an unlocked screen: while the screen is locked, the daemon looks again
// every 0.5 s and handles what arrives on its event channel meanwhile: Exit and quit end the
// daemon, a closed channel ends it too, everything else is dropped with a warning.
#pragma once

#include <chrono>
#include <concepts>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "log/log.h"
#include "src/ecs/events.h"
#include "src/menubar/permission_wait.h"
#include "src/types/debug_text.h"
#include "src/util/channel.h"
#include "sys/clock.h"

namespace lumvik {

enum class LockWait { unlocked, ended };

// What the wait reads from: the main event channel's receiving half, or a stand-in.
template <class S>
concept LockWaitSource = requires(S& source, sys::UptimeClock::time_point deadline) {
  { source.receive_until(deadline) } -> std::same_as<std::optional<Event>>;
  { source.try_receive() } -> std::same_as<util::TryReceive<Event>>;
};

// Waits until `locked()` answers false. A wait that ends at its deadline looks at the channel
// once more without waiting: an event that came just then is handled like any other, and a
// closed channel ends the daemon.
template <LockWaitSource Source, std::predicate Locked>
LockWait wait_for_unlock(Source& source, Locked locked) {
  constexpr std::string_view kTarget = "lumvik";
  logging::info(kTarget, "The screen is locked: waiting for it to be unlocked before finding windows.");
  while (true) {
    if (!locked()) {
      logging::info(kTarget, "The screen is unlocked.");
      return LockWait::unlocked;
    }
    std::optional<Event> event = source.receive_until(sys::UptimeClock::now() + std::chrono::milliseconds(500));
    if (!event) {
      util::TryReceive<Event> late = source.try_receive();
      if (std::holds_alternative<util::Closed>(late)) return LockWait::ended;
      if (std::holds_alternative<util::Empty>(late)) continue;
      event = std::move(std::get<Event>(late));
    }
    if (ends_waiting(*event)) return LockWait::ended;
    logging::at(logging::Level::warn, kTarget)
        .field("event", debug(*event))
        .message("ignoring event while the screen is locked");
  }
}

}  // namespace lumvik
