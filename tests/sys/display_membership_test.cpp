// The window server's rules across displays: a window that comes to lie mostly on another
// display joins the Desktop shown there, the active menu bar follows the focused window, a
// window leaving full screen takes back its frame, and the records of what the program did
// keep only the latest entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim_fixture.h"
#include "sys/accessibility.h"
#include "sys/appkit.h"
#include "sys/core_graphics.h"
#include "sys/event_tap.h"
#include "sys/foundation.h"
#include "sys/objc.h"
#include "sys/sim/control_channel.h"
#include "sys/skylight.h"

namespace {
namespace display_membership_test {

using namespace sys;
using ::testing::ElementsAre;
using sys_test::Owned;
using sys_test::SimTest;
using sys_test::text;

// SetUp registers the callback for this kind, and membership() records the kind in decimal, so the
// tests look for the text "1342" among the notices.
constexpr std::uint32_t kMembershipChanged = 1342;

// What reached the program: workspace notification names and membership notices, in order.
std::vector<std::string>* heard = nullptr;

// A plain function serving as an Objective-C method body. It has no link to the fixture, so it
// writes through heard, and a notification that comes while heard is null is dropped.
void noticed(id, SEL, NSNotification* notification) {
  if (heard != nullptr) heard->push_back(text(NSNotification_name(notification)));
}

// The payload is ignored: a test learns that some window's membership changed and must ask
// sim::window which Spaces it is on now.
void membership(std::uint32_t kind, void*, std::size_t, void*) {
  if (heard != nullptr) heard->push_back(std::to_string(kind));
}

// Gives an instance the caller must release. A class name can be registered just once, so the
// class is looked up first and built only for the first fixture that needs it. The method type
// "v24@0:8@16" reads: returns void, 24 bytes of arguments, self at 0, the selector at 8, one
// object at 16.
id make_listener() {
  Class cls = objc_getClass("LumvikTestWorkspaceListener");
  if (cls == nullptr) {
    cls = objc_allocateClassPair(objc_getClass("NSObject"), "LumvikTestWorkspaceListener", 0);
    class_addMethod(cls, sel_registerName("noticed:"), reinterpret_cast<IMP>(&noticed), "v24@0:8@16");
    objc_registerClassPair(cls);
  }
  return class_createInstance(cls, 0);
}

// Display 1 (0,0)-(1920,1080) above display 2 (0,1080)-(1920,2160), one Desktop each; Editor
// has "up" on display 1 (focused) and "down" on display 2.
sim::Scenario stacked_displays() {
  sim::Scenario s;
  sim::DisplaySpec top;
  top.bounds = {{0, 0}, {1920, 1080}};
  sim::DisplaySpec bottom;
  bottom.bounds = {{0, 1080}, {1920, 1080}};
  s.displays = {top, bottom};
  sim::AppSpec editor;
  editor.name = "Editor";
  sim::WindowSpec down = sim::standard_window("down", {{100, 1200}, {800, 600}});
  // An index into s.displays, counted from 0, whereas sim::active_menu_bar_display and
  // sim::add_space speak of display ids, which start at 1 here.
  down.display = 1;
  editor.windows = {sim::standard_window("up", {{100, 100}, {800, 600}}), down};
  s.apps = {editor};
  s.front_app = "Editor";
  return s;
}

// Both callbacks append to seen through the global heard. State in the simulation changes at once,
// but notices are delivered by pump(), so a test acts, checks the state, then compares what
// pumped() returns.
class DisplayMembership : public SimTest {
 protected:
  sim::Scenario scenario() override { return stacked_displays(); }
  void SetUp() override {
    SimTest::SetUp();
    // Set before the observers and the membership callback are registered, so nothing delivered
    // from then on is lost.
    heard = &seen;
    listener = make_listener();
    for (const char* name :
         {"NSWorkspaceActiveDisplayDidChangeNotification", "NSWorkspaceActiveSpaceDidChangeNotification"}) {
      Owned<CFStringRef> named(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
      NSNotificationCenter_addObserver_selector_name_object(NSWorkspace_notificationCenter(NSWorkspace_sharedWorkspace()),
                                                            listener, sel_registerName("noticed:"), named.get(), nullptr);
    }
    SLSRegisterConnectionNotifyProc(SLSMainConnectionID(), &membership, kMembershipChanged, nullptr);
    pid = *sim::pid_of("Editor");
    up = sys_test::window_titled(pid, "up");
    down = sys_test::window_titled(pid, "down");
    // Delivers whatever setting up has queued and throws it away, so a test's first pumped() holds
    // just what that test caused.
    pump();
    seen.clear();
  }
  // The listener leaves the notification center before its release, so the center cannot message a
  // freed object. heard points into this fixture, which is about to be destroyed, so it goes back
  // to null and a later callback does nothing.
  void TearDown() override {
    NSNotificationCenter_removeObserver(NSWorkspace_notificationCenter(NSWorkspace_sharedWorkspace()), listener);
    objc_release(listener);
    heard = nullptr;
  }
  // What the program hears once its main thread pumps.
  std::vector<std::string> pumped() {
    pump();
    // Empties seen while returning it: two calls in a row never report the same notice twice.
    return std::exchange(seen, {});
  }
  // The deadline in the distant past makes the event call return at once when no event is queued,
  // so a test never blocks here. The pool releases what the call autoreleases.
  static void pump() {
    objc::AutoreleasePool pool;
    NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(NSApplication_sharedApplication(), NSEventMaskAny,
                                                                 NSDate_distantPast(), NSDefaultRunLoopMode, YES);
  }
  // Takes an index from 0, not a display id, and gives the Space now showing there.
  static std::uint64_t shown_on(std::size_t display) { return sim::displays()[display].current_space; }
  // The window must exist, since the lookup's result is dereferenced unchecked.
  static std::vector<std::uint64_t> spaces_of(CGWindowID id) { return sim::window(id)->spaces; }

  std::vector<std::string> seen;
  id listener = nullptr;
  pid_t pid = 0;
  CGWindowID up = 0, down = 0;
};

// The window is 800 by 600 and display 1 ends at y 1080. From y 840 it reaches 1440, with 360 of
// its 600 rows below the edge, so it changes Desktop; from 720 it reaches 1320 with only 240
// below, so it stays. At (1800, 1000) display 2 holds 120 x 520 of its 480000 points, about 13 %:
// more than display 1 holds, yet under half, so it stays too.
TEST_F(DisplayMembership, AWindowMovedMostlyOntoAnotherDisplayJoinsTheDesktopShownThere) {
  const struct {
    const char* name;
    CGPoint origin;
    std::size_t display;  // where the window is listed afterwards
  } cases[] = {
      {"60 % below", {100, 840}, 1},
      {"40 % below", {100, 720}, 0},
      {"wholly below", {300, 1300}, 1},
      {"mostly beyond every display", {1800, 1000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the window wholly on display 1. After a case that ended on display 2
    // this move itself changes the membership, so its notice is pumped away before the move under
    // test.
    sim::move_window(up, {100, 100});
    pumped();
    sim::move_window(up, c.origin);
    // Checked before pumping: the list of Spaces is right as soon as the move returns, and only
    // the notice waits for the main thread.
    EXPECT_EQ(spaces_of(up), std::vector<std::uint64_t>{shown_on(c.display)});
    const auto notices = pumped();
    if (c.display == 1) {
      EXPECT_THAT(notices, ::testing::Contains("1342"));
    } else {
      EXPECT_THAT(notices, ::testing::Not(::testing::Contains("1342")));
    }
  }
}

TEST_F(DisplayMembership, AnAccessibilityMoveCarriesTheWindowAndTheWindowServerListsItThere) {
  const auto element = sys_test::window_element(down);
  const CGPoint origin{200, 200};
  Owned<AXValueRef> value(AXValueCreate(kAXValueCGPointType, &origin));
  ASSERT_EQ(AXUIElementSetAttributeValue(element.get(), kAXPositionAttribute, value.get()), kAXErrorSuccess);
  // Window ids are 32 bits wide, but CFNumberCreate reads eight bytes for kCFNumberSInt64Type, so
  // the id is widened first.
  const std::int64_t id = down;
  Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt64Type, &id));
  const void* items[] = {number.get()};
  Owned<CFArrayRef> windows(CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks));
  Owned<CFArrayRef> spaces(SLSCopySpacesForWindows(SLSMainConnectionID(), 7, windows.get()));
  // Exactly one Space: the window has left the Desktop of display 2 and is not listed on both.
  ASSERT_EQ(CFArrayGetCount(spaces.get()), 1);
  std::uint64_t space = 0;
  // The array keeps ownership of the number, so the value is copied out while spaces is still
  // alive.
  CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(spaces.get(), 0)), kCFNumberSInt64Type, &space);
  EXPECT_EQ(space, shown_on(0));
}

