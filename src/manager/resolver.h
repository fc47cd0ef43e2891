// The accessibility window resolver: application notifications name an element, not a
// window; the "ax-window-resolver" thread finds each element's window number and sends the
// matching window event to the main loop, one event per request, in order.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "src/errors.h"
#include "src/platform/event_sender.h"
#include "src/util/ax_ui_wrapper.h"
#include "src/util/channel.h"
#include "sys/clock.h"

namespace lumvik::manager {

// The kind of an application notification handed to the resolver.
enum class AxNotificationKind : std::uint8_t { Focused, Moved, Resized, MenuOpened, MenuClosed };

// "Focused", "Moved", ...
std::string_view kind_name(AxNotificationKind kind);

// The window event of a kind, carrying the window number.
Event resolved_event(AxNotificationKind kind, WindowId window);

struct ResolverRequest {
  util::AXUIWrapper element;
  AxNotificationKind kind;
  // The main loop's clock waits for the request until its event is sent or dropped.
  sys::BackgroundWork token;
};

// The resolver channel: unbounded, many senders (the facade and every observer context hold
// a copy), one receiver (the resolver thread). Sending never blocks; once the resolver has
// ended, a send hands the request back and the caller drops it, element and token with it.
using ResolverSender = util::Sender<ResolverRequest>;
using ResolverReceiver = util::Receiver<ResolverRequest>;

inline std::pair<ResolverSender, ResolverReceiver> resolver_channel() { return util::make_channel<ResolverRequest>(); }

// The body of the resolver thread: returns once every sender is gone and the queue is drained.
void ax_window_resolver(ResolverReceiver receiver, EventSender events);

// Starts the detached "ax-window-resolver" thread. Generic "spawning the AX window resolver
// should succeed" when the thread cannot be started (the reason is logged).
Result<void> start_ax_window_resolver(ResolverReceiver receiver, EventSender events);

}  // namespace lumvik::manager
