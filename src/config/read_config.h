// Reading the text of the configuration file into an InnerConfig.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/config/inner_config.h"

namespace lumvik::config {

// Parses the text as TOML and reads every table into its record. Key bindings hold only
// their modifiers and key, and rules no parsed pass-through keys yet. A failure carries
// the report of the first fault in the file (position, offending line, message, keys).
std::expected<InnerConfig, std::string> read_inner_config(std::string_view text);

}  // namespace lumvik::config
