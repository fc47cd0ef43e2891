// Diagnostic text of the event sender, kept apart from the sender itself, which nearly every
// source includes.
#pragma once

#include "src/platform/event_sender.h"

namespace lumvik {

class DebugWriter;

// "EventLoopWaker { pending: false, app: None }"; a set application prints as
// Some(<NSApplication: 0x...>).
void write_debug(DebugWriter& w, const EventLoopWaker& waker);
// "EventSender { tx: Sender { .. }, waker: EventLoopWaker { .. } }" with the waker's own text.
void write_debug(DebugWriter& w, const EventSender& sender);

}  // namespace lumvik
