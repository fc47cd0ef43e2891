// The accessibility window resolver: application notifications name an element, not a
// window; the "ax-window-resolver" thread finds each element's window number and sends the
// matching window event to the main loop, one event per request, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "src/errors.h"
#include "src/manager/event_sink.h"
#include "src/util/ax_ui_wrapper.h"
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

struct ResolverChannelState;
class ResolverReceiver;

// The sending end of the resolver channel: copies share it; the channel closes when the last
// copy is gone. Sending never blocks.
class ResolverSender {
 public:
  // False when the resolver has ended; the request is then dropped.
  bool send(ResolverRequest request) const;

 private:
  struct Handle;
  explicit ResolverSender(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
  friend std::pair<ResolverSender, ResolverReceiver> resolver_channel();
};

// The receiving end, owned by the resolver thread.
class ResolverReceiver {
 public:
  ResolverReceiver(ResolverReceiver&&) noexcept = default;
  ResolverReceiver& operator=(ResolverReceiver&&) noexcept = default;
  ResolverReceiver(const ResolverReceiver&) = delete;
  ResolverReceiver& operator=(const ResolverReceiver&) = delete;
  ~ResolverReceiver();

  // The next request, waiting without a time limit; none once every sender is gone and the
  // queue is empty.
  std::optional<ResolverRequest> receive();

 private:
  explicit ResolverReceiver(std::shared_ptr<ResolverChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<ResolverChannelState> state_;
  friend std::pair<ResolverSender, ResolverReceiver> resolver_channel();
};

// A new unbounded channel.
std::pair<ResolverSender, ResolverReceiver> resolver_channel();

// The body of the resolver thread: returns when the channel is closed.
void ax_window_resolver(ResolverReceiver receiver, EventSink events);

// Starts the detached "ax-window-resolver" thread. Generic "spawning the AX window resolver
// should succeed" when the thread cannot be started (the reason is logged).
Result<void> start_ax_window_resolver(ResolverReceiver receiver, EventSink events);

}  // namespace lumvik::manager
