// The parent-child relation: `ChildOf` on the child; `Children` on the parent, kept by the
// world (present exactly while the parent has a child). Despawning a parent despawns its
// descendants.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ecs/entity.h"

namespace ecs {

class World;

struct ChildOf {
  Entity parent;
  bool operator==(const ChildOf&) const = default;
};

// Read-only for everyone but the world: the children of an entity, in the order they were
// linked.
class Children {
 public:
  std::vector<Entity>::const_iterator begin() const { return entities_.begin(); }
  std::vector<Entity>::const_iterator end() const { return entities_.end(); }
  std::size_t size() const { return entities_.size(); }
  bool empty() const { return entities_.empty(); }
  Entity operator[](std::size_t i) const { return entities_[i]; }
  bool contains(Entity e) const { return std::ranges::find(entities_, e) != entities_.end(); }
  const std::vector<Entity>& entities() const { return entities_; }

 private:
  friend class World;
  explicit Children(Entity first) : entities_{first} {}
  std::vector<Entity> entities_;
};

}  // namespace ecs
