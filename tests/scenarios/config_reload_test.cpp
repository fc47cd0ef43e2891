// Following the configuration file while the daemon runs: notices of every kind, files that
// fail to load, editors that save by renaming, and a configuration that became a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "src/config/config.h"
#include "src/config/passthrough.h"
#include "src/ecs/components.h"
#include "src/ecs/resources.h"
#include "src/platform/event_sender.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace config_reload_test {

using namespace lumvik;
using lumvik::test::Harness;
namespace fs = std::filesystem;
namespace sim = sys::sim;

constexpr std::string_view kReloadLog = "lumvik::ecs::triggers";

const std::string kEditorDesktop = lumvik::test::plain_display_desktop("[[app]]\nname = \"Editor\"\n");

// A menu-bar height and a pass-through key for the window "A".
std::string config_text(int menubar_height) {
  return "[options]\nmenubar_height = " + std::to_string(menubar_height) +
         "\n[windows.a]\ntitle = \"A\"\nbindings_passthrough = [\"cmd-k\"]\n";
}

fs::path config_path(Harness& h) { return h.world().get_main_resource<ConfigWatcher>()->config_file; }

using test::write_text;

// As editors save: a new file next to the old one, renamed over it.
void save_atomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.parent_path() / ".lumvik.toml.swp";
  write_text(temporary, text);
  fs::rename(temporary, path);
}

std::optional<std::uint16_t> configured_height(Harness& h) { return h.world().resource<config::Config>().menubar_height(); }

std::vector<std::optional<std::int32_t>> display_heights(Harness& h) {
  std::vector<std::optional<std::int32_t>> heights;
  for (const manager::Display& d : h.world().query<const manager::Display&>()) {
    heights.push_back(d.configured_menubar_height);
  }
  return heights;
}

// What a refresh after a notice puts back: every display's configured menu-bar height and
// the focused window's pass-through keys, spoiled here beforehand.
void spoil_derived_values(Harness& h) {
  for (ecs::Mut<manager::Display> d : h.world().query<manager::Display&>()) d->configured_menubar_height = 99;
  config::passthrough_keys().clear();
}

bool derived_values_refreshed(Harness& h, int height) {
  const auto heights = display_heights(h);
  return !heights.empty() &&
         std::ranges::all_of(heights, [&](const auto& value) { return value == std::optional<std::int32_t>(height); }) &&
         !config::passthrough_keys().load()->empty();
}

// The event stream's notices come from a thread the virtual clock does not know: before
// running frames, wait (10 s of real time at most) until one is queued for the daemon.
bool notice_queued(Harness& h) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (h.world().get_main_resource<EventReceiver>()->len() == 0) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

bool logged(Harness& h, logging::Level level, std::string_view target, std::string_view prefix) {
  return std::ranges::any_of(h.log().records(level, target),
                             [&](const auto& r) { return r.message.starts_with(prefix); });
}

Harness start_with_focused_window() {
  auto h = Harness::start({.desktop = kEditorDesktop, .config = config_text(30)});
  h.settle();
  h.open_window("Editor", sim::standard_window("A", {{100, 100}, {600, 600}}));
  h.settle();
  h.focus_window("A");
  h.settle();
  return h;
}

