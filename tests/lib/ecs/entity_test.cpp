/*
 * Checks that an entity prints as its index, a v and its generation, and that ordering compares
 * the index before the generation.
 */
#include "ecs/entity.h"

#include <gtest/gtest.h>

namespace {
namespace entity_test {

TEST(Entity, PrintsIndexAndGeneration) {
  EXPECT_EQ((ecs::Entity{12, 3}).to_string(), "12v3");
  EXPECT_EQ(fmt::format("{}", ecs::Entity{0, 0}), "0v0");
}

TEST(Entity, OrdersByIndexFirst) {
  EXPECT_LT((ecs::Entity{1, 9}), (ecs::Entity{2, 0}));
  EXPECT_NE((ecs::Entity{1, 0}), (ecs::Entity{1, 1}));
}

}  // namespace entity_test
}  // namespace
