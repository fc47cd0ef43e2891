// Display setups: the setup key, setups.json (reading, keeping an unreadable file, saving),
// what a capture keeps of a snapshot, and the translation of a remembered layout to the
// displays connected now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "src/ecs/setups.h"
#include "tests/src/ecs/display/display_world.h"
#include "tests/support/files.h"

namespace {
namespace setups_test {

using namespace lumvik;
using display_world::DisplayWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests how window layouts are remembered for each set of connected displays. The first parts
// check the pieces alone: the key made from display UUIDs, reading and writing the file,
// completing a snapshot, translating it to present display and Space numbers, and the batch of
// width commands. The last part runs the systems in SetupWorld, where a strip change leads to a
// delayed capture that is written to a temporary file, and a display check hands a remembered
// layout to the session restore. Those tests share the fake window manager, the DisplaySetups
// resource and the captured log.
const std::string kU1 = "11111111-AAAA-BBBB-CCCC-000000000001";
const std::string kU2 = "22222222-AAAA-BBBB-CCCC-000000000002";
// Starts with a letter, which follows the digits in byte order, so it sorts behind the other two.
const std::string kLower = "aaaaaaaa-0000-0000-0000-000000000000";

// Returns the messages of one level from the display setups target, in logged order, so lines of
// other targets cannot disturb the exact comparisons below.
std::vector<std::string> setup_messages(const logging::Capture& log, logging::Level level) {
  std::vector<std::string> out;
  for (const auto& record : log.records(level, kSetupsTarget)) out.push_back(record.message);
  return out;
}

// Without a ratio the field stays unset, which is different from a ratio of 0: the width batch
// leaves such a window out.
SavedWindow saved(WindowId id, std::optional<double> ratio = std::nullopt) {
  SavedWindow window;
  window.window_id = id;
  window.pid = 500;
  window.bundle_id = "com.example.editor";
  window.width_ratio = ratio;
  return window;
}

SavedColumn single(SavedWindow window) { return SavedColumn{SavedColumn::Single{std::move(window)}}; }

// ---- the key ---------------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  std::vector<std::pair<DisplayId, std::optional<std::string>>> displays;
  // nullopt means that no key can be formed, either because there is no display or because one of
  // them has no UUID.
  std::optional<std::string> key;
};

TEST(DisplaySetupKey, IsTheSortedDistinctUuidsOfTheConnectedDisplays) {
  const std::vector<KeyCase> cases = {
      {"one display", {{1, kU1}}, kU1},
      {"listed in either order", {{2, kU2}, {1, kU1}}, kU1 + "+" + kU2},
      {"byte order", {{1, kLower}, {2, kU2}}, kU2 + "+" + kLower},
      {"the same UUID twice", {{1, kU1}, {2, kU1}}, kU1},
      {"one display without UUID", {{1, kU1}, {2, std::nullopt}}, std::nullopt},
      {"no display", {}, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    auto wm = fakes::FakeWindowManager::make();
    for (const auto& [id, uuid] : c.displays) {
      wm->state().displays.push_back(DisplayWorld::record(id, IRect{{0, 0}, {100, 100}}, {}));
      // A display without a UUID is still listed as connected but gets no entry here. It makes the
      // whole key absent; it is not just left out of it, since the key would then name a smaller
      // set.
      if (uuid) wm->state().display_uuids[id] = *uuid;
    }
    EXPECT_EQ(display_setup_key(*wm), c.key) << c.name;
  }
}

// ---- setups.json -----------------------------------------------------------------------------

class SetupsFile : public ::testing::Test {
 protected:
  // The loader is given the path of the state file and looks for setups.json in the same folder.
  // The state file itself is not created in these tests.
  std::filesystem::path state_file() const { return dir / "state.json"; }
  std::filesystem::path file() const { return dir / "setups.json"; }
  std::filesystem::path bad() const { return dir / "setups.json.bad"; }

  logging::Capture log;
  test::TempDir dir;
};

// A missing file is the normal first start, so it gives an empty map and no log line, whereas an
// unreadable file is reported and moved aside.
TEST_F(SetupsFile, AMissingFileGivesNothingSilentlyAndAnEmptyMapIsSavedAsAnEmptyObject) {
  DisplaySetups setups = load_display_setups(state_file());
  EXPECT_EQ(setups.path, file());
  EXPECT_THAT(setups.setups, IsEmpty());
  EXPECT_THAT(log.records(), IsEmpty());

  save_display_setups(setups);
  EXPECT_EQ(test::read_text(file()), "{\n  \"setups\": {}\n}");
  // The temporary file must be gone once the save has finished.
  EXPECT_FALSE(std::filesystem::exists(dir / "setups.json.tmp"));
}

// Accepted besides the plain form are surrounding blanks, an array holding the one field in place
// of the object, unknown keys with nested values, and a setup key that occurs twice, which counts
// as one entry.
TEST_F(SetupsFile, ReadableFormsLoadWithoutAWarning) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"{\"setups\": {}}", 0},
      {"  [ {} ]\n", 0},
      {"{\"later\": [1, {\"x\": null}], \"setups\": {\"" + kU1 + "\": [3, 0, null, [], []]}}", 1},
      {"{\"setups\": {\"" + kU1 + "\": [3, 0, null, [], []], \"" + kU1 + "\": [3, 7, null, [], []]}}", 1},
  };
  for (const auto& [text, entries] : cases) {
    test::write_text(file(), text);
    const DisplaySetups setups = load_display_setups(state_file());
    EXPECT_EQ(setups.setups.size(), entries) << text;
    // The log is not cleared between the cases, so a warning from an earlier one would show up
    // here too.
    EXPECT_THAT(setup_messages(log, logging::Level::warn), IsEmpty()) << text;
    EXPECT_TRUE(std::filesystem::exists(file())) << text;
  }
  // A key given twice keeps its later snapshot.
  EXPECT_EQ(load_display_setups(state_file()).setups.at(kU1).timestamp, 7u);
}

