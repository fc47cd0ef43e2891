/*
 * Turns a frame's events and change signals into messages for subscribed clients.
 * `broadcast_state_system` gathers the signals and wraps world access in a `BroadcastSource`;
 * `broadcast_state` then marks what may have changed, fetches the state at most once, lets
 * `compose` compare it with the cache and hands the resulting events to `push`. The marks only
 * choose which comparisons to make: apart from display events, nothing goes out unless it differs
 * from the cached value. The cache is shared by the subscribers and is updated before sending, so
 * a message that fails to arrive is not repeated.
 */
#include "src/commands/query.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "ecs/app.h"
#include "log/log.h"
#include "src/codec/codec.h"
#include "src/ecs/sets.h"
#include "src/ecs/window_id_index.h"
#include "src/ecs/workspace_systems.h"
#include "sys/ipc.h"

namespace lumvik {
namespace {

// What one run compares and announces.
struct Checks {
  bool active = false;
  bool desktops = false;
  bool windows = false;
  bool focus = false;
  // Mostly derived: `collect_checks` also sets it when other checks could alter what is visible.
  bool on_screen = false;
  bool active_display = false;
  // A set, so a window whose title changed several times in one run is asked for its title once.
  std::set<WindowId> titled;
  std::vector<std::optional<std::uint32_t>> displays;
  // Only used to drop cached titles at the end of the run; it does not by itself cause a
  // comparison.
  std::vector<WindowId> closed;

