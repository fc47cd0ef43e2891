// The state broadcast: which runs send what to whom, over port doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log/log.h"
#include "src/codec/codec.h"
#include "src/commands/query.h"

namespace lumvik {
namespace {
namespace query_test {

// A subscriber's port: what arrived, and what the next sends report.
struct PortDouble {
  // Holds decoded events, so tests compare values and not bytes.
  std::vector<StateEvent> received;
  // While this is set, each send to the port fails with it and nothing is added to the received
  // events.
  std::optional<sys::ipc::Failure> failure;
  // Counts how often the port's send right was given back.
  int released = 0;
};

// The release callback holds the double by shared pointer, so the double lives at least as long as
// the port that reports to it.
SubscriberPort port_of(const std::shared_ptr<PortDouble>& port, std::uint32_t name = 7) {
  return SubscriberPort(SendRight{name}, [port](SendRight) { ++port->released; });
}

// Frames are 100 by 100 at y 0, so x is the one coordinate in which windows differ.
WindowState window(WindowId id, std::optional<std::uint32_t> display, std::int32_t x, bool visible = true) {
  WindowState w;
  w.window_id = id;
  w.display_id = display;
  w.frame = Frame{x, 0, 100, 100};
  w.visible = visible;
  return w;
}

// The state that most tests start from: windows 3 and 4 at x 0 and 900 on display 1, with window 3
// focused. Tests that check a change alter a single detail of it.
QueryState base_state() {
  QueryState state;
  state.active.display_id = 1;
  state.active.native_workspace_id = 10;
  state.active.virtual_workspace_number = 1;
  state.active.focused_window_id = 3;
  state.active.focused_bundle_id = "com.example.editor";
  state.active.focused_window_title = "notes";
  state.virtual_workspaces.push_back(VirtualWorkspaceState{1, 10, true, true, {window(3, 1, 0), window(4, 1, 900)}});
  return state;
}

Event ev(auto variant) { return Event{std::move(variant)}; }

// Turns the variant's index into a name. The table has to follow the order of the alternatives in
// StateEvent and grow with them, or the names would be wrong or the index would run past its end.
std::string_view kind(const StateEvent& e) {
  static constexpr std::string_view names[] = {"virtual_workspace_changed", "windows_changed", "window_focused",
                                               "on_screen_changed",        "window_title_changed", "display_changed",
                                               "desktops_changed"};
  return names[e.value.index()];
}

std::vector<std::string_view> kinds(const std::vector<StateEvent>& events) {
  std::vector<std::string_view> out;
  for (const auto& e : events) out.push_back(kind(e));
  return out;
}

// Connects broadcast_state to data that the test controls. subscribe() registers a port double
// under the name of its send right, run() hands over the events together with callbacks that read
// the fields below, and send() finds the double by that name and stores the decoded event. The
// subscribers and the cache stay between runs, so a test can change the state and see what the
// next run sends.
class Broadcast : public ::testing::Test {
 protected:
  std::shared_ptr<PortDouble> subscribe(std::uint32_t name = 7) {
    auto port = std::make_shared<PortDouble>();
    // The map finds the double by name when something is sent. Subscribing the same name again
    // replaces the double that receives.
    ports[name] = port;
    subscribers.entries.push_back(StateSubscriber{port_of(port, name)});
    return port;
  }

  // What the port named `right` answers.
  std::expected<void, sys::ipc::Error> send(SendRight right, std::span<const std::uint8_t> bytes) {
    const auto it = ports.find(right.name);
    // A name without a double behaves like a client that has exited.
    if (it == ports.end()) return std::unexpected(sys::ipc::Error{sys::ipc::Failure::peer_exited});
    PortDouble& port = *it->second;
    // Checked before decoding, so a failing port does not record the event.
    if (port.failure) return std::unexpected(sys::ipc::Error{*port.failure});
    // Decoding the real bytes also checks that each event sent survives encoding.
    auto event = codec::decode_state_event(bytes);
    EXPECT_TRUE(event.has_value());
    if (event) port.received.push_back(std::move(*event));
    return {};
  }

