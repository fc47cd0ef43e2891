// Compile-time descriptions of records, variant types and field-less enumerations.
//
// A type opts in by providing, in its own namespace (found by argument-dependent lookup),
//
//   constexpr auto describe(lumvik::desc::type_t<T>) { return lumvik::desc::record<T>(...); }
//
// returning one of three descriptions:
//
// - record<T>("Name", field("a", &T::a), ...): a structure with named fields in declaration
//   order. LUMVIK_DESCRIBE_RECORD(T, a, b, c) writes that function for plain records.
// - variants<T>("Name", &T::value, alternative...): a type whose member `value` is a
//   std::variant; one alternative per variant member, in the same order:
//     unit_variant<A>("Name", "word")                       no payload
//     tuple_variant<A>("Name", "word", &A::x, &A::y)         positional payload
//     struct_variant<A>("Name", "word", field("x", &A::x))  named fields
// - enumeration<E>("Name", value(E::A, "A", "a"), ...): an enum class without payloads.
//
// "Name" is the name that diagnostic text and decode failures show; "word" is the name on the
// wire. Field options: `.with_default()` (a missing value reads as the type's default),
// `.memory_only()` (printed, never written or read on the wire), `.expecting_as("usize")`
// (the type name that decode failures give for the field).
//
// The description is the single source of truth for the diagnostic text (src/types/debug_text.h)
// and the MessagePack codec (src/codec/).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumvik::desc {

template <class T>
struct type_t {
  using type = T;
};
template <class T>
inline constexpr type_t<T> type{};

template <class Owner, class T>
struct Field {
  using owner_type = Owner;
  using value_type = T;

  std::string_view name;
  T Owner::*member;
  bool defaulted = false;
  bool on_wire = true;
  std::string_view expecting{};

  constexpr Field with_default() const {
    Field f = *this;
    f.defaulted = true;
    return f;
  }
  constexpr Field memory_only() const {
    Field f = *this;
    f.on_wire = false;
    return f;
  }
  constexpr Field expecting_as(std::string_view text) const {
    Field f = *this;
    f.expecting = text;
    return f;
  }

  constexpr const T& get(const Owner& owner) const { return owner.*member; }
  constexpr T& get(Owner& owner) const { return owner.*member; }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return {name, member};
}

enum class Kind { Record, Variants, Enumeration };
enum class Shape { Unit, Tuple, Struct };

template <class T, class... Fields>
struct RecordDesc {
  static constexpr Kind kind = Kind::Record;
  static constexpr std::size_t field_count = sizeof...(Fields);
  using type = T;

  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class T, class... Fields>
constexpr RecordDesc<T, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::owner_type, T> && ...), "every field must belong to the record");
  return {name, {fields...}};
}

template <class A, Shape S, class... Fields>
struct AlternativeDesc {
  static constexpr Shape shape = S;
  static constexpr std::size_t field_count = sizeof...(Fields);
  using type = A;

  std::string_view name;
  std::string_view word;
  std::tuple<Fields...> fields;
};

template <class A>
constexpr AlternativeDesc<A, Shape::Unit> unit_variant(std::string_view name, std::string_view word) {
  return {name, word, {}};
}

template <class A, class... Ts>
constexpr AlternativeDesc<A, Shape::Tuple, Field<A, Ts>...> tuple_variant(std::string_view name, std::string_view word,
                                                                          Ts A::*... members) {
  static_assert(sizeof...(Ts) > 0, "a tuple variant carries at least one value");
  return {name, word, {Field<A, Ts>{"", members}...}};
}

template <class A, class... Fields>
constexpr AlternativeDesc<A, Shape::Struct, Fields...> struct_variant(std::string_view name, std::string_view word,
                                                                      Fields... fields) {
  static_assert((std::is_same_v<typename Fields::owner_type, A> && ...), "every field must belong to the variant");
  return {name, word, {fields...}};
}

template <class T, class V, class... Alternatives>
struct VariantsDesc {
  static constexpr Kind kind = Kind::Variants;
  static constexpr std::size_t count = sizeof...(Alternatives);
  using type = T;
  using variant_type = V;