  // True when the query state is needed. `displays` is left out because its events are sent
  // without looking at the state.
  bool any_flag() const { return active || desktops || windows || focus || on_screen || active_display; }
  // Keeps the order of first mention and drops repeats. An absent id counts as a value of its own:
  // 2, none, 2 is kept as 2, none.
  void add_display(std::optional<std::uint32_t> id) {
    if (std::ranges::find(displays, id) == displays.end()) displays.push_back(id);
  }
};

// Sorts operations at compile time by the alternative held. One that is in neither list sets
// nothing, so a new operation that moves windows or switches workspaces has to be added here to be
// noticed through its command.
void note_window_command(Checks& checks, const Operation& operation) {
  std::visit(
      [&]<class O>(const O&) {
        using Op = Operation;
        if constexpr (std::is_same_v<O, Op::Swap> || std::is_same_v<O, Op::ToNextDisplay> ||
                      std::is_same_v<O, Op::ToDisplay> || std::is_same_v<O, Op::Stack> ||
                      std::is_same_v<O, Op::Consume> || std::is_same_v<O, Op::Expel> ||
                      std::is_same_v<O, Op::ToggleTabbedDisplay> || std::is_same_v<O, Op::VirtualMove> ||
                      std::is_same_v<O, Op::VirtualMoveNumber>) {
          checks.windows = true;
        } else if constexpr (std::is_same_v<O, Op::Virtual> || std::is_same_v<O, Op::VirtualNumber> ||
                             std::is_same_v<O, Op::VirtualAdd>) {
          checks.active = true;
        }
      },
      operation.value);
}

void note_desktop_command(Checks& checks, const DesktopOperation& operation) {
  using D = DesktopOperation;
  // Set for whatever the desktop operation is; only the kinds listed below can also change where
  // windows belong.
  checks.active = true;
  checks.desktops = true;
  const auto& v = operation.value;
  if (std::holds_alternative<D::MoveWindow>(v) || std::holds_alternative<D::Destroy>(v) ||
      std::holds_alternative<D::Pin>(v) || std::holds_alternative<D::Unpin>(v) || std::holds_alternative<D::Assign>(v)) {
    checks.windows = true;
  }
}

// Only ever switches flags on or adds to the lists, so the order of events does not affect the
// flags and an event cannot undo a signal noted earlier. Event kinds not named here are ignored.
void note_event(Checks& checks, const Event& event) {
  using E = Event;
  std::visit(
      [&]<class V>(const V& v) {
        if constexpr (std::is_same_v<V, E::WindowCreated> || std::is_same_v<V, E::WindowSpawned> ||
                      std::is_same_v<V, E::WindowMinimized> || std::is_same_v<V, E::WindowDeminimized> ||
                      std::is_same_v<V, E::SpaceMembershipChanged>) {
          checks.windows = true;
        } else if constexpr (std::is_same_v<V, E::WindowDestroyed>) {
          checks.windows = true;
          checks.closed.push_back(v.window_id);
        } else if constexpr (std::is_same_v<V, E::WindowFocused>) {
          checks.focus = true;
        } else if constexpr (std::is_same_v<V, E::WindowMoved> || std::is_same_v<V, E::WindowResized>) {
          // A move alone affects only the on-screen list here; whether the window floats, which
          // makes it a windows change too, is tested in `collect_checks`.
          checks.on_screen = true;
        } else if constexpr (std::is_same_v<V, E::WindowTitleChanged>) {
          checks.titled.insert(v.window_id);
        } else if constexpr (std::is_same_v<V, E::SpaceCreated>) {
          checks.desktops = true;
        } else if constexpr (std::is_same_v<V, E::SpaceDestroyed>) {
          checks.active = checks.desktops = checks.windows = true;
        } else if constexpr (std::is_same_v<V, E::SpaceCurrentChanged> || std::is_same_v<V, E::SpaceChanged>) {
          checks.active = checks.desktops = true;
        } else if constexpr (std::is_same_v<V, E::DisplayAdded> || std::is_same_v<V, E::DisplayRemoved> ||
                             std::is_same_v<V, E::DisplayMoved> || std::is_same_v<V, E::DisplayResized> ||
                             std::is_same_v<V, E::DisplayConfigured>) {
          checks.add_display(v.display_id);
        } else if constexpr (std::is_same_v<V, E::DisplayChanged>) {
          // No id is taken from this event. `broadcast_state` adds the active display's id once
          // the state has been gathered.
          checks.active_display = true;
        } else if constexpr (std::is_same_v<V, E::Command>) {
          if (const auto* window = std::get_if<Command::Window>(&v.command.value)) {
            note_window_command(checks, window->operation);
          } else if (const auto* desktop = std::get_if<Command::Desktop>(&v.command.value)) {
            note_desktop_command(checks, desktop->operation);
          }
        }
      },
      event.value);
}

Checks collect_checks(std::span<const Event* const> events, const BroadcastSignals& signals,
                      const BroadcastSource& source) {
  Checks checks;
  checks.desktops = signals.census_changed;
  // A census change also calls for the workspace comparison, since the desktop number and native
  // workspace id are part of that key.
  checks.active = signals.active_workspace_marker_added || checks.desktops;
  checks.windows = signals.layout_ops_processed;
  // The lookup per moved window is skipped when layout operations have already set the flag, and
  // otherwise stops at the first floating window found.
  if (!checks.windows) {
    checks.windows = std::ranges::any_of(events, [&](const Event* event) {
      const auto* moved = std::get_if<Event::WindowMoved>(&event->value);
      return moved != nullptr && source.floating && source.floating(moved->window_id);
    });
  }
  checks.focus = signals.focus_marker_added;
  for (const Event* event : events) note_event(checks, *event);
  // Has to come after the event loop because it reads what the loop has set. It also makes
  // `any_flag` true whenever a title changed, and without that the state would not be gathered and
  // `compose` would skip the titles. A focus change alone does not lead here.
  if (!checks.titled.empty() || checks.active_display || checks.active || checks.windows) checks.on_screen = true;
  return checks;
}

WorkspaceKey workspace_key(const ActiveState& a) {
  return {a.native_workspace_id, a.display_id, a.desktop_number, a.virtual_workspace_number};
}

// The workspace number and title are part of the key, so the same window focused under another
// workspace number or with a new title counts as a new focus.
FocusKey focus_key(const ActiveState& a) {
  return {a.focused_window_id, a.focused_bundle_id, a.focused_window_title, a.virtual_workspace_number};
}

bool same_windows(const std::vector<WindowState>& a, const std::vector<WindowState>& b) {
  return a.size() == b.size() && window_state_lists_equal(a, b);
}

// Compares by position, so a changed order counts as a change. Differences outside the number,
// native id, two flags and windows do not trigger an event.
bool same_workspaces(const std::vector<VirtualWorkspaceState>& a, const std::vector<VirtualWorkspaceState>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].number != b[i].number || a[i].native_workspace_id != b[i].native_workspace_id ||
        a[i].active != b[i].active || a[i].shown != b[i].shown || !same_windows(a[i].windows, b[i].windows)) {
      return false;
    }
  }
  return true;
}