TEST_F(DisplayMembership, WindowsThatStayPutAreWindowsNotShownOrInFullScreen) {
  // A window on a Desktop not shown, and one in full screen, keep their Space whatever
  // their frame.
  const std::uint64_t hidden = sim::add_space(1, {});
  sim::set_window_spaces(up, {hidden});
  // From y 1300 to 1900 the window lies wholly on display 2, which would move it if its Space were
  // shown. The membership stays with the hidden Desktop of display 1.
  sim::move_window(up, {100, 1300});
  EXPECT_EQ(spaces_of(up), std::vector<std::uint64_t>{hidden});
  const std::uint64_t full = sim::enter_fullscreen(down);
  // Display 1's corner, while the full-screen Space belongs to display 2.
  sim::move_window(down, {0, 0});
  EXPECT_EQ(spaces_of(down), std::vector<std::uint64_t>{full});
}

// The press at y 110 is 10 points below the window's top edge, and the pointer then travels 1200
// points down, so the top goes from 100 to 1300. The frame follows the pointer during the drag,
// but the Desktop is decided only at the release.
TEST_F(DisplayMembership, AWindowDraggedAcrossLandsWhenTheButtonGoesUp) {
  sim::post_input(sim::mouse_event(kCGEventLeftMouseDown, {400, 110}));
  sim::post_input(sim::mouse_event(kCGEventLeftMouseDragged, {400, 1310}));
  pump();
  // An assertion that stops the test: if the drag had not moved the frame, the unchanged Space
  // below would prove nothing.
  ASSERT_EQ(sim::window(up)->frame.origin.y, 1300);
  EXPECT_EQ(spaces_of(up), std::vector<std::uint64_t>{shown_on(0)}) << "held: still on its Desktop";
  sim::post_input(sim::mouse_event(kCGEventLeftMouseUp, {400, 1310}));
  pump();
  EXPECT_EQ(spaces_of(up), std::vector<std::uint64_t>{shown_on(1)});
}