  std::string_view name;
  V T::*member;
  std::tuple<Alternatives...> alternatives;
};

template <class T, class V, class... Alternatives>
constexpr VariantsDesc<T, V, Alternatives...> variants(std::string_view name, V T::*member,
                                                       Alternatives... alternatives) {
  static_assert(std::is_same_v<V, std::variant<typename Alternatives::type...>>,
                "alternatives must be described in the order of the variant's members");
  return {name, member, {alternatives...}};
}

template <class E>
struct Enumerator {
  E value;
  std::string_view name;
  std::string_view word;
};

template <class E>
constexpr Enumerator<E> value(E v, std::string_view name, std::string_view word) {
  return {v, name, word};
}

template <class E, std::size_t N>
struct EnumerationDesc {
  static constexpr Kind kind = Kind::Enumeration;
  static constexpr std::size_t count = N;
  using type = E;

  std::string_view name;
  std::array<Enumerator<E>, N> values;

  // The position of `v` in the list, or N.
  constexpr std::size_t index_of(E v) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (values[i].value == v) return i;
    }
    return N;
  }
};

template <class E, class... Rest>
constexpr EnumerationDesc<E, 1 + sizeof...(Rest)> enumeration(std::string_view name, Enumerator<E> first,
                                                              Rest... rest) {
  static_assert(std::is_enum_v<E>);
  return {name, {first, rest...}};
}

// Detection and access.

template <class T>
concept Described = requires {
  describe(type<T>);
};

template <Described T>
inline constexpr auto description = describe(type<T>);

template <class T>
using description_t = std::remove_cvref_t<decltype(description<T>)>;

template <class T>
concept DescribedRecord = Described<T> && description_t<T>::kind == Kind::Record;
template <class T>
concept DescribedVariants = Described<T> && description_t<T>::kind == Kind::Variants;
template <class T>
concept DescribedEnumeration = Described<T> && description_t<T>::kind == Kind::Enumeration;

// Calls f(field) for each field of a record or alternative description, in order.
template <class D, class F>
constexpr void for_each_field(const D& d, F&& f) {
  std::apply([&](const auto&... fields) { (f(fields), ...); }, d.fields);
}

// Calls f(field, std::integral_constant<std::size_t, I>) for each field, in order.
template <class D, class F>
constexpr void for_each_field_indexed(const D& d, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(d.fields), std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(d.fields)>>>{});
}

// Calls f(alternative description, alternative value) for the alternative that `value` holds.
template <class D, class Value, class F>
constexpr void visit_alternative(const D& d, Value& value, F&& f) {
  auto& v = value.*(d.member);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((v.index() == I ? (f(std::get<I>(d.alternatives), std::get<I>(v)), true) : false) || ...);
  }
  (std::make_index_sequence<D::count>{});
}

// Calls f(std::integral_constant<std::size_t, I>) for I == index (index < D::count).
template <class D, class F>
constexpr void with_alternative_index(const D&, std::size_t index, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }
  (std::make_index_sequence<D::count>{});
}

// Number of fields of a record or alternative that travel on the wire.
template <class D>
constexpr std::size_t wire_field_count(const D& d) {
  std::size_t n = 0;
  for_each_field(d, [&](const auto& f) { n += f.on_wire ? 1 : 0; });
  return n;
}

}  // namespace lumvik::desc

// LUMVIK_DESCRIBE_RECORD(Type, field...): describes a plain record whose printed name is the
// type's own name and whose fields are the listed members. Use it in the type's namespace,
// with the type's unqualified name.
#define LUMVIK_DESCRIBE_RECORD(Type, ...)                                                                       \
  [[maybe_unused]] constexpr auto describe(::lumvik::desc::type_t<Type>) {                                      \
    return ::lumvik::desc::record<Type>(#Type LUMVIK_PP_FOR_EACH(LUMVIK_PP_DESCRIBE_FIELD, Type, __VA_ARGS__)); \
  }

#define LUMVIK_PP_DESCRIBE_FIELD(Type, member) , ::lumvik::desc::field(#member, &Type::member)

#include "src/types/pp_for_each.h"