// The events of one run, in the order they are sent; the cache takes what is sent.
std::vector<StateEvent> compose(const Checks& checks, const QueryState* state,
                                const std::map<WindowId, std::string>& titles, StateBroadcastCache& cache) {
  // A null state leaves only the display events. Otherwise the order is fixed: workspace,
  // desktops, windows, on-screen list, focus, titles, displays.
  std::vector<StateEvent> out;
  if (state != nullptr) {
    const ActiveState& active = state->active;
    if (checks.active) {
      const WorkspaceKey key = workspace_key(active);
      // A key with neither a native id nor a virtual number is not announced and leaves the cache
      // as it was, so returning to the previously announced workspace sends nothing.
      if ((key.native_workspace_id || key.virtual_workspace_number) && cache.last_workspace != key) {
        out.push_back(StateEvent{StateEvent::VirtualWorkspaceChanged{active}});
        cache.last_workspace = key;
      }
    }
    // An empty optional differs from any list, so the first comparison sends even an empty list of
    // desktops.
    if (checks.desktops && cache.last_desktops != state->desktops) {
      out.push_back(StateEvent{StateEvent::DesktopsChanged{state->desktops, active}});
      cache.last_desktops = state->desktops;
    }
    if (checks.windows &&
        (!cache.last_virtual_workspaces || !same_workspaces(*cache.last_virtual_workspaces, state->virtual_workspaces))) {
      out.push_back(StateEvent{StateEvent::WindowsChanged{active.virtual_workspace_number, active}});
      cache.last_virtual_workspaces = state->virtual_workspaces;
    }
    if (checks.on_screen) {
      auto on_screen = on_screen_windows(*state);
      if (!cache.last_on_screen || !same_windows(*cache.last_on_screen, on_screen)) {
        out.push_back(StateEvent{StateEvent::OnScreenChanged{on_screen, active}});
        // The move must follow the `push_back`, which copies the list into the event.
        cache.last_on_screen = std::move(on_screen);
      }
    }
    // Losing focus altogether sends nothing and keeps the cached key. If focus then returns to the
    // same window with the other key fields unchanged, that is not announced either.
    if (checks.focus && active.focused_window_id) {
      FocusKey key = focus_key(active);
      if (cache.last_focus != key) {
        out.push_back(StateEvent{StateEvent::WindowFocused{key.window_id, key.bundle_id, key.title,
                                                           key.virtual_workspace_number}});
        cache.last_focus = std::move(key);
      }
    }
    for (const auto& [id, title] : titles) {
      const auto last = cache.last_titles.find(id);
      // Only an identical title is skipped; a window without a cached title is announced even when
      // the title is empty.
      if (last != cache.last_titles.end() && last->second == title) continue;
      out.push_back(StateEvent{StateEvent::WindowTitleChanged{id, title}});
      cache.last_titles.insert_or_assign(id, title);
    }
  }
  // Displays are not compared with anything cached: each id noted in this run yields one event,
  // even with no state at hand.
  for (const auto& display : checks.displays) out.push_back(StateEvent{StateEvent::DisplayChanged{display}});
  return out;
}

// The end of a subscriber's stall: one line with what it lost beyond the first warning.
void end_stall(StateSubscriber& subscriber) {
  // `exchange` reads the count and ends the stall in one step. Absent means there was no stall,
  // and zero means only the failure already warned about was lost; neither logs. After three
  // failures in a row the count is 2, and the next success reports 2 later events.
  const std::optional<std::size_t> lost = std::exchange(subscriber.stalled, std::nullopt);
  if (lost && *lost > 0) {
    logging::warn(kQueryTarget, "pushing broadcast event: {} later events lost while the subscriber was not reading",
                  *lost);
  }
}

