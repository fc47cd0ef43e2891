/*
 * Tests how the menu bar preference is read from its JSON file and written back.
 * load_menu_bar_preference yields the value and the path, which become resources of the world. A
 * command then passes as an event through the handler, which changes the value, and the save,
 * which writes the file when a change is pending. Each test works in a folder of its own and
 * checks the file, the resources and the captured warnings.
 */
#include "src/menubar/preference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "ecs/world.h"
#include "log/log.h"

namespace {
namespace menu_bar_preference_test {

using namespace lumvik;
using logging::Level;
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "lumvik::menubar";

class MenuBarPreference : public ::testing::Test {
 protected:
  // The process id and the counter together give each test its own folder, even when several test
  // processes run at once. The event type must be registered before a command can be written.
  MenuBarPreference() {
    dir = fs::temp_directory_path() / fmt::format("lumvik-menubar-{}-{}", ::getpid(), counter++);
    fs::create_directories(dir);
    world.add_messages<Event>();
  }
  // Full rights are restored first so that the removal can succeed. The error codes keep the
  // filesystem calls from throwing out of a destructor.
  ~MenuBarPreference() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, ignored);
    fs::remove_all(dir, ignored);
  }
  void write(const std::string& text) const { std::ofstream(dir / "menu-bar.json", std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(dir / "menu-bar.json", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Frames of the handler and the save, as the schedule runs them.
  void command(bool visible) {
    // The handler has to run before the save, so that a command is written in the same frame.
    // Updating the messages afterwards closes the frame.
    world.write_message(Event{Event::Command{Command{Command::MenuBar{visible}}}});
    handler->run(world);
    save->run(world);
    world.update_messages();
  }

  static inline int counter = 0;
  fs::path dir;
  ecs::World world;
  // Both systems live as long as the test, so whatever they remember between runs carries over
  // from one command to the next.
  std::unique_ptr<ecs::System> handler = ecs::make_system(ecs::sys<menu_bar_visibility_handler>);
  std::unique_ptr<ecs::System> save = ecs::make_system(ecs::sys<save_menu_bar_preference>);
};

// A missing file, an empty object and null all mean that no preference is set, and none of them
// warns. Wrong types, a repeated "enabled" and text after the value make the whole file invalid.
// An object wrapped in a one-element array is accepted like the object itself.
TEST_F(MenuBarPreference, FilesAreReadStrictly) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::optional<bool> enabled;
    bool warns;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"{\"enabled\": false}", false, false},
      {"[{\"enabled\": true}]", true, false},
      {"{\"enabled\": null}", std::nullopt, false},
      {"{}", std::nullopt, false},
      {"{\"other\": 1, \"enabled\": true}", true, false},
      {"not json", std::nullopt, true},
      {"7", std::nullopt, true},
      {"{\"enabled\": \"yes\"}", std::nullopt, true},
      {"{\"enabled\": true, \"enabled\": false}", std::nullopt, true},
      {"{\"x\": 1, \"x\": 2, \"enabled\": true, \"enabled\": false}", std::nullopt, true},
      {"[{\"x\": [], \"x\": {}, \"enabled\": false, \"enabled\": null}]", std::nullopt, true},
      {"{\"enabled\": true} x", std::nullopt, true},
  };
  for (const Case& c : cases) {
    // The file of the previous case must go, or the case without a file would read it.
    fs::remove(dir / "menu-bar.json");
    if (c.text) write(*c.text);
    logging::Capture capture;
    auto [visibility, path] = load_menu_bar_preference(dir);
    const std::string label = c.text.value_or("<missing>");
    EXPECT_EQ(visibility.enabled, c.enabled) << label;
    EXPECT_FALSE(visibility.pending_save);
    EXPECT_EQ(path.path, dir / "menu-bar.json");
    EXPECT_EQ(capture.contains(Level::warn, kTarget, "ignoring invalid menu bar preference"), c.warns) << label;
    // The warning must also be the sole record, so nothing else is logged about a good or a bad
    // file.
    EXPECT_EQ(capture.records().size(), c.warns ? 1u : 0u) << label;
  }
}

