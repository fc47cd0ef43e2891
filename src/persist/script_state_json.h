// The tagged JSON form of script values: the text of script-state.json and the compact text
// by which a store is measured.
//
//   {"count": {"Int": 3}, "none": "Null", "pos": {"List": [{"Float": 1.5}, {"Bool": true}]}}
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "src/types/script_value.h"
#include "src/util/json_text.h"

namespace lumvik::persist {

using ScriptEntries = std::map<std::string, ScriptValue>;

// The reader of the file accepts this many nested arrays and objects, the outer object
// included.
inline constexpr int kScriptFileNestingLimit = util::kFileNestingLimit;

// The entries as one compact JSON object (no whitespace). Fails with a description when a
// value has no form that the file's reader takes back: a Float that is not finite, or a value
// nested deeper than the file's nesting limit allows.
std::expected<std::string, std::string> compact_script_entries(const ScriptEntries& entries);

// The whole file: {"version": 1, "state": entries}, two spaces per level, no final newline.
// The entries must have passed compact_script_entries.
std::string pretty_script_state_file(const ScriptEntries& entries);

struct ParsedScriptState {
  std::uint64_t version = 0;
  ScriptEntries entries;
};

// Reads the text of script-state.json; a failure carries the reason for the log.
std::expected<ParsedScriptState, std::string> parse_script_state_file(std::string_view text);

// The client's conversions between script values and JSON values (read with
// util::read_json_text and util::kClientNestingLimit). None fails.
//
// A value the user typed: integers up to the top of i64 are Int, larger ones and every number
// written with a fraction or an exponent are Float; objects are Maps in key order.
ScriptValue json_to_script_value(const nlohmann::json& json);
// Plain JSON for printing, without tags; a Float that is not finite is null.
nlohmann::json script_value_to_json(const ScriptValue& value);
// The file's tagged form as a value tree ("Null", {"Int": 1}, {"Float": null} for a Float
// that is not finite).
nlohmann::json script_value_json_tree(const ScriptValue& value);

}  // namespace lumvik::persist
