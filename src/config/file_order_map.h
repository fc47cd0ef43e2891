// Entries of a configuration table keyed by name, kept in the order they stand in the file.
//
// Whatever walks the entries (rule matching, column order, the key-binding lookup, the
// "bind: {}" lines of a load) sees the user's order, the same on every run. Names are
// unique: TOML rejects a key defined twice, and `emplace` refuses a name already present.
// An index by name keeps `emplace` and lookups constant in time, so a file of many entries
// reads in linear time.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/types/debug_text.h"

namespace lumvik::config {

template <class V>
class FileOrderMap {
 public:
  using Entry = std::pair<std::string, V>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  // Appends an entry after the others. A name already present leaves the map unchanged
  // and returns false.
  bool emplace(std::string name, V value) {
    if (!index_.emplace(name, entries_.size()).second) return false;
    entries_.emplace_back(std::move(name), std::move(value));
    return true;
  }

  const V* find(std::string_view name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(std::string_view name) { return const_cast<V*>(std::as_const(*this).find(name)); }
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // The entry of `name`; std::out_of_range when there is none.
  const V& at(std::string_view name) const {
    if (const V* value = find(name)) return *value;
    throw std::out_of_range("no configuration entry named " + std::string(name));
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Entries in file order, as (name, value) pairs; callers change values, never names.
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Equal when the same entries stand in the same order.
  bool operator==(const FileOrderMap& other) const { return entries_ == other.entries_; }

 private:
  // Hashes names given as any text, so that lookups need no std::string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::vector<Entry> entries_;
  // Position in entries_ by name.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

// {"name": value, ...} in file order.
template <class V>
void write_debug(DebugWriter& w, const FileOrderMap<V>& map) {
  auto m = w.map();
  for (const auto& [name, value] : map) m.entry(name, value);
  m.finish();
}

}  // namespace lumvik::config
