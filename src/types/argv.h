// Command words: a short list of words such as `window focus east` or `desktop move 2 display 1`
// that names one user command. The client reads the words typed after `send-cmd`, and the key
// bindings of the configuration read the parts of each binding name split on "_".
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "src/types/commands.h"

namespace lumvik {

// Reads one command from its words. Words are compared byte for byte (case matters); none is
// trimmed or split further. On refusal the result is the whole message for the user, e.g.
// "window numbers start at 1" or "invalid command '["focus"]'" (a list of words prints as the
// diagnostic text prints a list of texts). Nothing is logged: the caller decides what to do
// with the message.
//
// No word sequence yields `Command::Lua`, `Command::Layout` or `Operation::SetWidth`.
std::expected<Command, std::string> parse_command_words(std::span<const std::string_view> words);
std::expected<Command, std::string> parse_command_words(std::span<const std::string> words);

}  // namespace lumvik
