// Script-state values and the script-state requests and replies that carry them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/types/describe.h"

namespace lumvik {

// A value of the key-value store that the daemon keeps for scripts. Map keys are unique and
// ordered by their bytes (std::string compares byte-wise).
struct ScriptValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  struct Int {
    std::int64_t value = 0;
    bool operator==(const Int&) const = default;
  };
  struct Float {
    double value = 0.0;
    bool operator==(const Float&) const = default;
  };
  struct Str {
    std::string value;
    bool operator==(const Str&) const = default;
  };
  // Their comparisons are defined below, where ScriptValue is complete.
  struct List {
    std::vector<ScriptValue> items;
    bool operator==(const List&) const;
  };
  struct Map {
    std::map<std::string, ScriptValue> entries;
    bool operator==(const Map&) const;
  };

  std::variant<Null, Bool, Int, Float, Str, List, Map> value;
  bool operator==(const ScriptValue&) const = default;
};

inline bool ScriptValue::List::operator==(const List& other) const { return items == other.items; }
inline bool ScriptValue::Map::operator==(const Map& other) const { return entries == other.entries; }

constexpr auto describe(desc::type_t<ScriptValue>) {
  using V = ScriptValue;
  using desc::tuple_variant;
  return desc::variants<V>(
      "ScriptValue", &V::value, desc::unit_variant<V::Null>("Null", "Null"),
      tuple_variant<V::Bool>("Bool", "Bool", &V::Bool::value), tuple_variant<V::Int>("Int", "Int", &V::Int::value),
      tuple_variant<V::Float>("Float", "Float", &V::Float::value), tuple_variant<V::Str>("Str", "Str", &V::Str::value),
      tuple_variant<V::List>("List", "List", &V::List::items), tuple_variant<V::Map>("Map", "Map", &V::Map::entries));
}

// The precondition of a script-state write.
struct Expected {
  // The write applies whatever the key holds.
  struct Anything {
    bool operator==(const Anything&) const = default;
  };
  // The write applies only while the key holds exactly this value; without one, only while
  // the key holds nothing.
  struct Exactly {
    std::optional<ScriptValue> value;
    bool operator==(const Exactly&) const = default;
  };

  std::variant<Anything, Exactly> value;
  bool operator==(const Expected&) const = default;
};

constexpr auto describe(desc::type_t<Expected>) {
  using E = Expected;
  return desc::variants<E>("Expected", &E::value, desc::unit_variant<E::Anything>("Anything", "anything"),
                           desc::tuple_variant<E::Exactly>("Exactly", "exactly", &E::Exactly::value));
}

// Stores `value` under `key` (an absent value removes the key) when `expected` holds.
struct ScriptStateWrite {
  std::string key;
  std::optional<ScriptValue> value;
  Expected expected;
  bool operator==(const ScriptStateWrite&) const = default;
};

LUMVIK_DESCRIBE_RECORD(ScriptStateWrite, key, value, expected)

struct ScriptStateRequest {
  struct Get {
    std::string key;
    bool operator==(const Get&) const = default;
  };
  struct Write {
    ScriptStateWrite write;
    bool operator==(const Write&) const = default;
  };

  std::variant<Get, Write> value;
  bool operator==(const ScriptStateRequest&) const = default;
};

constexpr auto describe(desc::type_t<ScriptStateRequest>) {
  using R = ScriptStateRequest;
  return desc::variants<R>("ScriptStateRequest", &R::value,
                           desc::struct_variant<R::Get>("Get", "Get", desc::field("key", &R::Get::key)),
                           desc::tuple_variant<R::Write>("Write", "Write", &R::Write::write));
}

// The outcome of a script-state write.
struct WriteOutcome {
  // `changed` is true when the write modified the store.
  struct Applied {
    bool changed = false;
    bool operator==(const Applied&) const = default;
  };
  // The precondition did not hold; `current` is what the key holds.
  struct Conflict {
    std::optional<ScriptValue> current;
    bool operator==(const Conflict&) const = default;
  };

  std::variant<Applied, Conflict> value = Applied{};
  bool operator==(const WriteOutcome&) const = default;
};

constexpr auto describe(desc::type_t<WriteOutcome>) {
  using W = WriteOutcome;
  return desc::variants<W>(
      "WriteOutcome", &W::value,
      desc::struct_variant<W::Applied>("Applied", "applied", desc::field("changed", &W::Applied::changed)),
      desc::struct_variant<W::Conflict>("Conflict", "conflict", desc::field("current", &W::Conflict::current)));
}

struct ScriptStateReply {
  // The value stored under the key read, or nothing.
  struct Value {
    std::optional<ScriptValue> value;
    bool operator==(const Value&) const = default;
  };
  struct Write {
    WriteOutcome outcome;
    bool operator==(const Write&) const = default;
  };

  std::variant<Value, Write> value;
  bool operator==(const ScriptStateReply&) const = default;
};

constexpr auto describe(desc::type_t<ScriptStateReply>) {
  using R = ScriptStateReply;
  return desc::variants<R>("ScriptStateReply", &R::value,
                           desc::tuple_variant<R::Value>("Value", "Value", &R::Value::value),
                           desc::tuple_variant<R::Write>("Write", "Write", &R::Write::outcome));
}

}  // namespace lumvik
