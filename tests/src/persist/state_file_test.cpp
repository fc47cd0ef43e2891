// state.json on disk: where it lives, the durable save that never leaves a broken file, and
// the start-up load that takes only a whole snapshot of this program's version.
#include "src/persist/state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/persist/state_json.h"
#include "tests/support/files.h"

namespace lumvik::persist {
namespace {

using StateDir = test::TempDir;

LumvikState snapshot(std::uint64_t timestamp) {
  LumvikState state;
  state.timestamp = timestamp;
  state.active_display_id = 1;
  state.displays = {SavedDisplay{1, {0, 25, 1920, 1080}, true, {3}, std::nullopt}};
  state.workspaces = {SavedWorkspace{
      3, 1, 0, {SavedStrip{0, {SavedColumn{SavedColumn::Single{SavedWindow{-4, 77, {0, 9}, "com.example.editor",
                                                                           "A \"quoted\"\\title\n", "", "AXWindow",
                                                                           "AXStandardWindow", std::nullopt}}}}}}}};
  return state;
}

TEST(StateFilePath, TheStateHomeComesFromXdgStateHomeOrTheHomeDirectory) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> file;
  };
  const Case cases[] = {
      {"/xdg/state", "/home/u", "/xdg/state/lumvik/state.json"},
      {"/xdg/state", std::nullopt, "/xdg/state/lumvik/state.json"},
      {"relative/state", "/home/u", "/home/u/.local/state/lumvik/state.json"},
      {"", "/home/u", "/home/u/.local/state/lumvik/state.json"},
      {std::nullopt, "/home/u", "/home/u/.local/state/lumvik/state.json"},
      {"relative/state", std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + ", " + c.home.value_or("(unset)"));
    const StateHomeEnvironment env{c.xdg, c.home};
    EXPECT_EQ(state_file_path(env), c.file);
    if (c.file) {
      EXPECT_EQ(state_directory(env), c.file->parent_path());
    }
  }
}

TEST(StateFile, SavesCreateTheDirectoryAndLoadBack) {
  StateDir dir;
  const auto path = dir.path() / "state" / "lumvik" / "state.json";
  ASSERT_TRUE(save_state(snapshot(1), path));
  EXPECT_EQ(test::read_text(path), lumvik_state_text(snapshot(1)));
  EXPECT_EQ(load_state(path), snapshot(1));
  ASSERT_TRUE(save_state(snapshot(2), path));
  EXPECT_EQ(load_state(path), snapshot(2));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "state.json.tmp"));
}

TEST(StateFile, OnlyAWholeSnapshotOfThisVersionLoads) {
  StateDir dir;
  const auto path = dir.path() / "state.json";
  const auto with_version = [](std::uint32_t version) {
    LumvikState state = snapshot(5);
    state.version = version;
    return lumvik_state_text(state);
  };
  struct Case {
    std::string_view name;
    std::optional<std::string> text;  // none: no file
    bool loads;
  };
  const Case cases[] = {
      {"version 3", with_version(3), true},
      {"version 2", with_version(2), false},
      {"version 4", with_version(4), false},
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"an opening brace", "{", false},
      {"a second value", with_version(3) + "\n{}", false},
      {"not UTF-8", "{\"version\": 3, \"timestamp\": 0, \"workspaces\": [], \"x\": \"\xff\"}", false},
      {"trailing whitespace", with_version(3) + " \n\t\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.text) test::write_text(path, *c.text);
    EXPECT_EQ(load_state(path).has_value(), c.loads);
  }
  // A folder where the file should be reads as nothing.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_state(path), std::nullopt);
}

TEST(StateFile, AFailedSaveLeavesTheFormerFileAsItWas) {
  StateDir dir;
  const auto path = dir.path() / "state.json";
  ASSERT_TRUE(save_state(snapshot(1), path));
  const std::string before = test::read_text(path);
  // The temporary file cannot be created: its name is taken by a folder.
  std::filesystem::create_directory(dir.path() / "state.json.tmp");
  auto failed = save_state(snapshot(2), path);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(test::read_text(path), before);

  // The state directory's place is taken by a file: nothing can be created below it.
  test::write_text(dir.path() / "blocker", "");
  EXPECT_FALSE(save_state(snapshot(2), dir.path() / "blocker" / "lumvik" / "state.json"));
}

}  // namespace
}  // namespace lumvik::persist
