// The reader of the configuration file: maps TOML tables onto records of optional
// fields, checking only kinds and ranges, and reports the first failure in the file
// with its position, the offending line, the message and the path of keys down to it.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include <fmt/format.h>

#include "src/config/file_order_map.h"

namespace lumvik::config::reader {

struct ReadError {
  std::string message;
  // Where the offending value stands; line 0 when unknown.
  toml::source_region where{};
  // Keys (and "[n]" indices) from the top of the document down to the value.
  std::vector<std::string> path;
};

template <class T>
using Read = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// Parses the text as a TOML document; a syntax fault carries the TOML reader's message. A key
// of too many parts or too deep a nesting is refused before the TOML reader sees the text
// (src/config/nesting.h).
Read<toml::table> parse_document(std::string_view text);

// The report of a failure: position, the offending line, the message and the key path.
std::string render_report(const ReadError& error, std::string_view text);

ReadError error_at(const toml::node& node, std::string message);
// "invalid type: {what the value is}, expected {expected}"
ReadError invalid_type(const toml::node& node, std::string_view expected);
// "invalid value: {what the value is}, expected {expected}"
ReadError invalid_value(const toml::node& node, std::string_view expected);
// Adds one path segment above the failure.
ReadError within(ReadError error, std::string segment);

// How the messages describe a value: integer `5`, floating point `2.5`, boolean `true`,
// string "x", sequence, map.
std::string describe(const toml::node& node);

// Entries of a table in the order they stand in the file.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_file_order(const toml::table& table);

// ---- values --------------------------------------------------------------------------

Read<bool> read_bool(const toml::node& node);
Read<std::string> read_string(const toml::node& node);
Read<double> read_f64(const toml::node& node);
Read<float> read_f32(const toml::node& node);
Read<std::vector<double>> read_number_list(const toml::node& node);
Read<std::vector<std::string>> read_string_list(const toml::node& node);
Read<char32_t> read_char(const toml::node& node);

Read<std::int64_t> read_integer(const toml::node& node, std::string_view kind);

template <class T>
Read<T> read_int(const toml::node& node, std::string_view kind) {
  auto value = read_integer(node, kind);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!std::in_range<T>(*value)) return std::unexpected(invalid_value(node, kind));
  return static_cast<T>(*value);
}

inline Read<std::uint16_t> read_u16(const toml::node& node) { return read_int<std::uint16_t>(node, "u16"); }
inline Read<std::uint32_t> read_u32(const toml::node& node) { return read_int<std::uint32_t>(node, "u32"); }
inline Read<std::uint64_t> read_u64(const toml::node& node) { return read_int<std::uint64_t>(node, "u64"); }
inline Read<std::uint64_t> read_usize(const toml::node& node) { return read_int<std::uint64_t>(node, "usize"); }
inline Read<std::int16_t> read_i16(const toml::node& node) { return read_int<std::int16_t>(node, "i16"); }
inline Read<std::int32_t> read_i32(const toml::node& node) { return read_int<std::int32_t>(node, "i32"); }

// A single word: a text equal to one of `words`, or a table whose only key is one of
// them with an empty table or empty array as its value. Returns the word's index.
Read<std::size_t> read_word(const toml::node& node, std::span<const std::string_view> words);

template <class E, std::size_t N>
Read<E> read_enum(const toml::node& node, const std::array<std::string_view, N>& words) {
  auto index = read_word(node, words);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// ---- records -------------------------------------------------------------------------

template <class R>
struct Field {
  std::string_view name;
  Status (*read)(R& record, const toml::node& value);
};

template <class T>
struct member_of;
template <class R, class M>
struct member_of<M R::*> {
  using record = R;
};

// A field read by `Reader` (a function of the value returning Read<T>) into `Member`.
template <auto Member, auto Reader>
constexpr Field<typename member_of<decltype(Member)>::record> field(std::string_view name) {
  using R = typename member_of<decltype(Member)>::record;
  return {name, [](R& record, const toml::node& value) -> Status {
            auto read = Reader(value);
            if (!read) return std::unexpected(std::move(read.error()));
            record.*Member = std::move(*read);
            return {};
          }};
}

// A record from a table (keys matched byte for byte, unknown keys skipped, the first
// failing value in file order ends the read), from an array (values in declared order),
// or from a date or time (a table without known keys). `initial` holds what a key not
// met leaves in place.
template <class R>
Read<R> read_record(const toml::node& node, std::string_view struct_name, std::span<const Field<R>> fields,
                    R initial = {}) {
  const std::string expected = fmt::format("struct {}", struct_name);
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : entries_in_file_order(*table)) {
      for (const auto& f : fields) {
        if (f.name != key) continue;
        if (auto status = f.read(initial, *value); !status) {
          return std::unexpected(within(std::move(status.error()), std::string(key)));
        }
        break;
      }
    }
    return initial;
  }
  if (const auto* array = node.as_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= array->size()) {
        return std::unexpected(error_at(node, fmt::format("invalid length {}, expected {} with {} elements",
                                                          array->size(), expected, fields.size())));
      }
      if (auto status = fields[i].read(initial, *array->get(i)); !status) {
        return std::unexpected(within(std::move(status.error()), fmt::format("[{}]", i)));
      }
    }
    return initial;
  }
  if (node.is_date() || node.is_time() || node.is_date_time()) return initial;
  return std::unexpected(invalid_type(node, expected));
}

// A map from key to value, read and kept in file order.
template <class V>
Read<FileOrderMap<V>> read_map(const toml::node& node, Read<V> (*read_value)(const toml::node&)) {
  FileOrderMap<V> map;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : entries_in_file_order(*table)) {
      auto read = read_value(*value);
      if (!read) return std::unexpected(within(std::move(read.error()), std::string(key)));
      map.emplace(std::string(key), std::move(*read));
    }
    return map;
  }
  if (node.is_date() || node.is_time() || node.is_date_time()) return map;
  return std::unexpected(invalid_type(node, "a map"));
}

}  // namespace lumvik::config::reader
