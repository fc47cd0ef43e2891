// Entries keyed by name in the order of the file: lookups go through the index, walks through
// the order, and a name is held once.
#include "src/config/file_order_map.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumvik::config {
namespace {
namespace file_order_map_test {

TEST(FileOrderMap, KeepsTheOrderAndFindsByName) {
  FileOrderMap<int> map;
  const std::vector<std::string> names{"window_focus_west", "quit", "a", "window_focus_east"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(map.emplace(names[i], static_cast<int>(i)));
  EXPECT_FALSE(map.emplace("quit", 99));

  std::vector<std::string> walked;
  for (auto& [name, value] : map) {
    walked.push_back(name);
    value *= 10;  // values change in place, names never
  }
  EXPECT_EQ(walked, names);
  ASSERT_NE(map.find("quit"), nullptr);
  EXPECT_EQ(*map.find("quit"), 10);
  EXPECT_EQ(map.at("window_focus_east"), 30);
  EXPECT_EQ(map.find("missing"), nullptr);
  EXPECT_THROW((void)map.at("missing"), std::out_of_range);
  EXPECT_EQ(map.size(), 4U);

  // Equal only with the same entries in the same order.
  FileOrderMap<int> ab;
  FileOrderMap<int> ba;
  ab.emplace("a", 1);
  ab.emplace("b", 2);
  ba.emplace("b", 2);
  ba.emplace("a", 1);
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab, FileOrderMap<int>(ab));

  // A copy keeps a working index of its own.
  FileOrderMap<int> copy = map;
  *copy.find("a") = 7;
  EXPECT_EQ(*copy.find("a"), 7);
  EXPECT_EQ(*map.find("a"), 20);
}

}  // namespace file_order_map_test
}  // namespace
}  // namespace lumvik::config