TEST_F(DisplayMembership, TheActiveMenuBarFollowsTheFocusedWindow) {
  // Compared as whole lists, so the order counts as well: the display notice comes before the
  // Space notice.
  const std::vector<std::string> change = {"NSWorkspaceActiveDisplayDidChangeNotification",
                                           "NSWorkspaceActiveSpaceDidChangeNotification"};
  ASSERT_EQ(sim::active_menu_bar_display(), 1u);
  sim::focus_window(down);
  EXPECT_EQ(sim::active_menu_bar_display(), 2u);
  EXPECT_EQ(pumped(), change);
  Owned<CFStringRef> uuid(SLSCopyActiveMenuBarDisplayIdentifier(SLSMainConnectionID()));
  EXPECT_EQ(text(uuid.get()), sim::displays()[1].uuid);

  sim::focus_window(down);
  EXPECT_TRUE(pumped().empty()) << "no change, no notice";

  // The program focuses a window on display 1 through the window server.
  const auto state = sim::app(pid);
  const ProcessSerialNumber psn{state->psn_high, state->psn_low};
  ASSERT_EQ(_SLPSSetFrontProcessWithOptions(&psn, up, 0x200), kCGErrorSuccess);
  EXPECT_EQ(sim::active_menu_bar_display(), 1u);
  EXPECT_EQ(pumped(), change);

  // The focused window carried to display 2 takes the menu bar along.
  sim::move_window(up, {100, 1300});
  EXPECT_EQ(sim::active_menu_bar_display(), 2u);
  // The membership notice precedes the two menu bar notices. The extra parentheses keep the macro
  // from splitting the braced list at its commas.
  EXPECT_EQ(pumped(), (std::vector<std::string>{"1342", change[0], change[1]}));

  // A click on a window of display 1.
  sim::move_window(down, {100, 100});
  // With up now on display 2, (500, 500) falls inside down, which covers (100, 100) to (900, 700).
  // The click focuses it and so brings the menu bar back to display 1.
  sim::post_input(sim::mouse_event(kCGEventLeftMouseDown, {500, 500}));
  sim::post_input(sim::mouse_event(kCGEventLeftMouseUp, {500, 500}));
  pump();
  EXPECT_EQ(sim::active_menu_bar_display(), 1u);
}

