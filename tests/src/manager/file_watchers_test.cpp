// The configuration watchers behind watch_config_file: the event stream for a regular file,
// polling through the target for a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/manager/file_watchers.h"
#include "src/manager/window_manager.h"
#include "sys/skylight.h"
#include "tests/support/files.h"

namespace {
namespace file_watchers_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

using test::write_text;

// A private folder, removed with the test.
class WatchFolder {
 public:
  WatchFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumvik-watch-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~WatchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ConfigWatchTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    auto [sender, receiver] = manager::resolver_channel();
    facade_.emplace(log_.sender(), std::move(sender), sys::SLSMainConnectionID());
    config_ = folder_.path() / "lumvik.toml";
    write_text(config_, "[options]\n");
  }
  std::string notice(std::string_view kind, const fs::path& path) const {
    return fmt::format("ConfigRefresh(ChangeNotice {{ kind: {}, paths: [\"{}\"]", kind, path.string());
  }
  // The notices that came, each checked against the expected beginnings.
  void expect_notices(std::initializer_list<std::string> expected) {
    ASSERT_TRUE(log_.wait_for(expected.size())) << "notices so far: " << ::testing::PrintToString(log_.take());
    const auto got = log_.take();
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    std::size_t i = 0;
    for (const std::string& start : expected) EXPECT_THAT(got[i++], ::testing::StartsWith(start));
  }

  WatchFolder folder_;
  EventLog log_;
  std::optional<manager::WindowManagerOS> facade_;
  fs::path config_;
};

// The event stream: the host's notifications arrive on their own thread, so these tests run
// on the real clock and wait (at most 10 s) for each notice.
class EventStreamWatch : public ConfigWatchTest {
 protected:
  sys::sim::ClockMode mode() override { return sys::sim::ClockMode::real; }
};

TEST_F(EventStreamWatch, WritesAtomicSavesAndRemovalOfTheFileAloneAreReported) {
  logging::Capture capture;
  auto watcher = facade_->watch_config_file(config_);
  ASSERT_TRUE(watcher.has_value()) << watcher.error().to_string();
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::manager",
                               "watching config file " + config_.string() + " for changes."));

  // Another file of the folder is not reported; the configuration written in place is.
  write_text(folder_.path() / "notes.txt", "x");
  write_text(config_, "[options]\nsliver_width = 5\n");
  expect_notices({notice("ModifiedData", config_)});

  // An editor's save: a new file renamed over the old one, twice; the watch survives it.
  for (int i = 0; i < 2; ++i) {
    const fs::path temporary = folder_.path() / ".lumvik.toml.swp";
    write_text(temporary, "[options]\n");
    fs::rename(temporary, config_);
    expect_notices({notice("ModifiedData", config_)});
  }

  fs::remove(config_);
  expect_notices({notice("Removed", config_)});

  ASSERT_TRUE((*watcher)->unwatch(config_).has_value());
  EXPECT_EQ((*watcher)->unwatch(config_).error(), "Watch not found.");
}

TEST_F(EventStreamWatch, APathThatCannotBeWatchedIsAWatcherError) {
  auto watcher = facade_->watch_config_file(folder_.path() / "missing" / "lumvik.toml");
  ASSERT_FALSE(watcher.has_value());
  EXPECT_EQ(watcher.error().to_string(), "Watching config file: No path was found.");
}

// Polling runs on a thread of the platform layer, so the virtual clock times it exactly.
class PollingWatch : public ConfigWatchTest {};

TEST_F(PollingWatch, ALinkedConfigurationIsPolledEveryThreeSecondsThroughItsTarget) {
  fs::create_directories(folder_.path() / "dotfiles");
  const fs::path target = folder_.path() / "dotfiles" / "lumvik.toml";
  write_text(target, "[options]\n");
  fs::remove(config_);
  fs::create_symlink(target, config_);
  const std::string canonical = fs::canonical(target).string();

  logging::Capture capture;
  const auto started = sys::UptimeClock::now();
  auto watcher = facade_->watch_config_file(config_);
  ASSERT_TRUE(watcher.has_value()) << watcher.error().to_string();
  EXPECT_TRUE(capture.contains(logging::Level::debug, "lumvik::manager",
                               "watching symlink target " + canonical + " for changes."));

  fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(5));
  expect_notices({notice("ModifiedMetadataTime", canonical)});
  EXPECT_EQ(sys::UptimeClock::now() - started, std::chrono::seconds(3));

  fs::remove(target);
  expect_notices({notice("Removed", canonical)});
  EXPECT_EQ(sys::UptimeClock::now() - started, std::chrono::seconds(6));
}

TEST_F(PollingWatch, ALinkItselfIsComparedNotItsTarget) {
  const fs::path target = folder_.path() / "target.toml";
  const fs::path link = folder_.path() / "link.toml";
  write_text(target, "[options]\n");
  fs::create_symlink(target, link);
  const EventSender events = log_.sender();
  auto watcher = manager::make_polling_watcher(
      [events](std::expected<manager::ChangeNotice, std::string> r) { manager::config_watch_callback(events, r); });
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(link).has_value());
  ASSERT_TRUE((*watcher)->watch(config_).has_value());

  // The target and the plain file change; only the plain file is reported.
  fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(5));
  fs::last_write_time(config_, fs::last_write_time(config_) + std::chrono::seconds(5));
  expect_notices({notice("ModifiedMetadataTime", config_)});
  EXPECT_FALSE(log_.wait_for(1, std::chrono::seconds(7)));
  EXPECT_THAT(log_.take(), IsEmpty());
  EXPECT_EQ((*watcher)->unwatch(folder_.path() / "other").error(), "Watch not found.");
}

}  // namespace file_watchers_test
}  // namespace
