// Reading any described value from the MessagePack form of the client-daemon messages. The
// expected type drives the reader; a value that the type does not accept fails the message.
//
// - Record (and the fields of a struct variant): a map of any count (keys are field names as
//   str or bin, or wire positions in an unsigned form; unknown keys are skipped with their
//   value; a field twice fails; a missing field fails unless it is optional or has a default),
//   an array of exactly the wire fields in order (a missing tail of defaulted fields allowed),
//   or a bin read as an array of its bytes (extra bytes ignored).
// - Enum: a map of exactly one entry {identifier: payload} (a unit variant's payload is nil),
//   or a bare identifier naming a unit variant. Identifiers are words (str or bin, exact
//   bytes) or variant indexes in an unsigned form.
// - Tuple payload: an array of exactly its values, or a bin of at least as many bytes.
// - List: an array, or a bin read as its bytes. Maps of texts: a map (a key twice keeps the
//   last value).
// - Scalars: integers in any form whose value fits; floats from float 32/64 or any integer;
//   flags only from true and false; texts from str or bin holding UTF-8.
// - A byte of a bin read as an array fills an integer or float field, never an enum, flag,
//   text or record (optional integers only when the reader's options say so).
// - Arrays, maps and records take one unit of the nesting budget while they are read; the
//   one-entry map of an enum takes none. Room reserved for a list before its elements arrive
//   comes from the reader's reservation budget (at most the message's size and 1 MiB of
//   elements for the whole message), never from the count the message announces alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/codec/reader.h"
#include "src/types/commands.h"
#include "src/types/container_traits.h"
#include "src/types/describe.h"
#include "src/types/text_format.h"

namespace lumvik::codec {

template <class T>
[[nodiscard]] bool decode_value(Reader& r, T& out, std::string_view expecting = {});

// The generic reading of a described type, for hooks that add a reading of their own.
template <class T>
[[nodiscard]] bool decode_described(Reader& r, T& out);

// A `Direction` reads its human-readable form when the reader asks for it: a direction word,
// or a window number n >= 1 (as Nth(n - 1)).
[[nodiscard]] bool decode_hook(Reader& r, Direction& out);

namespace decode_detail {

template <class T>
concept HasHook = requires(Reader& r, T& v) {
  decode_hook(r, v);
};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// "struct Frame", "struct variant WriteOutcome::Applied", "tuple variant Operation::ToDisplay".
struct TypeName {
  std::string_view kind;
  std::string_view name;
  std::string_view variant{};

