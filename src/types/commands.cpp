/*
 * Matches a word byte for byte against six literals and wraps the hit in a Direction; "East", "2"
 * or an empty word gives nullopt, so Nth never comes from here.
 */
#include "src/types/commands.h"

namespace lumvik {

std::optional<Direction> parse_direction_word(std::string_view word) {
  if (word == "north") return Direction{Direction::North{}};
  if (word == "south") return Direction{Direction::South{}};
  if (word == "west") return Direction{Direction::West{}};
  if (word == "east") return Direction{Direction::East{}};
  if (word == "first") return Direction{Direction::First{}};
  if (word == "last") return Direction{Direction::Last{}};
  return std::nullopt;
}

}  // namespace lumvik
