// The JSON form of the saved session (state.json, and each layout of setups.json).
//
// Writing: every field in declaration order; `uuid` of a display and `width_ratio` of a
// window are left out when absent, every other absent value is null; a column or stack row is
// {"Variant": payload}, a stack's payload [rows, shown window or null]; a width ratio is the
// shortest decimal that reads back the same (positional from 1e-5 to below 1e16, else
// "1e+16", "2.5e-7"; null when not finite).
//
// Reading: each record from an object (keys in any order, unknown keys skipped, a repeated
// field refused, missing fields defaulted where they have a default) or from an array of its
// field values in declaration order. A failure ends the reading of the whole value; its
// message names what was wrong and where reading stopped.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "src/ecs/restore.h"
#include "src/util/json_text.h"
#include "src/util/json_writer.h"

namespace lumvik::persist {

// The version of the snapshots this program writes and restores.
inline constexpr std::uint32_t kStateVersion = 3;

// The snapshot as one object at the writer's current nesting depth.
void serialize_lumvik_state(const LumvikState& state, util::PrettyJsonWriter& writer);
// The text of state.json: the snapshot alone, two spaces per level, no final line break.
std::string lumvik_state_text(const LumvikState& state);

// The form of a width ratio in these files ("0.5", "1e+16", "null" when not finite).
std::string state_float_text(double value);

// One snapshot from a node of `document` (its version is not looked at).
std::expected<LumvikState, util::JsonReadError> deserialize_lumvik_state(const util::JsonDocument& document,
                                                                          const nlohmann::json& node);

// A map from setup key to snapshot (the value of "setups" in setups.json): a JSON object whose
// keys are taken whole; a key given twice keeps its later snapshot.
using SetupsMap = std::map<std::string, LumvikState>;
std::expected<SetupsMap, util::JsonReadError> deserialize_setups_map(const util::JsonDocument& document,
                                                                     const nlohmann::json& node);

// One snapshot from a whole text: one value, then only whitespace.
std::expected<LumvikState, util::JsonReadError> parse_lumvik_state(std::string_view text);

}  // namespace lumvik::persist