TEST_F(DisplayMembership, ALateWindowOfTheFrontApplicationTakesTheMenuBarToItsDisplay) {
  sim::WindowSpec spec = sim::standard_window("late", {{50, 1150}, {400, 300}});
  spec.display = 1;
  // Nothing focuses the new window explicitly: opening it in the front application is enough to
  // move the menu bar.
  sim::open_window(pid, spec);
  EXPECT_EQ(sim::active_menu_bar_display(), 2u);
  sim::close_window(sys_test::window_titled(pid, "late"));
  EXPECT_EQ(sim::active_menu_bar_display(), 1u) << "the focus went back to up";
}

TEST_F(DisplayMembership, AWindowLeavingFullScreenTakesBackItsFrame) {
  const CGRect before = sim::window(up)->frame;
  sim::enter_fullscreen(up);
  // Makes sure full screen really changed the frame, from 800 to 1920 wide. Otherwise the
  // comparisons with before would pass without anything having been restored.
  ASSERT_EQ(sim::window(up)->frame.size.width, 1920);
  sim::exit_fullscreen(up);
  const auto after = sim::window(up);
  EXPECT_FALSE(after->fullscreen);
  EXPECT_EQ(after->frame.origin.x, before.origin.x);
  EXPECT_EQ(after->frame.origin.y, before.origin.y);
  EXPECT_EQ(after->frame.size.width, before.size.width);
  EXPECT_EQ(after->frame.size.height, before.size.height);
  EXPECT_EQ(spaces_of(up), std::vector<std::uint64_t>{shown_on(0)});
}

