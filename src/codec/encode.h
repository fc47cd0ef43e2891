// Writing any described value in the MessagePack form of the client-daemon messages:
// - a record is a map of its wire fields in declaration order, keyed by name (or, for a writer
//   set to the array form, an array of the values); an absent optional is nil, never left out;
// - a unit variant is its word; a variant with one value is {word: value}, with several
//   {word: [values]}, with named fields {word: record};
// - a list is an array; a map is a map in its own (ascending) order; a Box is its value;
// - integers in their shortest form (non-negative values unsigned), floats as float 64.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "src/codec/writer.h"
#include "src/types/container_traits.h"
#include "src/types/describe.h"

namespace lumvik::codec {

template <class T>
void encode_value(Writer& w, const T& v);

// The fields of a record or a struct variant, in the writer's record form.
template <class D, class T>
void encode_fields(Writer& w, const D& d, const T& v) {
  const std::size_t count = desc::wire_field_count(d);
  if (w.record_form() == RecordForm::Map) {
    w.map_header(count);
  } else {
    w.array_header(count);
  }
  desc::for_each_field(d, [&](const auto& f) {
    if (!f.on_wire) return;
    if (w.record_form() == RecordForm::Map) w.text(f.name);
    encode_value(w, f.get(v));
  });
}

template <class T>
void encode_value(Writer& w, const T& v) {
  if constexpr (desc::DescribedRecord<T>) {
    encode_fields(w, desc::description<T>, v);
  } else if constexpr (desc::DescribedEnumeration<T>) {
    constexpr const auto& d = desc::description<T>;
    const std::size_t i = d.index_of(v);
    if (i >= d.count) throw std::invalid_argument("enumeration value without a word");
    w.text(d.values[i].word);
  } else if constexpr (desc::DescribedVariants<T>) {
    desc::visit_alternative(desc::description<T>, v, [&](const auto& alt, const auto& payload) {
      using Alt = std::remove_cvref_t<decltype(alt)>;
      if constexpr (Alt::shape == desc::Shape::Unit) {
        w.text(alt.word);
      } else {
        w.map_header(1);
        w.text(alt.word);
        if constexpr (Alt::shape == desc::Shape::Struct) {
          encode_fields(w, alt, payload);
        } else if constexpr (Alt::field_count == 1) {
          encode_value(w, std::get<0>(alt.fields).get(payload));
        } else {
          w.array_header(Alt::field_count);
          desc::for_each_field(alt, [&](const auto& f) { encode_value(w, f.get(payload)); });
        }
      }
    });
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.signed_integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.float64(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.text(v);
  } else if constexpr (traits::is_optional<T>) {
    if (v) {
      encode_value(w, *v);
    } else {
      w.nil();
    }
  } else if constexpr (traits::is_box<T>) {
    encode_value(w, *v);
  } else if constexpr (traits::is_list<T>) {
    w.array_header(v.size());
    for (const auto& item : v) encode_value(w, item);
  } else if constexpr (traits::is_text_map<T>) {
    w.map_header(v.size());
    for (const auto& [key, item] : v) {
      w.text(key);
      encode_value(w, item);
    }
  } else {
    static_assert(traits::always_false<T>, "the type has no MessagePack form");
  }
}

}  // namespace lumvik::codec
