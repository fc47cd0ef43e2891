/*
 * Covers the life of an event: routing into the input and overview queues, its debug text, what
 * copying shares or retains, the reply channel, and the observer that feeds synthesized events
 * back into the queue. The routing tests load a world with events, run the router once and read
 * the derived queues in a second system. Routing copies events and leaves the source queue intact,
 * so other readers lose nothing. The text tests pin exact strings, in both the single-line and the
 * indented form.
 */
#include "src/ecs/events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/world.h"
#include "src/types/debug_text.h"
#include "sys/accessibility.h"

namespace {
namespace events_test {

using namespace lumvik;

Event command(Command c) { return Event{Event::Command{std::move(c)}}; }
Event window_command() { return command(Command{Command::Window{Operation{Operation::Center{}}}}); }
Event desktop_command() { return command(Command{Command::Desktop{DesktopOperation{DesktopOperation::Create{true}}}}); }
Event overview_command() { return command(Command{Command::Overview{}}); }

// Cuts the debug text at the first space or parenthesis, so "MouseDown { point: ..." becomes
// "MouseDown". A variant without fields, such as "Exit", has neither; find_first_of then returns
// npos and substr keeps the whole text.
std::string name(const Event& e) {
  std::string text = debug_string(e);
  return text.substr(0, text.find_first_of(" ("));
}

// Runs route_events once over `queue` and names what reached each derived queue.
struct Routed {
  std::vector<std::string> input;
  std::vector<std::string> overview;
  // Number of source events a new reader can still see after routing.
  std::size_t events_still_readable = 0;
};

Routed route(const std::vector<Event>& queue, std::optional<OverviewPhase> phase) {
  ecs::World world;
  world.add_messages<Event>();
  world.add_messages<InputEvent>();
  world.add_messages<OverviewEvent>();
  // With no phase given the resource is left out altogether, which is a different situation for
  // the router than a Closed phase and has its own case.
  if (phase) world.insert_resource(*phase);
  for (const Event& e : queue) world.write_message(e);
  world.run_system_once(ecs::sys<route_events>);
  Routed routed;
  // Reading happens in a separate system after the router has finished, so the derived queues are
  // complete by then.
  world.run_system_once([&](ecs::MessageReader<InputEvent> input, ecs::MessageReader<OverviewEvent> overview,
                            ecs::MessageReader<Event> events) {
    for (const InputEvent& e : input.read()) routed.input.push_back(name(e.event));
    for (const OverviewEvent& e : overview.read()) routed.overview.push_back(name(e.event));
    // Nothing has been read through `events`, so its length is the full number of source events.
    routed.events_still_readable = events.len();
  });
  return routed;
}

using Names = std::vector<std::string>;

TEST(RouteEvents, CopiesByVariantAndOverviewState) {
  struct Case {
    const char* what;
    std::vector<Event> queue;
    std::optional<OverviewPhase> phase;
    Names input;
    Names overview;
  };
  // Input variants and OverviewClick are forwarded whatever the phase; the others depend on it,
  // and some are dropped even while open. The state can change within a run: starting Closed, the
  // first SpaceChanged is dropped, the overview command is forwarded and opens the overview, and
  // the second SpaceChanged then passes, giving {"Command", "SpaceChanged"}. Opening and Tracking
  // count as open.
  const Case cases[] = {
      {"input and overview variants",
       {Event{Event::MouseDown{{1, 2}, {}, MouseButton::Left}}, Event{Event::OverviewClick{{3, 4}}}},
       std::nullopt,
       {"MouseDown"},
       {"OverviewClick"}},
      {"the overview command opens the overview for the rest of the run",
       {Event{Event::SpaceChanged{}}, overview_command(), Event{Event::SpaceChanged{}}},
       OverviewPhase::Closed,
       {},
       {"Command", "SpaceChanged"}},
      {"a Space destroyed while the overview opens",
       {Event{Event::SpaceDestroyed{9}}},
       OverviewPhase::Opening,
       {},
       {"SpaceDestroyed"}},
      {"tracking counts as open",
       {Event{Event::Exit{}}, Event{Event::SpaceCurrentChanged{3}}},
       OverviewPhase::Tracking,
       {},
       {"Exit", "SpaceCurrentChanged"}},
      {"never forwarded, even while open",
       {Event{Event::MissionControlExit{}}, Event{Event::SpaceCreated{1}}, Event{Event::SpaceMembershipChanged{}},
        Event{Event::WindowFocused{3}}, Event{Event::ApplicationHidden{5}}, window_command()},
       OverviewPhase::Open,
       {},
       {}},
      {"display and Mission Control show variants while open",
       {Event{Event::DisplayAdded{1}}, Event{Event::DisplayChanged{}}, Event{Event::MissionControlShowAllWindows{}},
        Event{Event::MissionControlShowDesktop{}}},
       OverviewPhase::Open,
       {},
       {"DisplayAdded", "DisplayChanged", "MissionControlShowAllWindows", "MissionControlShowDesktop"}},
      {"the same while closed",
       {Event{Event::DisplayChanged{}}, Event{Event::MissionControlShowDesktop{}}, Event{Event::Exit{}},
        Event{Event::SpaceDestroyed{2}}},
       OverviewPhase::Closed,
       {},
       {}},
      {"a missing phase counts as closed", {Event{Event::SpaceDestroyed{2}}, desktop_command()}, std::nullopt, {}, {}},
      {"window commands never, desktop commands only while open",
       {window_command(), desktop_command()},
       OverviewPhase::Open,
       {},
       {"Command"}},
      {"every input variant",
       {Event{Event::MouseUp{}}, Event{Event::MouseDragged{}}, Event{Event::CancelDrag{}}, Event{Event::MouseMoved{}},
        Event{Event::Swipe{}}, Event{Event::VerticalSwipe{}}, Event{Event::VerticalScrollTick{}},
        Event{Event::Scroll{}}, Event{Event::TouchpadDown{}}, Event{Event::TouchpadUp{}}},
       OverviewPhase::Open,
       {"MouseUp", "MouseDragged", "CancelDrag", "MouseMoved", "Swipe", "VerticalSwipe", "VerticalScrollTick", "Scroll",
        "TouchpadDown", "TouchpadUp"},
       {}},
      {"an empty queue", {}, OverviewPhase::Open, {}, {}},
  };
  for (const Case& c : cases) {
    const Routed routed = route(c.queue, c.phase);
    // Comparing vectors checks the order too: forwarded events must keep the order they had in the
    // source queue.
    EXPECT_EQ(routed.input, c.input) << c.what;
    EXPECT_EQ(routed.overview, c.overview) << c.what;
    // The Event queue itself is not changed: every other reader still sees every event.
    EXPECT_EQ(routed.events_still_readable, c.queue.size()) << c.what;
  }
}

TEST(EventText, FollowsTheDerivedRule) {
  struct Case {
    Event event;
    const char* text;
  };
  // Named fields print in braces, unnamed ones in parentheses, and a variant without fields prints
  // its bare name. Floats keep a decimal point (1.0, -2.0) but switch to an exponent at the
  // extremes (1e16, 1e-5), while 0.016 stays plain. Optionals print as Some(...) or None, so an
  // absent subrole differs from the empty title "". Strings are quoted and escaped. The largest
  // 32-bit and 64-bit ids show that they print as unsigned.
  const Case cases[] = {
      {Event{Event::Exit{}}, "Exit"},
      {Event{Event::WindowFocused{-1}}, "WindowFocused { window_id: -1 }"},
      {command(Command{Command::Window{Operation{Operation::ToDisplay{2, MoveFocus::Stay}}}}),
       "Command { command: Window(ToDisplay(2, Stay)) }"},
      {command(Command{Command::Window{Operation{Operation::Focus{Direction{Direction::Nth{4}}}}}}),
       "Command { command: Window(Focus(Nth(4))) }"},
      {command(Command{Command::Layout{{LayoutOp{LayoutOp::SetWidth{3, 1.0}}, LayoutOp{LayoutOp::SetWidth{3, 1e-5}}}}}),
       "Command { command: Layout([SetWidth { window: 3, ratio: 1.0 }, SetWidth { window: 3, ratio: 1e-5 }]) }"},
      {Event{Event::Swipe{1e16, 3, 0.5, std::nullopt}},
       "Swipe { delta: 1e16, fingers: 3, distance_cm: 0.5, elapsed_secs: None }"},
      {Event{Event::Swipe{-0.25, 2, 1.5e-5, 0.016}},
       "Swipe { delta: -0.25, fingers: 2, distance_cm: 1.5e-5, elapsed_secs: Some(0.016) }"},
      {Event{Event::MouseDown{{10.5, -2.0}, config::Modifiers{0x3}, MouseButton::Right}},
       "MouseDown { point: CGPoint { x: 10.5, y: -2.0 }, modifiers: Modifiers(LALT | RALT), button: Right }"},
      {Event{Event::WindowDestroyed{7, DestroySource::SpaceNotification}},
       "WindowDestroyed { window_id: 7, source: SpaceNotification }"},
      {Event{Event::DockDidChangePref{"said \"hi\"\n"}}, R"(DockDidChangePref { msg: "said \"hi\"\n" })"},
      {Event{Event::ApplicationTerminated{ProcessSerialNumber{0, 1234}}},
       "ApplicationTerminated { psn: ProcessSerialNumber { high: 0, low: 1234 } }"},
      {Event{Event::DisplayAdded{4294967295U}}, "DisplayAdded { display_id: 4294967295 }"},
      {Event{Event::WindowSpawned{5, 42, "Safari", "com.apple.Safari", "", "AXWindow", std::nullopt,
                                  Frame{0, 25, 800, 600}, false, true}},
       R"(WindowSpawned { window_id: 5, pid: 42, app_name: "Safari", bundle_id: "com.apple.Safari", title: "", )"
       R"(role: Some("AXWindow"), subrole: None, frame: Frame { x: 0, y: 25, width: 800, height: 600 }, )"
       "floating: false, managed: true }"},
      {Event{Event::ConfigRefresh{manager::ChangeNotice{manager::ChangeKind::ModifiedData, {"/c/lumvik.toml"}, {}}}},
       R"(ConfigRefresh(ChangeNotice { kind: ModifiedData, paths: ["/c/lumvik.toml"], attributes: [] }))"},
      {Event{Event::StateSubscribe{SubscriberPort(SendRight{5})}},
       "StateSubscribe { subscriber: Subscriber { right: SendRight(5), .. } }"},
      {Event{Event::StateQuery{QueryTarget::OnScreen, make_reply_channel().first}},
       "StateQuery { kind: OnScreen, respond_to: ReplySender { .. } }"},
      {Event{Event::OverviewTransitionDone{18446744073709551615ULL}},
       "OverviewTransitionDone { generation: 18446744073709551615 }"},
      {Event{Event::WindowCreated{util::AXUIWrapper::from_ptr(sys::AXUIElementCreateSystemWide()).value()}},
       "WindowCreated { element: AXUIWrapper }"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_string(c.event), c.text);
}

TEST(EventText, MultiLineForm) {
  // The second argument selects the indented form: four spaces per level, with a comma after the
  // last field too.
  EXPECT_EQ(debug_string(Event{Event::WindowDestroyed{7, DestroySource::Accessibility}}, true),
            "WindowDestroyed {\n    window_id: 7,\n    source: Accessibility,\n}");
  // The subscriber keeps the mark of its omitted fields.
  EXPECT_EQ(debug_string(Event{Event::StateSubscribe{SubscriberPort(SendRight{5})}}, true),
            "StateSubscribe {\n"
            "    subscriber: Subscriber {\n"
            "        right: SendRight(\n"
            "            5,\n"
            "        ),\n"
            "        ..\n"
            "    },\n"
            "}");
  // Unlike the subscriber above, the reply sender has no field to show beside the omission mark,
  // so it stays on one line even here.
  EXPECT_EQ(debug_string(Event{Event::StateQuery{QueryTarget::OnScreen, make_reply_channel().first}}, true),
            "StateQuery {\n    kind: OnScreen,\n    respond_to: ReplySender { .. },\n}");
}

TEST(EventCopy, RetainsPlatformObjectsAndSharesHandles) {
  // The accessibility element is retained once more.
  Event created{Event::WindowCreated{util::AXUIWrapper::from_ptr(sys::AXUIElementCreateSystemWide()).value()}};
  // A borrowed raw pointer: it adds no retain of its own, so the counts below reflect the events
  // alone. It stays valid because `created` outlives its uses.
  const sys::AXUIElementRef element = std::get<Event::WindowCreated>(created.value).element.get();
  const long before = sys::CFGetRetainCount(element);
  {
    // The inner scope ends the copy's life before the final count, so both halves are checked:
    // copying adds one retain and destruction gives it back.
    Event copy = created;
    EXPECT_EQ(std::get<Event::WindowCreated>(copy.value).element.get(), element);
    EXPECT_EQ(sys::CFGetRetainCount(element), before + 1);
  }
  EXPECT_EQ(sys::CFGetRetainCount(element), before);

  // The reply channel is shared, never duplicated: one answer in all.
  auto [sender, receiver] = make_reply_channel();
  // `sender` is copied in rather than moved, so it stays usable for the count comparison below.
  Event query{Event::WindowSetQuery{sender}};
  Event copy = query;
  const ReplySender& copied = std::get<Event::WindowSetQuery>(copy.value).respond_to;
  // Equal counts mean that both handles look at one shared state; a duplicated channel would have
  // a count of its own.
  EXPECT_EQ(copied.use_count(), sender.use_count());
  EXPECT_TRUE(copied.send(Response{Response::Error{"first"}}));
  // The second answer goes through the other event on purpose: it is refused because the channel
  // was already answered through the copy.
  EXPECT_FALSE(std::get<Event::WindowSetQuery>(query.value).respond_to.send(Response{Response::Error{"second"}}));
  // The refused answer must not replace the first one.
  EXPECT_EQ(receiver.try_receive(), (Response{Response::Error{"first"}}));

  // The subscriber port is shared; its right is released once, by the last holder.
  int releases = 0;
  // Held in optionals so that reset() can destroy the holders one at a time. The callback captures
  // `releases` by reference, which is why the counter is declared before them.
  std::optional<Event> subscribe{
      Event{Event::StateSubscribe{SubscriberPort(SendRight{9}, [&](SendRight) { ++releases; })}}};
  std::optional<Event> subscribe_copy = subscribe;
  // The temporaries used to build the event are gone by now, leaving two holders: the original and
  // its copy.
  EXPECT_EQ(std::get<Event::StateSubscribe>(subscribe->value).subscriber.use_count(), 2);
  subscribe.reset();
  // Dropping one of two holders must leave the right alone; the callback runs when the second
  // goes.
  EXPECT_EQ(releases, 0);
  subscribe_copy.reset();
  EXPECT_EQ(releases, 1);

  // The configuration handle is shared: a new snapshot through one is seen through the copy.
  Event initial{Event::InitialConfig{config::Config(config::InnerConfig{})}};
  Event initial_copy = initial;
  config::InnerConfig changed;
  changed.default_workspaces = 4;
  // The copy was taken before this replacement, so seeing 4 through it proves that the handle is
  // shared; a copied configuration would still hold the old value.
  std::get<Event::InitialConfig>(initial.value).config.replace(changed);
  EXPECT_EQ(std::get<Event::InitialConfig>(initial_copy.value).config.load()->default_workspaces, 4);
}

TEST(ReplyChannel, ClosesWhenEverySenderIsGone) {
  auto [sender, receiver] = make_reply_channel();
  { ReplySender dropped = std::move(sender); }
  // The block above moved the only sender into a local and destroyed it. The receiver then gets
  // nullopt, which tells a closed channel from an answer.
  EXPECT_EQ(receiver.wait(), std::nullopt);
  auto [lonely, gone] = make_reply_channel();
  { ReplyReceiver dropped = std::move(gone); }
  // The opposite direction: once the receiver is destroyed, the sender can detect it beforehand
  // with is_closed(), and a send reports failure through its result.
  EXPECT_TRUE(lonely.is_closed());
  EXPECT_FALSE(lonely.send(Response{Response::Error{"nobody"}}));
}

TEST(SynthesizedEvent, ItsObserverAppendsTheEventToTheQueue) {
  ecs::World world;
  world.add_messages<Event>();
  world.add_observer(ecs::sys<synthesized_event_trigger>);
  // Queued ahead of the trigger so that the final comparison can tell appending from inserting at
  // the front or replacing the queue.
  world.write_message(Event{Event::SpaceChanged{}});
  // The trigger is itself a queued command, so the observer runs when this system's commands are
  // applied. The queue is therefore read in a later system.
  world.run_system_once(
      [](ecs::Commands commands) { commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{3}}}); });
  std::vector<std::string> seen;
  world.run_system_once([&](ecs::MessageReader<Event> events) {
    for (const Event& e : events.read()) seen.push_back(debug_string(e));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"SpaceChanged", "WindowFocused { window_id: 3 }"}));
}

}  // namespace events_test
}  // namespace
