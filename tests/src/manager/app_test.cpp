/*
 * Runs the manager's application code against a simulated system and checks the events, errors and
 * log lines that come out. A test makes an application through the facade, observes it and its
 * windows, then acts on the simulation. Pumping the run loop fires the observer callback, which
 * either sends an event straight to the event log or leaves the window's number to the resolver
 * thread. Every holder of a sender to that thread has to go before it is joined. Journal counts
 * are taken after clearing the journal, so they cover one step alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/app.h"
#include "src/manager/process.h"
#include "src/manager/resolver.h"
#include "src/manager/window_manager.h"
#include "sys/skylight.h"
#include "sys/threads.h"

namespace {
namespace app_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace sim = sys::sim;

// The facade with a resolver thread of the test's own, joined when the test ends.
class Apps : public ManagerTest {
 protected:
  // Editor has two standard windows. Other has a single window with the subrole AXDialog, which
  // gives the tests a window that has a number but is refused as a managed one.
  sim::Scenario scenario() override {
    auto s = editor_scenario(
        {sim::standard_window("one", {{100, 50}, {800, 600}}), sim::standard_window("two", {{300, 200}, {500, 400}})});
    sim::WindowSpec dialog = sim::standard_window("dialog", {{50, 50}, {200, 100}});
    dialog.subrole = "AXDialog";
    sim::AppSpec other;
    other.name = "Other";
    other.windows = {dialog};
    s.apps.push_back(other);
    return s;
  }
  void SetUp() override {
    ManagerTest::SetUp();
    auto [sender, receiver] = manager::resolver_channel();
    // The receiver moves into a shared pointer, so copying the closure copies the pointer and
    // leaves the one receiver where it is. The thread then moves the receiver out, which makes the
    // resolver its sole owner.
    resolver_ = sys::spawn_thread("ax-window-resolver", [receiver = std::make_shared<manager::ResolverReceiver>(
                                                             std::move(receiver)),
                                                         events = log_.sender()] {
                  manager::ax_window_resolver(std::move(*receiver), events);
                }).value();
    // The facade takes its copy of the sender before the original moves into the fixture; the
    // other way round it would be given a moved-from sender.
    facade_ = std::make_unique<manager::WindowManagerOS>(log_.sender(), sender, sys::SLSMainConnectionID());
    sender_ = std::move(sender);
  }
  // The order matters: applications, facade and the fixture's own sender go first, because a
  // sender that outlived them would keep the resolver waiting and the join would never return. The
  // base teardown comes last, when no resolver thread can still be using the simulation.
  void TearDown() override {
    apps_.clear();
    facade_.reset();
    sender_.reset();
    resolver_.join();  // every sender is gone: the resolver ends on its own
    ManagerTest::TearDown();
  }

  // Makes the named application through the facade, finding its process by the two halves of its
  // serial number. The name must belong to a running application, since the looked-up pid is
  // dereferenced directly. The reference stays good until apps_ is cleared: when the vector grows
  // it moves the pointers, not the applications.
  manager::ApplicationOS& application(std::string_view name) {
    const pid_t pid = *sim::pid_of(name);
    const auto state = sim::app(pid);
    auto process = manager::ProcessOS::make({state->psn_high, state->psn_low}, WorkspaceObserver());
    auto made = facade_->new_application(*process);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().to_string());
    // Ownership passes from the interface pointer to one of the concrete type in a single step, so
    // the tests can call the concrete class and the object still has one owner.
    apps_.push_back(std::unique_ptr<manager::ApplicationOS>(static_cast<manager::ApplicationOS*>(made->release())));
    return *apps_.back();
  }
  // Pumps the main run loop and waits for the resolver, until `count` events arrived.
  std::vector<std::string> events(std::size_t count) {
    // The pump has to come before the wait, as the callbacks run from this thread's run loop.
    // Those that need a window's number only queue a request there, and its event follows later
    // from the resolver thread.
    pump();
    EXPECT_TRUE(log_.wait_for(count));
    return log_.take();
  }
  // The text with the window number for "{}".
  static std::string numbered(std::string_view text, sys::CGWindowID id) {
    // With id 12, "WindowMoved { window_id: {} }" becomes "WindowMoved { window_id: 12 }". The
    // outer braces have text between them and never match, and a number brings in no new "{}", so
    // the loop ends.
    std::string out(text);
    for (auto at = out.find("{}"); at != std::string::npos; at = out.find("{}")) out.replace(at, 2, std::to_string(id));
    return out;
  }

  EventLog log_;
  std::thread resolver_;
  // Optional so that TearDown can give up this sender before the join, while the fixture itself
  // still exists.
  std::optional<manager::ResolverSender> sender_;
  std::unique_ptr<manager::WindowManagerOS> facade_;
  std::vector<std::unique_ptr<manager::ApplicationOS>> apps_;
};

// Checks the whole path from a user action to its event. The application's registrations and those
// of each window are both made first, because the cases draw on both kinds.
TEST_F(Apps, EveryUserActionBecomesItsEventWithTheWindowNumber) {
  const pid_t pid = editor_pid();
  auto& app = application("Editor");
  ASSERT_EQ(app.observe(), true);
  const auto config = config_of();
  for (const auto& window : app.window_list(config)) ASSERT_EQ(app.observe_window(*window), true);
  // The numbers are looked up once, before any case runs: a later case renames "two", and another
  // closes it, after which a search by that title would fail.
  const sys::CGWindowID one = window_titled(pid, "one");
  const sys::CGWindowID two = window_titled(pid, "two");

  struct Case {
    const char* name;
    std::function<sys::CGWindowID()> act;  // answers the window {} stands for
    std::vector<std::string> events;
  };
  // The cases run in this order on the same two windows and build on each other. Restoring needs
  // the window minimised before, closing the menu needs the opened one, and "two" is closed last
  // because earlier cases still act on it.
  const Case cases[] = {
      {"move",
       [&] {
         sim::move_window(one, {120, 60});
         return one;
       },
       {"WindowMoved { window_id: {} }"}},
      {"two moves",
       [&] {
         // Two moves in one pump must give two events: nothing between the callback and the log
         // merges them. Both targets differ from the (120, 60) left by the case before.
         sim::move_window(one, {130, 60});
         sim::move_window(one, {140, 60});
         return one;
       },
       {"WindowMoved { window_id: {} }", "WindowMoved { window_id: {} }"}},
      {"resize",
       [&] {
         sim::resize_window(one, {700, 500});
         return one;
       },
       {"WindowResized { window_id: {} }"}},
      {"focus",
       [&] {
         sim::focus_window(two);
         return two;
       },
       {"WindowFocused { window_id: {} }"}},
      {"focus of a child element",
       [&] {
         // The focus lands on an element inside the window, yet the event has to carry the number
         // of the window around it.
         sim::focus_child_element(one);
         return one;
       },
       {"WindowFocused { window_id: {} }"}},
      {"minimise",
       [&] {
         sim::set_minimized(one, true);
         return one;
       },
       {"WindowMinimized { window_id: {} }"}},
      {"restore",
       [&] {
         sim::set_minimized(one, false);
         return one;
       },
       {"WindowDeminimized { window_id: {} }"}},
      {"retitle",
       [&] {
         sim::retitle(two, "renamed");
         return two;
       },
       {"WindowTitleChanged { window_id: {} }"}},
      {"menu opens",
       [&] {
         sim::open_menu(pid, two);
         return two;
       },
       {"MenuOpened { window_id: {} }"}},
      {"menu closes",
       [&] {
         // Only the pid is passed here, but the event is still expected to name the window whose
         // menu was opened in the previous case.
         sim::close_menu(pid);
         return two;
       },
       {"MenuClosed { window_id: {} }"}},
      {"open",
       [&] {
         // The new window has no number until it is opened, so the action returns it. Creation is
         // reported with the element and focus with the number, in that order.
         return sim::open_window(pid, sim::standard_window("three", {{0, 30}, {300, 300}}));
       },
       {"WindowCreated { element: AXUIWrapper } of window {}", "WindowFocused { window_id: {} }"}},
      {"close",
       [&] {
         sim::close_window(two);
         return two;
       },
       {"WindowDestroyed { window_id: {}, source: Accessibility }"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The action runs before the expected texts are built, since for "open" the number is known
    // only afterwards.
    const sys::CGWindowID id = c.act();
    std::vector<std::string> expected;
    for (const auto& text : c.events) expected.push_back(numbered(text, id));
    EXPECT_THAT(events(expected.size()), ElementsAreArray(expected));
  }
}

// An observe call tries the names that are still pending. "Cannot complete" ends the pass at that
// name and leaves it and all later ones for the next call, while a plain failure moves on to the
// next name. A call that registers nothing for any other reason is an error, and that includes a
// repeated call with nothing pending.
TEST_F(Apps, RegistrationFollowsTheApplicationsAnswers) {
  struct Case {
    const char* name;
    std::optional<sim::Fault> fault;
    Result<bool> first;
    std::vector<std::string_view> pending;
    Result<bool> second;  // the next observe, faults gone
  };
  const auto denied = Error::permission_denied(
      "lumvik::manager::app::AxObserverHandler::add_observer: unable to register any observers!");
  const std::vector<std::string_view> all(manager::kApplicationNotifications.begin(),
                                          manager::kApplicationNotifications.end());
  // With seven names in all, a stop at AXCreated, the first, leaves seven pending. A stop at
  // AXWindowResized, the fifth, leaves three, because the four before it are already registered
  // and must not be tried again.
  const Case cases[] = {
      {"all registered", std::nullopt, true, {}, std::unexpected(denied)},
      {"cannot complete at AXCreated",
       sim::Fault::error("AXObserverAddNotification", sys::kAXErrorCannotComplete).for_detail("AXCreated"), false, all,
       true},
      {"cannot complete at AXWindowResized",
       sim::Fault::error("AXObserverAddNotification", sys::kAXErrorCannotComplete).for_detail("AXWindowResized"),
       false,
       {"AXWindowResized", "AXMenuOpened", "AXMenuClosed"},
       true},
      {"all refused", sim::Fault::error("AXObserverAddNotification", sys::kAXErrorFailure), std::unexpected(denied),
       all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new application whose names are all pending. The old one goes before
    // the fault is set, so its removals run undisturbed.
    apps_.clear();
    auto& app = application("Editor");
    if (c.fault) sim::inject(*c.fault);
    logging::Capture log;
    EXPECT_EQ(app.observe(), c.first);
    EXPECT_THAT(app.pending_notifications(), ElementsAreArray(c.pending));
    // Comparing with a string_view compares the text; two plain char pointers would compare
    // addresses. Seven error lines show that a refusal did not stop the pass.
    if (c.name == std::string_view("all refused")) {
      EXPECT_EQ(log.records(logging::Level::error, "lumvik::manager::app").size(), 7u);
    }
    sim::clear_faults();
    // Clearing the journal here leaves only the second call's registrations to count: 0, 7, 3 and
    // 7 for the four cases.
    sim::clear_journal();
    EXPECT_EQ(app.observe(), c.second);
    EXPECT_EQ(sim::journal("AXObserverAddNotification").size(), c.pending.size());
  }
}

TEST_F(Apps, WindowRegistrationsAndTheirRemoval) {
  auto& app = application("Editor");
  const auto windows = app.window_list(config_of());
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(app.observe_window(*windows[0]), true);
  // Already registered names count as registered: the window's context is used again.
  EXPECT_EQ(app.observe_window(*windows[0]), true);

  logging::Capture log;
  // This window was never observed, so the call has nothing to remove and only leaves a debug
  // line.
  app.unobserve_window(*windows[1]);
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::manager::app",
                           fmt::format("Window({}) ({}) already un-observed, skipping!", windows[1]->id(),
                                       windows[1]->element().address())));
  sim::clear_journal();
  app.unobserve_window(*windows[0]);
  // A window has four names of its own. Observing it twice did not double them, so four removals
  // are enough.
  EXPECT_EQ(sim::journal("AXObserverRemoveNotification").size(), 4u);
  // Removed: closing the window sends nothing.
  sim::close_window(static_cast<sys::CGWindowID>(windows[0]->id()));
  // The application itself was not observed in this test, so only the removed window registrations
  // could have reported the close. Pumping gives a leftover one the chance to show itself.
  pump();
  EXPECT_THAT(log_.take(), IsEmpty());
}

TEST_F(Apps, TheFocusedWindowAndTheWindowList) {
  auto& other = application("Other");
  const sys::CGWindowID dialog = window_titled(*sim::pid_of("Other"), "dialog");
  // The dialog is refused as a window, but its number is known.
  EXPECT_EQ(other.focused_window_id(), static_cast<WindowId>(dialog));
  EXPECT_EQ(other.focused_window(config_of()), nullptr);
  // The list holds only windows that pass the checks, while window_ids asks for nothing but the
  // numbers, so the same dialog is missing here and present there.
  EXPECT_THAT(other.window_list(config_of()), IsEmpty());
  EXPECT_THAT(other.window_ids(), ElementsAre(static_cast<WindowId>(dialog)));

  auto& editor = application("Editor");
  EXPECT_TRUE(editor.is_frontmost());
  EXPECT_FALSE(other.is_frontmost());
  ASSERT_NE(editor.focused_window(config_of()), nullptr);
  EXPECT_EQ(editor.bundle_id(), "org.example.editor");
  EXPECT_EQ(editor.name(), "Editor");

  // A focused window that is no element comes from another process unchecked: no value.
  sim::inject(sim::Fault::malformed("AXUIElementCopyAttributeValue", sim::Value::string("not an element"))
                  .for_detail("AXFocusedWindow"));
  EXPECT_EQ(editor.focused_window_id().error().to_string(),
            "Invalid input: nullptr while getting attribute AXFocusedWindow.");
  // The id getter hands the error on, whereas this one turns the same failure into a null pointer.
  EXPECT_EQ(editor.focused_window(config_of()), nullptr);
  // Non-elements inside the window list are skipped; a list that is no list is no value.
  sim::inject(sim::Fault::malformed("AXUIElementCopyAttributeValue",
                                    sim::Value::array({sim::Value::string("x"), sim::Value::integer(3)}))
                  .for_detail("AXWindows"));
  EXPECT_THAT(editor.window_ids(), IsEmpty());
  EXPECT_THAT(editor.window_list(config_of()), IsEmpty());
}

// Calls the callback directly, without a run loop. Of the five refused calls three leave an error
// line; a null notification name and a null context add none. Only the last call becomes an event.
TEST_F(Apps, TheCallbackRefusesWhatItCannotUse) {
  manager::ObserverContext app_context{log_.sender(), *sender_, manager::ObservedElement::application()};
  // No window with the number 7 has to exist: the title event takes it from the context, which is
  // why a null element is enough there.
  manager::ObserverContext window_context{log_.sender(), *sender_, manager::ObservedElement::of_window(7)};
  logging::Capture log;
  manager::ax_observer_callback(nullptr, nullptr, sys::CFSTR("AXCreated"), &app_context);
  manager::ax_observer_callback(nullptr, nullptr, sys::CFSTR("AXSomethingElse"), &app_context);
  manager::ax_observer_callback(nullptr, nullptr, sys::CFSTR("AXWindowMoved"), &window_context);
  manager::ax_observer_callback(nullptr, nullptr, nullptr, &app_context);
  manager::ax_observer_callback(nullptr, nullptr, sys::CFSTR("AXCreated"), nullptr);
  // The window's own notifications do not look at the element.
  manager::ax_observer_callback(nullptr, nullptr, sys::CFSTR("AXTitleChanged"), &window_context);
  EXPECT_THAT(log_.take(), ElementsAre("WindowTitleChanged { window_id: 7 }"));
  EXPECT_THAT(log.messages(logging::Level::error),
              ElementsAre("invalid element 0x0: Invalid input: lumvik::util::AXUIWrapper::from_ptr: nullptr passed.",
                          "unhandled application notification: AXSomethingElse",
                          "unhandled window notification: AXWindowMoved"));
}

TEST_F(Apps, TheResolverNamesWindowsOrDropsTheRequest) {
  const auto app_element = util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(editor_pid())).value();
  const sys::CGWindowID one = window_titled(editor_pid(), "one");
  logging::Capture log;
  // An application's element belongs to no window, so this request can't be given a number. It
  // goes first to show that the resolver carries on with the ones behind it.
  sender_->send({app_element, manager::AxNotificationKind::Focused, sys::BackgroundWork()});
  sender_->send({element_of(one), manager::AxNotificationKind::Moved, sys::BackgroundWork()});
  sender_->send({element_of(one), manager::AxNotificationKind::Moved, sys::BackgroundWork()});
  // One thread takes the requests in order, so once both moves have arrived the failed request
  // before them has already written its debug line.
  ASSERT_TRUE(log_.wait_for(2));
  EXPECT_THAT(log_.take(), ElementsAre(numbered("WindowMoved { window_id: {} }", one),
                                       numbered("WindowMoved { window_id: {} }", one)));
  EXPECT_TRUE(
      log.contains(logging::Level::debug, "lumvik::manager::app",
                   fmt::format("naming window for Focused: Invalid input: lumvik::manager::windows::ax_window_id::"
                               "{{{{closure}}}}: Unable to get window id from element {}.",
                               app_element.address())));
}

TEST_F(Apps, ARequestAfterTheResolverEndedIsDropped) {
  // A separate channel is used, as the fixture's resolver is still running on its own. Moving the
  // receiver into the inner block destroys it at the closing brace, which closes the channel.
  auto [sender, receiver] = manager::resolver_channel();
  { const auto gone = std::move(receiver); }
  const auto element = element_of(window_titled(editor_pid(), "one"));
  // Counted after the test took its own reference, so a request that leaked its element would show
  // up as a higher count.
  const long count = sys::CFGetRetainCount(element.get());
  // The request comes back and goes, element and token with it.
  EXPECT_TRUE(sender.send({element, manager::AxNotificationKind::Moved, sys::BackgroundWork()}).has_value());
  EXPECT_EQ(sys::CFGetRetainCount(element.get()), count);
  EXPECT_EQ(sys::live_background_work(), 0u);
}

TEST_F(Apps, MakingAnApplication) {
  // A process without a window-server connection.
  sim::AppSpec spec;
  spec.name = "Lonely";
  // A connection of zero means there is none, and connection() answers with no value instead of
  // passing the zero on.
  spec.connection = 0;
  spec.windows = {sim::standard_window("only", {{0, 30}, {300, 300}})};
  const pid_t pid = sim::launch(spec);
  auto& lonely = application("Lonely");
  EXPECT_EQ(lonely.connection(), std::nullopt);
  EXPECT_EQ(lonely.pid(), pid);
  EXPECT_FLOAT_EQ(sim::app(pid)->messaging_timeout, 0.25f);
  EXPECT_TRUE(application("Editor").connection().has_value());

  const auto state = sim::app(editor_pid());
  auto process = manager::ProcessOS::make({state->psn_high, state->psn_low}, WorkspaceObserver());
  struct Case {
    sim::Fault fault;
    std::string error;
  };
  const Case cases[] = {
      {sim::Fault::null("AXUIElementCreateApplication"),
       "Invalid input: lumvik::util::AXUIWrapper::from_ptr: nullptr passed."},
      {sim::Fault::error("AXObserverCreate", sys::kAXErrorFailure),
       "Permission denied: lumvik::manager::app::AxObserverHandler::new: error creating observer."},
  };
  for (const Case& c : cases) {
    sim::inject(c.fault);
    EXPECT_EQ(facade_->new_application(*process).error().to_string(), c.error);
    sim::clear_faults();
  }
  // Kept out of the table because this message contains the observer's address, which differs from
  // run to run; only its start and end can be compared.
  sim::inject(sim::Fault::null("AXObserverGetRunLoopSource"));
  const auto refused = facade_->new_application(*process);
  EXPECT_TRUE(
      refused.error().to_string().starts_with("Permission denied: Unable to register run loop source for observer 0x"));
  EXPECT_TRUE(refused.error().to_string().ends_with(" "));
}

TEST_F(Apps, DroppingAnApplicationRemovesItsRegistrations) {
  auto& app = application("Editor");
  ASSERT_EQ(app.observe(), true);
  sim::clear_journal();
  apps_.clear();
  // One removal for each of the seven application names; no window was observed here that would
  // add its four.
  EXPECT_EQ(sim::journal("AXObserverRemoveNotification").size(), 7u);
  // An observed application would report this move, so an empty log shows that the registrations
  // are really gone.
  sim::move_window(window_titled(editor_pid(), "one"), {1, 30});
  pump();
  EXPECT_THAT(log_.take(), IsEmpty());
}

TEST_F(Apps, TheMessagingTimeoutIsBounded) {
  ASSERT_TRUE(manager::bound_ax_messaging_timeout().has_value());
  EXPECT_FLOAT_EQ(sim::system_messaging_timeout(), 0.25f);
  // Setting the timeout fails with this code, and the error text carries its number, -25201.
  sim::inject(sim::Fault::error("AXUIElementSetMessagingTimeout", sys::kAXErrorIllegalArgument));
  EXPECT_EQ(manager::bound_ax_messaging_timeout().error().to_string(),
            "Generic error: lumvik::manager::app::bound_ax_messaging_timeout: MacOS Error Code: -25201");
  sim::clear_faults();
  // The earlier fault is cleared first, so the error can only come from creating the system-wide
  // element.
  sim::inject(sim::Fault::null("AXUIElementCreateSystemWide"));
  EXPECT_EQ(manager::bound_ax_messaging_timeout().error().to_string(),
            "Invalid input: lumvik::util::AXUIWrapper::from_ptr: nullptr passed.");
}

}  // namespace app_test
}  // namespace
