/*
 * Runs the window manager facade and the window server query below it against a simulated desktop.
 * The fixture lays out an editor with four windows, one of them on the second Space and one
 * minimised, and builds the facade in SetUp. The tests then call it, often after injecting a fault
 * into one system function, and check the returned value, the error text, the captured log or the
 * simulator's journal of system calls. Where calls are counted, the journal is cleared just before
 * the call under test, as the set-up may have left entries in it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/app.h"
#include "src/manager/process.h"
#include "src/manager/window_iterator.h"
#include "src/manager/window_manager.h"
#include "sys/skylight.h"
#include "tests/support/fake_platform.h"

namespace {
namespace window_manager_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace sim = sys::sim;

// The tests share this layout and refer to windows by title, since the ids are given out by the
// simulator.
class Facade : public ManagerTest {
 protected:
  // The space value is an index into the display's Spaces, so 1 puts "elsewhere" on the second
  // one. "one" spans x 100 to 900 and y 50 to 650, which covers "two" completely; the test of the
  // window under a point depends on that overlap.
  sim::Scenario scenario() override {
    sim::WindowSpec elsewhere = sim::standard_window("elsewhere", {{50, 50}, {300, 300}});
    elsewhere.space = 1;
    sim::WindowSpec minimised = sim::standard_window("minimised", {{60, 60}, {300, 300}});
    minimised.minimized = true;
    return editor_scenario({sim::standard_window("one", {{100, 50}, {800, 600}}),
                            sim::standard_window("two", {{300, 200}, {500, 400}}), elsewhere, minimised});
  }
  void SetUp() override {
    ManagerTest::SetUp();
    // The receiver is a local and ends with SetUp. These tests therefore cannot observe what the
    // facade sends to the resolver.
    auto [sender, receiver] = manager::resolver_channel();
    facade_.emplace(log_.sender(), std::move(sender), sys::SLSMainConnectionID());
  }
  // Builds the application from the process serial number that the simulator gave the pid. The pid
  // must belong to a launched application, because the state is dereferenced unchecked. If the
  // facade returns an error, value() throws and the test fails.
  std::unique_ptr<manager::ApplicationApi> application(pid_t pid) {
    const auto state = sim::app(pid);
    const auto process = manager::ProcessOS::make({state->psn_high, state->psn_low}, WorkspaceObserver());
    return facade_->new_application(*process).value();
  }
  WindowId id(std::string_view title) const { return static_cast<WindowId>(window_titled(editor_pid(), title)); }
  // Returns copies of the first display's Spaces in display order: index 0 is the one being shown
  // and index 1 holds "elsewhere". A copy does not follow later changes.
  std::vector<sys::sim::SpaceState> spaces() const {
    std::vector<sys::sim::SpaceState> out;
    const auto displays = sim::displays();
    for (auto space : displays[0].spaces) out.push_back(*sim::space(space));
    return out;
  }

  // Declared before the facade, which holds a sender of this log. Members are destroyed in reverse
  // order, so the log outlives the facade.
  EventLog log_;
  std::optional<manager::WindowManagerOS> facade_;
};

TEST_F(Facade, TheWindowsOfAnApplicationThatItsListMisses) {
  auto app = application(editor_pid());
  const auto config = config_of();
  // Both Spaces are asked for, as otherwise the window server would not report "elsewhere" at all.
  const SpaceId both[] = {spaces()[0].id, spaces()[1].id};
  logging::Capture log;
  const auto found = facade_->existing_application_window_list(*app, both, config);
  ASSERT_TRUE(found.has_value());
  // The minimised window is in the accessibility list, which has as many windows as the window
  // server's (which leaves it out): the window of the other Space must still be unresolved.
  std::vector<WindowId> listed;
  for (const auto& w : found->windows) listed.push_back(w->id());
  EXPECT_THAT(listed, ElementsAre(id("one"), id("two"), id("minimised")));
  // Unresolved windows are the server's ids minus the listed ones: {one, two, elsewhere} without
  // {one, two, minimised} leaves "elsewhere". Comparing only the two sizes, 3 and 3, would wrongly
  // find nothing missing.
  EXPECT_THAT(found->unresolved, ElementsAre(id("elsewhere")));
  const auto psn = debug_string(app->psn());
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::manager",
                           fmt::format("app (pid {}) has global windows: [{}, {}, {}]", editor_pid(), id("one"),
                                       id("two"), id("elsewhere"))));
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::manager",
                           fmt::format("{} has 1 windows that are not yet resolved", psn)));

  const SpaceId shown[] = {spaces()[0].id};
  // Drops the lines of the first call, so that the message checked below can only come from the
  // second. With just the shown Space the server reports "one" and "two", which are both listed
  // already.
  log.clear();
  const auto resolved = facade_->existing_application_window_list(*app, shown, config);
  EXPECT_THAT(resolved->unresolved, IsEmpty());
  EXPECT_TRUE(
      log.contains(logging::Level::debug, "lumvik::manager", fmt::format("All windows for {} are now resolved", psn)));
}

// Walks through three separate failures of the same call, told apart by their text: no Spaces
// given, nothing returned by the server, and nothing left after filtering.
TEST_F(Facade, TheWindowListOfAnApplicationFailsWithoutSpacesOrWindows) {
  const auto config = config_of();
  auto app = application(editor_pid());
  sim::clear_journal();
  EXPECT_EQ(facade_->existing_application_window_list(*app, {}, config).error().to_string(),
            "Not found: lumvik::manager::existing_application_window_list: no spaces returned");
  // An empty Space list is turned down before the window server is asked. The query function
  // underneath behaves differently: called directly with an empty list, it still makes the call.
  EXPECT_THAT(sim::journal("SLSCopyWindowsWithOptionsAndTags"), IsEmpty());

  const SpaceId shown[] = {spaces()[0].id};
  // The window server lists none of them: its own text comes first.
  for (sys::CGWindowID w : sim::windows_of(editor_pid())) sim::set_in_window_list(w, false);
  EXPECT_EQ(facade_->existing_application_window_list(*app, shown, config).error().to_string(),
            "Not found: lumvik::manager::window_iterator_for_connection: zero windows returned");
  // It lists them, but none passes the filter.
  for (sys::CGWindowID w : sim::windows_of(editor_pid())) {
    // The windows must be put back into the server's list first, or the previous error would
    // simply come again. Ordering them out is what makes the filter drop them.
    sim::set_in_window_list(w, true);
    sim::set_ordered_in(w, false);
  }
  EXPECT_EQ(facade_->existing_application_window_list(*app, shown, config).error().to_string(),
            fmt::format("Invalid input: No windows found for app (pid {})", editor_pid()));
}

TEST_F(Facade, AnApplicationWithoutAConnectionIsAskedForWithoutOwner) {
  sim::AppSpec spec;
  spec.name = "Lonely";
  // A connection of 0 stands for having none. The application reports it as an empty optional, and
  // the query then passes owner 0.
  spec.connection = 0;
  spec.windows = {sim::standard_window("only", {{0, 30}, {300, 300}})};
  const pid_t pid = sim::launch(spec);
  auto app = application(pid);
  EXPECT_EQ(app->connection(), std::nullopt);
  sim::clear_journal();
  const SpaceId shown[] = {spaces()[0].id};
  ASSERT_TRUE(facade_->existing_application_window_list(*app, shown, config_of()).has_value());
  const auto calls = sim::journal("SLSCopyWindowsWithOptionsAndTags");
  ASSERT_EQ(calls.size(), 1u);
  // The blanks around the text matter: they keep a longer number, such as an options value of 71,
  // from matching.
  EXPECT_NE(calls[0].args.find(" owner=0 "), std::string::npos) << calls[0].args;
  EXPECT_NE(calls[0].args.find(" options=7 "), std::string::npos) << calls[0].args;
}

// The point (400, 300) lies in both "one" and "two", so the answer shows that the front window
// wins. The other two windows end at x 350 and 360 and are not under it.
TEST_F(Facade, TheWindowUnderAPoint) {
  EXPECT_EQ(facade_->find_window_at_point({400, 300}), id("one"));
  // The daemon's own overlay is looked through.
  sim::open_overlay({{0, 0}, {1920, 1080}});
  EXPECT_EQ(facade_->find_window_at_point({400, 300}), id("one"));
  logging::Capture log;
  // The overlay is still open and covers this point as well, yet it must not be reported. No other
  // window is there, so the result is the invalid window error and a debug line naming the point.
  EXPECT_EQ(facade_->find_window_at_point({1500, 900}).error(), Error::invalid_window());
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::errors",
                           "could not find a window at CGPoint { x: 1500.0, y: 900.0 }"));
  // A failing system call gives an error of its own with the code in its text, so it is not
  // confused with a point that has no window.
  sim::inject(sim::Fault::error("SLSFindWindowAndOwner", sys::kCGErrorFailure));
  EXPECT_EQ(facade_->find_window_at_point({400, 300}).error().to_string(),
            "Generic error: <lumvik::manager::WindowManagerOS as lumvik::manager::WindowManagerApi>::"
            "find_window_at_point: MacOS Error Code: 1000");
}

TEST_F(Facade, DimmingMakesOneCallAlsoForNoWindows) {
  const WindowId windows[] = {id("one"), id("two")};
  facade_->dim_windows(windows, 0.5f);
  EXPECT_FLOAT_EQ(sim::window(static_cast<sys::CGWindowID>(id("two")))->brightness, 0.5f);
  // The call above is journalled too and would spoil the count of one below.
  sim::clear_journal();
  // An empty list is not short-circuited: one call with a count of 0 still reaches the window
  // server.
  facade_->dim_windows({}, 0.5f);
  const auto calls = sim::journal("SLSSetWindowListBrightness");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].args.find("count=0"), std::string::npos);
  // The failure is checked through the log, where it must appear at debug level with the error
  // code.
  sim::inject(sim::Fault::error("SLSSetWindowListBrightness", sys::kCGErrorFailure));
  logging::Capture log;
  facade_->dim_windows(windows, 1.0f);
  EXPECT_TRUE(log.contains(logging::Level::debug, "lumvik::manager",
                           "Generic error: <lumvik::manager::WindowManagerOS as lumvik::manager::WindowManagerApi>::"
                           "dim_windows: MacOS Error Code: 1000"));
}

TEST_F(Facade, OwnersOrderingAndAssociatedWindows) {
  EXPECT_EQ(facade_->window_owner(id("one")), editor_pid());
  // No window has this id, so there is no owner to report.
  EXPECT_EQ(facade_->window_owner(9999), std::nullopt);
  // An owner connection that reports pid 0.
  sim::inject(sim::Fault::error("SLSConnectionGetPID", 0));
  EXPECT_EQ(facade_->window_owner(id("one")), std::nullopt);

  EXPECT_FALSE(facade_->is_window_ordered_out(id("one")));
  EXPECT_TRUE(facade_->is_window_ordered_out(id("minimised")));
  // A failed query reads as "not ordered out". The minimised window really is ordered out, as the
  // line before the fault shows, so false here comes from the error alone.
  sim::inject(sim::Fault::error("SLSWindowIsOrderedIn", sys::kCGErrorFailure));
  EXPECT_FALSE(facade_->is_window_ordered_out(id("minimised")));

  sim::set_associated_windows(static_cast<sys::CGWindowID>(id("one")), {7, 9});
  EXPECT_THAT(facade_->get_associated_windows(id("one")), ElementsAre(7, 9));
  // Entries are judged one by one. The text, the 0 and 1 << 40, which does not fit a 32-bit window
  // id, are skipped, and the good id 3 survives.
  sim::inject(sim::Fault::malformed("SLSCopyAssociatedWindows",
                                    sim::Value::array({sim::Value::integer(3), sim::Value::string("x"),
                                                       sim::Value::integer(0), sim::Value::integer(1LL << 40)})));
  EXPECT_THAT(facade_->get_associated_windows(id("one")), ElementsAre(3));
  // Removes the malformed reply first, so that only the null reply is in force for the next check.
  sim::clear_faults();
  sim::inject(sim::Fault::null("SLSCopyAssociatedWindows"));
  EXPECT_THAT(facade_->get_associated_windows(id("one")), IsEmpty());
}

TEST_F(Facade, WindowsOnScreenAndOnASpace) {
  // Neither the window on the other Space nor the minimised one counts as on screen.
  EXPECT_EQ(facade_->on_screen_window_ids(), (std::vector<WindowId>{id("one"), id("two")}));
  sim::inject(sim::Fault::null("CGWindowListCopyWindowInfo"));
  // A null reply gives no list at all, which callers can tell from an empty screen. Associated
  // windows differ here: there a null reply becomes an empty list.
  EXPECT_EQ(facade_->on_screen_window_ids(), std::nullopt);
  sim::clear_faults();
  // The Space asked for need not be the one being shown.
  EXPECT_EQ(facade_->space_window_iterator(spaces()[1].id), (std::vector<WindowId>{id("elsewhere")}));
}

// A warp must move the cursor once and leave no trace in the input state: the suppression interval
// is 0, the mouse stays associated with the cursor and no mouse-moved event is posted.
TEST_F(Facade, TheCursorAndTheExit) {
  facade_->warp_mouse({300, 400});
  const auto record = sim::cursor_record();
  ASSERT_EQ(record.warps.size(), 1u);
  EXPECT_EQ(record.warps[0].x, 300);
  EXPECT_EQ(record.warps[0].y, 400);
  EXPECT_EQ(record.suppression_interval, 0.0);
  EXPECT_EQ(record.associated, true);
  EXPECT_EQ(record.mouse_moved_events, 0u);
  const auto cursor = facade_->cursor_position();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->x, 300);
  // A failed read gives no position, rather than the last known one.
  sim::inject(sim::Fault::error("SLSGetCurrentCursorLocation", sys::kCGErrorFailure));
  EXPECT_EQ(facade_->cursor_position(), std::nullopt);

  // The exit request travels as an event through the sender given to the facade in SetUp, so it
  // shows up in the event log.
  ASSERT_TRUE(facade_->send_exit().has_value());
  EXPECT_THAT(log_.take(), ElementsAre("Exit"));
}

// In this table a window is kept if it passes two tests. It must be shown, by tag bit 0 or by bits
// 31 and 1 together. It must also have one of two shapes: no parent, with attribute 2 or tag bit
// 58; or a parent, with one of the tag bits 56, 57 or 60 and without attribute 2.
TEST_F(Facade, TheWindowFilterOfTheWindowServersList) {
  struct Case {
    std::uint64_t tags, attributes;
    sys::CGWindowID parent;
    bool kept;
  };
  const Case cases[] = {
      {0x1, 0x2, 0, true},                  // a window of its own
      {0x0, 0x2, 0, false},                 // not shown
      {0x80000002, 0x2, 0, true},           // shown by the bit pair
      {0x80000000, 0x2, 0, false},          // half the pair
      {0x1, 0x0, 0, false},                 // neither shape
      {0x0400000000000001, 0x0, 0, true},   // tag bit 58, no parent
      {0x0400000000000001, 0x0, 5, false},  // tag bit 58 needs no parent
      {0x1, 0x2, 5, false},                 // a parent: only the second shape
      {0x0100000000000001, 0x0, 5, true},   // child utility, bit 56
      {0x0200000000000001, 0x1, 5, true},   // bit 57, attributes 1
      {0x1000000000000001, 0x0, 5, true},   // bit 60
      {0x1000000000000001, 0x2, 5, false},  // attributes 2 with a parent
  };
  const sys::CGWindowID one = window_titled(editor_pid(), "one");
  const SpaceId shown[] = {spaces()[0].id};
  // Each row is checked twice: by the filter function itself, then through the whole query after
  // its fields are written to window "one". Writing them again in the next pass replaces the old
  // ones, so no reset is needed.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("tags {:#x} attributes {:#x} parent {}", c.tags, c.attributes, c.parent));
    EXPECT_EQ(manager::passes_window_filter(c.tags, c.attributes, c.parent), c.kept);
    sim::set_window_server_fields(one, 0, c.tags, c.attributes, c.parent);
    const auto ids = manager::window_iterator_for_connection(sys::SLSMainConnectionID(), shown, std::nullopt);
    ASSERT_TRUE(ids.has_value());
    // Looks for the one id instead of comparing the whole list, since the editor's other windows
    // can be in the result too.
    EXPECT_EQ(std::find(ids->begin(), ids->end(), static_cast<WindowId>(one)) != ids->end(), c.kept);
  }
  // An empty Space list still asks the window server.
  sim::clear_journal();
  EXPECT_EQ(manager::window_iterator_for_connection(sys::SLSMainConnectionID(), {}, std::nullopt).error().to_string(),
            "Not found: lumvik::manager::window_iterator_for_connection: zero windows returned");
  EXPECT_EQ(sim::journal("SLSCopyWindowsWithOptionsAndTags").size(), 1u);
}

// The query goes through several system calls, and each of these three can return null. The error
// names the call that did, so the steps can be told apart in a log.
TEST_F(Facade, TheWindowQueryReportsEachMissingAnswer) {
  const SpaceId shown[] = {spaces()[0].id};
  const auto cid = sys::SLSMainConnectionID();
  struct Case {
    sim::Fault fault;
    std::string error;
  };
  const Case cases[] = {
      {sim::Fault::null("SLSCopyWindowsWithOptionsAndTags"),
       "Invalid input: lumvik::manager::window_iterator_for_connection: nullptr returned from "
       "SLSCopyWindowsWithOptionsAndTags."},
      {sim::Fault::null("SLSWindowQueryWindows"),
       "Invalid input: lumvik::manager::window_iterator_for_connection::{{closure}}: nullptr returned from "
       "SLSWindowQueryWindows."},
      {sim::Fault::null("SLSWindowQueryResultCopyWindows"),
       "Invalid input: lumvik::manager::window_iterator_for_connection::{{closure}}: nullptr returned from "
       "SLSWindowQueryResultCopyWindows."},
  };
  for (const Case& c : cases) {
    sim::inject(c.fault);
    EXPECT_EQ(manager::window_iterator_for_connection(cid, shown, std::nullopt).error().to_string(), c.error);
    // Without this the null reply of an earlier step would end the next pass before its own step
    // is reached.
    sim::clear_faults();
  }
}

}  // namespace window_manager_test
}  // namespace
