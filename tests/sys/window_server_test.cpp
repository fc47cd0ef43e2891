/*
 * Runs calls of the window server, CoreGraphics, accessibility and AppKit layers against a
 * simulated Mac and compares their answers with the simulator's own state. A fixture sets up one
 * scenario with two displays and one app, then keeps the app's pid and the main connection for the
 * tests. Tests change the world through the sim functions, call the system API under test, and
 * check the result or the journal of recorded calls. Results of Copy and Create calls go mostly
 * into Owned holders, since one test counts live objects around groups of calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "sim_fixture.h"
#include "sys/accessibility.h"
#include "sys/appkit.h"
#include "sys/clock.h"
#include "sys/core_graphics.h"
#include "sys/sim/control.h"
#include "sys/skylight.h"

namespace {
namespace window_server_test {

using namespace sys;
using sim::Value;
using sys_test::Owned;
using sys_test::SimTest;
using sys_test::text;

// Reads an array of CFNumbers as 64-bit integers in array order. The array must not be null,
// because CFArrayGetCount does not accept null. The elements are borrowed from the array, so
// nothing is released here.
std::vector<std::int64_t> numbers(CFArrayRef array) {
  std::vector<std::int64_t> out;
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    std::int64_t v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, i)), kCFNumberSInt64Type, &v);
    out.push_back(v);
  }
  return out;
}

// The window filter the window layer applies to the window server's list.
bool passes_filter(std::uint64_t tags, std::uint64_t attributes, CGWindowID parent) {
  // Either bit 0 alone is enough, or bits 31 and 1 must both be set. Tags of 0x2 fail and
  // 0x80000002 pass, which is why the second half compares with the full mask instead of testing
  // for non-zero.
  const bool shown = (tags & 0x1) != 0 || (tags & 0x80000002) == 0x80000002;
  // This route is for windows without a parent; any other parent value closes it, whatever the
  // attributes or tags are.
  const bool first = parent == 0 && ((attributes & 0x2) != 0 || (tags & 0x0400000000000000) != 0);
  // There is no parent check here, so this is the sole route for a child window. Attributes must
  // be exactly 0 or 1, and any one of the three bits in the mask (60, 57 or 56) is enough.
  const bool second = (attributes == 0 || attributes == 1) && (tags & 0x1300000000000000) != 0;
  return shown && (first || second);
}

// Several tests rely on this exact geometry. The side display covers x 1920 to 3360 and y -200 to
// 700, so it starts above the main one and gives negative coordinates a check. Changing sizes,
// titles or the number of windows breaks expectations further down.
sim::Scenario two_display_scenario() {
  sim::Scenario s;
  sim::DisplaySpec main;
  main.bounds = {{0, 0}, {1920, 1080}};
  main.menubar_height = 25;
  main.spaces = {sim::SpaceSpec{}, sim::SpaceSpec{}};
  sim::DisplaySpec side;
  side.bounds = {{1920, -200}, {1440, 900}};
  // The second display gets this identifier, not the first; the census test expects it in entry 1.
  side.identifier = "Main";
  side.notch = 32;
  side.max_fps = 120;
  s.displays = {main, side};
  sim::AppSpec a;
  a.name = "Editor";
  // The list order matters: "front" is expected above "back". They overlap, "front" covering 100
  // to 900 by 100 to 700 and "back" 50 to 450 by 50 to 350, so the point (120, 120) lies in both.
  a.windows = {sim::standard_window("front", {{100, 100}, {800, 600}}),
               sim::standard_window("back", {{50, 50}, {400, 300}})};
  sim::WindowSpec other = sim::standard_window("other space", {{0, 25}, {300, 300}});
  // A zero-based index: the tests look for this window in spaces[1] of the first display, which is
  // not the one shown at the start.
  other.space = 1;
  a.windows.push_back(other);
  sim::WindowSpec side_window = sim::standard_window("side", {{2000, 0}, {500, 500}});
  side_window.display = 1;
  a.windows.push_back(side_window);
  s.apps = {a};
  return s;
}

// Fixture shared by the tests below. The pid and connection are read once in SetUp, so a test that
// later scripts other connection IDs can still use the original one.
class WindowServer : public SimTest {
 protected:
  sim::Scenario scenario() override { return two_display_scenario(); }
  void SetUp() override {
    SimTest::SetUp();
    // The result is dereferenced unchecked, so the scenario must contain an app with exactly this
    // name.
    pid = *sim::pid_of("Editor");
    cid = SLSMainConnectionID();
  }
  CGWindowID id_of(const std::string& title) { return sys_test::window_titled(pid, title); }
  // The filtered window server list of one Space, as the window layer reads it.
  std::vector<CGWindowID> filtered(std::uint64_t space, CGSConnectionID owner) {
    // One zero serves as both tag masks, so the call itself selects nothing by tag and the choice
    // is left to passes_filter. The journal check in the first test expects these zeros and the
    // option value 7.
    std::uint64_t zero = 0;
    Owned<CFNumberRef> sid(CFNumberCreate(nullptr, kCFNumberSInt64Type, &space));
    const void* items[] = {sid.get()};
    // With kCFTypeArrayCallBacks the array retains the number, so the local items buffer is needed
    // just for this call.
    Owned<CFArrayRef> spaces(CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks));
    Owned<CFArrayRef> windows(SLSCopyWindowsWithOptionsAndTags(cid, owner, spaces.get(), 7, &zero, &zero));
    Owned<SLSWindowQueryRef> query(
        SLSWindowQueryWindows(cid, windows.get(), static_cast<std::int32_t>(CFArrayGetCount(windows.get()))));
    Owned<SLSWindowIteratorRef> it(SLSWindowQueryResultCopyWindows(query.get()));
    std::vector<CGWindowID> out;
    // The iterator starts before the first window, so it must advance once before a getter is
    // used. An empty result ends the loop at once and gives an empty vector.
    while (SLSWindowIteratorAdvance(it.get())) {
      if (passes_filter(SLSWindowIteratorGetTags(it.get()), SLSWindowIteratorGetAttributes(it.get()),
                        SLSWindowIteratorGetParentID(it.get()))) {
        out.push_back(SLSWindowIteratorGetWindowID(it.get()));
      }
    }
    return out;
  }
  std::vector<CGWindowID> ax_windows() {
    Owned<AXUIElementRef> app(AXUIElementCreateApplication(pid));
    Owned<CFTypeRef> windows;
    // EXPECT is used because a gtest ASSERT returns without a value and so does not compile in a
    // function that returns a vector.
    EXPECT_EQ(AXUIElementCopyAttributeValue(app.get(), kAXWindowsAttribute, windows.out()), 0);
    std::vector<CGWindowID> out;
    // A borrowed view of the array that windows owns; it must not be released separately or used
    // after windows goes out of scope.
    auto array = static_cast<CFArrayRef>(windows.get());
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      CGWindowID id = 0;
      _AXUIElementGetWindow(static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(array, i)), &id);
      out.push_back(id);
    }
    return out;
  }
  pid_t pid = 0;
  CGSConnectionID cid = 0;
};

// Compares two independent sources: the filtered lists of the current Space on each display,
// joined together, and the app's accessibility windows. They should match once the helper window
// is taken out.
TEST_F(WindowServer, TheFilteredListAgreesWithAXWindowsOnShownSpacesOnly) {
  const auto displays = sim::displays();
  const CGSConnectionID owner = sim::app(pid)->connection;
  const CGWindowID child =
      sim::open_window(pid, sim::child_utility_window("palette", {{120, 120}, {100, 100}}, id_of("front"), 57));
  // The helper, opened last below, is expected at the front of windows_of, which is how it is
  // removed from the accessibility list later.
  sim::WindowSpec hidden = sim::ordered_out_window("hidden", {{0, 0}, {10, 10}});
  hidden.in_window_list = true;
  sim::WindowSpec helper = sim::standard_window("helper", {{0, 0}, {10, 10}});
  helper.parent = id_of("front");  // a child without the utility shape fails the filter
  sim::open_window(pid, helper);

  std::vector<CGWindowID> shown;
  for (const auto& d : displays) {
    for (CGWindowID id : filtered(d.current_space, owner)) shown.push_back(id);
  }
  std::vector<CGWindowID> ax = ax_windows();
  std::erase(ax, sim::windows_of(pid).front());  // the helper: an AX window that the filter refuses
  // The two sources need not agree on order, so both are sorted first. Comparing vectors instead
  // of sets also catches a window that is listed twice.
  std::sort(shown.begin(), shown.end());
  std::sort(ax.begin(), ax.end());
  EXPECT_EQ(shown, ax);
  // The palette has a parent, so it can get here only through the second route of passes_filter.
  EXPECT_NE(std::find(shown.begin(), shown.end(), child), shown.end());

  // A window of a Space that is not shown is in the window server's list only.
  const auto elsewhere = filtered(displays[0].spaces[1], owner);
  EXPECT_EQ(elsewhere, std::vector<CGWindowID>{id_of("other space")});
  const auto all_ax = ax_windows();
  EXPECT_EQ(std::find(all_ax.begin(), all_ax.end(), id_of("other space")), all_ax.end());
  // Another owner's windows are left out, and no window gives an empty array.
  EXPECT_TRUE(filtered(displays[0].current_space, owner + 1).empty());
  // The journal must not be empty before back() is used, hence the ASSERT that follows.
  const auto calls = sim::journal("SLSCopyWindowsWithOptionsAndTags");
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.back().args.find("options=7 set_tags=0 clear_tags=0"), std::string::npos);
}

TEST_F(WindowServer, TheCensusHasTheDocumentedShapeAndItsInvariantsHold) {
  // This comes before the copy because the census is a snapshot; a full-screen Space made later
  // would not be in it.
  sim::enter_fullscreen(id_of("back"));
  Owned<CFArrayRef> census(SLSCopyManagedDisplaySpaces(cid));
  ASSERT_TRUE(census);
  // The CF tree is turned into a Value so that types are checked too: std::get throws if a field
  // holds another type, which fails the test. The references taken below point into this object,
  // so it has to stay alive.
  const Value tree = Value::from(census.get());
  const auto& displays = std::get<Value::Array>(tree.variant());
  ASSERT_EQ(displays.size(), 2u);
  // Declared outside the loop over displays, so an ID repeated on two different displays is caught
  // as well as one repeated within a display.
  std::set<std::uint64_t> ids;
  bool fullscreen_seen = false;
  for (const Value& d : displays) {
    ASSERT_NE(d.find("Display Identifier"), nullptr);
    const auto current = std::get<std::int64_t>(d.find("Current Space")->find("id64")->variant());
    const auto& spaces = std::get<Value::Array>(d.find("Spaces")->variant());
    EXPECT_FALSE(spaces.empty());
    bool current_present = false;
    for (const Value& s : spaces) {
      const auto id = std::get<std::int64_t>(s.find("id64")->variant());
      EXPECT_GT(id, 0);
      EXPECT_TRUE(ids.insert(static_cast<std::uint64_t>(id)).second) << "duplicate " << id;
      // Stays true once one Space matches, which proves that the current Space is in that
      // display's own list.
      current_present |= id == current;
      ASSERT_NE(s.find("uuid"), nullptr);
      if (std::get<std::int64_t>(s.find("type")->variant()) == 4) {
        fullscreen_seen = true;
        const auto fs = std::get<std::int64_t>(s.find("fs_wid")->variant());
        EXPECT_EQ(fs, id_of("back"));
        const auto& tiles = std::get<Value::Array>(s.find("TileLayoutManager")->find("TileSpaces")->variant());
        // An ASSERT, because the next check indexes tiles[0].
        ASSERT_EQ(tiles.size(), 1u);
        EXPECT_EQ(std::get<std::int64_t>(tiles[0].find("TileWindowID")->variant()), fs);
      }
    }
    EXPECT_TRUE(current_present);
  }
  // Without this flag the test would pass even if no Space had type 4, since the checks inside
  // that branch would simply not run.
  EXPECT_TRUE(fullscreen_seen);
  EXPECT_EQ(std::get<std::string>(displays[1].find("Display Identifier")->variant()), "Main");
}

// Each fault is tied to one call by its number, so the three calls must stay in this order: null,
// an empty array, then a tree with a wrong type. A further census call placed between them would
// shift the answers.
TEST_F(WindowServer, CensusFaultsGiveNullEmptyOrRawTrees) {
  using sim::Fault;
  sim::inject(Fault::null("SLSCopyManagedDisplaySpaces").only_nth(1));
  sim::inject(Fault::malformed("SLSCopyManagedDisplaySpaces", Value::array({})).only_nth(2));
  sim::inject(Fault::malformed("SLSCopyManagedDisplaySpaces",
                               Value::array({Value::dictionary({{"Display Identifier", Value::integer(1)}})}))
                  .only_nth(3));
  EXPECT_EQ(SLSCopyManagedDisplaySpaces(cid), nullptr);
  Owned<CFArrayRef> empty(SLSCopyManagedDisplaySpaces(cid));
  EXPECT_EQ(CFArrayGetCount(empty.get()), 0);
  Owned<CFArrayRef> raw(SLSCopyManagedDisplaySpaces(cid));
  auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(raw.get(), 0));
  // The injected integer arrives unchanged where a string is normally found, so callers have to
  // check the type before they use the value.
  EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(entry, CFSTR("Display Identifier"))), CFNumberGetTypeID());
}

TEST_F(WindowServer, HitTestingFindsTheTopmostShownWindowAndSkipsOrderedOutOnes) {
  CGPoint local{};
  // Start values that differ from the expected answers, so a call that reports success without
  // writing its outputs is noticed.
  CGWindowID found = 99;
  CGSConnectionID owner = -1;
  ASSERT_EQ(SLSFindWindowAndOwner(cid, 0, 1, 0, {120, 120}, &local, &found, &owner), 0);
  EXPECT_EQ(found, id_of("front"));  // both windows contain the point; "front" is on top
  EXPECT_EQ(owner, sim::app(pid)->connection);
  // Ordering "front" out leaves "back" as the highest shown window at the same point.
  sim::set_ordered_in(id_of("front"), false);
  ASSERT_EQ(SLSFindWindowAndOwner(cid, 0, 1, 0, {120, 120}, &local, &found, &owner), 0);
  EXPECT_EQ(found, id_of("back"));
  // The program's own overlay is found first; asking below it finds the window under it.
  const CGWindowID overlay = sim::open_overlay({{0, 0}, {1920, 1080}});
  // Window 0 with direction 1 searches from the top, while the overlay's ID with -1 searches
  // beneath that window.
  ASSERT_EQ(SLSFindWindowAndOwner(cid, 0, 1, 0, {120, 120}, &local, &found, &owner), 0);
  EXPECT_EQ(found, overlay);
  EXPECT_EQ(owner, cid);
  ASSERT_EQ(SLSFindWindowAndOwner(cid, overlay, -1, 0, {120, 120}, &local, &found, &owner), 0);
  EXPECT_EQ(found, id_of("back"));
  // The bare desktop: success and window 0.
  ASSERT_EQ(SLSFindWindowAndOwner(cid, overlay, -1, 0, {1800, 1000}, &local, &found, &owner), 0);
  // The point (1800, 1000) is outside "back", which ends at (450, 350), so nothing but the skipped
  // overlay covers it.
  EXPECT_EQ(found, 0u);
}

TEST_F(WindowServer, AWarpMovesTheCursorWithoutAnEvent) {
  objc::AutoreleasePool pool;
  EXPECT_EQ(CGSetLocalEventsSuppressionInterval(0), 0);
  // The half point shows that the position is not rounded to whole pixels.
  EXPECT_EQ(CGWarpMouseCursorPosition({300.5, 400}), 0);
  EXPECT_EQ(CGAssociateMouseAndMouseCursorPosition(true), 0);
  CGPoint p{};
  ASSERT_EQ(SLSGetCurrentCursorLocation(cid, &p), 0);
  EXPECT_EQ(p.x, 300.5);
  EXPECT_EQ(p.y, 400);
  const auto record = sim::cursor_record();
  EXPECT_EQ(record.suppression_interval, 0.0);
  EXPECT_EQ(record.associated, true);
  EXPECT_EQ(record.mouse_moved_events, 0u);
  // A date in the distant past makes this a poll that returns at once; null means that the queue
  // holds no event.
  EXPECT_EQ(NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(
                NSApplication_sharedApplication(), NSEventMaskAny, NSDate_distantPast(), NSDefaultRunLoopMode, YES),
            nullptr);
}

TEST_F(WindowServer, DisplaysAnswerBothWaysAndUnknownOnesGiveZero) {
  std::uint32_t count = 0;
  // The usual two-step call: no buffer first, to learn the count, then a buffer of that size. The
  // ASSERT on 2 keeps the second call within the ids array.
  ASSERT_EQ(CGGetActiveDisplayList(0, nullptr, &count), 0);
  ASSERT_EQ(count, 2u);
  CGDirectDisplayID ids[2] = {};
  ASSERT_EQ(CGGetActiveDisplayList(count, ids, &count), 0);
  EXPECT_EQ(CGMainDisplayID(), ids[0]);
  const CGRect side = CGDisplayBounds(ids[1]);
  EXPECT_EQ(side.origin.y, -200);
  const CGRect none = CGDisplayBounds(77);
  EXPECT_EQ(none.size.width, 0);

  // Takes the display ID to a UUID, to text and back again, which must end at the same ID.
  Owned<CFUUIDRef> uuid(CGDisplayCreateUUIDFromDisplayID(ids[1]));
  ASSERT_TRUE(uuid);
  Owned<CFStringRef> uuid_text(CFUUIDCreateString(nullptr, uuid.get()));
  Owned<CFUUIDRef> back(CFUUIDCreateFromString(nullptr, uuid_text.get()));
  EXPECT_EQ(CGDisplayGetDisplayIDFromUUID(back.get()), ids[1]);
  EXPECT_EQ(CGDisplayCreateUUIDFromDisplayID(77), nullptr);
  Owned<CFStringRef> stranger(
      CFStringCreateWithCString(nullptr, "00000000-0000-0000-0000-000000000000", kCFStringEncodingUTF8));
  Owned<CFUUIDRef> unknown(CFUUIDCreateFromString(nullptr, stranger.get()));
  EXPECT_EQ(CGDisplayGetDisplayIDFromUUID(unknown.get()), 0u);

  std::uint32_t height = 0;
  EXPECT_EQ(SLSGetDisplayMenubarHeight(ids[0], &height), 0);
  EXPECT_EQ(height, 25u);
  Owned<CFStringRef> active(SLSCopyActiveMenuBarDisplayIdentifier(cid));
  EXPECT_EQ(text(active.get()), sim::displays()[0].uuid);
  const auto displays = sim::displays();
  // The lookup takes the UUID text, although the census names this same display "Main".
  EXPECT_EQ(SLSManagedDisplayGetCurrentSpace(cid, uuid_text.get()), displays[1].current_space);
  EXPECT_EQ(SLSManagedDisplayGetCurrentSpace(cid, stranger.get()), 0u);
  EXPECT_EQ(SLSSpaceGetType(cid, displays[0].current_space), 0);
  // The earlier displays value is a copy and does not see the new Space, so the last check asks
  // the simulator again.
  const std::uint64_t fs = sim::enter_fullscreen(id_of("front"));
  EXPECT_EQ(SLSSpaceGetType(cid, fs), 4);
  EXPECT_EQ(sim::displays()[0].spaces[1], fs);  // right after the window's Space
}

TEST_F(WindowServer, ScreensUseAppKitCoordinatesWithInsetsAndFrameRates) {
  objc::AutoreleasePool pool;
  // The screens are not released here; they are used while the pool above is still open.
  CFArrayRef screens = NSScreen_screens();
  ASSERT_EQ(CFArrayGetCount(screens), 2);
  auto side = reinterpret_cast<NSScreen*>(const_cast<void*>(CFArrayGetValueAtIndex(screens, 1)));
  const NSRect frame = NSScreen_frame(side);
  EXPECT_EQ(frame.origin.x, 1920);
  // Worked out: the side display's lower edge is at -200 + 900 = 700 from the top, so its AppKit
  // origin is 1080 - 700 = 380 above the primary display's bottom.
  EXPECT_EQ(frame.origin.y, 1080 - (-200 + 900));  // flipped against the primary display
  EXPECT_EQ(NSScreen_safeAreaInsets(side).top, 32);
  EXPECT_EQ(NSScreen_maximumFramesPerSecond(side), 120);
  auto number =
      static_cast<CFNumberRef>(CFDictionaryGetValue(NSScreen_deviceDescription(side), CFSTR("NSScreenNumber")));
  std::int64_t id = 0;
  CFNumberGetValue(number, kCFNumberSInt64Type, &id);
  EXPECT_EQ(id, sim::displays()[1].id);
  auto main = reinterpret_cast<NSScreen*>(const_cast<void*>(CFArrayGetValueAtIndex(screens, 0)));
  EXPECT_EQ(NSScreen_visibleFrame(main).size.height, 1080 - 25);
}

TEST_F(WindowServer, FrontProcessSwitchesAndEventRecordsAreDecoded) {
  const CGWindowID back = id_of("back");
  ProcessSerialNumber psn{};
  ASSERT_EQ(GetProcessForPID(pid, &psn), noErr);
  // Bringing the process forward with a window ID also makes that window the app's focused one,
  // which the next line checks.
  ASSERT_EQ(_SLPSSetFrontProcessWithOptions(&psn, back, kCPSUserGenerated), 0);
  EXPECT_EQ(sim::app(pid)->focused_window, back);
  ProcessSerialNumber front{};
  ASSERT_EQ(_SLPSGetFrontProcess(&front), 0);
  EXPECT_EQ(front.lowLongOfPSN, psn.lowLongOfPSN);

  std::uint8_t focus[248] = {};
  focus[0x04] = 0xF8;
  focus[0x08] = 0x0D;
  focus[0x8A] = 0x02;
  // The window ID goes in as four raw bytes at offset 0x3C in both records, and the decoded focus
  // record must give it back.
  std::memcpy(focus + 0x3C, &back, 4);
  std::uint8_t key[248] = {};
  key[0x04] = 0xF8;
  key[0x08] = 0x01;
  std::memset(key + 0x20, 0xFF, 16);
  key[0x3A] = 0x10;
  std::memcpy(key + 0x3C, &back, 4);
  SLPSPostEventRecordTo(&psn, focus);
  sleep_for(std::chrono::milliseconds(20));  // on the virtual clock: no real wait
  SLPSPostEventRecordTo(&psn, key);
  const auto posts = sim::journal("SLPSPostEventRecordTo");
  ASSERT_EQ(posts.size(), 2u);
  // An exact comparison is possible because virtual time moves by just the sleep: 20 ms is
  // 20,000,000 ns.
  EXPECT_EQ(posts[1].time_ns - posts[0].time_ns, 20'000'000u);
  auto records = sim::event_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, sim::EventRecord::Kind::focus);
  EXPECT_EQ(records[0].sequence, 2);
  EXPECT_EQ(records[0].window, back);
  EXPECT_EQ(records[1].kind, sim::EventRecord::Kind::key_window);
  EXPECT_EQ(records[1].sequence, 1);
  EXPECT_TRUE(sim::violations().empty());
  // The same bytes are posted again, so the new violation comes from the changed system version
  // alone. The check for no violations has to come before this.
  sim::set_os_major_version(14);
  SLPSPostEventRecordTo(&psn, key);
  EXPECT_EQ(sim::violations().size(), 1u);  // no key-window record on macOS 14
}

TEST_F(WindowServer, TheMainConnectionFollowsItsScriptAndOwnersResolve) {
  // The values are handed out one per call and the last one repeats, so the fourth call still
  // gives 0. From here the test uses the cid saved in SetUp.
  sim::set_main_connection_sequence({0x51, 0x51, 0});
  EXPECT_EQ(SLSMainConnectionID(), 0x51);
  EXPECT_EQ(SLSMainConnectionID(), 0x51);
  EXPECT_EQ(SLSMainConnectionID(), 0);
  EXPECT_EQ(SLSMainConnectionID(), 0);
  EXPECT_EQ(SLSGetSpaceManagementMode(0x51), 1);

  ProcessSerialNumber psn{};
  GetProcessForPID(pid, &psn);
  CGSConnectionID app_cid = 0;
  ASSERT_EQ(SLSGetConnectionIDForPSN(cid, &psn, &app_cid), 0);
  CGSConnectionID owner = 0;
  ASSERT_EQ(SLSGetWindowOwner(cid, id_of("front"), &owner), 0);
  // The connection is reached by two routes, from the process and from the window, and then led
  // back to the pid.
  EXPECT_EQ(owner, app_cid);
  pid_t owner_pid = 0;
  ASSERT_EQ(SLSConnectionGetPID(owner, &owner_pid), 0);
  EXPECT_EQ(owner_pid, pid);
  EXPECT_NE(SLSGetWindowOwner(cid, 4242, &owner), 0);
}

TEST_F(WindowServer, WindowListsOfCoreGraphicsAndSpacesOfWindows) {
  auto numbers_of = [](CFArrayRef list) {
    std::vector<std::int64_t> out;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
      auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
      std::int64_t n = 0;
      CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kCGWindowNumber)), kCFNumberSInt64Type, &n);
      out.push_back(n);
    }
    return out;
  };
  // A minimized window leaves the on-screen list but stays in the full one. That gives two
  // on-screen windows, as "other space" is not shown either, and four in all.
  sim::set_minimized(id_of("back"), true);
  Owned<CFArrayRef> on_screen(
      CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 0));
  EXPECT_EQ(numbers_of(on_screen.get()), (std::vector<std::int64_t>{id_of("front"), id_of("side")}));
  Owned<CFArrayRef> all(CGWindowListCopyWindowInfo(kCGWindowListOptionAll, 0));
  EXPECT_EQ(numbers_of(all.get()).size(), 4u);
  Owned<CFArrayRef> one(CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, id_of("back")));
  EXPECT_EQ(numbers_of(one.get()), std::vector<std::int64_t>{id_of("back")});

  const auto displays = sim::displays();
  // The second Space is deliberately given first; the answer must keep this order and not be
  // sorted.
  sim::set_window_spaces(id_of("front"), {displays[0].spaces[1], displays[0].spaces[0]});
  std::int32_t front = static_cast<std::int32_t>(id_of("front"));
  Owned<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &front));
  const void* items[] = {n.get()};
  Owned<CFArrayRef> windows(CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks));
  Owned<CFArrayRef> spaces(SLSCopySpacesForWindows(cid, 7, windows.get()));
  EXPECT_EQ(numbers(spaces.get()), (std::vector<std::int64_t>{static_cast<std::int64_t>(displays[0].spaces[1]),
                                                              static_cast<std::int64_t>(displays[0].spaces[0])}));
  // The windows array holds just a number, so it can still be passed after the window is closed.
  // The answer is then an empty array, not null.
  sim::close_window(id_of("front"));
  Owned<CFArrayRef> none(SLSCopySpacesForWindows(cid, 7, windows.get()));
  EXPECT_EQ(CFArrayGetCount(none.get()), 0);

  // Brightness keeps whatever is written, and an empty list is a valid call.
  const CGWindowID side = id_of("side");
  const float level = 7.5f;
  EXPECT_EQ(SLSSetWindowListBrightness(cid, &side, &level, 1), 0);
  // 7.5 has an exact binary form, so comparing floats for equality is sound here, and it is far
  // enough from 1 to expose any clamping.
  EXPECT_EQ(sim::window(side)->brightness, 7.5f);
  EXPECT_EQ(SLSSetWindowListBrightness(cid, nullptr, nullptr, 0), 0);
}

TEST_F(WindowServer, CornerRadiiComeThroughASymbolThatMayBeMissing) {
  sim::WindowSpec rounded = sim::standard_window("rounded", {{0, 0}, {100, 100}});
  rounded.corner_radii = std::vector<std::int64_t>{10, 10};
  const CGWindowID id = sim::open_window(pid, rounded);
  // The function is looked up by name at run time, so callers need to handle a null pointer before
  // calling it.
  auto fn = reinterpret_cast<SLSWindowIteratorGetCornerRadiiFn>(dynamic_symbol("SLSWindowIteratorGetCornerRadii"));
  ASSERT_NE(fn, nullptr);
  std::int32_t wid = static_cast<std::int32_t>(id);
  Owned<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &wid));
  const void* items[] = {n.get()};
  Owned<CFArrayRef> windows(CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks));
  Owned<SLSWindowQueryRef> query(SLSWindowQueryWindows(cid, windows.get(), 1));
  Owned<SLSWindowIteratorRef> it(SLSWindowQueryResultCopyWindows(query.get()));
  // The iterator has to stand on a window before the radii are read. The query covers one window,
  // so the second advance further down returns false.
  ASSERT_TRUE(SLSWindowIteratorAdvance(it.get()));
  Owned<CFArrayRef> radii(fn(it.get()));
  EXPECT_EQ(numbers(radii.get()), (std::vector<std::int64_t>{10, 10}));
  EXPECT_FALSE(SLSWindowIteratorAdvance(it.get()));
  sim::set_symbol_present("SLSWindowIteratorGetCornerRadii", false);
  EXPECT_EQ(dynamic_symbol("SLSWindowIteratorGetCornerRadii"), nullptr);
}

TEST_F(WindowServer, LiveObjectCountsReturnToTheBaselineAfterEachCallFamilyErrorsIncluded) {
  using Family = std::pair<const char*, std::function<void()>>;
  const std::uint64_t current = sim::displays()[0].current_space;
  // The families run in this order. Each call releases what it copies, either by hand or through
  // Owned holders, because the total is read right after it.
  const std::vector<Family> families = {
      {"window lists", [&] { filtered(current, 0); }},
      {"window lists, null",
       [&] {
         // The family before this one has already called the same function, so the count for
         // only_nth has to begin at the injection.
         sim::inject(sim::Fault::null("SLSCopyWindowsWithOptionsAndTags").only_nth(1));
         std::uint64_t zero = 0;
         EXPECT_EQ(SLSCopyWindowsWithOptionsAndTags(cid, 0, nullptr, 7, &zero, &zero), nullptr);
       }},
      {"census", [&] { CFRelease(SLSCopyManagedDisplaySpaces(cid)); }},
      {"window info", [&] { CFRelease(CGWindowListCopyWindowInfo(17, 0)); }},
      {"uuids",
       [&] {
         CFUUIDRef u = CGDisplayCreateUUIDFromDisplayID(CGMainDisplayID());
         CFStringRef s = CFUUIDCreateString(nullptr, u);
         CFRelease(u);
         EXPECT_NE(SLSManagedDisplayGetCurrentSpace(cid, s), 0u);
         CFRelease(s);
         EXPECT_EQ(CGDisplayCreateUUIDFromDisplayID(12345), nullptr);
       }},
      {"associated windows", [&] { CFRelease(SLSCopyAssociatedWindows(cid, id_of("front"))); }},
      {"session",
       [&] {
         // The dictionary may be null, and CFRelease must not be given null.
         if (CFDictionaryRef d = CGSessionCopyCurrentDictionary()) CFRelease(d);
       }},
      {"screens",
       [&] {
         // The pool is inside the lambda so that autoreleased objects are gone before the total is
         // compared.
         objc::AutoreleasePool pool;
         NSScreen_screens();
         NSScreen_mainScreen();
       }},
  };
  for (const auto& [name, call] : families) {
    // A fresh baseline for each family keeps a leak in one from being blamed on the next.
    const auto baseline = sim::live_object_total();
    call();
    EXPECT_EQ(sim::live_object_total(), baseline) << name;
  }
}

TEST_F(WindowServer, UserActionsOnDisplaysAndSpaces) {
  const auto before = sim::displays();
  const CGDirectDisplayID added = sim::add_display(sim::DisplaySpec{});
  EXPECT_EQ(sim::displays().size(), 3u);
  sim::move_display(added, {-1512, 0});
  sim::resize_display(added, {1000, NAN});
  // NaN is unequal to itself, so EXPECT_EQ could not check this value; the simulator passes it
  // through as given.
  EXPECT_TRUE(std::isnan(CGDisplayBounds(added).size.height));
  const std::uint64_t space = sim::add_space(before[0].id, sim::SpaceSpec{});
  // The new Space is made current before the other display is removed, so that the moved window
  // has a known place to land.
  sim::switch_space(before[0].id, space);
  EXPECT_EQ(sim::displays()[0].current_space, space);
  sim::remove_display(before[1].id);
  EXPECT_EQ(sim::window(id_of("side"))->spaces, std::vector<std::uint64_t>{space});  // moved to the remaining display
  sim::set_screen_locked(true);
  Owned<CFDictionaryRef> session(CGSessionCopyCurrentDictionary());
  // Comparing pointers is enough because kCFBooleanTrue is a single shared object.
  EXPECT_EQ(CFDictionaryGetValue(session.get(), CFSTR("CGSSessionScreenIsLocked")), kCFBooleanTrue);
  sim::set_dark_mode(true);
  objc::AutoreleasePool pool;
  EXPECT_EQ(text(NSUserDefaults_stringForKey(NSUserDefaults_standardUserDefaults(), CFSTR("AppleInterfaceStyle"))),
            "Dark");
}

TEST_F(WindowServer, ShowingASpaceFocusesItsFrontWindowUnlessTheFocusedOneIsShownThere) {
  // A copy, so main.spaces keeps the two original Space IDs after another Space is added below.
  const auto main = sim::displays()[0];
  // Asks the simulator on each use, since the focus changes between the checks.
  const auto focused = [&] { return sim::app(pid)->focused_window; };
  sim::focus_window(id_of("front"));
  sim::switch_space(main.id, main.spaces[1]);
  EXPECT_EQ(focused(), id_of("other space"));
  sim::switch_space(main.id, main.spaces[0]);
  EXPECT_EQ(focused(), id_of("front")) << "the front window of the Space shown again";

  const std::uint64_t empty = sim::add_space(main.id, sim::SpaceSpec{});
  sim::switch_space(main.id, empty);
  EXPECT_EQ(focused(), id_of("front")) << "a Space without windows leaves the focus";

  sim::switch_space(main.id, main.spaces[0]);
  const auto front = *sim::window(id_of("front"));
  // Writes back the values just read and adds the single bit 0x800. The same switch moved the
  // focus to "other space" earlier, so the bit is what makes the difference.
  sim::set_window_server_fields(front.id, front.layer, front.tags | 0x800, front.attributes, front.parent);
  sim::switch_space(main.id, main.spaces[1]);
  EXPECT_EQ(focused(), id_of("front")) << "a focused window on every Desktop keeps the focus";
}

TEST_F(WindowServer, ThePictureShowsTheSpacesOfEveryDisplay) {
  const std::string svg = sim::render_svg();
  for (const auto& d : sim::displays()) {
    EXPECT_NE(svg.find("Spaces of display " + std::to_string(d.id)), std::string::npos);
    // The closing quote is part of the search text; without it, Space 1 would also be found in
    // "space-12".
    for (std::uint64_t s : d.spaces) EXPECT_NE(svg.find("id=\"space-" + std::to_string(s) + "\""), std::string::npos);
  }
}

}  // namespace window_server_test
}  // namespace