  // One run over `events` against `state`.
  void run(std::vector<Event> events, BroadcastSignals signals = {}) {
    // The queue holds pointers into the events parameter, which lives until the run is over.
    std::vector<const Event*> queued;
    for (const auto& e : events) queued.push_back(&e);
    const BroadcastSource source{
        .floating = [&](WindowId id) { return floating.contains(id); },
        .gather =
            [&] {
              // Counts the gathers, because several tests require that a run without need for the
              // full state does not ask for it.
              ++gathered;
              return state;
            },
        .title =
            [&](WindowId id) {
              const auto it = titles.find(id);
              // A window without an entry reads as an empty title, which is how the tests play a
              // closed window.
              return it == titles.end() ? std::string() : it->second;
            },
        .send = [&](SendRight right, std::span<const std::uint8_t> bytes) { return send(right, bytes); },
    };
    broadcast_state(queued, signals, source, subscribers, cache);
  }

  // Sends the current state once so the cache holds it.
  void prime() {
    // Sends a display event with the signals set, which fills the cache with the present state.
    // There has to be a subscriber first: a run without one gathers nothing and leaves the cache
    // empty.
    run({ev(Event::DisplayChanged{})}, {true, true, true, true});
  }

  QueryState state = base_state();
  std::map<WindowId, std::string> titles;
  std::set<WindowId> floating;
  std::map<std::uint32_t, std::shared_ptr<PortDouble>> ports;
  StateSubscribers subscribers;
  StateBroadcastCache cache;
  int gathered = 0;
};

// Each case starts from a primed cache, changes the state, runs once and lists the kinds of events
// expected in order. An empty list means that the run looked and found no difference, or had no
// reason to look.
TEST_F(Broadcast, EdgeTable) {
  struct Case {
    std::string_view name;
    std::function<void(QueryState&, std::map<WindowId, std::string>&)> change;  // before the run
    std::vector<Event> events;
    BroadcastSignals signals;
    std::vector<std::string_view> sent;
    // True expects exactly one gather in the run, false expects none.
    bool gathers = true;
  };
  const auto focus_on = [](WindowId id, std::string title) {
    // Captures by value, because the returned function is called after the id and title parameters
    // are gone.
    return [=](QueryState& s, std::map<WindowId, std::string>&) {
      s.active.focused_window_id = id;
      s.active.focused_window_title = title;
      for (auto& w : s.virtual_workspaces[0].windows) w.focused = w.window_id == id;
    };
  };
  const auto none = [](QueryState&, std::map<WindowId, std::string>&) {};
  // Repeated events are merged within a run: displays 5, 3 and 5 give two display events, and
  // focus away and back to window 3 gives none, since the final focus equals the one last sent.
  const Case cases[] = {
      {"nothing happened", none, {}, {}, {}, false},
      {"a focus change sends only the focus", focus_on(4, "mail"),
       {ev(Event::WindowFocused{4})}, {.focus_marker_added = true}, {"window_focused"}},
      {"focus away and back in one frame", focus_on(3, "notes"),
       {ev(Event::WindowFocused{4}), ev(Event::WindowFocused{3})}, {.focus_marker_added = true}, {}},
      {"no focused window", [](QueryState& s, auto&) { s.active.focused_window_id.reset(); },
       {ev(Event::WindowFocused{3})}, {.focus_marker_added = true}, {}},
      {"a move of a managed window that changes nothing", none, {ev(Event::WindowMoved{3})}, {}, {}},
      {"a move that changes the screen", [](QueryState& s, auto&) { s.virtual_workspaces[0].windows[1].frame->x = 800; },
       {ev(Event::WindowMoved{4})}, {}, {"on_screen_changed"}},
      {"a floating window's move compares the workspaces",
       [this](QueryState& s, auto&) {
         // The window is marked floating in the gathered state, and its id is added to the set
         // that the floating callback reads. The move of a managed window compares the screen
         // alone, while that of a floating one compares the workspaces as well.
         s.virtual_workspaces[0].windows[1].floating = true;
         floating.insert(4);
       },
       {ev(Event::WindowMoved{4})}, {}, {"windows_changed", "on_screen_changed"}},
      {"displays 5, 3, 5 gather nothing", none,
       {ev(Event::DisplayAdded{5}), ev(Event::DisplayAdded{3}), ev(Event::DisplayMoved{5})}, {},
       {"display_changed", "display_changed"}, false},
      {"the active display is announced whatever the cache holds", none, {ev(Event::DisplayChanged{})}, {},
       {"display_changed"}},
      {"a workspace switch", [](QueryState& s, auto&) { s.active.virtual_workspace_number = 2; },
       {ev(Event::Command{Command{Command::Window{Operation{Operation::VirtualNumber{2}}}}})}, {},
       {"virtual_workspace_changed"}},
      {"an active state without workspace numbers",
       [](QueryState& s, auto&) {
         // Without these numbers the active state differs from the cached one, yet no workspace
         // event is expected, because it would have no workspace to name.
         s.active.native_workspace_id.reset();
         s.active.virtual_workspace_number.reset();
       },
       {ev(Event::SpaceCurrentChanged{11})}, {}, {}},
      {"a new Space with no desktops changed", none, {ev(Event::SpaceCreated{12})}, {}, {}},
      {"a window closed", [](QueryState& s, auto&) { s.virtual_workspaces[0].windows.pop_back(); },
       {ev(Event::WindowDestroyed{4})}, {}, {"windows_changed", "on_screen_changed"}},
      {"layout batch processed with no difference", none, {}, {.layout_ops_processed = true}, {}},
  };
  for (const auto& c : cases) {
    state = base_state();
    titles.clear();
    floating.clear();
    // A fresh cache for each case, so that what one case sent cannot hide a change in the next.
    cache = {};
    subscribers = {};
    ports.clear();
    auto port = subscribe();
    prime();
    // Priming sends events and gathers too, so both records are reset before the run that is being
    // checked.
    port->received.clear();
    gathered = 0;
    // The change comes after priming, so it shows up as a difference from the cache.
    c.change(state, titles);
    run(c.events, c.signals);
    EXPECT_EQ(kinds(port->received), c.sent) << c.name;
    // Even a run with several events gathers at most once.
    EXPECT_EQ(gathered, c.gathers ? 1 : 0) << c.name;
  }
}

TEST_F(Broadcast, EventsCarryTheStateInTheirOrder) {
  auto port = subscribe();
  state.virtual_workspaces[0].windows = {window(1, 2, 0), window(2, 1, 500), window(3, 1, 100), window(5, 1, 100),
                                         window(4, 1, 100), window(6, std::nullopt, 50), window(7, 1, 0, false)};
  run({ev(Event::DisplayAdded{9}), ev(Event::WindowFocused{3}), ev(Event::DisplayChanged{})},
      {.focus_marker_added = true});
  // The order of sending differs from the order of the queue: the display was added first, but the
  // screen and the focus are sent before the display events.
  ASSERT_EQ(kinds(port->received), (std::vector<std::string_view>{"on_screen_changed", "window_focused",
                                                                   "display_changed", "display_changed"}));
  const auto& on_screen = std::get<StateEvent::OnScreenChanged>(port->received[0].value);
  std::vector<WindowId> order;
  for (const auto& w : on_screen.windows) order.push_back(w.window_id);
  // Sorted by display, then x, then id. Window 6 has no display and comes first. On display 1,
  // windows 3, 4 and 5 share x 100 and go by id, followed by window 2 at x 500. Window 1 is last
  // on display 2, and the invisible window 7 is left out.
  EXPECT_EQ(order, (std::vector<WindowId>{6, 3, 4, 5, 2, 1}));
  EXPECT_EQ(on_screen.active, state.active);
  EXPECT_EQ(port->received[1], (StateEvent{StateEvent::WindowFocused{3, "com.example.editor", "notes", 1}}));
  EXPECT_EQ(port->received[2], (StateEvent{StateEvent::DisplayChanged{9}}));
  // The added display 9 is announced by its own id, and the active display follows in a separate
  // event.
  EXPECT_EQ(port->received[3], (StateEvent{StateEvent::DisplayChanged{1}}));

  port->received.clear();
  state.active.display_id.reset();
  run({ev(Event::DisplayChanged{})});
  // A missing active display is still announced, with an empty id.
  EXPECT_EQ(port->received, (std::vector<StateEvent>{StateEvent{StateEvent::DisplayChanged{std::nullopt}}}));
}

TEST_F(Broadcast, NothingForThePastAtTheFirstSubscription) {
  // Nobody subscribed: nothing is looked at.
  run({ev(Event::WindowFocused{3})}, {.focus_marker_added = true});
  EXPECT_EQ(gathered, 0);
  // Had the unheard focus been cached, the same focus reported to the new subscriber below would
  // look already sent.
  EXPECT_FALSE(cache.last_focus);

  // A new subscriber hears nothing until something changes.
  auto port = subscribe();
  run({});
  EXPECT_TRUE(port->received.empty());
  // Having a new subscriber is no reason to gather; there must also be an event or a signal.
  EXPECT_EQ(gathered, 0);
  run({ev(Event::WindowFocused{3})}, {.focus_marker_added = true});
  EXPECT_EQ(kinds(port->received), std::vector<std::string_view>{"window_focused"});

  // The cache outlives its subscribers: a later subscriber is told only what differs.
  subscribers = {};
  auto later = subscribe(8);
  run({ev(Event::WindowFocused{3})}, {.focus_marker_added = true});
  // Window 3 was already sent to the earlier subscriber, so it is not news, even though this
  // subscriber has not heard it.
  EXPECT_TRUE(later->received.empty());
}

TEST_F(Broadcast, SubscribersShareEveryEventAndGoneOnesArePruned) {
  auto first = subscribe(7);
  auto gone = subscribe(8);
  auto twice = std::make_shared<PortDouble>();
  ports[9] = twice;
  // One port copied into two entries, which makes them separate subscribers with the same
  // destination.
  const SubscriberPort shared = port_of(twice, 9);
  subscribers.entries.push_back(StateSubscriber{shared});
  subscribers.entries.push_back(StateSubscriber{shared});

  prime();  // everybody has heard the current state
  for (auto* port : {first.get(), gone.get(), twice.get()}) port->received.clear();

  gone->failure = sys::ipc::Failure::peer_exited;
  state.active.focused_window_id = 4;
  run({ev(Event::WindowFocused{4}), ev(Event::DisplayAdded{2})}, {.focus_marker_added = true});
  EXPECT_EQ(kinds(first->received), (std::vector<std::string_view>{"window_focused", "display_changed"}));
  // Two events for each of the two entries.
  EXPECT_EQ(twice->received.size(), 4u);  // the same port subscribed twice hears everything twice
  EXPECT_TRUE(gone->received.empty());
  ASSERT_EQ(subscribers.entries.size(), 4u);
  // The failed send marks the entry as gone but leaves it in the list.
  EXPECT_FALSE(subscribers.entries[1].alive);

  // Kept (and counted by the run condition) until a run has something to send.
  run({});
  // This run compares the screen but finds no difference, so nothing is sent and the entry that
  // has gone stays.
  run({ev(Event::WindowMoved{3})});
  EXPECT_EQ(subscribers.entries.size(), 4u);
  EXPECT_EQ(gone->released, 0);
  run({ev(Event::DisplayAdded{2})});
  EXPECT_EQ(subscribers.entries.size(), 3u);
  // The send right is given back when the entry is removed, not when the send fails.
  EXPECT_EQ(gone->released, 1);
  // The two events of the first run and the one of the last; the runs between sent nothing.
  EXPECT_EQ(first->received.size(), 3u);
}

// A client that stops reading: the first lost event is warned about, the others are counted,
// and the count is one line once a send goes through again, or once the client has gone.
TEST_F(Broadcast, AFullQueueLosesTheEventAndKeepsTheSubscriber) {
  logging::Capture log;
  auto port = subscribe();
  auto leaving = subscribe(8);
  port->failure = sys::ipc::Failure::not_ready;
  leaving->failure = sys::ipc::Failure::not_ready;
  // Two events in one run: the first lost one is warned about, the second is already just counted.
  run({ev(Event::DisplayAdded{2}), ev(Event::DisplayAdded{3})});
  run({ev(Event::DisplayAdded{5})});
  // Each of the two subscribers has its own warning, although each has lost three events by now.
  EXPECT_EQ(log.messages(logging::Level::warn),
            (std::vector<std::string>(2, "pushing broadcast event: nothing is ready and waiting was declined")));
  ASSERT_EQ(subscribers.entries.size(), 2u);
  // A full queue is not a sign that the client has gone, unlike an exited peer.
  EXPECT_TRUE(subscribers.entries[0].alive);
  port->failure.reset();
  leaving->failure = sys::ipc::Failure::peer_exited;
  run({ev(Event::DisplayAdded{4})});
  // The displays 2, 3 and 5 are lost for good; events are not kept for sending later.
  EXPECT_EQ(port->received, (std::vector<StateEvent>{StateEvent{StateEvent::DisplayChanged{4}}}));
  // Each subscriber lost 2, 3 and 5. The first loss had its own warning, which leaves 2 to count.
  // The line appears twice: one stall ended with a successful send, the other with the client's
  // exit.
  EXPECT_EQ(std::ranges::count(log.messages(logging::Level::warn),
                               "pushing broadcast event: 2 later events lost while the subscriber was not reading"),
            2);
  EXPECT_FALSE(subscribers.entries[1].alive);
  // A later stall is warned about again.
  port->failure = sys::ipc::Failure::not_ready;
  run({ev(Event::DisplayAdded{6})});
  // Two warnings from the first stall and one from the new one. The client that exited adds none.
  EXPECT_EQ(std::ranges::count(log.messages(logging::Level::warn),
                               "pushing broadcast event: nothing is ready and waiting was declined"),
            3);
}

TEST_F(Broadcast, TitlesAreSentWhenTheyDifferFromTheLastSent) {
  auto port = subscribe();
  const auto title_events = [&](std::initializer_list<WindowId> ids) {
    std::vector<Event> out;
    for (WindowId id : ids) out.push_back(ev(Event::WindowTitleChanged{id}));
    return out;
  };
  // Returns the title events since the last call and empties the port, so each check sees its own
  // run. Other kinds of events are dropped.
  const auto sent_titles = [&] {
    std::vector<std::pair<WindowId, std::string>> out;
    for (const auto& e : port->received) {
      if (const auto* t = std::get_if<StateEvent::WindowTitleChanged>(&e.value)) out.emplace_back(t->window_id, t->title);
    }
    port->received.clear();
    return out;
  };
  using Titles = std::vector<std::pair<WindowId, std::string>>;

  titles = {{3, "a"}, {4, "b"}};
  run(title_events({4, 3, 4, 4}));
  EXPECT_EQ(sent_titles(), (Titles{{3, "a"}, {4, "b"}}));  // one per window, ascending
  titles[3] = "c";
  run(title_events({3, 4}));
  EXPECT_EQ(sent_titles(), (Titles{{3, "c"}}));
  // Going back to an earlier title counts as a change, because the comparison is with the last
  // title sent, which is now "c".
  titles[3] = "a";
  run(title_events({3}));
  EXPECT_EQ(sent_titles(), (Titles{{3, "a"}}));
  run(title_events({3}));
  EXPECT_EQ(sent_titles(), Titles{});

  // A window that closed has the empty title; once its close is seen its entry goes.
  titles.erase(4);
  std::vector<Event> closing = title_events({4});
  // The title change and the close arrive in the same run. The empty title has to go out before
  // the entry is dropped.
  closing.push_back(ev(Event::WindowDestroyed{4}));
  run(std::move(closing));
  EXPECT_EQ(sent_titles(), (Titles{{4, ""}}));
  EXPECT_FALSE(cache.last_titles.contains(4));
  EXPECT_TRUE(cache.last_titles.contains(3));
  // A title that reads empty is sent once.
  titles.erase(3);
  run(title_events({3}));
  // Window 3 has not been closed, so its entry stays with an empty title, and that is what keeps
  // the next run silent.
  EXPECT_EQ(sent_titles(), (Titles{{3, ""}}));
  run(title_events({3}));
  EXPECT_EQ(sent_titles(), Titles{});

  // Windows that come and go do not grow the map.
  for (WindowId id = 100; id < 200; ++id) {
    titles[id] = "t";
    // This run adds an entry for the window, and the one after it, with the close, takes the entry
    // out again.
    run(title_events({id}));
    run({ev(Event::WindowDestroyed{id})});
  }
  // The entry left is that of window 3, which was not destroyed.
  EXPECT_EQ(cache.last_titles.size(), 1u);
}

TEST_F(Broadcast, FocusAloneDoesNotCompareTheScreen) {
  auto port = subscribe();
  prime();
  port->received.clear();
  state.active.focused_window_id = 4;
  // This makes the on-screen list differ from the cached one, so the silence about it below comes
  // from not comparing and not from a lack of change.
  state.virtual_workspaces[0].windows[1].focused = true;
  run({ev(Event::WindowFocused{4})}, {.focus_marker_added = true});
  EXPECT_EQ(kinds(port->received), std::vector<std::string_view>{"window_focused"});
  port->received.clear();
  // The focused flag reaches the on-screen list at the next run that compares it.
  run({ev(Event::WindowMoved{3})});
  // Window 3 did not change. Its move event just causes the comparison, which then finds the
  // changed flag of window 4.
  EXPECT_EQ(kinds(port->received), std::vector<std::string_view>{"on_screen_changed"});
}

}  // namespace query_test
}  // namespace
}  // namespace lumvik