// A file that cannot be read must not be lost when the next save writes a new one, so loading
// moves it aside first. The cases include text after the end, an array with too few or too many
// elements, a repeated setups field, a snapshot of the wrong type and a key that is not valid
// UTF-8.
TEST_F(SetupsFile, AnUnreadableFileIsReportedAndKeptAsBadBeforeAnySave) {
  const std::vector<std::string> cases = {"", " \n\t", "{}", "{\"setups\": {}} x", "{", "[]", "[{}, {}]",
                                          "{\"setups\": {}, \"setups\": {}}",
                                          "{\"x\": 1, \"x\": 2, \"setups\": {}, \"setups\": {}}",
                                          "{\"setups\": {\"k\": \"Single\"}}",
                                          "{\"setups\": {\"\xff\": [3, 0, null, [], []]}}"};
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const std::string& text = cases[n];
    // Cleared for each case, so that the two warnings counted below belong to this load alone.
    log.clear();
    test::write_text(file(), text);
    DisplaySetups setups = load_display_setups(state_file());
    EXPECT_THAT(setups.setups, IsEmpty()) << text;
    // Each unreadable file is kept under the next free name; none replaces an older one.
    const std::filesystem::path kept = n == 0 ? bad() : std::filesystem::path(bad().string() + "." + std::to_string(n));
    // Two warnings are expected: first why the file was ignored, then the name under which it was
    // kept. The names run setups.json.bad, setups.json.bad.1, setups.json.bad.2 and so on.
    const auto warnings = setup_messages(log, logging::Level::warn);
    ASSERT_EQ(warnings.size(), 2u) << text;
    EXPECT_THAT(warnings[0], ::testing::StartsWith("Ignoring unreadable " + file().string() + ": ")) << text;
    EXPECT_EQ(warnings[1], "Kept the display setups that could not be read as " + kept.string()) << text;
    EXPECT_FALSE(std::filesystem::exists(file())) << text;
    EXPECT_EQ(test::read_text(kept), text);

    setups.setups[kU1] = LumvikState{};
    // The save creates a fresh setups.json, which the next case overwrites with its own unreadable
    // text.
    save_display_setups(setups);
    EXPECT_EQ(test::read_text(kept), text);
    // The first kept file still has the text of the first case, however many were added after it.
    EXPECT_EQ(test::read_text(bad()), cases[0]);
    EXPECT_THAT(test::read_text(file()), ::testing::HasSubstr(kU1));
  }
}