  std::string text() const {
    return variant.empty() ? fmt::format("{} {}", kind, name) : fmt::format("{} {}::{}", kind, name, variant);
  }
};

template <Integer T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// The name that failures give for what a value of T must be.
template <class T>
std::string expecting_of() {
  if constexpr (traits::is_optional<T> || traits::is_box<T>) {
    return expecting_of<typename std::remove_cvref_t<decltype(*std::declval<T>())>>();
  } else if constexpr (desc::DescribedRecord<T>) {
    return fmt::format("struct {}", desc::description<T>.name);
  } else if constexpr (desc::Described<T>) {
    return fmt::format("enum {}", desc::description<T>.name);
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (Integer<T>) {
    return std::string(integer_name<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (traits::is_text_map<T>) {
    return "a map";
  } else {
    return "a sequence";
  }
}

template <class T>
std::string expecting_text(std::string_view override_text) {
  return override_text.empty() ? expecting_of<T>() : std::string(override_text);
}

template <Integer T>
bool integer_from(Reader& r, const Head& h, T& out, std::string_view expecting) {
  if (h.family == Family::Uint) {
    if (h.uint > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return invalid_value(r, h, expecting_text<T>(expecting));
    }
    out = static_cast<T>(h.uint);
    return true;
  }
  if (h.family == Family::Int) {
    if (!std::in_range<T>(h.sint)) return invalid_value(r, h, expecting_text<T>(expecting));
    out = static_cast<T>(h.sint);
    return true;
  }
  return invalid_type(r, h, expecting_text<T>(expecting));
}

// One byte of a bin value standing for an element.
template <class T>
bool from_byte(Reader& r, std::uint8_t byte, T& out, std::string_view expecting) {
  Head h;
  h.family = Family::Uint;
  h.uint = byte;
  if constexpr (Integer<T>) {
    return integer_from(r, h, out, expecting);
  } else if constexpr (std::is_floating_point_v<T>) {
    out = static_cast<T>(byte);
    return true;
  } else if constexpr (traits::is_optional<T>) {
    using Inner = typename T::value_type;
    if constexpr (Integer<Inner> || std::is_floating_point_v<Inner>) {
      if (r.options().bytes_fill_optionals) {
        out.emplace();
        return from_byte(r, byte, *out, expecting);
      }
    }
    return invalid_type(r, h, expecting_text<T>(expecting));
  } else {
    return invalid_type(r, h, expecting_text<T>(expecting));
  }
}

// The elements of an array or the bytes of a bin, one at a time.
class Elements {
 public:
  Elements(Reader& r, std::size_t count) : r_(r), count_(count) {}
  Elements(Reader& r, std::span<const std::uint8_t> bytes) : r_(r), count_(bytes.size()), bytes_(bytes), bin_(true) {}

  bool has_next() const { return index_ < count_; }
  template <class T>
  bool next(T& out, std::string_view expecting) {
    const std::size_t i = index_++;
    return bin_ ? from_byte(r_, bytes_[i], out, expecting) : decode_value(r_, out, expecting);
  }

 private:
  Reader& r_;
  std::size_t count_;
  std::size_t index_ = 0;
  std::span<const std::uint8_t> bytes_;
  bool bin_ = false;
};

template <class D, class T>
bool fields_from_elements(Reader& r, const D& d, T& out, Elements& elements, const TypeName& type) {
  const std::size_t count = desc::wire_field_count(d);
  bool ok = true;
  std::size_t position = 0;
  desc::for_each_field(d, [&](const auto& f) {
    if (!ok || !f.on_wire) return;
    const std::size_t p = position++;
    if (elements.has_next()) {
      ok = elements.next(f.get(out), f.expecting);
    } else if (f.defaulted) {
      f.get(out) = {};
    } else {
      ok = invalid_length(r, p, type.text(), count);
    }
  });
  return ok;
}

// The wire position of the field named `name`, or the field count.
template <class D>
std::size_t position_of(const D& d, std::string_view name) {
  std::size_t position = 0;
  std::size_t found = desc::wire_field_count(d);
  desc::for_each_field(d, [&](const auto& f) {
    if (!f.on_wire) return;
    if (f.name == name && found == desc::wire_field_count(d)) found = position;
    ++position;
  });
  return found;
}

template <class D, class T>
bool fields_from_map(Reader& r, const D& d, T& out, std::uint32_t entries) {
  constexpr std::size_t kMaxFields = std::remove_cvref_t<D>::field_count;
  const std::size_t count = desc::wire_field_count(d);
  std::array<bool, kMaxFields == 0 ? 1 : kMaxFields> seen{};
  for (std::uint32_t e = 0; e < entries; ++e) {
    Head key;
    if (!r.next(key)) return false;
    std::size_t p = count;
    if (key.family == Family::Str || key.family == Family::Bin) {
      p = position_of(d, key.text());
    } else if (key.family == Family::Uint) {
      if (key.uint < count) p = static_cast<std::size_t>(key.uint);
    } else {
      return invalid_type(r, key, "field identifier");
    }
    if (p == count) {
      if (!r.skip()) return false;
      continue;
    }
    bool ok = true;
    std::size_t position = 0;
    desc::for_each_field(d, [&](const auto& f) {
      if (!f.on_wire || position++ != p) return;
      if (seen[p]) {
        ok = r.fail(DecodeError::Kind::DuplicateField, fmt::format("duplicate field `{}`", f.name));
      } else {
        seen[p] = true;
        ok = decode_value(r, f.get(out), f.expecting);
      }
    });
    if (!ok) return false;
  }
  bool ok = true;
  std::size_t position = 0;
  desc::for_each_field(d, [&](const auto& f) {
    if (!ok || !f.on_wire) return;
    if (seen[position++]) return;
    using V = typename std::remove_cvref_t<decltype(f)>::value_type;
    if (f.defaulted || traits::is_optional<V>) {
      f.get(out) = {};
    } else {
      ok = r.fail(DecodeError::Kind::MissingField, fmt::format("missing field `{}`", f.name));
    }
  });
  return ok;
}

// A record, or the fields of a struct variant.
template <class D, class T>
bool decode_fields(Reader& r, const D& d, T& out, const TypeName& type) {
  Head h;
  if (!r.next(h)) return false;
  switch (h.family) {
    case Family::Map: {
      if (!r.enter()) return false;
      if (!fields_from_map(r, d, out, h.count)) return false;
      r.leave();
      return true;
    }
    case Family::Array: {
      if (!r.enter()) return false;
      Elements elements(r, h.count);
      if (!fields_from_elements(r, d, out, elements, type)) return false;
      if (elements.has_next()) return length_mismatch(r, desc::wire_field_count(d));
      r.leave();
      return true;
    }
    case Family::Bin: {
      Elements elements(r, h.bytes);
      return fields_from_elements(r, d, out, elements, type);
    }
    default:
      return invalid_type(r, h, type.text());
  }
}

// The payload of a variant with two or more values.
template <class Alt, class P>
bool decode_tuple(Reader& r, const Alt& alt, P& payload, const TypeName& type) {
  Head h;
  if (!r.next(h)) return false;
  const auto read = [&](Elements& elements) {
    bool ok = true;
    std::size_t position = 0;
    desc::for_each_field(alt, [&](const auto& f) {
      if (!ok) return;
      const std::size_t p = position++;
      ok = elements.has_next() ? elements.next(f.get(payload), f.expecting)
                               : invalid_length(r, p, type.text(), Alt::field_count);
    });
    return ok;
  };
  if (h.family == Family::Array) {
    if (!r.enter()) return false;
    Elements elements(r, h.count);
    if (!read(elements)) return false;
    if (elements.has_next()) return length_mismatch(r, Alt::field_count);
    r.leave();
    return true;
  }
  if (h.family == Family::Bin) {
    Elements elements(r, h.bytes);
    return read(elements);
  }
  return invalid_type(r, h, type.text());
}

// Reads a variant identifier: a word (str or bin) or an unsigned index below words.size().
// `bare` says that the identifier stands for the whole enum value.
bool read_variant_id(Reader& r, std::span<const std::string_view> words, std::string_view enum_name, bool bare,
                     std::size_t& index);

// Reads the outer form of an enum: true with `map_form` set when a one-entry map header was
// consumed, with `map_form` clear when the next value is a bare identifier.
bool read_enum_form(Reader& r, bool& map_form);

// Requires nil: the payload of a variant without one.
bool read_unit_payload(Reader& r);

template <class D>
constexpr auto variant_words(const D& d) {
  return std::apply([](const auto&... alts) { return std::array<std::string_view, sizeof...(alts)>{alts.word...}; },
                    d.alternatives);
}

template <class D>
constexpr auto enumeration_words(const D& d) {
  std::array<std::string_view, D::count> words{};
  for (std::size_t i = 0; i < D::count; ++i) words[i] = d.values[i].word;
  return words;
}

template <class Alt>
constexpr std::string_view shape_name() {
  if constexpr (Alt::shape == desc::Shape::Struct) {
    return "struct variant";
  } else if constexpr (Alt::shape == desc::Shape::Tuple && Alt::field_count == 1) {
    return "newtype variant";
  } else {
    return "tuple variant";
  }
}

template <class T>
bool decode_variants(Reader& r, T& out) {
  constexpr const auto& d = desc::description<T>;
  static constexpr auto words = variant_words(d);
  bool map_form = false;
  if (!read_enum_form(r, map_form)) return false;
  std::size_t index = 0;
  if (!read_variant_id(r, words, d.name, !map_form, index)) return false;
  bool ok = true;
  desc::with_alternative_index(d, index, [&](auto i) {
    constexpr std::size_t I = decltype(i)::value;
    const auto& alt = std::get<I>(d.alternatives);
    using Alt = std::remove_cvref_t<decltype(alt)>;
    auto& payload = (out.*(d.member)).template emplace<I>(typename Alt::type{});
    if constexpr (Alt::shape == desc::Shape::Unit) {
      ok = !map_form || read_unit_payload(r);
    } else if (!map_form) {
      ok = r.fail(DecodeError::Kind::InvalidType,
                  fmt::format("invalid type: unit variant, expected {}", shape_name<Alt>()));
    } else if constexpr (Alt::shape == desc::Shape::Struct) {
      ok = decode_fields(r, alt, payload, TypeName{"struct variant", d.name, alt.name});
    } else if constexpr (Alt::field_count == 1) {
      const auto& f = std::get<0>(alt.fields);
      ok = decode_value(r, f.get(payload), f.expecting);
    } else {
      ok = decode_tuple(r, alt, payload, TypeName{"tuple variant", d.name, alt.name});
    }
  });
  return ok;
}

template <class T>
bool decode_enumeration(Reader& r, T& out) {
  constexpr const auto& d = desc::description<T>;
  static constexpr auto words = enumeration_words(d);
  bool map_form = false;
  if (!read_enum_form(r, map_form)) return false;
  std::size_t index = 0;
  if (!read_variant_id(r, words, d.name, !map_form, index)) return false;
  out = d.values[index].value;
  return !map_form || read_unit_payload(r);
}

template <class V>
bool decode_list(Reader& r, std::vector<V>& out) {
  Head h;
  if (!r.next(h)) return false;
  out.clear();
  if (h.family == Family::Bin) {
    out.reserve(r.reserve_room(h.bytes.size(), sizeof(V)));
    for (const std::uint8_t byte : h.bytes) {
      if (!from_byte(r, byte, out.emplace_back(), {})) return false;
    }
    return true;
  }
  if (h.family != Family::Array) return invalid_type(r, h, "a sequence");
  if (!r.enter()) return false;
  out.reserve(r.reserve_room(h.count, sizeof(V)));
  for (std::uint32_t i = 0; i < h.count; ++i) {
    if (!decode_value(r, out.emplace_back())) return false;
  }
  r.leave();
  return true;
}

template <class M>
bool decode_text_map(Reader& r, M& out) {
  Head h;
  if (!r.next(h)) return false;
  if (h.family != Family::Map) return invalid_type(r, h, "a map");
  if (!r.enter()) return false;
  out.clear();
  for (std::uint32_t i = 0; i < h.count; ++i) {
    std::string key;
    if (!decode_value(r, key)) return false;
    typename M::mapped_type item;
    if (!decode_value(r, item)) return false;
    out.insert_or_assign(std::move(key), std::move(item));
  }
  r.leave();
  return true;
}

bool decode_bool(Reader& r, bool& out);
bool decode_double(Reader& r, double& out, std::string_view expecting);
bool decode_text(Reader& r, std::string& out);

}  // namespace decode_detail

template <class T>
bool decode_described(Reader& r, T& out) {
  if constexpr (desc::DescribedRecord<T>) {
    return decode_detail::decode_fields(r, desc::description<T>, out,
                                        decode_detail::TypeName{"struct", desc::description<T>.name});
  } else if constexpr (desc::DescribedVariants<T>) {
    return decode_detail::decode_variants(r, out);
  } else {
    return decode_detail::decode_enumeration(r, out);
  }
}

template <class T>
bool decode_value(Reader& r, T& out, std::string_view expecting) {
  using namespace decode_detail;
  if (r.failed()) return false;
  if constexpr (HasHook<T>) {
    return decode_hook(r, out);
  } else if constexpr (desc::Described<T>) {
    return decode_described(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return decode_bool(r, out);
  } else if constexpr (Integer<T>) {
    Head h;
    return r.next(h) && integer_from(r, h, out, expecting);
  } else if constexpr (std::is_same_v<T, double>) {
    return decode_double(r, out, expecting);
  } else if constexpr (std::is_same_v<T, float>) {
    double wide = 0;
    if (!decode_double(r, wide, expecting.empty() ? "f32" : expecting)) return false;
    out = static_cast<float>(wide);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return decode_text(r, out);
  } else if constexpr (traits::is_optional<T>) {
    std::uint8_t first = 0;
    if (!r.peek_byte(first)) return false;
    if (first == 0xc0) {
      Head nil;
      out.reset();
      return r.next(nil);
    }
    return decode_value(r, out.emplace(), expecting);
  } else if constexpr (traits::is_box<T>) {
    return decode_value(r, *out, expecting);
  } else if constexpr (traits::is_vector<T>) {
    return decode_list(r, out);
  } else if constexpr (traits::is_shared_list<T>) {
    std::vector<typename T::value_type> items;
    if (!decode_list(r, items)) return false;
    out = T(std::move(items));
    return true;
  } else if constexpr (traits::is_text_map<T>) {
    return decode_text_map(r, out);
  } else {
    static_assert(traits::always_false<T>, "the type has no MessagePack form");
  }
}

}  // namespace lumvik::codec