TEST(ConfigReload, NoticesRefreshOrUnwatchByTheirKind) {
  auto h = start_with_focused_window();
  const std::string config = config_path(h).string();
  struct Case {
    std::string name;
    manager::ChangeNotice notice;
    bool refreshes;
  };
  // The removal comes last: it stops the watch of the configuration file.
  const std::vector<Case> cases = {
      {"a .LUA path is skipped, the refresh still runs",
       {manager::ChangeKind::ModifiedData, {(config_path(h).parent_path() / "init.LUA").string()}, {}}, true},
      {"a notice without paths refreshes", {manager::ChangeKind::ModifiedMetadataTime, {}, {}}, true},
      {"a name change is ignored", {manager::ChangeKind::Renamed, {config}, {}}, false},
      {"other modifications are ignored", {manager::ChangeKind::ModifiedOther, {config}, {}}, false},
      {"a removal only unwatches", {manager::ChangeKind::Removed, {config}, {}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(h.focused(), "A");
    spoil_derived_values(h);
    h.send(Event{Event::ConfigRefresh{c.notice}});
    h.frame();
    EXPECT_EQ(derived_values_refreshed(h, 30), c.refreshes);
    EXPECT_FALSE(logged(h, logging::Level::info, kReloadLog, "Reloading configuration file"));
  }
  // The removal stopped the watch: a second one finds nothing to unwatch.
  h.send(Event{Event::ConfigRefresh{{manager::ChangeKind::Removed, {config}, {}}}});
  h.frame();
  EXPECT_TRUE(h.log().contains(logging::Level::error, kReloadLog,
                               "unwatching the config '" + config + "': Watch not found."));
}

TEST(ConfigReload, InvalidTomlKeepsTheSnapshotAndAtomicSavesKeepReloading) {
  auto h = start_with_focused_window();
  const fs::path path = config_path(h);
  const auto before = h.world().resource<config::Config>().load();

  write_text(path, "[options\nmenubar_height = 40\n");
  ASSERT_TRUE(notice_queued(h));
  ASSERT_TRUE(h.run_until([&] { return logged(h, logging::Level::error, kReloadLog, "loading config '"); },
                          ecs::Duration::seconds(60)));
  const auto records = h.log().records(logging::Level::error, kReloadLog);
  EXPECT_THAT(records.back().message, ::testing::StartsWith("loading config '" + path.string() + "': "));
  EXPECT_EQ(h.world().resource<config::Config>().load(), before);

  for (int height : {44, 45}) {
    save_atomically(path, config_text(height));
    ASSERT_TRUE(notice_queued(h));
    EXPECT_TRUE(h.run_until([&] { return configured_height(h) == height; }, ecs::Duration::seconds(60)))
        << "save with menubar_height " << height;
    EXPECT_TRUE(h.run_until([&] { return derived_values_refreshed(h, height); }, ecs::Duration::seconds(5)));
  }
  EXPECT_TRUE(h.log().contains(logging::Level::info, kReloadLog, "Reloading configuration file; " + path.string()));
}

// A reload that changes the room the strips have (padding here) lays them out again at once:
// the windows take the new height with the new top, not only at the next change of the strip.
TEST(ConfigReload, ANewPaddingGivesTheWindowsTheirNewHeightAtOnce) {
  const auto padding = [](int top_and_bottom) {
    return "[options]\n[padding]\ntop = " + std::to_string(top_and_bottom) +
           "\nbottom = " + std::to_string(top_and_bottom) + "\n";
  };
  auto h = Harness::start({.desktop = kEditorDesktop, .config = padding(10)});
  h.settle();
  h.open_window("Editor", sim::standard_window("A", {{100, 100}, {600, 600}}));
  h.focus_window("A");
  h.settle();
  ASSERT_EQ(lumvik::test::frame_of(h, "A").size.height, 1080 - 25 - 20);

  save_atomically(config_path(h), padding(150));
  ASSERT_TRUE(notice_queued(h));
  ASSERT_TRUE(h.run_until([&] { return h.world().resource<config::Config>().padding().top == 150; },
                          ecs::Duration::seconds(60)));
  h.settle();
  const sys::CGRect frame = lumvik::test::frame_of(h, "A");
  EXPECT_EQ(frame.origin.y, 25 + 150);
  EXPECT_EQ(frame.size.height, 1080 - 25 - 300);
}

// The menu-bar height of every display changes: the windows of the display without the focus
// move to the new top too, not only those of the focused window's display.
TEST(ConfigReload, ANewMenuBarHeightMovesTheRowsOfEveryDisplay) {
  auto h = Harness::start({.desktop = lumvik::test::two_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [100, 100, 600, 600]
[[app.window]]
title = "X"
frame = [2020, 100, 600, 600]
display = 1
)"),
                           .config = "[options]\n"});
  h.settle();
  h.focus_window("A");
  h.settle();
  ASSERT_EQ(lumvik::test::frame_of(h, "X").origin.y, 25);

  save_atomically(config_path(h), "[options]\nmenubar_height = 60\n");
  ASSERT_TRUE(notice_queued(h));
  ASSERT_TRUE(h.run_until([&] { return configured_height(h) == std::optional<std::uint16_t>(60); },
                          ecs::Duration::seconds(60)));
  h.settle();
  for (const char* title : {"A", "X"}) {
    SCOPED_TRACE(title);
    const sys::CGRect frame = lumvik::test::frame_of(h, title);
    EXPECT_EQ(frame.origin.y, 60);
    EXPECT_EQ(frame.size.height, 1080 - 60);
  }
}

TEST(ConfigReload, AConfigurationThatBecameALinkIsPolledThroughItsTarget) {
  auto h = start_with_focused_window();
  const fs::path path = config_path(h);
  const fs::path folder = path.parent_path() / "dotfiles";
  fs::create_directories(folder);
  const fs::path target = folder / "lumvik.toml";
  write_text(target, config_text(50));
  const fs::path link = path.parent_path() / "lumvik.toml.link";
  fs::create_symlink(target, link);
  fs::rename(link, path);
  ASSERT_TRUE(notice_queued(h));

  ASSERT_TRUE(h.run_until([&] { return configured_height(h) == 50; }, ecs::Duration::seconds(60)));
  const std::string canonical = fs::canonical(target).string();
  EXPECT_TRUE(h.log().contains(logging::Level::debug, kReloadLog,
                               "symlink '" + canonical + "' changed, replacing the watcher."));
  EXPECT_TRUE(h.log().contains(logging::Level::debug, "lumvik::manager",
                               "watching symlink target " + canonical + " for changes."));

  // The polling watcher looks every 3 s at the target's modification time.
  write_text(target, config_text(60));
  fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(5));
  EXPECT_TRUE(h.run_until([&] { return configured_height(h) == 60; }, ecs::Duration::seconds(10)));
  EXPECT_TRUE(h.log().contains(logging::Level::info, kReloadLog, "Reloading configuration file; " + canonical));
}

