// TEMPORARY STUB: stands in for the program's command type and its command-word parser
// until they land; the key bindings reach both only through this header.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/errors.h"

namespace lumvik::config {

// TEMPORARY STUB of the command type: the words as given.
struct StubCommand {
  std::vector<std::string> words;
  bool operator==(const StubCommand&) const = default;
};

using BindingCommand = StubCommand;

// TEMPORARY STUB of the command-word parser: accepts words whose first word names a
// command family and refuses others with "unhandled command '{}'".
std::expected<BindingCommand, std::string> stub_parse_command_words(std::span<const std::string> words);

}  // namespace lumvik::config

template <>
struct fmt::formatter<lumvik::config::StubCommand> : fmt::formatter<std::string_view> {
  auto format(const lumvik::config::StubCommand& c, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(fmt::format("StubCommand({})", fmt::join(c.words, " ")), ctx);
  }
};
