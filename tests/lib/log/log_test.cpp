#include "log/log.h"

#include <gtest/gtest.h>

namespace {

using logging::Capture;
using logging::Filter;
using logging::Level;

TEST(LogFilter, LongestTargetWinsOnModuleBoundaries) {
  auto filter = Filter::parse("info,lumvik::ecs=warn,lumvik::ecs::layout=trace");
  ASSERT_TRUE(filter.has_value());
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  };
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
  EXPECT_EQ(filter->most_verbose(), Level::trace);
}

TEST(LogFilter, BareTargetEnablesEverythingAndOffSilences) {
  auto filter = Filter::parse("off, lumvik::config");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled(Level::trace, "lumvik::config"));
  EXPECT_FALSE(filter->enabled(Level::error, "lumvik::other"));
}

TEST(LogFilter, MalformedDirectiveIsRefused) {
  EXPECT_FALSE(Filter::parse("lumvik=loud").has_value());
  EXPECT_FALSE(Filter::parse("=info").has_value());
}

TEST(LogCapture, RecordsCarrySpansAndFields) {
  Capture capture;
  {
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
  EXPECT_EQ(logging::render(records[0]), " INFO lumvik::ecs::layout: focus_entity{entity=3v0}:inner: moved east window=7");
  EXPECT_TRUE(records[1].spans.empty());
  EXPECT_TRUE(capture.contains(Level::warn, "lumvik::config", "plain 1"));
}

}  // namespace