// A folder where the file should be reads as a file that cannot be read; it is never moved or
// replaced, and the saves say so once.
TEST_F(SetupsFile, AFolderInPlaceOfTheFileIsReportedAndLeftAlone) {
  // The inner folder makes a removed or replaced folder visible at the end of the test.
  std::filesystem::create_directories(file() / "inside");
  DisplaySetups setups = load_display_setups(state_file());
  EXPECT_THAT(setup_messages(log, logging::Level::warn),
              ElementsAre("Ignoring unreadable " + file().string() + ": Is a directory"));
  log.clear();
  setups.setups[kU1] = LumvikState{};
  save_display_setups(setups);
  // The second save fails in the same way but must not repeat the warning, as the single expected
  // message shows.
  save_display_setups(setups);
  EXPECT_THAT(setup_messages(log, logging::Level::warn),
              ElementsAre("Failed to save display setups: cannot replace the folder that stands there"));
  EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
  EXPECT_FALSE(std::filesystem::exists(bad()));
}

TEST_F(SetupsFile, TheReasonNamesWhereReadingStopped) {
  test::write_text(file(), "{\n  \"setups\": {\n");
  load_display_setups(state_file());
  EXPECT_THAT(setup_messages(log, logging::Level::warn),
              ::testing::Contains("Ignoring unreadable " + file().string() +
                                  ": EOF while parsing an object at line 3 column 0"));
}

