/*
 * Turns the system's display reconfiguration callbacks into events on the main channel.
 * Registration puts a sender on the heap and gives its address to the system; the returned handler
 * owns that sender and unregisters with the same function and address.
 */
#include "src/platform/display.h"

#include <fmt/format.h>

#include "log/log.h"
#include "sys/core_graphics.h"

namespace lumvik {

namespace {

constexpr std::string_view kPlatformDisplayTarget = "lumvik::platform::display";

// Several bits may be set at once, so the order of the tests decides. Flags 0x12 (added and moved)
// give DisplayAdded, 0x1002 gives DisplayMoved, and 0x1, with none of the four bits, gives
// DisplayConfigured.
Event event_for(std::uint32_t display, std::uint32_t flags) {
  if ((flags & sys::kCGDisplayAddFlag) != 0) return Event{Event::DisplayAdded{display}};
  if ((flags & sys::kCGDisplayRemoveFlag) != 0) return Event{Event::DisplayRemoved{display}};
  if ((flags & sys::kCGDisplayMovedFlag) != 0) return Event{Event::DisplayMoved{display}};
  if ((flags & sys::kCGDisplayDesktopShapeChangedFlag) != 0) return Event{Event::DisplayResized{display}};
  return Event{Event::DisplayConfigured{display}};
}

}  // namespace

Result<std::unique_ptr<DisplayHandler>> register_display_handler(EventSender events) {
  logging::info(kPlatformDisplayTarget, " Registering display handler");
  // On the heap so that its address stays the same when ownership moves into the handler. If
  // registration fails, it is freed on return.
  auto context = std::make_unique<EventSender>(std::move(events));
  const sys::CGError result =
      sys::CGDisplayRegisterReconfigurationCallback(&display_reconfiguration_callback, context.get());
  if (result != sys::kCGErrorSuccess) {
    return std::unexpected(Error::permission_denied(fmt::format("registering display handler callback: {}", result)));
  }
  return std::make_unique<DisplayHandler>(std::move(context));
}

DisplayHandler::~DisplayHandler() {
  logging::info(kPlatformDisplayTarget, "Unregistering display handler");
  // The pair must equal the registered one, and removal comes before the context is freed, or a
  // callback could use a dangling pointer.
  sys::CGDisplayRemoveReconfigurationCallback(&display_reconfiguration_callback, context_.get());
  context_.reset();
}

void display_reconfiguration_callback(std::uint32_t display, std::uint32_t flags, void* context) {
  if (context == nullptr) {
    logging::error(kPlatformDisplayTarget, "Zero passed to Display Handler.");
    return;
  }
  logging::debug(kPlatformDisplayTarget, "display change {}: {}", display, flags);
  const auto& events = *static_cast<const EventSender*>(context);
  // The system ignores any outcome of the callback, so a closed channel is only logged.
  if (auto sent = events.send(event_for(display, flags)); !sent) {
    logging::warn(kPlatformDisplayTarget, "error sending event: {}", sent.error());
  }
}

}  // namespace lumvik