// A failed send: the first of a stall is warned about, the rest are counted.
void note_failed_send(StateSubscriber& subscriber, const sys::ipc::Error& error) {
  if (subscriber.stalled) {
    ++*subscriber.stalled;
    return;
  }
  logging::warn(kQueryTarget, "pushing broadcast event: {}", error.text());
  // Zero, not one, because this failure has just been logged. From here on the optional holding a
  // value is what marks the stall.
  subscriber.stalled = 0;
}

// Sends every event to every live subscriber; a subscriber found gone gets nothing more.
void push(StateSubscribers& subscribers, std::span<const StateEvent> events, const BroadcastSource& source) {
  // Removes those marked dead by an earlier run. The loop below only marks entries, so the vector
  // does not change while it is being walked.
  std::erase_if(subscribers.entries, [](const StateSubscriber& s) { return !s.alive; });
  // Each event is encoded once and the bytes serve all subscribers. A failed encoding keeps its
  // place as an empty entry and is warned about per subscriber, without touching that subscriber's
  // stall.
  std::vector<std::optional<codec::Bytes>> encoded;
  encoded.reserve(events.size());
  for (const StateEvent& event : events) {
    auto bytes = codec::encode_state_event(event);
    encoded.push_back(bytes ? std::optional(std::move(*bytes)) : std::nullopt);
  }
  for (StateSubscriber& subscriber : subscribers.entries) {
    for (const auto& bytes : encoded) {
      if (!bytes) {
        logging::warn(kQueryTarget, "pushing broadcast event: {}", codec::kEncodeFailureText);
        continue;
      }
      // Starting from `peer_exited` means that a source without a `send` function makes the
      // subscriber count as gone.
      std::expected<void, sys::ipc::Error> sent = std::unexpected(sys::ipc::Error{sys::ipc::Failure::peer_exited});
      if (source.send) sent = source.send(subscriber.port.right(), *bytes);
      if (sent) {
        end_stall(subscriber);
        continue;
      }
      if (sent.error().kind == sys::ipc::Failure::peer_exited) {
        end_stall(subscriber);
        subscriber.alive = false;
        // Leaves the remaining events unsent for this subscriber only; the outer loop goes on with
        // the next one.
        break;
      }
      // Other failures keep the subscriber, and the next event is still tried.
      note_failed_send(subscriber, sent.error());
    }
  }
}

}  // namespace

bool window_state_lists_equal(std::span<const WindowState> a, std::span<const WindowState> b) {
  return std::ranges::equal(a, b);
}

void broadcast_state(std::span<const Event* const> events, const BroadcastSignals& signals,
                     const BroadcastSource& source, StateSubscribers& subscribers, StateBroadcastCache& cache) {
  if (subscribers.entries.empty()) return;
  const Checks checks = collect_checks(events, signals, source);
  // Titles of windows whose close this run has seen are forgotten once this run's titles are
  // compared, so the map holds only windows that may still change.
  struct ForgetClosed {
    const Checks& checks;
    StateBroadcastCache& cache;
    // Being a destructor, this runs on each return below, including the early ones. `checks` is
    // declared before `forget` and so is still alive here. Erasing any earlier would make a
    // closing window's unchanged title look new to `compose`.
    ~ForgetClosed() {
      for (WindowId id : checks.closed) cache.last_titles.erase(id);
    }
  } forget{checks, cache};

  if (!checks.any_flag() && checks.titled.empty() && checks.displays.empty()) return;
  std::optional<QueryState> state;
  // Skipped when only display events are pending. Without a `gather` function the state stays
  // empty and just those events can be sent.
  if (checks.any_flag() && source.gather) state = source.gather();
  Checks with_display = checks;
  // Added through `add_display`, so a display that was also moved or resized in this run is still
  // announced once.
  if (state && checks.active_display) with_display.add_display(state->active.display_id);
  std::map<WindowId, std::string> titles;
  for (WindowId id : checks.titled) titles.emplace(id, source.title ? source.title(id) : std::string());

  // By the time this returns the cache already holds the new values, whatever `push` then manages
  // to deliver.
  const auto outgoing = compose(with_display, state ? &*state : nullptr, titles, cache);
  if (outgoing.empty()) return;
  push(subscribers, outgoing, source);
}

bool has_state_subscribers(std::optional<ecs::Res<StateSubscribers>> subscribers) {
  return subscribers && !(*subscribers)->entries.empty();
}

