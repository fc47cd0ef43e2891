// The text of a window rule for a window, ready to paste into the configuration: a TOML
// table or a Lua table naming the window's application and matching its exact title, the
// other rule keys offered as comments.
#pragma once

#include <string>
#include <string_view>

#include "src/ecs/resources.h"

namespace lumvik::commands {

// What the rule is written from; a text that could not be read is empty.
struct RuleFacts {
  std::string app_name;
  std::string bundle_id;
  std::string title;
  std::string role;
  std::string subrole;
};

// The rule's table name from the application's name: lower-case ASCII letters, digits and
// single underscores; leading characters up to the first letter or digit are dropped and a
// leading ASCII digit is spelled out ("7 Seas" → "seven_seas"); "window" when nothing is left.
std::string rule_name(std::string_view app_name);

// "^title$" with the regular-expression characters escaped; ".*" for an empty title.
std::string title_pattern(std::string_view title);

// The text for the inside of a double-quoted string: backslash, double quote, tab, line feed
// and carriage return escaped, and every other ASCII control character as \uXXXX (TOML) or
// \ddd (Lua).
std::string escape_snippet_string(std::string_view text, SnippetDialect dialect);

// The whole snippet, each line ending in a line feed.
std::string window_rule_snippet(const RuleFacts& facts, SnippetDialect dialect);

}  // namespace lumvik::commands