// A drag in Mission Control, through the control channel: the window server moves the window
// to another Desktop of its display, or to a Desktop of the other display, which takes the
// window onto that display; each move is told as a membership change. A move the window server
// does not make is refused and changes nothing.
TEST_F(DisplayMembership, TheWindowServerMovesAWindowToOtherSpacesAsAMissionControlDragDoes) {
  using Json = nlohmann::json;
  // Request and reply both pass through JSON text, as they would for a client of the channel.
  const auto ask = [](const Json& request) { return Json::parse(sim::answer_control_request(request.dump())); };
  const std::uint64_t second = sim::add_space(sim::displays()[0].id, {});
  pumped();
  // value() with a default reads a reply that has no "ok" as false, so a refusal fails the
  // assertion instead of throwing.
  ASSERT_EQ(ask({{"op", "set_window_spaces"}, {"id", up}, {"spaces", {second}}}).value("ok", false), true);
  EXPECT_THAT(spaces_of(up), ElementsAre(second));
  EXPECT_EQ(sim::window(up)->frame.origin.y, 100) << "on the same display it stays in place";
  EXPECT_THAT(pumped(), ElementsAre("1342"));

  const std::uint64_t below = shown_on(1);
  ASSERT_EQ(ask({{"op", "set_window_spaces"}, {"id", up}, {"spaces", {below}}}).value("ok", false), true);
  EXPECT_THAT(spaces_of(up), ElementsAre(below));
  EXPECT_EQ(sim::window(up)->frame.origin.x, 100);
  // The window was 100 below display 1's top at 0, so it lands 100 below display 2's top at 1080.
  // x stays 100 since both displays begin at 0.
  EXPECT_EQ(sim::window(up)->frame.origin.y, 1180) << "as far below display 2's top as it was below display 1's";
  // Contains rather than an exact list, because a focused window that changes display can bring
  // menu bar notices along.
  EXPECT_THAT(pumped(), ::testing::Contains("1342"));

  const std::uint64_t full = sim::enter_fullscreen(down);
  // Clears the notices of entering full screen, so the empty lists expected in the loop speak of
  // the refused requests alone.
  pumped();
  // Each row breaks one rule: second is on display 1 and below on display 2, full takes no other
  // window, and down may not leave its own full-screen Space this way. Json::array() is spelled
  // out because empty braces would not make an empty array.
  const struct {
    const char* name;
    Json request;
    const char* error;
  } refused[] = {
      {"no Space", {{"op", "set_window_spaces"}, {"id", up}, {"spaces", Json::array()}}, "names no Space"},
      {"an unknown Space", {{"op", "set_window_spaces"}, {"id", up}, {"spaces", {999}}}, "no Space 999"},
      {"Spaces of two displays",
       {{"op", "set_window_spaces"}, {"id", up}, {"spaces", {second, below}}},
       "on different displays"},
      {"a full-screen Space", {{"op", "set_window_spaces"}, {"id", up}, {"spaces", {full}}}, "is a full-screen Space"},
      {"a window in full screen", {{"op", "set_window_spaces"}, {"id", down}, {"spaces", {second}}}, "in full screen"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    // A reply without "error" reads as an empty text, which contains none of the expected phrases,
    // so an accepted request fails here.
    EXPECT_THAT(ask(r.request).value("error", ""), ::testing::HasSubstr(r.error));
    EXPECT_THAT(spaces_of(up), ElementsAre(below));
    EXPECT_THAT(pumped(), ::testing::IsEmpty());
  }
}

TEST_F(DisplayMembership, TheRecordsOfWhatTheProgramDidKeepTheLatestEntries) {
  const auto state = sim::app(pid);
  const ProcessSerialNumber psn{state->psn_high, state->psn_low};
  std::vector<std::uint8_t> record(248, 0);
  constexpr std::uint32_t kPosted = 5000;
  for (std::uint32_t i = 1; i <= kPosted; ++i) {
    // The number goes into the bytes that event_records() reports as the window, which gives each
    // record its own mark. One buffer serves all the posts, so each record must be taken over
    // before the call returns.
    std::memcpy(record.data() + 0x3C, &i, sizeof i);
    SLPSPostEventRecordTo(&psn, record.data());
    CGWarpMouseCursorPosition({static_cast<double>(i), 0});
  }
  const auto records = sim::event_records();
  ASSERT_EQ(records.size(), 4096u);
  // Of 5000 posts the last 4096 remain: 5000 - 4095 = 905 is the oldest kept, and 1 to 904 have
  // been dropped.
  EXPECT_EQ(records.front().window, kPosted - 4095);
  EXPECT_EQ(records.back().window, kPosted);
  const auto warps = sim::cursor_record().warps;
  ASSERT_EQ(warps.size(), 4096u);
  EXPECT_EQ(warps.back().x, kPosted);
}

}  // namespace display_membership_test
}  // namespace