TEST_F(MenuBarPreference, HideThenShowWritesTwiceEndingWithTrue) {
  world.insert_resource(MenuBarVisibility{});
  world.insert_resource(MenuBarPreferencePath{dir / "menu-bar.json"});
  command(false);
  EXPECT_EQ(read(), "{\n  \"enabled\": false\n}");
  command(false);  // the same again: nothing to write
  // With the file gone, a repeated write would bring it back. Its absence after the same command
  // shows that an unchanged value is not saved.
  fs::remove(dir / "menu-bar.json");
  command(false);
  EXPECT_FALSE(fs::exists(dir / "menu-bar.json"));
  command(true);
  EXPECT_EQ(read(), "{\n  \"enabled\": true\n}");
  EXPECT_FALSE(world.resource<MenuBarVisibility>().pending_save);
  // No temporary file may remain beside the finished one.
  EXPECT_FALSE(fs::exists(dir / "menu-bar.json.tmp"));
}

// What stood there and could not be read is kept: an invalid file under the first free name
// before the first save writes the new one, a folder never touched.
TEST_F(MenuBarPreference, WhatCouldNotBeReadIsNeverReplaced) {
  // The first name for keeping a bad file is already taken, so the unreadable one must move on to
  // menu-bar.json.bad.1 and leave this one as it is.
  std::ofstream(dir / "menu-bar.json.bad") << "kept earlier";
  // Cut off in the middle of the value, as after an interrupted write, so it is not valid JSON.
  write("{\"enabled\": fals");
  {
    // Both results of the load go into the world, where the handler and the save find them.
    auto [visibility, path] = load_menu_bar_preference(dir);
    world.insert_resource(std::move(visibility));
    world.insert_resource(std::move(path));
  }
  logging::Capture capture;
  command(false);
  EXPECT_EQ(read(), "{\n  \"enabled\": false\n}");
  std::ifstream kept(dir / "menu-bar.json.bad.1");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"enabled\": fals");
  std::ifstream earlier(dir / "menu-bar.json.bad");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "kept earlier");
  const auto kept_lines = capture.records(Level::warn, kTarget);
  // Setting the old file aside is reported once, and the save that follows adds no warning.
  ASSERT_EQ(kept_lines.size(), 1u);
  EXPECT_EQ(kept_lines[0].message, "kept the menu bar preference that could not be read");

  // A folder: the unreadable-file warning, and one warning from the saves.
  fs::remove(dir / "menu-bar.json");
  // The inner folder gives the test something to look for at the end: it must still be there after
  // the failed saves.
  fs::create_directories(dir / "menu-bar.json" / "inside");
  capture.clear();
  {
    auto [visibility, path] = load_menu_bar_preference(dir);
    EXPECT_EQ(visibility.enabled, std::nullopt);
    world.insert_resource(std::move(visibility));
    world.insert_resource(std::move(path));
  }
  const auto unreadable = capture.records(Level::warn, kTarget);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].message, "unable to read menu bar preference");
  EXPECT_EQ(unreadable[0].fields[0], (logging::Field{"error", "Is a directory"}));
  capture.clear();
  // Three changes in a row fail for the same reason, yet just one warning is logged. The save
  // stays pending throughout.
  command(true);
  command(false);
  command(true);
  const auto saves = capture.records(Level::warn, kTarget);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].message, "unable to save menu bar preference");
  EXPECT_EQ(saves[0].fields[0], (logging::Field{"error", "cannot replace the folder that stands there"}));
  EXPECT_TRUE(fs::is_directory(dir / "menu-bar.json" / "inside"));
  EXPECT_TRUE(world.resource<MenuBarVisibility>().pending_save);
}

// A failed save does not undo the command: the last value, true, stays in force and pending.
// Unlike with a folder in the file's place, each of the two changes warns.
TEST_F(MenuBarPreference, AnUnwritableFolderWarnsOncePerChangeAndKeepsTheValue) {
  // A state folder that cannot be made (a file stands in its place) fails every save, also
  // for the superuser.
  std::ofstream(dir / "state") << "a file";
  world.insert_resource(MenuBarVisibility{});
  world.insert_resource(MenuBarPreferencePath{dir / "state" / "menu-bar.json"});
  logging::Capture capture;
  command(false);
  command(true);
  EXPECT_EQ(capture.records(Level::warn, kTarget).size(), 2u);
  EXPECT_TRUE(capture.contains(Level::warn, kTarget, "unable to save menu bar preference"));
  EXPECT_EQ(world.resource<MenuBarVisibility>().enabled, true);
  EXPECT_TRUE(world.resource<MenuBarVisibility>().pending_save);
}

}  // namespace menu_bar_preference_test
}  // namespace