// Windows dimmed through their brightness get their normal level back as soon as a reload
// stops that dimming: the dim table removed, or a dim colour added (the overlay dims then).
TEST(ConfigReload, AReloadThatStopsTheBrightnessDimmingGivesEveryWindowItsNormalLevel) {
  const std::string desktop = lumvik::test::plain_display_desktop(std::string(lumvik::test::kTwoEditorWindows) + R"(
[[app.window]]
title = "three"
frame = [1300, 100, 500, 600]
)");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the dim table removed", "[options]\n"},
      {"a dim colour added", "[decorations.inactive.dim]\nopacity = 0.3\ncolor = \"#000000\"\n"},
  };
  for (const auto& [name, reloaded] : cases) {
    SCOPED_TRACE(name);
    auto h = Harness::start({.desktop = desktop, .config = "[decorations.inactive.dim]\nopacity = 0.3\n"});
    h.settle();
    for (const char* title : {"one", "two", "three"}) {
      h.focus_window(title);
      h.settle();
    }
    const auto brightness = [&](const char* title) { return sim::window(h.window_id(title))->brightness; };
    ASSERT_EQ(brightness("one"), 0.3f);
    ASSERT_EQ(brightness("two"), 0.3f);

    write_text(config_path(h), reloaded);
    ASSERT_TRUE(notice_queued(h));
    ASSERT_TRUE(h.run_until([&] { return !h.world().resource<config::Config>().dim_opacity(false); },
                            ecs::Duration::seconds(60)));
    h.settle();
    for (const char* title : {"one", "two", "three"}) EXPECT_EQ(brightness(title), 0.0f) << title;
    h.focus_window("one");
    h.settle();
    EXPECT_EQ(brightness("one"), 0.0f) << "focused";
  }
}

}  // namespace config_reload_test
}  // namespace
