// Display reconfiguration: displays added, removed, moved, resized or otherwise reconfigured,
// each turned into an Event.
#pragma once

#include <cstdint>
#include <memory>

#include "src/errors.h"
#include "src/platform/event_sender.h"

namespace lumvik {

// The registered reconfiguration callback; dropping it removes the callback, then frees its
// context.
class DisplayHandler {
 public:
  explicit DisplayHandler(std::unique_ptr<EventSender> context) : context_(std::move(context)) {}
  DisplayHandler(const DisplayHandler&) = delete;
  DisplayHandler& operator=(const DisplayHandler&) = delete;
  ~DisplayHandler();

 private:
  std::unique_ptr<EventSender> context_;  // its address is the callback's context
};

// PermissionDenied "registering display handler callback: {code}" when the system refuses.
Result<std::unique_ptr<DisplayHandler>> register_display_handler(EventSender events);

// The callback (main thread): the first of 0x10 added, 0x20 removed, 0x2 moved and 0x1000
// resized chooses the event; anything else is a configuration.
void display_reconfiguration_callback(std::uint32_t display, std::uint32_t flags, void* context);

}  // namespace lumvik
