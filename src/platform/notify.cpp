/*
 * Registers one procedure with the window server for five notification kinds and turns its calls
 * into Events on the daemon's channel. start() first stores the sender and the connection in a
 * context, then passes that context's raw address with each registration. The window server hands
 * the address back to notify_handler, which checks the payload length, reads the ids and sends.
 * The contexts sit in a process-wide list that never shrinks, so a call arriving after the
 * NotifyHandler is gone still finds valid memory. The name table serves the log and plays no part
 * in deciding what is sent.
 */
#include "src/platform/notify.h"

#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.h"
#include "src/types/debug_span.h"
#include "sys/skylight.h"
#include "sys/test_reset.h"

namespace lumvik {

namespace {

constexpr std::string_view kNotifyTarget = "lumvik::platform::notify";
constexpr std::string_view kStartPath = "lumvik::platform::notify::NotifyHandler::start::{{closure}}::f";

// The ids are signed 64-bit so that -1 can stand beside the unsigned kinds. A 32-bit kind widens
// without a sign, so 0xFFFFFFFF becomes 4294967295 and does not match "All". The array length must
// follow the entries: too small fails to compile, too large leaves trailing {0, ""} pairs that
// would give kind 0 an empty name.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 42> kNames = {{
    {-1, "All"},
    {102, "DisplayWillSleep"},
    {103, "DisplayDidWake"},
    {723, "WindowUpdated"},
    {804, "WindowClosed"},
    {806, "WindowMoved"},
    {807, "WindowResized"},
    {808, "WindowReordered"},
    {811, "WindowLevelChanged"},
    {815, "WindowUnhidden"},
    {816, "WindowHidden"},
    {1204, "MissionControlEntered"},
    {1308, "PackagesStatusBarSpaceChanged"},
    {1322, "WindowTitleChanged"},
    {1325, "SpaceWindowCreated"},
    {1326, "SpaceWindowDestroyed"},
    {1327, "SpaceCreated"},
    {1328, "SpaceDestroyed"},
    {1329, "SpaceCurrentChanged"},
    {1333, "WindowManagerActivatingClickOrdering"},
    {1334, "WindowManagerSpaceFrontConnectionChanged"},
    {1335, "WindowManagerGlobalFrontConnectionChanged"},
    {1336, "WindowOrderingGroupChanged"},
    {1338, "SpaceWindowTransactionCommitted"},
    {1339, "SpaceWindowBatchReassociated"},
    {1340, "SpaceWindowManagementCapabilitiesChanged"},
    {1341, "WindowParentChanged"},
    {1342, "ManagedSpaceMembershipUpdated"},
    {1400, "WorkspaceWillChange"},
    {1401, "WorkspaceDidChange"},
    {1402, "WorkspaceWindowIsViewable"},
    {1403, "WorkspaceWindowIsNotViewable"},
    {1404, "WorkspaceWindowDidMove"},
    {1405, "WorkspacePrefsDidChange"},
    {1411, "WorkspacesWindowDragDidStart"},
    {1412, "WorkspacesWindowDragDidEnd"},
    {1413, "WorkspacesWindowDragWillEnd"},
    {1414, "WorkspacesShowSpaceForProcess"},
    {1415, "WorkspacesWindowDidOrderInOnNonCurrentManagedSpacesOnly"},
    {1416, "WorkspacesWindowDidOrderOutOnNonCurrentManagedSpaces"},
    {1508, "FrontmostApplicationChanged"},
    {1700, "TransitionDidFinish"},
}};

// The kinds registered, in the order of registration.
constexpr std::array<std::uint32_t, 5> kRegistered = {kSpaceCreated, kSpaceCurrentChanged, kSpaceDestroyed,
                                                      kManagedSpaceMembershipUpdated, kSpaceWindowDestroyed};

// What the procedure reads. Registrations are never removed, so a context lives as long as
// the process; a test reset only lets its channel handle go.
struct NotifyContext {
  // Optional so that a test reset can drop the sender while the context itself stays at its
  // registered address; send() then does nothing.
  std::optional<EventSender> events;
  // Needed again at delivery time, when notify_handler asks for the type of a new Space.
  sys::CGSConnectionID connection = 0;
};

struct KeptContexts {
  std::mutex mutex;
  // Held by pointer: when the vector grows it moves the pointers, not the contexts, so the
  // addresses given to the window server stay valid.
  std::vector<std::unique_ptr<NotifyContext>> contexts;
};

// Both statics are initialised on the first call, in this order, so the reset hook is registered
// once and refers to a list that already exists. The lambda needs no capture because `kept` has
// static storage.
KeptContexts& kept_contexts() {
  static KeptContexts kept;
  static const bool reset_registered = [] {
    sys::register_test_reset("lumvik::platform::notify::contexts", [] {
      std::lock_guard lock(kept.mutex);
      // Clears the senders only. Erasing the contexts would leave the window server holding
      // dangling addresses.
      for (auto& context : kept.contexts) context->events.reset();
    });
    return true;
  }();
  (void)reset_registered;
  return kept;
}

// Takes the raw address before ownership moves into the list; the caller may use it for the rest
// of the process. Each call adds a context, even for the same connection.
NotifyContext* keep_context(EventSender events, sys::CGSConnectionID connection) {
  auto context = std::make_unique<NotifyContext>(NotifyContext{std::move(events), connection});
  NotifyContext* raw = context.get();
  KeptContexts& kept = kept_contexts();
  std::lock_guard lock(kept.mutex);
  kept.contexts.push_back(std::move(context));
  return raw;
}

