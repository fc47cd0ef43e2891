// The session snapshot of the real daemon: state.json written every five minutes and at exit,
// read by the next daemon, and a file that does not read reported and kept beside the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/restore.h"
#include "src/persist/script_state.h"
#include "src/persist/state_file.h"
#include "src/persist/state_json.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace lumvik {
namespace {
namespace session_snapshot_test {

using test::Harness;

std::string editor_and_mail() { return test::editor_and_mail_desktop(); }

ecs::Duration frame_time(Harness& h) { return h.world().resource<ecs::Time>().elapsed(); }

// The titles of the active row, left to right, as the harness writes them (without the mark
// of the focused window).
std::vector<std::string> strip_titles(Harness& h) {
  std::vector<std::string> out;
  std::string text = h.strip();
  std::erase(text, '*');
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The titles of every saved window, in order.
std::vector<std::string> saved_titles(const LumvikState& state) {
  std::vector<std::string> out;
  for (const SavedWorkspace& workspace : state.workspaces) {
    for (const SavedStrip& strip : workspace.strips) {
      for (const SavedColumn& column : strip.columns) {
        if (const auto* single = std::get_if<SavedColumn::Single>(&column.value)) out.push_back(single->window.title);
      }
    }
  }
  return out;
}

TEST(SessionSnapshot, WrittenEveryFiveMinutesAndAtExitAndReadByTheNextDaemon) {
  auto h = Harness::start({.desktop = editor_and_mail()});
  h.settle();
  const std::filesystem::path file = h.world().resource<StateFile>().path;
  EXPECT_EQ(file, h.state_dir() / "state.json");
  EXPECT_FALSE(h.world().has_resource<LumvikState>());

  ASSERT_TRUE(h.run_until([&] { return frame_time(h) >= ecs::Duration::seconds(299); }, ecs::Duration::seconds(400)));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(h.run_until([&] { return std::filesystem::exists(file); }, ecs::Duration::seconds(100)));
  EXPECT_LT(frame_time(h), ecs::Duration::seconds(301));
  auto first = persist::parse_lumvik_state(test::read_text(file));
  ASSERT_TRUE(first) << first.error().text();
  const std::vector<std::string> titles = strip_titles(h);
  EXPECT_EQ(titles.size(), 4U);
  EXPECT_EQ(saved_titles(*first), titles);
  ASSERT_EQ(first->displays.size(), 1U);
  EXPECT_EQ(first->displays[0].bounds, (SavedRect{0, 25, 1920, 1080}));
  // The virtual desktop's wall clock starts on 2026-01-01 00:00:00 UTC, when the app does.
  EXPECT_GE(first->timestamp, 1767225600U + 300U);
  EXPECT_LE(first->timestamp, 1767225600U + 302U);

  // Nothing changed: saved again at 600 s all the same.
  std::filesystem::remove(file);
  ASSERT_TRUE(h.run_until([&] { return std::filesystem::exists(file); }, ecs::Duration::seconds(400)));
  EXPECT_GE(frame_time(h), ecs::Duration::seconds(600));
  EXPECT_LT(frame_time(h), ecs::Duration::seconds(601));

  // The exit: one save, after its line.
  std::filesystem::remove(file);
  const std::size_t saves_before = h.log().records(logging::Level::debug, "lumvik::ecs::state").size();
  EXPECT_TRUE(h.log().records(logging::Level::info, "lumvik::ecs::state").empty());
  h.stop();
  const auto lines = h.log().records(logging::Level::info, "lumvik::ecs::state");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].message, "Exiting, saving state...");
  EXPECT_EQ(h.log().records(logging::Level::debug, "lumvik::ecs::state").size(), saves_before + 1);
  const auto at_exit = persist::load_state(file).value_or(std::nullopt);
  ASSERT_TRUE(at_exit);
  EXPECT_EQ(saved_titles(*at_exit), titles);

