// The command of a key binding, and TEMPORARY STUB of the command-word parser until it
// lands: the key bindings reach the parser only through this header.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "src/types/commands.h"

namespace lumvik::config {

using BindingCommand = lumvik::Command;

// TEMPORARY STUB of the command-word parser: knows "quit", "restart", "printstate",
// "overview" and "window focus|swap <direction>", and refuses every other first word
// with "unhandled command '{}'".
std::expected<BindingCommand, std::string> stub_parse_command_words(std::span<const std::string> words);

}  // namespace lumvik::config
