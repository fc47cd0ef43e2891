// State subscriptions: the registry of subscribed clients and the broadcast that tells them
// what changed. Once per frame, while anybody is subscribed, the broadcast looks at what
// happened since its previous run, gathers the query state when something may have changed,
// compares it with what it last sent and sends the differences to every subscriber, without
// ever waiting for a client.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/world.h"
#include "src/ecs/client_handles.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/events.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/state.h"
#include "src/types/messages.h"
#include "sys/ipc_error.h"

namespace ecs {
class App;
}

namespace lumvik {

inline constexpr std::string_view kQueryTarget = "lumvik::commands::query";

struct StateSubscriber {
  SubscriberPort port;
  // Cleared by the first send that finds the client gone; the entry goes at the next run
  // that has something to send.
  bool alive = true;
  // While sends fail (a client that stopped reading): the events lost since the failure that
  // was warned about. Logged as one line when a send goes through again or the client goes.
  std::optional<std::size_t> stalled{};
};

// The subscribed clients in the order they subscribed.
struct StateSubscribers {
  std::vector<StateSubscriber> entries;
};

struct WorkspaceKey {
  std::optional<std::uint64_t> native_workspace_id;
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint32_t> desktop_number;
  std::optional<std::uint32_t> virtual_workspace_number;
  bool operator==(const WorkspaceKey&) const = default;
};

struct FocusKey {
  std::optional<WindowId> window_id;
  std::optional<std::string> bundle_id;
  std::optional<std::string> title;
  std::optional<std::uint32_t> virtual_workspace_number;
  bool operator==(const FocusKey&) const = default;
};

// What was last sent to anybody; it outlives the subscribers.
struct StateBroadcastCache {
  std::optional<WorkspaceKey> last_workspace;
  std::optional<std::vector<DesktopState>> last_desktops;
  std::optional<std::vector<VirtualWorkspaceState>> last_virtual_workspaces;
  std::optional<std::vector<WindowState>> last_on_screen;
  std::optional<FocusKey> last_focus;
  // The title last sent per window; a window's entry goes once its close has been seen.
  std::map<WindowId, std::string> last_titles;
};

// What the world says changed since the broadcast's previous run, beside the events.
struct BroadcastSignals {
  bool layout_ops_processed = false;
  bool focus_marker_added = false;
  bool active_workspace_marker_added = false;
  bool census_changed = false;
};

// The world as one run of the broadcast reads it.
struct BroadcastSource {
  // Whether a window is known and floating.
  std::function<bool(WindowId)> floating;
  // The query state; called at most once per run.
  std::function<QueryState()> gather;
  // A window's title; the empty text when it cannot be read or the window is gone.
  std::function<std::string(WindowId)> title;
  // One message to a subscriber's port, without waiting.
  std::function<std::expected<void, sys::ipc::Error>(SendRight, std::span<const std::uint8_t>)> send;
};

// One run of the broadcast over the events queued since the previous run.
void broadcast_state(std::span<const Event* const> events, const BroadcastSignals& signals,
                     const BroadcastSource& source, StateSubscribers& subscribers, StateBroadcastCache& cache);

// True when both lists hold equal records at every position (same length expected).
bool window_state_lists_equal(std::span<const WindowState> a, std::span<const WindowState> b);

// True while anybody is subscribed, gone or not.
bool has_state_subscribers(std::optional<ecs::Res<StateSubscribers>> subscribers);

// Adds a subscriber for every StateSubscribe queued since its last run.
void state_subscribe_system(ecs::MessageReader<Event> events, ecs::ResMut<StateSubscribers> subscribers);

// Its first run takes the markers and the census as they are, without telling.
void broadcast_state_system(ecs::MessageReader<Event> events, ecs::MessageReader<LayoutOpsProcessed> processed,
                            ecs::ResMut<StateSubscribers> subscribers, ecs::ResMut<StateBroadcastCache> cache,
                            ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> focus_added,
                            ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_added,
                            StateParams params, std::optional<ecs::Res<DesktopCensus>> census,
                            ecs::Local<bool> ran_before);

// The two resources, the subscription system (PreUpdate, Dispatch) and the broadcast
// (PostUpdate, Bookkeeping, while anybody is subscribed).
void register_state_subscriptions(ecs::App& app);

}  // namespace lumvik