  // The next daemon on the same desktop finds it.
  h.restart();
  ASSERT_TRUE(h.world().has_resource<LumvikState>());
  EXPECT_EQ(h.world().resource<LumvikState>(), *at_exit);
  EXPECT_TRUE(h.world().has_resource<StateFile>());
}

TEST(SessionSnapshot, AnExitDuringStartUpSavesNothing) {
  auto h = Harness::start({.desktop = editor_and_mail()});
  h.stop();
  EXPECT_FALSE(std::filesystem::exists(h.state_dir() / "state.json"));
  EXPECT_TRUE(h.log().records(logging::Level::info, "lumvik::ecs::state").empty());
}

TEST(SessionSnapshot, AFileThatDoesNotReadIsReportedKeptAndAFreshOneSaved) {
  auto h = Harness::start({.desktop = editor_and_mail(),
                           .state_files = {{"state.json", "{\"version\": 3, \"timestamp\": 0, \"displ"},
                                           {"state.json.bad", "kept by an earlier daemon"}}});
  const std::filesystem::path file = h.state_dir() / "state.json";
  // At start-up: the file and the reason, then where the file is kept, the earlier one untouched.
  const auto warnings = h.log().records(logging::Level::warn, "lumvik::ecs::state");
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].message,
            "Ignoring the saved session in " + file.string() + ": EOF while parsing a string at line 1 column 37");
  EXPECT_EQ(warnings[1].message, "Kept the saved session that could not be loaded as " + file.string() + ".bad.1");
  EXPECT_EQ(test::read_text(h.state_dir() / "state.json.bad.1"), "{\"version\": 3, \"timestamp\": 0, \"displ");
  EXPECT_EQ(test::read_text(h.state_dir() / "state.json.bad"), "kept by an earlier daemon");
  EXPECT_FALSE(std::filesystem::exists(file));
  h.settle();
  EXPECT_FALSE(h.world().has_resource<LumvikState>());
  // No restore: the windows are laid out as new ones.
  std::vector<std::string> laid_out;
  for (const auto& strip : h.world().query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>>()) {
    laid_out.push_back(std::to_string(strip.columns.size()));
  }
  EXPECT_EQ(laid_out, std::vector<std::string>{"4"}) << h.strip();
  // The saves go on as before.
  ASSERT_TRUE(h.run_until([&] { return std::filesystem::exists(file); }, ecs::Duration::seconds(400)));
  EXPECT_GE(frame_time(h), ecs::Duration::seconds(300));
  auto fresh = persist::load_state(file).value_or(std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(saved_titles(*fresh), strip_titles(h));
  EXPECT_EQ(h.log().records(logging::Level::warn, "lumvik::ecs::state").size(), 2U);
}

TEST(SessionSnapshot, AFailedSaveIsLoggedAndLeavesTheFormerFile) {
  const std::string former = R"({"version": 3, "timestamp": 0, "workspaces": []})";
  auto h = Harness::start({.desktop = editor_and_mail(), .state_files = {{"state.json", former}}});
  h.settle();
  // The temporary file cannot be created: its name is taken by a folder.
  std::filesystem::create_directory(h.state_dir() / "state.json.tmp");
  ASSERT_TRUE(h.run_until([&] { return frame_time(h) >= ecs::Duration::seconds(300); }, ecs::Duration::seconds(400)));
  h.frame();
  const auto warnings = h.log().records(logging::Level::warn, "lumvik::ecs::state");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].message.starts_with("Failed to save state: ")) << warnings[0].message;
  EXPECT_EQ(test::read_text(h.state_dir() / "state.json"), former);
  h.stop();
  const auto errors = h.log().records(logging::Level::error, "lumvik::ecs::state");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].message.starts_with("Failed to save state on exit: ")) << errors[0].message;
}

// A folder where the files should be: the periodic saves report it once; the exit save, the
// last chance, reports it again (at ERROR), for the session and for the unsaved script value.
TEST(SessionSnapshot, TheExitSaveReportsAFolderAPeriodicSaveReportedBefore) {
  auto h = Harness::start({.desktop = editor_and_mail()});
  h.settle();
  const std::filesystem::path state = h.state_dir() / "state.json";
  const std::filesystem::path script = h.state_dir() / "script-state.json";
  std::filesystem::create_directories(state / "inside");
  std::filesystem::create_directories(script / "inside");
  const ScriptStateRequest set_k{
      ScriptStateRequest::Write{ScriptStateWrite{"k", ScriptValue{ScriptValue::Int{1}}, {}}}};
  answer_script_state(&h.world().resource_mut<ScriptStateStore>(), set_k);
  const auto messages = [&h](logging::Level level, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& record : h.log().records(level, target)) out.push_back(record.message);
    return out;
  };
  const std::string folder = "cannot replace the folder that stands there";
  const std::string script_failure = "Failed to save script state to " + script.string() + ": " + folder;

  ASSERT_TRUE(h.run_until([&] { return frame_time(h) >= ecs::Duration::seconds(601); }, ecs::Duration::seconds(700)));
  EXPECT_EQ(messages(logging::Level::warn, "lumvik::ecs::state"),
            std::vector<std::string>{"Failed to save state: " + folder});
  EXPECT_EQ(messages(logging::Level::error, "lumvik::ecs::script_state"), std::vector<std::string>{script_failure});

  h.stop();
  EXPECT_EQ(messages(logging::Level::error, "lumvik::ecs::state"),
            std::vector<std::string>{"Failed to save state on exit: " + folder});
  EXPECT_EQ(messages(logging::Level::error, "lumvik::ecs::script_state"),
            (std::vector<std::string>{script_failure, script_failure}));
  EXPECT_TRUE(std::filesystem::is_directory(state / "inside"));
  EXPECT_TRUE(std::filesystem::is_directory(script / "inside"));
}

}  // namespace session_snapshot_test
}  // namespace
}  // namespace lumvik
