// The Core Foundation value objects and helpers to make and read them inside the simulator.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "object.h"
#include "sys/core_foundation.h"

namespace sys::sim {

// Value types that the simulator hands out as Core Foundation references, with functions to build
// and read them. Each type derives from Object and passes its own kKind to the base, so code
// holding a plain Object can tell what it has. Scalar values are const once built, while arrays,
// dictionaries and data keep their contents changeable beside a mutable_ flag. Containers hold raw
// pointers, so ownership rests on retain counts: the makers either retain what they are given or
// take over the caller's reference.
struct NullObject final : Object {
  static constexpr Kind kKind = Kind::null;
  NullObject() : Object(kKind) {}
  bool equals(const Object& other) const override { return other.kind == kKind; }
};

struct BooleanObject final : Object {
  static constexpr Kind kKind = Kind::boolean;
  explicit BooleanObject(bool v) : Object(kKind), value(v) {}
  bool equals(const Object& other) const override;
  std::size_t hash() const override { return value ? 1 : 0; }
  const bool value;
};

// The constructor takes a value for all three representations, and rep is stored beside them to
// name one. The CFNumberType is kept separately, so the width a number was made with isn't lost in
// the 64-bit fields.
struct NumberObject final : Object {
  static constexpr Kind kKind = Kind::number;
  enum class Rep : std::uint8_t { i64, u64, f64 };
  NumberObject(Rep r, std::int64_t i, std::uint64_t u, double f, CFNumberType t)
      : Object(kKind), rep(r), as_i64(i), as_u64(u), as_f64(f), type(t) {}
  bool equals(const Object& other) const override;
  std::size_t hash() const override;
  const Rep rep;
  const std::int64_t as_i64;
  const std::uint64_t as_u64;
  const double as_f64;
  const CFNumberType type;
};

struct StringObject final : Object {
  static constexpr Kind kKind = Kind::string;
  explicit StringObject(std::string text) : Object(kKind), utf8(std::move(text)) {}
  bool equals(const Object& other) const override;
  std::size_t hash() const override;
  const std::string utf8;
};

struct ArrayObject final : Object {
  static constexpr Kind kKind = Kind::array;
  explicit ArrayObject(bool is_mutable) : Object(kKind), mutable_(is_mutable) {}
  ~ArrayObject() override;
  bool equals(const Object& other) const override;
  // The vector itself neither retains nor releases, so code that adds or removes an element must
  // adjust the count by hand.
  std::vector<const Object*> items;  // each retained
  const bool mutable_;
};

struct DictionaryObject final : Object {
  static constexpr Kind kKind = Kind::dictionary;
  explicit DictionaryObject(bool is_mutable) : Object(kKind), mutable_(is_mutable) {}
  ~DictionaryObject() override;
  bool equals(const Object& other) const override;
  const Object* find(const Object* key) const;
  void set(const Object* key, const Object* value);              // retains both
  // Pairs pushed here directly bypass the retaining that set does, so the code pushing them must
  // already own a reference to both key and value.
  std::vector<std::pair<const Object*, const Object*>> entries;  // insertion order, each retained
  const bool mutable_;
};

struct DataObject final : Object {
  static constexpr Kind kKind = Kind::data;
  DataObject(std::vector<std::uint8_t> b, bool is_mutable, CFIndex cap)
      : Object(kKind), bytes(std::move(b)), mutable_(is_mutable), capacity(cap) {}
  bool equals(const Object& other) const override;
  std::vector<std::uint8_t> bytes;
  // Only a flag: bytes stays writable in C++ either way, so code that changes it has to check this
  // first.
  const bool mutable_;
  const CFIndex capacity;  // 0: unbounded
};

struct UuidObject final : Object {
  static constexpr Kind kKind = Kind::uuid;
  explicit UuidObject(std::array<std::uint8_t, 16> b) : Object(kKind), bytes(b) {}
  bool equals(const Object& other) const override;
  const std::array<std::uint8_t, 16> bytes;
};

// Makers (+1 each; constants are immortal).
CFStringRef make_string(std::string text);
CFNumberRef make_i64(std::int64_t value);
CFNumberRef make_i32(std::int32_t value);
CFNumberRef make_u64(std::uint64_t value);
CFNumberRef make_f64(double value);
CFBooleanRef make_bool(bool value);
CFArrayRef make_array(const std::vector<CFTypeRef>& values);           // retains the values
// A fresh make_i64 result has one reference. Passed to make_array it has two and the caller must
// still release its own; passed here it keeps one, which now belongs to the array, and the caller
// must not release it.
CFArrayRef make_array_adopting(const std::vector<CFTypeRef>& values);  // takes over one reference each
// Takes over one reference of each key and value.
CFDictionaryRef make_dictionary_adopting(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries);
CFDataRef make_data(std::vector<std::uint8_t> bytes);
CFUUIDRef make_uuid(const std::array<std::uint8_t, 16>& bytes);

// Readers.
std::optional<std::string> string_value(CFTypeRef ref);
// An empty result can't tell empty text from a value without text; use string_value where that
// matters.
std::string string_or_empty(CFTypeRef ref);
std::optional<double> number_as_double(CFTypeRef ref);
std::optional<bool> bool_value(CFTypeRef ref);
// A number's integer value (floating-point ones saturated); none for anything else.
std::optional<std::int64_t> integer_of(const Object* o);
// The integer values of an array's numbers, skipping other elements.
std::vector<std::int64_t> integers_of(CFArrayRef array);

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);
std::string format_uuid(const std::array<std::uint8_t, 16>& bytes);

// An interned constant string; never freed.
CFStringRef constant_string(const char* text);

}  // namespace sys::sim
