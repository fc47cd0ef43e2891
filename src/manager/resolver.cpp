/*
 * Turns accessibility notifications about elements into window events on a thread of its own. Each
 * request taken from the channel is resolved to a window number, then mapped by its kind to an
 * event for the main loop; an element without a window number is logged and dropped.
 */
#include "src/manager/resolver.h"

#include <memory>

#include <fmt/format.h>

#include "log/log.h"
#include "src/manager/windows.h"
#include "sys/threads.h"

namespace lumvik::manager {

namespace {
constexpr std::string_view kResolverTarget = "lumvik::manager::app";
}

std::string_view kind_name(AxNotificationKind kind) {
  switch (kind) {
    case AxNotificationKind::Focused:
      return "Focused";
    case AxNotificationKind::Moved:
      return "Moved";
    case AxNotificationKind::Resized:
      return "Resized";
    case AxNotificationKind::MenuOpened:
      return "MenuOpened";
    case AxNotificationKind::MenuClosed:
      return "MenuClosed";
  }
  // Reached only by a value outside the enumerators; resolved_event falls back to focus in the
  // same way.
  return "Focused";
}

Event resolved_event(AxNotificationKind kind, WindowId window) {
  switch (kind) {
    case AxNotificationKind::Focused:
      return Event{Event::WindowFocused{window}};
    case AxNotificationKind::Moved:
      return Event{Event::WindowMoved{window}};
    case AxNotificationKind::Resized:
      return Event{Event::WindowResized{window}};
    case AxNotificationKind::MenuOpened:
      return Event{Event::MenuOpened{window}};
    case AxNotificationKind::MenuClosed:
      return Event{Event::MenuClosed{window}};
  }
  return Event{Event::WindowFocused{window}};
}

void ax_window_resolver(ResolverReceiver receiver, EventSender events) {
  // The request lives for one pass of the loop, so its clock token is held until the event has
  // been sent or the failure logged.
  while (auto request = receiver.receive()) {
    const auto id = ax_window_id(request->element);
    if (id) {
      // A closed main loop costs nothing: the resolver keeps draining its own channel.
      (void)events.send(resolved_event(request->kind, *id));
    } else {
      logging::debug(kResolverTarget, "naming window for {}: {}", kind_name(request->kind), id.error());
    }
  }
}

Result<void> start_ax_window_resolver(ResolverReceiver receiver, EventSender events) {
  // The shared pointer lets the closure be copied without copying the receiver. The thread moves
  // the receiver out of it, so the closure can run only once.
  auto shared = std::make_shared<ResolverReceiver>(std::move(receiver));
  auto thread = sys::spawn_thread("ax-window-resolver", [shared, events = std::move(events)]() mutable {
    ax_window_resolver(std::move(*shared), std::move(events));
  });
  if (!thread) {
    logging::error(kResolverTarget, "unable to start ax-window-resolver: {}", thread.error().message());
    return std::unexpected(Error::generic("spawning the AX window resolver should succeed"));
  }
  thread->detach();
  return {};
}

}  // namespace lumvik::manager
