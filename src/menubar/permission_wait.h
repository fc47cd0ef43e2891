// The Accessibility waiting mode: without the permission, the daemon shows a status item
// whose menu explains what is missing, shows its permission alert once and waits, checking
// the trust after every pump of the run loop, until it is granted or the user quits.
#pragma once

#include "src/ecs/events.h"
#include "src/platform/event_sender.h"

namespace lumvik {

// Exit, or the quit command: what ends a wait before the app exists.
bool ends_waiting(const Event& event);

// True once the trust is granted; false when the user quit, Exit came or the channel closed.
// Every other event is dropped with WARN "ignoring event while waiting for permission".
// Main thread only.
bool wait_for_permission(const EventSender& sender, EventReceiver& receiver);

}  // namespace lumvik