void state_subscribe_system(ecs::MessageReader<Event> events, ecs::ResMut<StateSubscribers> subscribers) {
  for (const Event& event : events.read()) {
    if (const auto* subscribe = std::get_if<Event::StateSubscribe>(&event.value)) {
      // There is no check for duplicates: a port subscribed twice has two entries and is sent each
      // message twice.
      subscribers->entries.push_back(StateSubscriber{subscribe->subscriber, true});
    }
  }
}

void broadcast_state_system(ecs::MessageReader<Event> events, ecs::MessageReader<LayoutOpsProcessed> processed,
                            ecs::ResMut<StateSubscribers> subscribers, ecs::ResMut<StateBroadcastCache> cache,
                            ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> focus_added,
                            ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_added,
                            StateParams params, std::optional<ecs::Res<DesktopCensus>> census,
                            ecs::Local<bool> ran_before) {
  // Holds pointers, not copies, so the queued events must stay in place until `broadcast_state`
  // returns.
  std::vector<const Event*> queued;
  for (const Event& event : events.read()) queued.push_back(&event);
  BroadcastSignals signals;
  signals.layout_ops_processed = !processed.is_empty();
  // The emptiness test has to come first; clearing then marks the messages as seen, so the next
  // run reacts only to newer ones.
  processed.clear();
  signals.focus_marker_added = !focus_added.is_empty();
  signals.active_workspace_marker_added = !active_added.is_empty();
  signals.census_changed = census && census->is_changed();
  // The first run (when the first client subscribes) would take every marker and census change
  // since start-up for new: a new subscriber hears only of changes from then on.
  if (!*ran_before) {
    // Layout operations and the queued events are not muted and can still cause messages in the
    // first run.
    signals.focus_marker_added = signals.active_workspace_marker_added = signals.census_changed = false;
    *ran_before = true;
  }

  const manager::spaces::Census* displays = census ? &(*census)->displays : nullptr;
  // A frame may ask about many windows (moves, titles): one pass over the windows serves them all.
  std::optional<WindowIdIndex> by_id;
  const auto find_window = [&](WindowId id) -> std::optional<WindowItem> {
    // Built on first use, so a frame that asks about no window pays nothing for it. `floating` and
    // `title` share it.
    if (!by_id) by_id.emplace(params.windows);
    auto entity = by_id->find(id);
    if (!entity) return std::nullopt;
    auto item = params.windows.get(*entity);
    if (!item) return std::nullopt;
    return *item;
  };
  // The lambdas capture locals and parameters by reference, so the source must not be kept beyond
  // this call.
  const BroadcastSource source{
      .floating =
          [&](WindowId id) {
            auto item = find_window(id);
            // A null pointer here means the window has no unmanaged state, which is why it is
            // tested before being read.
            return item && std::get<3>(*item) != nullptr && *std::get<3>(*item) == Unmanaged::Floating;
          },
      .gather = [&] { return gather_query_state(params, displays); },
      .title =
          [&](WindowId id) {
            auto item = find_window(id);
            if (!item) return std::string();
            auto title = std::get<0>(*item)->title();
            return title ? std::move(*title) : std::string();
          },
      .send = [](SendRight port, std::span<const std::uint8_t> payload) {
        return sys::ipc::send_to_port(port.name, payload);
      },
  };
  // Nothing watches these two for changes.
  broadcast_state(queued, signals, source, subscribers.bypass_change_detection(), cache.bypass_change_detection());
}

void register_state_subscriptions(ecs::App& app) {
  app.world().init_resource<StateSubscribers>();
  app.world().init_resource<StateBroadcastCache>();
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<state_subscribe_system>).in_set(DispatchSet::Dispatch));
  // While the run condition is false the system does not run and `ran_before` stays false, which
  // is what ties its muted first run to the first subscriber. Running after
  // `workspace_destroyed_handler` lets the gathered state include what that system did.
  app.add_systems(ecs::PostUpdate, ecs::Configs(ecs::sys<broadcast_state_system>)
                                       .in_set(PresentSet::Bookkeeping)
                                       .after(ecs::sys<workspace_destroyed_handler>)
                                       .run_if(ecs::sys<has_state_subscribers>));
}

}  // namespace lumvik
