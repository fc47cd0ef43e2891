// Type identities and printable names, with no registration step.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace ecs {

// A dense number per C++ type, handed out on first use. Worlds index their component
// stores, resources and observer lists by it.
using TypeIndex = std::uint32_t;

namespace detail {

TypeIndex next_type_index();

// The text between `marker` and the end of the template argument in a __PRETTY_FUNCTION__.
constexpr std::string_view pretty_argument(std::string_view pretty, std::string_view marker) {
  auto begin = pretty.find(marker);
  if (begin == std::string_view::npos) return pretty;
  begin += marker.size();
  auto end = pretty.find(';', begin);
  if (end == std::string_view::npos) end = pretty.rfind(']');
  return pretty.substr(begin, end - begin);
}

template <class T>
constexpr std::string_view raw_type_name() {
  return pretty_argument(__PRETTY_FUNCTION__, "T = ");
}

template <auto V>
constexpr std::string_view raw_value_name() {
  return pretty_argument(__PRETTY_FUNCTION__, "V = ");
}

// The enumerator's own name ("Layout" for UpdateSet::Layout), empty for a value without one.
template <auto V>
constexpr std::string_view enumerator_name() {
  std::string_view full = raw_value_name<V>();
  if (full.empty() || full.front() == '(') return {};
  auto colon = full.rfind("::");
  return colon == std::string_view::npos ? full : full.substr(colon + 2);
}

inline constexpr std::size_t kEnumProbe = 64;

template <class E, std::size_t... I>
constexpr auto enumerator_names(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{enumerator_name<static_cast<E>(I)>()...};
}

template <class E>
inline constexpr auto kEnumeratorNames = enumerator_names<E>(std::make_index_sequence<kEnumProbe>{});

}  // namespace detail

// The qualified name of a type as the compiler spells it ("lumvik::Position").
template <class T>
constexpr std::string_view type_name() {
  return detail::raw_type_name<T>();
}

// Dense index of a type; stable for the life of the process.
template <class T>
TypeIndex type_index() {
  static const TypeIndex index = detail::next_type_index();
  return index;
}

// The name of a scoped enumerator ("Layout"); values without a name print as "Type(7)".
template <class E>
requires std::is_scoped_enum_v<E> std::string enum_name(E value) {
  auto raw = static_cast<std::int64_t>(std::to_underlying(value));
  if (raw >= 0 && raw < static_cast<std::int64_t>(detail::kEnumProbe)) {
    std::string_view name = detail::kEnumeratorNames<E>[static_cast<std::size_t>(raw)];
    if (!name.empty()) return std::string(name);
  }
  return fmt::format("{}({})", type_name<E>(), raw);
}

}  // namespace ecs
