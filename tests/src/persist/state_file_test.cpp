// state.json on disk: where it lives, the durable save that never leaves a broken file, and
// the start-up load that takes only a whole snapshot of this program's version.
#include "src/persist/state_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"

#include "src/persist/state_json.h"
#include "tests/support/files.h"

namespace lumvik::persist {
namespace {
namespace state_file_test {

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
  StateFile file{dir.path() / "state" / "lumvik" / "state.json"};
  // The session holds window titles of one user: only that user reads it, whatever the mask.
  const mode_t mask = ::umask(0);
  const bool written = save_state(snapshot(1), file).written;
  ::umask(mask);
  ASSERT_TRUE(written);
  struct ::stat info {};
  ASSERT_EQ(::stat(file.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_text(file.path), lumvik_state_text(snapshot(1)));
  EXPECT_EQ(load_state(file.path).value_or(std::nullopt), snapshot(1));
  ASSERT_TRUE(save_state(snapshot(2), file).written);
  EXPECT_EQ(load_state(file.path).value_or(std::nullopt), snapshot(2));
  EXPECT_FALSE(std::filesystem::exists(file.path.parent_path() / "state.json.tmp"));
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
    std::string why;  // the beginning of the reason it does not load
  };
  const Case cases[] = {
      {"version 3", with_version(3), true, ""},
      {"version 2", with_version(2), false, "version 2, expected 3"},
      {"version 4", with_version(4), false, "version 4, expected 3"},
      {"missing", std::nullopt, false, ""},
      {"empty", "", false, "EOF while parsing a value at line 1 column 0"},
      {"an opening brace", "{", false, "EOF while parsing an object"},
      {"a second value", with_version(3) + "\n{}", false, "trailing characters"},
      {"a repeated field after a repeated unknown key",
       R"({"x": 1, "x": 2, "version": 3, "timestamp": 0, "timestamp": 1, "workspaces": []})", false,
       "duplicate field `timestamp`"},
      {"not UTF-8", "{\"version\": 3, \"timestamp\": 0, \"workspaces\": [], \"x\": \"\xff\"}", false,
       "stream did not contain valid UTF-8"},
      {"trailing whitespace", with_version(3) + " \n\t\r\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.text) test::write_text(path, *c.text);
    const auto loaded = load_state(path);
    EXPECT_EQ(loaded && loaded->has_value(), c.loads);
    // Only a missing file is no reason.
    EXPECT_EQ(loaded.has_value(), c.loads || !c.text);
    if (!loaded) {
      EXPECT_TRUE(loaded.error().starts_with(c.why)) << loaded.error();
    }
  }
  // A folder where the file should be cannot be read.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_state(path).error(), "Is a directory");
}

// A state.json that does not load is never replaced: start-up reports it and keeps it under
// the first free name, the saves go on beside it, and a folder in its place is left alone.
TEST(StateFile, AFileThatDoesNotLoadIsReportedAndKept) {
  StateDir dir;
  const auto path = dir.path() / "state.json";
  logging::Capture log;
  const auto warnings = [&] {
    std::vector<std::string> out;
    for (const auto& r : log.records(logging::Level::warn, "lumvik::ecs::state")) out.push_back(r.message);
    log.clear();
    return out;
  };
  struct Case {
    std::string_view name;
    std::string text;
    std::string why;
  };
  const std::string cut = lumvik_state_text(snapshot(1)).substr(0, 40);
  LumvikState newer = snapshot(1);
  newer.version = 4;
  const Case cases[] = {
      {"cut short", cut, "EOF while parsing a string at line 4 column 4"},
      {"written by a newer version", lumvik_state_text(newer), "version 4, expected 3"},
  };
  test::write_text(dir.path() / "state.json.bad", "kept earlier");
  int kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_text(path, c.text);
    auto opened = open_state_file(path);
    EXPECT_FALSE(opened.saved);
    EXPECT_EQ(opened.file.path, path);
    const auto aside = dir.path() / fmt::format("state.json.bad.{}", ++kept);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              fmt::format("Ignoring the saved session in {}: {}", path.string(), c.why),
                              fmt::format("Kept the saved session that could not be loaded as {}", aside.string())}));
    EXPECT_EQ(test::read_text(aside), c.text);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(save_state(snapshot(2), opened.file).written);
    EXPECT_EQ(load_state(path).value_or(std::nullopt), snapshot(2));
  }
  EXPECT_EQ(test::read_text(dir.path() / "state.json.bad"), "kept earlier");

  // A folder: unreadable, left where it is; the first save says once that it stays.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "inside");
  auto opened = open_state_file(path);
  EXPECT_EQ(warnings(), std::vector<std::string>{fmt::format("Ignoring the saved session in {}: Is a directory",
                                                             path.string())});
  const auto first = save_state(snapshot(2), opened.file);
  EXPECT_FALSE(first.written);
  EXPECT_EQ(first.failure, "cannot replace the folder that stands there");
  const auto second = save_state(snapshot(2), opened.file);
  EXPECT_FALSE(second.written);
  EXPECT_EQ(second.failure, std::nullopt);
  // The last save before exit says it again.
  const auto last = save_state(snapshot(2), opened.file, util::SaveGuard::Report::always);
  EXPECT_FALSE(last.written);
  EXPECT_EQ(last.failure, "cannot replace the folder that stands there");
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  // Once it is gone, the saves write again.
  std::filesystem::remove_all(path);
  EXPECT_TRUE(save_state(snapshot(3), opened.file).written);
  EXPECT_EQ(load_state(path).value_or(std::nullopt), snapshot(3));
}