// Copies the bytes instead of casting the pointer, because a payload carries no promise of
// alignment. There is no bounds check here: the caller must have made sure that offset + 8 bytes
// exist.
std::uint64_t read_u64(std::span<const std::uint8_t> payload, std::size_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, payload.data() + offset, sizeof value);
  return value;
}

// Same contract as read_u64, for 4 bytes at `offset`.
std::uint32_t read_u32(std::span<const std::uint8_t> payload, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, payload.data() + offset, sizeof value);
  return value;
}

std::string_view name_of(std::uint32_t kind) { return skylight_notification_name(kind).value_or("?"); }

// The Space id of a Space notification, when the payload holds a non-zero one.
std::optional<std::uint64_t> space_of(std::span<const std::uint8_t> payload) {
  // Must come before the read: a 7-byte payload, or the empty span made from null data, ends here.
  if (payload.size() < sizeof(std::uint64_t)) return std::nullopt;
  const std::uint64_t space = read_u64(payload, 0);
  if (space == 0) return std::nullopt;
  return space;
}

void send(const NotifyContext& context, Event event) {
  if (context.events) (void)context.events->send(std::move(event));  // a closed channel drops it
}

}  // namespace

// A linear search over the table. notify_handler calls it for log text, so its cost does not
// matter; a kind that is absent here can still be registered and handled.
std::optional<std::string_view> skylight_notification_name(std::int64_t kind) {
  for (const auto& [id, name] : kNames) {
    if (id == kind) return name;
  }
  return std::nullopt;
}

Result<std::unique_ptr<NotifyHandler>> NotifyHandler::start(EventSender events, ConnectionId connection) {
  logging::debug(kNotifyTarget, "Registering notify handler");
  // Kept before the first registration, and kept even when one is refused: the kinds accepted
  // before the refusal go on calling with this address.
  NotifyContext* context = keep_context(std::move(events), connection);
  for (const std::uint32_t kind : kRegistered) {
    // All kinds share one procedure and one context; the `kind` argument is what tells them apart
    // on arrival.
    const sys::CGError result = sys::SLSRegisterConnectionNotifyProc(connection, &notify_handler, kind, context);
    if (result != sys::kCGErrorSuccess) return std::unexpected(Error::macos(kStartPath, result));
  }
  return std::make_unique<NotifyHandler>();
}

NotifyHandler::~NotifyHandler() { logging::debug(kNotifyTarget, "Unregistering notify handler"); }

// Runs once per notification. Payloads too short for their kind, and Space ids of zero, are
// dropped without an Event, so receivers never see a half-read id.
void notify_handler(std::uint32_t kind, void* data, std::size_t length, void* raw_context) {
  if (raw_context == nullptr) {
    logging::error(kNotifyTarget, "Zero passed to Notify Handler.");
    return;
  }
  const auto& context = *static_cast<const NotifyContext*>(raw_context);
  DebugSpan span(logging::Level::debug, kNotifyTarget, "notify_handler", "event_id", kind, "len", length);
  // Null data becomes an empty span whatever `length` says, so the size checks below also cover a
  // null pointer.
  const std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : length);
  switch (kind) {
    case kSpaceWindowDestroyed: {
      // Space id and window id take 8 + 4 = 12 bytes; an 11-byte payload is ignored. The Space id
      // is only logged, the Event carries the window id alone.
      if (payload.size() < sizeof(std::uint64_t) + sizeof(std::uint32_t)) return;
      const std::uint64_t space = read_u64(payload, 0);
      const std::uint32_t window = read_u32(payload, sizeof(std::uint64_t));
      logging::debug(kNotifyTarget, "{} space = {}, window_id = {}", name_of(kind), space, window);
      send(context, Event{Event::WindowDestroyed{static_cast<WindowId>(window), DestroySource::SpaceNotification}});
      return;
    }
    case kSpaceCreated: {
      const auto space = space_of(payload);
      if (!space) return;
      // The type is asked from the window server because the payload holds only the id. Only type
      // 0 is announced; a Space of another type is logged and goes no further.
      const std::int32_t type = sys::SLSSpaceGetType(context.connection, *space);
      if (type != 0) {
        logging::debug(kNotifyTarget, "{} space = {}, space_type = {}", name_of(kind), *space, type);
        return;
      }
      send(context, Event{Event::SpaceCreated{*space}});
      return;
    }
    case kSpaceDestroyed:
      if (const auto space = space_of(payload)) send(context, Event{Event::SpaceDestroyed{*space}});
      return;
    case kSpaceCurrentChanged:
      if (const auto space = space_of(payload)) send(context, Event{Event::SpaceCurrentChanged{*space}});
      return;
    // The payload is not read, so this is sent even when it is empty; the Event carries no id.
    case kManagedSpaceMembershipUpdated:
      send(context, Event{Event::SpaceMembershipChanged{}});
      return;
    // Reached by kinds without a case above. Kind 1325 with bytes 5 and 0 logs "Unhandled event
    // SpaceWindowCreated: [5, 0]", while 1330 has no name and logs only its number.
    default:
      if (const auto name = skylight_notification_name(kind)) {
        logging::debug(kNotifyTarget, "Unhandled event {}: [{}]", *name, fmt::join(payload, ", "));
      } else {
        logging::debug(kNotifyTarget, "Unknown event received: {}", kind);
      }
  }
}

}  // namespace lumvik