TEST_F(SetupsFile, SavesCreateTheFolderAndListKeysInByteOrderAndReadBackEqual) {
  DisplaySetups setups;
  // Neither of the two folders exists yet; the save has to create both.
  setups.path = dir / "deeper" / "lumvik" / "setups.json";
  LumvikState layout;
  layout.timestamp = 1700000000;
  layout.active_display_id = 1;
  layout.displays.push_back(SavedDisplay{1, SavedRect{0, 0, 1920, 1080}, true, {5, 6}, kU1});
  SavedWorkspace workspace{5, 1, 0, {}};
  SavedColumn::Stack stack;
  stack.rows.push_back(SavedStackCell{SavedStackCell::Single{saved(2, 0.25)}});
  // The very large ratio checks that a number of this size also reads back equal.
  stack.rows.push_back(SavedStackCell{SavedStackCell::Tabs{{saved(3), saved(4, 1e16)}}});
  stack.shown = saved(3);
  workspace.strips.push_back(SavedStrip{0, {single(saved(1, 0.5)), SavedColumn{stack}}});
  layout.workspaces.push_back(workspace);
  setups.setups[kLower] = layout;
  setups.setups[kU2] = LumvikState{};
  setups.setups[kU1 + "+" + kU2] = layout;

  save_display_setups(setups);
  const std::string text = test::read_text(*setups.path);
  // The joined key comes first, since it starts with the UUID of the lowest bytes. The three keys
  // were inserted in another order, so the order comes from the map or the writer and not from the
  // insertion.
  EXPECT_TRUE(text.starts_with("{\n  \"setups\": {\n    \"" + kU1 + "+" + kU2 + "\": {\n      \"version\": 3,"));
  EXPECT_LT(text.find("\"" + kU2 + "\": {"), text.find("\"" + kLower + "\": {"));
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  auto read = parse_setups_file(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Comparing the whole map covers every kind of value used above: unset fields, a tab group
  // within a stack, the shown window and an empty layout.
  EXPECT_EQ(*read, setups.setups);
}

// ---- capture: what the snapshot keeps ----------------------------------------------------------

TEST(SetupSnapshot, DisplaysTakeTheirSpacesAndUuidAndWindowsTheirMeasuredRatios) {
  auto wm = fakes::FakeWindowManager::make();
  wm->state().display_uuids[1] = kU1;
  // The display now has Spaces 5, 6 and 7, while the snapshot lists just 5. The full list in its
  // order matters, because the translation later pairs Spaces by their position in it.
  const std::vector<manager::PresentDisplay> present = {DisplayWorld::record(1, IRect{}, {5, 6, 7})};

  LumvikState snapshot;
  // Display 9 is not among the present ones: it keeps its Space list but loses its UUID, so a
  // later translation cannot pair it.
  snapshot.displays = {SavedDisplay{1, {}, true, {5}, std::nullopt}, SavedDisplay{9, {}, false, {90}, "stale"}};
  SavedColumn::Stack stack;
  stack.rows.push_back(SavedStackCell{SavedStackCell::Tabs{{saved(2), saved(3)}}});
  stack.shown = saved(3);
  // Window 1 carries an old ratio of 0.9 and has no measured width below, so its ratio must be
  // cleared and not kept.
  snapshot.workspaces.push_back(SavedWorkspace{5, 1, 0, {SavedStrip{0, {single(saved(1, 0.9)), SavedColumn{stack}}}}});

  describe_setup_snapshot(snapshot, present, *wm, MeasuredWidths{{2, 0.25}, {3, 0.75}});

  EXPECT_EQ(snapshot.displays[0].workspace_ids, (std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_EQ(snapshot.displays[0].uuid, kU1);
  EXPECT_EQ(snapshot.displays[1].workspace_ids, (std::vector<std::uint64_t>{90}));
  EXPECT_EQ(snapshot.displays[1].uuid, std::nullopt);
  const auto& columns = snapshot.workspaces[0].strips[0].columns;
  EXPECT_EQ(std::get<SavedColumn::Single>(columns[0].value).window.width_ratio, std::nullopt);
  const auto& kept = std::get<SavedColumn::Stack>(columns[1].value);
  EXPECT_EQ(std::get<SavedStackCell::Tabs>(kept.rows[0].value).windows[0].width_ratio, 0.25);
  // The shown record has to receive the same ratio as the record of window 3 in the rows. Matching
  // compares the two field by field, and a difference would lose the tabbed display.
  EXPECT_EQ(kept.shown->width_ratio, 0.75);
}

// ---- restore: the translation and the width batch -------------------------------------------

TEST(SetupTranslation, SpacesPairByPositionOnTheSameDisplayAndTheRestIsLeftOut) {
  LumvikState saved_layout;
  saved_layout.version = 3;
  saved_layout.timestamp = 42;
  saved_layout.active_display_id = 3;
  // Three saved displays cover the cases: the first is connected again under a new id, the second
  // is not connected, and the third has no UUID to be found by.
  saved_layout.displays = {SavedDisplay{3, SavedRect{0, 0, 1920, 1080}, true, {11, 12, 13}, kU1},
                           SavedDisplay{4, SavedRect{1920, 0, 3840, 1080}, false, {21}, kU2},
                           SavedDisplay{5, {}, false, {31}, std::nullopt}};
  for (std::uint64_t space : {11, 12, 13, 21, 31}) {
    // All five workspaces name display 3, although 21 and 31 are listed under displays 4 and 5.
    // They are left out all the same, since the pairing goes through the Space lists of the
    // displays.
    saved_layout.workspaces.push_back(SavedWorkspace{space, 3, 1, {SavedStrip{0, {single(saved(7))}}}});
  }
  // Display 3 returns as 7 with two Spaces where it had three: 11 becomes 101, 12 becomes 102, and
  // 13 has no partner and is dropped.
  const ConnectedDisplays connected = {{kU1, ConnectedDisplay{7, {101, 102}}}};

  const LumvikState now = translate_setup(saved_layout, connected);
  EXPECT_EQ(now.version, 3u);
  EXPECT_EQ(now.timestamp, 42u);
  EXPECT_EQ(now.active_display_id, 7u);
  ASSERT_EQ(now.displays.size(), 1u);
  // The id and the Spaces are the present ones, while the rectangle and the active flag are taken
  // over from the saved record.
  EXPECT_EQ(now.displays[0], (SavedDisplay{7, SavedRect{0, 0, 1920, 1080}, true, {101, 102}, kU1}));
  ASSERT_EQ(now.workspaces.size(), 2u);
  EXPECT_EQ(now.workspaces[0].workspace_id, 101u);
  EXPECT_EQ(now.workspaces[1].workspace_id, 102u);
  for (const auto& workspace : now.workspaces) {
    EXPECT_EQ(workspace.display_id, 7u);
    EXPECT_EQ(workspace.active_virtual_index, 1u);
    // The rows and their windows pass through unchanged; pairing them with live windows is left to
    // the restore.
    EXPECT_EQ(workspace.strips, saved_layout.workspaces[0].strips);
  }

  // The remembered active display is not connected: no active display.
  saved_layout.active_display_id = 4;
  EXPECT_EQ(translate_setup(saved_layout, connected).active_display_id, std::nullopt);
}

TEST(SetupTranslation, TheWidthBatchNamesEachWindowWithARatioOnce) {
  LumvikState layout;
  SavedColumn::Stack stack;
  stack.rows.push_back(SavedStackCell{SavedStackCell::Single{saved(2, 0.25)}});
  stack.rows.push_back(SavedStackCell{SavedStackCell::Tabs{{saved(3, 0.3), saved(4)}}});
  // Window 3 is named twice in the layout, in its tab group and as the shown window, but must get
  // one command.
  stack.shown = saved(3, 0.3);
  layout.workspaces.push_back(SavedWorkspace{
      1, 1, 0,
      {SavedStrip{0, {single(saved(1, 0.5)), SavedColumn{stack}}},
       SavedStrip{1, {SavedColumn{SavedColumn::Tabs{{saved(5, 0.1)}}}, SavedColumn{SavedColumn::Fullscreen{saved(6, 1.0)}}}}}});

  const auto batch = setup_width_batch(layout);
  std::vector<std::pair<WindowId, double>> ops;
  for (const LayoutOp& op : batch) {
    // std::get throws for another kind of operation, so the test also fails if the batch holds
    // anything but widths.
    const auto& width = std::get<LayoutOp::SetWidth>(op.value);
    ops.emplace_back(width.window, width.ratio);
  }
  // The commands follow the layout from row to row and column to column. Window 4 is absent
  // because it has no ratio, and the window of a fullscreen column is included.
  EXPECT_THAT(ops, ElementsAre(std::pair{1, 0.5}, std::pair{2, 0.25}, std::pair{3, 0.3}, std::pair{5, 0.1},
                               std::pair{6, 1.0}));
  EXPECT_THAT(setup_width_batch(LumvikState{}), IsEmpty());
}

// ---- the systems ------------------------------------------------------------------------------

namespace setups_systems {

constexpr std::string_view kRemember = "[options]\nremember_display_setups = true\n";

// Whether SessionRestore existed each time RestoreRequest ran.
struct RestoreRequests {
  // One entry for each request, so the length also tells how often a restore was asked for.
  std::vector<bool> with_session;
};

// One display (UUID kU1, Space 10) whose strip holds window 1, 960 of 1920 points wide, with
// the display setups plugin and its file in a temporary folder.
class SetupWorld {
 public:
  // The fake window manager and the strip describe the same display and Space, as a capture reads
  // both. The DisplaySetups resource with its temporary path is inserted before the plugin is
  // added, so the tests save to that folder.
  explicit SetupWorld(std::string_view config = kRemember) : w(config) {
    display = w.display(1, IRect{{0, 0}, {1920, 1080}}, 0);
    w.wm->displays = {DisplayWorld::record(1, IRect{{0, 0}, {1920, 1080}}, {10}, 0)};
    w.wm->display_uuids[1] = kU1;
    window = w.add_window(1, Bounds{960, 1000});
    strip = w.add_strip(display, 10, 0, DisplayWorld::singles({window}), true);
    DisplaySetups setups;
    setups.path = dir / "setups.json";
    w.app.insert_resource(std::move(setups));
    add_display_setups(w.app);
    w.app.init_resource<RestoreRequests>();
    w.app.add_observer([](ecs::Trigger<RestoreRequest>, ecs::ResMut<RestoreRequests> seen,
                          std::optional<ecs::Res<SessionRestore>> session) {
      // The presence is noted while the request runs, since the order of inserting the session and
      // triggering the request cannot be seen afterwards.
      seen->with_session.push_back(session.has_value());
    });
  }

  DisplaySetups& setups() { return w.world().resource_mut<DisplaySetups>(); }
  // Captures are counted by their debug lines, so the wording of that message is part of what
  // these tests rely on.
  std::size_t captures() const {
    std::size_t n = 0;
    for (const auto& record : log.records(logging::Level::debug, kSetupsTarget)) {
      n += record.message.starts_with("captured the layout of display setup ");
    }
    return n;
  }
  // Writes the value the strip already has: mutable access alone marks the component as changed,
  // so a capture is started without altering the layout.
  void touch_strip() { w.world().get_mut<LayoutStrip>(strip)->virtual_index = 0; }
  // Frames of 100 ms until the frame clock reads `seconds`; the frame times of the captures.
  std::vector<double> run_until(double seconds) {
    std::vector<double> at;
    // The margin of half a frame keeps rounding from adding or losing a frame. run_until(9.95)
    // stops at 9.9, so the next frame is the one at 10.0, and run_until(20.0) stops at 20.0.
    while (elapsed() + 0.05 < seconds) {
      // A frame has captured if the count grew during it, and the time is read after the frame.
      const std::size_t before = captures();
      w.frame(ecs::Duration::millis(100));
      if (captures() != before) at.push_back(elapsed());
    }
    return at;
  }
  double elapsed() { return w.world().resource<ecs::Time>().elapsed().as_secs_f64(); }

  logging::Capture log;
  // Declared before the world, so the folder exists when the constructor asks for its path and
  // outlives the world that writes into it.
  test::TempDir dir;
  DisplayWorld w;
  ecs::Entity display;
  ecs::Entity window;
  ecs::Entity strip;
};

TEST(SetupCapture, AChangeIsCapturedAtTheFirstTickTwoSecondsLaterAndWrittenOnce) {
  SetupWorld s;
  // The strip is new in the first frame and counts as a change itself. Running this long lets that
  // first capture pass, so it is not mistaken for the one under test.
  s.run_until(9.95);
  s.touch_strip();  // seen in the frame at 10.0 s
  const auto at = s.run_until(20.0);
  // Exactly one capture within ten seconds: without a further change the layout is not captured
  // again.
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0], 12.0, 1e-6);
  EXPECT_THAT(setup_messages(s.log, logging::Level::debug),
              ::testing::Contains("captured the layout of display setup " + kU1));
  EXPECT_EQ(s.setups().current_key, kU1);
  // The capture clears the time of the last change, which is why nothing follows until a strip
  // changes again.
  EXPECT_EQ(s.setups().last_layout_change, std::nullopt);

  const LumvikState& layout = s.setups().setups.at(kU1);
  ASSERT_EQ(layout.displays.size(), 1u);
  EXPECT_EQ(layout.displays[0].uuid, kU1);
  EXPECT_EQ(layout.displays[0].workspace_ids, (std::vector<std::uint64_t>{10}));
  ASSERT_EQ(layout.workspaces.size(), 1u);
  const auto& column = layout.workspaces[0].strips.at(0).columns.at(0);
  // The measured ratio is 960 of 1920 points.
  EXPECT_EQ(std::get<SavedColumn::Single>(column.value).window.width_ratio, 0.5);
  auto file = parse_setups_file(test::read_text(s.dir / "setups.json"));
  ASSERT_TRUE(file.has_value()) << file.error();
  // The file written by the capture must agree with the map in memory.
  EXPECT_EQ(*file, s.setups().setups);
}

TEST(SetupCapture, AStripChangeInTheCaptureFramePostponesIt) {
  SetupWorld s;
  s.run_until(9.95);
  s.touch_strip();
  s.run_until(11.95);
  // The capture of the change at 10.0 s is due in this very frame. The new change must win, so the
  // wait starts again and ends at 14.0 s.
  s.touch_strip();  // in the frame of the 12.0 s tick
  EXPECT_THAT(s.run_until(16.0), ElementsAre(::testing::DoubleNear(14.0, 1e-6)));
}

// In each of these states the strips may still be rearranged, so a capture could store a
// half-built layout. The change must be kept waiting and not be forgotten, which the second half
// of the loop checks.
TEST(SetupCapture, NothingIsCapturedWhileAPassIsPendingARestoreRunsOrStartUpLasts) {
  struct Case {
    const char* name;
    std::function<void(ecs::World&)> hold;
    std::function<void(ecs::World&)> release;
  };
  const std::vector<Case> cases = {
      {"reconciliation timer",
       [](ecs::World& world) {
         // At 100 seconds the timer cannot run out within the 8 seconds of the test.
         world.resource_mut<DisplayReconcileState>().timer = ecs::Timer(ecs::Duration::seconds(100), ecs::TimerMode::Once);
       },
       [](ecs::World& world) { world.resource_mut<DisplayReconcileState>().timer.reset(); }},
      {"session restore", [](ecs::World& world) { world.insert_resource(SessionRestore{}); },
       [](ecs::World& world) { world.remove_resource<SessionRestore>(); }},
      {"start-up", [](ecs::World& world) { world.insert_resource(Initializing{}); },
       [](ecs::World& world) { world.remove_resource<Initializing>(); }},
  };
  for (const Case& c : cases) {
    SetupWorld s;
    // The hold is set before the first frame, so the change of the new strip already falls into
    // it.
    c.hold(s.w.world());
    EXPECT_THAT(s.run_until(8.0), IsEmpty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(s.dir / "setups.json")) << c.name;
    c.release(s.w.world());
    // Released, the change waiting since the first frame is captured once (at the next tick
    // unless releasing changed the strips again).
    EXPECT_EQ(s.run_until(11.0).size(), 1u) << c.name;
  }
}

TEST(SetupCapture, WithTheOptionOffNothingIsCapturedOrWritten) {
  SetupWorld s("");
  s.touch_strip();
  EXPECT_THAT(s.run_until(10.0), IsEmpty());
  EXPECT_THAT(s.setups().setups, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(s.dir / "setups.json"));
}

TEST(SetupCapture, ALayoutOfAnotherSetupThanTheCurrentOneIsNotCaptured) {
  SetupWorld s;
  // The connected display gives the key kU1 while the recorded one is kU2. A capture now could
  // file this layout under a set it does not belong to, so none is made until the two agree.
  s.setups().current_key = kU2;
  s.touch_strip();
  EXPECT_THAT(s.run_until(5.0), IsEmpty());
  EXPECT_THAT(s.setups().setups, IsEmpty());
}

// A remembered layout for displays U1 (now id 1, Spaces 10, 11) and U2 (now id 2, Space 20).
LumvikState remembered_two_displays() {
  LumvikState layout;
  layout.active_display_id = 5;
  // The display and Space numbers are old ones that differ from the present ones, so a number that
  // was not translated shows up in the results. Space 51 is second in the list of its display and
  // maps to 11; Space 50 has no saved workspace.
  layout.displays = {SavedDisplay{5, {}, true, {50, 51}, kU1}, SavedDisplay{6, {}, false, {60}, kU2}};
  layout.workspaces = {SavedWorkspace{51, 5, 0, {SavedStrip{0, {single(saved(1, 0.5))}}}},
                       SavedWorkspace{60, 6, 0, {SavedStrip{0, {single(saved(2, 0.25)), single(saved(3))}}}}};
  return layout;
}

class SetupRestore : public ::testing::Test {
 protected:
  // Changes what the window manager reports and nothing else; the setups learn of it when check()
  // triggers the comparison.
  void connect_two() {
    s->w.wm->displays = {DisplayWorld::record(1, IRect{{0, 0}, {1920, 1080}}, {10, 11}, 0),
                         DisplayWorld::record(2, IRect{{1920, 0}, {3840, 1080}}, {20}, 0)};
    s->w.wm->display_uuids[2] = kU2;
  }
  void check() {
    // Commands sent earlier are dropped, so the list afterwards holds those caused by this check.
    s->w.synthesized().clear();
    s->w.world().trigger(DisplaySetupCheck{});
  }
  std::vector<std::string> infos() { return setup_messages(s->log, logging::Level::info); }
  // Joined in sorted order, as the key of both displays is.
  const std::string two = kU1 + "+" + kU2;
  // Held by pointer so that the table test below can start each case with a new world.
  std::unique_ptr<SetupWorld> s = std::make_unique<SetupWorld>();
};

TEST_F(SetupRestore, ARememberedSetupIsTranslatedHandedToTheRestoreAndItsWidthsSent) {
  // The recorded set has one display, so the check sees the pair as a new set and looks for its
  // layout.
  s->setups().current_key = kU1;
  s->setups().setups[two] = remembered_two_displays();
  connect_two();
  check();

  EXPECT_THAT(infos(), ElementsAre("Restoring the saved layout of display setup " + two));
  EXPECT_EQ(s->setups().current_key, two);
  const auto* restore = s->w.world().get_resource<SessionRestore>();
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(restore->from_display_setup);
  // The restore gets its full default grace period from the start, so windows that move late to
  // the new display can still be placed.
  EXPECT_EQ(restore->timer.duration(), ecs::Duration::millis(2000));
  EXPECT_EQ(restore->timer.elapsed(), ecs::Duration::zero());
  EXPECT_EQ(restore->state.active_display_id, 1u);
  ASSERT_EQ(restore->state.workspaces.size(), 2u);
  // Space 51 was second on the first display and becomes 11, the second Space there now; Space 60
  // becomes 20.
  EXPECT_EQ(restore->state.workspaces[0].workspace_id, 11u);
  EXPECT_EQ(restore->state.workspaces[1].workspace_id, 20u);
  EXPECT_EQ(restore->state.workspaces[1].display_id, 2u);
  // The index must be built from the translated workspaces, as it has to fit the state stored
  // beside it.
  EXPECT_EQ(restore->index, index_saved_windows(restore->state.workspaces));
  // The restore sees SessionRestore; the widths follow as a layout command.
  EXPECT_THAT(s->w.world().resource<RestoreRequests>().with_session, ElementsAre(true));
  // The widths go out as one command for the whole batch, holding windows 1 and 2.
  ASSERT_EQ(s->w.synthesized().size(), 1u);
  EXPECT_THAT(s->w.synthesized()[0], ::testing::HasSubstr("SetWidth"));
  EXPECT_THAT(s->w.synthesized()[0], ::testing::Not(::testing::HasSubstr("window: 3")));
}

TEST_F(SetupRestore, OnlyANewSetWithTheOptionAndRestoreOnIsRestored) {
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> current;
    bool remembered;
    bool second_has_uuid;
    // The key recorded after the check. It moves on to the new set even when nothing is restored,
    // so the same set is not taken as new by the next check.
    std::optional<std::string> key_after;
    std::vector<std::string> infos;
  };
  const std::string none = "No saved layout for display setup " + kU1 + "+" + kU2;
  const std::vector<Case> cases = {
      {"same set", std::string(kRemember), two, true, true, two, {}},
      {"option off: the key is still recorded", "", kU1, true, true, two, {}},
      {"restore disabled", std::string(kRemember) + "[restore]\nenabled = false\n", kU1, true, true, two, {}},
      {"nothing remembered", std::string(kRemember), kU1, false, true, two, {none}},
      {"a display without UUID: no key", std::string(kRemember), kU1, true, false, kU1, {}},
  };
  for (const Case& c : cases) {
    s = std::make_unique<SetupWorld>(c.config);
    s->setups().current_key = c.current;
    if (c.remembered) s->setups().setups[two] = remembered_two_displays();
    connect_two();
    // Without this UUID no key can be formed, so the recorded one stays and the remembered layout
    // is not looked up.
    if (!c.second_has_uuid) s->w.wm->display_uuids.erase(2);
    check();
    EXPECT_EQ(s->setups().current_key, c.key_after) << c.name;
    EXPECT_EQ(infos(), c.infos) << c.name;
    EXPECT_FALSE(s->w.world().has_resource<SessionRestore>()) << c.name;
    // No session, no request and no command: a case that restores nothing must not start any part
    // of the restore.
    EXPECT_THAT(s->w.world().resource<RestoreRequests>().with_session, IsEmpty()) << c.name;
    EXPECT_THAT(s->w.synthesized(), IsEmpty()) << c.name;
  }
}

}  // namespace setups_systems
}  // namespace setups_test
}  // namespace
