// TEMPORARY STUB: see command_stub.h.
#include "src/config/command_stub.h"

#include <fmt/format.h>

namespace lumvik::config {

std::expected<BindingCommand, std::string> stub_parse_command_words(std::span<const std::string> words) {
  // front() is undefined on an empty list, so no words are treated as an empty first word, which
  // ends in the refusal at the bottom.
  const std::string first = words.empty() ? std::string() : words.front();
  if (words.size() == 1) {
    if (first == "quit") return Command{Command::Quit{}};
    if (first == "restart") return Command{Command::Restart{}};
    if (first == "printstate") return Command{Command::PrintState{}};
    if (first == "overview") return Command{Command::Overview{}};
  }
  if (first == "window" && words.size() == 3) {
    // The direction is checked before the verb, so three words with both a bad verb and a bad
    // direction report the direction. A good direction with an unknown verb falls through to the
    // general refusal, which names only "window".
    const auto direction = parse_direction_word(words[2]);
    if (!direction) return std::unexpected(fmt::format("unhandled window direction '{}'", words[2]));
    if (words[1] == "focus") return Command{Command::Window{Operation{Operation::Focus{*direction}}}};
    if (words[1] == "swap") return Command{Command::Window{Operation{Operation::Swap{*direction}}}};
  }
  return std::unexpected(fmt::format("unhandled command '{}'", first));
}

}  // namespace lumvik::config