// Every name to keep an unreadable state.json under is taken: start-up and each save say so
// (not only "File exists"), the file stays, and a freed name lets the saves go on.
TEST(StateFile, WithoutAFreeNameToKeepItUnderTheFileStaysAndNothingIsSaved) {
  StateDir dir;
  const auto path = dir.path() / "state.json";
  test::write_text(path, "{\"version\": 3, \"times");
  for (int n = 0; n < 100; ++n) {
    test::write_text(dir.path() / (n == 0 ? std::string("state.json.bad") : fmt::format("state.json.bad.{}", n)), "");
  }
  logging::Capture log;
  auto opened = open_state_file(path);
  const std::string why =
      "no free name is left to keep the unreadable state.json under: state.json.bad to state.json.bad.99 are all taken";
  const auto warnings = log.records(logging::Level::warn, "lumvik::ecs::state");
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[1].message,
            fmt::format("Failed to set {} aside: {}; the session is not saved until it can be", path.string(), why));
  for (int i = 0; i < 2; ++i) {
    const auto saved = save_state(snapshot(2), opened.file);
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(saved.failure, why);
  }
  EXPECT_EQ(test::read_text(path), "{\"version\": 3, \"times");
  std::filesystem::remove(dir.path() / "state.json.bad.42");
  const auto saved = save_state(snapshot(2), opened.file);
  EXPECT_TRUE(saved.written);
  EXPECT_EQ(saved.set_aside_as, dir.path() / "state.json.bad.42");
  EXPECT_EQ(test::read_text(dir.path() / "state.json.bad.42"), "{\"version\": 3, \"times");
}

TEST(StateFile, AFailedSaveLeavesTheFormerFileAsItWas) {
  StateDir dir;
  StateFile file{dir.path() / "state.json"};
  ASSERT_TRUE(save_state(snapshot(1), file).written);
  const std::string before = test::read_text(file.path);
  // The temporary file cannot be created: its name is taken by a folder.
  std::filesystem::create_directory(dir.path() / "state.json.tmp");
  auto failed = save_state(snapshot(2), file);
  ASSERT_FALSE(failed.written);
  ASSERT_TRUE(failed.failure);
  EXPECT_FALSE(failed.failure->empty());
  EXPECT_EQ(test::read_text(file.path), before);

  // The state directory's place is taken by a file: nothing can be created below it.
  test::write_text(dir.path() / "blocker", "");
  StateFile below{dir.path() / "blocker" / "lumvik" / "state.json"};
  EXPECT_FALSE(save_state(snapshot(2), below).written);
}

}  // namespace state_file_test
}  // namespace
}  // namespace lumvik::persist
