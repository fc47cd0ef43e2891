// The window server's connection notifications: Spaces created, destroyed and made current,
// the managed Spaces changed, and windows closed on a Space, each turned into an Event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "src/errors.h"
#include "src/manager/platform_types.h"
#include "src/platform/event_sender.h"

namespace lumvik {

// The connection-notification kinds the program knows by name.
inline constexpr std::uint32_t kSpaceWindowDestroyed = 1326;
inline constexpr std::uint32_t kSpaceCreated = 1327;
inline constexpr std::uint32_t kSpaceDestroyed = 1328;
inline constexpr std::uint32_t kSpaceCurrentChanged = 1329;
inline constexpr std::uint32_t kManagedSpaceMembershipUpdated = 1342;
// The name of a known kind ("SpaceCreated"); none for other numbers.
std::optional<std::string_view> skylight_notification_name(std::int64_t kind);

// The registrations of the window-server source. They cannot be removed: their context stays
// allocated for the life of the process, and dropping the handler only says so in the log.
class NotifyHandler {
 public:
  // Registers SpaceCreated, SpaceCurrentChanged, SpaceDestroyed, ManagedSpaceMembershipUpdated
  // and SpaceWindowDestroyed, in this order, stopping at the first refusal: Generic
  // "lumvik::platform::notify::NotifyHandler::start::{{closure}}::f: MacOS Error Code: {code}"
  // (what was registered before stays registered).
  static Result<std::unique_ptr<NotifyHandler>> start(EventSender events, ConnectionId connection);

  NotifyHandler() = default;
  NotifyHandler(const NotifyHandler&) = delete;
  NotifyHandler& operator=(const NotifyHandler&) = delete;
  ~NotifyHandler();
};

// The registered procedure (main thread): payloads in native byte order, a Space id (u64) at
// offset 0 and, for SpaceWindowDestroyed, a window id (u32) at offset 8.
void notify_handler(std::uint32_t kind, void* data, std::size_t length, void* context);

}  // namespace lumvik
