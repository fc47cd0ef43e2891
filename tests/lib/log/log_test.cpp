/*
 * Checks how filter text is parsed and applied, how records are captured with their spans and
 * fields, and how source paths are shortened for console lines. The filter and path cases are
 * plain calls checked against expected results. The capture test logs through the normal calls and
 * then reads the records back, while render and console_line turn a record into the text compared
 * here.
 */
#include "log/log.h"

#include <source_location>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/source_path.h"

namespace {
namespace log_test {

using logging::Capture;
using logging::Filter;
using logging::Level;

TEST(LogFilter, LongestTargetWinsOnModuleBoundaries) {
  // The first directive has no target and sets the default level; the other two apply to a target
  // and what lies below it.
  auto filter = Filter::parse("info,lumvik::ecs=warn,lumvik::ecs::layout=trace");
  ASSERT_TRUE(filter.has_value());
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  };
  // At info, the focus target is refused because the warn directive for its parent beats the
  // default that would let it pass. The layout targets match two directives, and the longer one
  // lets trace through.
  const Case cases[] = {
      {Level::trace, "lumvik::ecs::layout", true},
      {Level::trace, "lumvik::ecs::layout::strip", true},
      {Level::info, "lumvik::ecs::focus", false},
      {Level::warn, "lumvik::ecs", true},
      {Level::info, "lumvik::ecsx", true},  // not under lumvik::ecs
      {Level::debug, "lumvik::manager", false},
      {Level::info, "lumvik::manager", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.target << " " << logging::level_name(c.level);
  }
  // The loosest level over all directives, here the trace of the layout target.
  EXPECT_EQ(filter->most_verbose(), Level::trace);
}

TEST(LogFilter, BareTargetEnablesEverythingAndOffSilences) {
  // The space after the comma is accepted. A target without a level lets everything down to trace
  // through, while the default of off refuses even errors.
  auto filter = Filter::parse("off, lumvik::config");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled(Level::trace, "lumvik::config"));
  EXPECT_FALSE(filter->enabled(Level::error, "lumvik::other"));
}

TEST(LogFilter, MalformedDirectiveIsRefused) {
  // An unknown level name and an empty target each make the whole parse fail.
  EXPECT_FALSE(Filter::parse("lumvik=loud").has_value());
  EXPECT_FALSE(Filter::parse("=info").has_value());
}

TEST(LogCapture, RecordsCarrySpansAndFields) {
  Capture capture;
  {
    // The spans cover what is logged while they are in scope and are listed outermost first. Both
    // close with the block, so the warning after it carries none.
    logging::Span outer(Level::trace, "lumvik::ecs", "focus_entity", {{"entity", "3v0"}});
    logging::Span inner(Level::trace, "lumvik::ecs", "inner");
    logging::at(Level::info, "lumvik::ecs::layout").field("window", 7).message("moved {}", "east");
  }
  logging::warn("lumvik::config", "plain {}", 1);

  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "moved east");
  EXPECT_EQ(records[0].spans, (std::vector<std::string>{"focus_entity{entity=3v0}", "inner"}));
  EXPECT_EQ(records[0].fields, (logging::Fields{{"window", "7"}}));
  // The level is padded to five characters; the spans are joined by colons, and the fields follow
  // the message.
  EXPECT_EQ(logging::render(records[0]), " INFO lumvik::ecs::layout: focus_entity{entity=3v0}:inner: moved east window=7");
  EXPECT_TRUE(records[1].spans.empty());
  EXPECT_TRUE(capture.contains(Level::warn, "lumvik::config", "plain 1"));
}

// Whatever the folders above the project are called, a line names the file from the root.
TEST(LogSourcePath, IsTakenFromTheProjectRoot) {
  // The root may end in a slash. The build folder is where a relative file path starts, and it may
  // be empty.
  struct Case {
    const char* file;
    const char* root;
    const char* build;
    const char* named;
  };
  // With a build folder two levels below the root, ../../src/daemon.cpp climbs back to the root
  // and becomes src/daemon.cpp. A root matches only at a folder boundary, so lumvik2 does not lie
  // below lumvik. A path without a known top-level folder stays whole.
  const Case cases[] = {
      // A checkout in a folder named like the project's own folders.
      {"/home/ann/src/lumvik/src/daemon.cpp", "/home/ann/src/lumvik", "/home/ann/src/lumvik/build/test",
       "src/daemon.cpp"},
      {"/work/tests/lumvik/lib/log/src/log.cpp", "/work/tests/lumvik/", "/work/tests/lumvik/build", "lib/log/src/log.cpp"},
      {"/src/src/ecs/layout.cpp", "/src", "/src/build/test", "src/ecs/layout.cpp"},
      // Relative to the folder the compiler ran in, as a compiler cache hands them over.
      {"../../src/daemon.cpp", "/home/ann/src/lumvik", "/home/ann/src/lumvik/build/test", "src/daemon.cpp"},
      {"../home/ann/src/lumvik/sys/sim/model.cpp", "/home/ann/src/lumvik", "/tmp", "sys/sim/model.cpp"},
      {"tests/lib/log/log_test.cpp", "/src/lumvik", "/src/lumvik", "tests/lib/log/log_test.cpp"},
      // Not below the root (built in another checkout): from its first top-level folder, if any.
      {"/work/main/src/config/file.cpp", "/work/wt/lumvik", "/work/wt/lumvik/build/test", "src/config/file.cpp"},
      {"/home/ann/lumvik2/tests/src/cli/daemon_test.cpp", "/home/ann/lumvik", "/home/ann/lumvik/build",
       "tests/src/cli/daemon_test.cpp"},
      {"../../bench/x.cpp", "/home/ann/src/lumvik", "", "bench/x.cpp"},
      {"/usr/include/fmt/core.h", "/home/ann/src/lumvik", "/home/ann/src/lumvik/build", "/usr/include/fmt/core.h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logging::source_path(c.file, c.root, c.build), c.named) << c.file << " from " << c.root;
  }
}

// The build's own root: this very file is named from it, wherever the checkout lies.
TEST(LogSourcePath, TheConsoleLineNamesThisFileFromTheRoot) {
  // The location is that of this statement. Its line number goes into both the record and the
  // expected text, so moving the test does not break it.
  const auto here = std::source_location::current();
  logging::Record record{Level::warn, "lumvik::test", "here", {}, {}, here.file_name(), here.line()};
  EXPECT_EQ(logging::console_line(record, "", false),
            fmt::format(" WARN lumvik::test: tests/lib/log/log_test.cpp:{}: here", here.line()));
}

}  // namespace log_test
}  // namespace
