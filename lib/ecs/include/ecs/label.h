// Labels name stages, system sets and systems in ordering constraints.
//
// A label is a scoped enumerator (`UpdateSet::Layout`: equal to another label only when
// both type and value match, printed as the enumerator's name) or a system function
// (every system registered with that function).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ecs/type_name.h"

namespace ecs {

namespace detail {
template <class E>
inline constexpr char kLabelKind = 0;
inline constexpr char kFunctionLabelKind = 0;

template <class E>
std::string enum_label_name(std::uint64_t value) {
  return enum_name(static_cast<E>(static_cast<std::underlying_type_t<E>>(value)));
}
}  // namespace detail

class Label {
 public:
  template <class E>
  requires std::is_scoped_enum_v<E>
  constexpr Label(E value)  // NOLINT: enumerators convert implicitly
      : kind_(&detail::kLabelKind<E>),
        value_(static_cast<std::uint64_t>(std::to_underlying(value))),
        name_(&detail::enum_label_name<E>) {}

  // The label of every system made from `fn`.
  template <class R, class... A>
  static Label of_function(R (*fn)(A...)) {
    Label label;
    label.kind_ = &detail::kFunctionLabelKind;
    label.value_ = reinterpret_cast<std::uintptr_t>(fn);
    return label;
  }

  bool is_function() const { return kind_ == &detail::kFunctionLabelKind; }
  std::string name() const { return name_ ? name_(value_) : fmt::format("fn@{:#x}", value_); }

  friend bool operator==(const Label& a, const Label& b) { return a.kind_ == b.kind_ && a.value_ == b.value_; }
  std::size_t hash() const { return std::hash<const void*>{}(kind_) ^ (std::hash<std::uint64_t>{}(value_) << 1); }

 private:
  Label() = default;
  const void* kind_ = nullptr;
  std::uint64_t value_ = 0;
  std::string (*name_)(std::uint64_t) = nullptr;
};

}  // namespace ecs

template <>
struct std::hash<ecs::Label> {
  std::size_t operator()(const ecs::Label& label) const noexcept { return label.hash(); }
};

template <>
struct fmt::formatter<ecs::Label> : fmt::formatter<std::string_view> {
  format_context::iterator format(const ecs::Label& label, format_context& ctx) const;
};
