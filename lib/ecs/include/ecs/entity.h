// Entity identifiers: an index into the world's slots and the generation of that slot.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace ecs {

struct Entity {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;

  friend constexpr bool operator==(Entity, Entity) = default;
  // Ascending index first: the order queries iterate in.
  friend constexpr std::strong_ordering operator<=>(Entity a, Entity b) {
    if (auto c = a.index <=> b.index; c != 0) return c;
    return a.generation <=> b.generation;
  }

  // "12v3"
  std::string to_string() const { return fmt::format("{}v{}", index, generation); }
  // Packs both halves, e.g. for hashing or as an opaque 64-bit handle.
  constexpr std::uint64_t bits() const { return (std::uint64_t{generation} << 32) | index; }

  // An id that no world ever hands out: the target of a trigger aimed at no entity.
  static constexpr Entity placeholder() { return Entity{UINT32_MAX, UINT32_MAX}; }
  constexpr bool is_placeholder() const { return *this == placeholder(); }
};

}  // namespace ecs

template <>
struct std::hash<ecs::Entity> {
  std::size_t operator()(ecs::Entity e) const noexcept { return std::hash<std::uint64_t>{}(e.bits()); }
};

template <>
struct fmt::formatter<ecs::Entity> : fmt::formatter<std::string_view> {
  format_context::iterator format(ecs::Entity e, format_context& ctx) const;
};
