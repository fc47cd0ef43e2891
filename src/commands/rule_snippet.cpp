/*
 * Builds a ready-to-paste window rule, in TOML or Lua, from the facts known about one window.
 * `window_rule_snippet` assembles the lines: `rule_name` makes the table key, `title_pattern`
 * turns the title into an anchored expression, and `escape_snippet_string` makes values fit
 * between quotes. The title passes through both of the latter, pattern first and string escape
 * second. Unknown facts become placeholders or are left out.
 */
#include "src/commands/rule_snippet.h"

#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

#include "src/config/text.h"
#include "src/types/text_format.h"

namespace lumvik::commands {

namespace {

constexpr std::array<std::string_view, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                          "five", "six", "seven", "eight", "nine"};

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// Expects ASCII, since the cast to `char` would cut off a larger code point.
char ascii_lower(char32_t c) { return static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c); }

// A letter or a number of any script.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
  // Static, so the expression is compiled once; ASCII characters have returned before needing it.
  static const re2::RE2 pattern("[\\p{L}\\p{N}]");
  return re2::RE2::FullMatch(config::utf8_of(c), pattern);
}

// C0 controls, DEL and C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::u32string scalars_of(std::string_view text) { return config::utf8_to_utf32(lossy_utf8(text)); }

// The description comment's text, on one line whatever the names hold.
std::string comment_text(std::string_view text) {
  std::string out;
  // A line break in a name would end the comment and leave the rest as live configuration, so
  // controls become spaces.
  for (const char32_t c : scalars_of(text)) out += is_control(c) ? std::string(" ") : config::utf8_of(c);
  return out;
}

std::string or_unknown(std::string_view text) { return text.empty() ? std::string("?") : comment_text(text); }

}  // namespace

// Yields a key of lowercase ASCII letters, digits and single underscores that starts with a
// letter. "3D - View" becomes `threed_view`: the digit is spelled out, the run of separators
// collapses to one underscore, and letters are lowered.
std::string rule_name(std::string_view app_name) {
  std::string out;
  bool leading = true;
  for (const char32_t c : scalars_of(app_name)) {
    if (leading) {
      if (!is_alphanumeric(c)) continue;
      if (is_ascii_digit(c)) out += kDigitWords[c - U'0'];
      if (is_ascii_letter(c)) out += ascii_lower(c);
      // A leading letter of another script adds nothing but still ends the leading phase; later
      // ones act as separators.
      leading = false;
    } else if (is_ascii_letter(c) || is_ascii_digit(c)) {
      out += ascii_lower(c);
    } else if (!out.ends_with('_')) {
      out += '_';
    }
  }
  const auto first = out.find_first_not_of('_');
  // Nothing usable was found, as with an empty name or one written wholly in another script.
  if (first == std::string::npos) return "window";
  out.erase(0, first);
  out.erase(out.find_last_not_of('_') + 1);
  return out;
}

std::string title_pattern(std::string_view title) {
  if (title.empty()) return ".*";
  std::string out = "^";
  for (const char c : title) {
    // Works on bytes: those of a multi-byte UTF-8 character are above the ASCII range and so
    // cannot match this list. "a.b" becomes `^a\.b$`.
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += '$';
  return out;
}

std::string escape_snippet_string(std::string_view text, SnippetDialect dialect) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += dialect == SnippetDialect::Toml ? fmt::format("\\u{:04X}", byte) : fmt::format("\\{:03}", byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string window_rule_snippet(const RuleFacts& facts, SnippetDialect dialect) {
  const bool toml = dialect == SnippetDialect::Toml;
  const auto quoted = [&](std::string_view text) { return escape_snippet_string(text, dialect); };
  const std::string description = fmt::format("app: {}  role: {}  subrole: {}", or_unknown(facts.app_name),
                                              or_unknown(facts.role), or_unknown(facts.subrole));
  // TOML lines stand alone; Lua lines sit in two tables, four spaces in.
  const std::string indent = toml ? "" : "    ";
  const std::string comment = toml ? "# " : "    -- ";
  const std::string end = toml ? "" : ",";
  std::string out;
  const auto line = [&](std::string text) { out += text + "\n"; };
  const std::string name = rule_name(facts.app_name);
  if (toml) {
    line(fmt::format("[windows.{}]", name));
  } else {
    line("windows = {");
    line(fmt::format("  {} = {{", name));
  }
  if (facts.bundle_id.empty()) {
    line(toml ? "# bundle_id = \"\"   # unknown; rule matches every app"
              : "    -- bundle_id = \"\",   -- unknown; rule matches every app");
  } else {
    line(fmt::format("{}bundle_id = \"{}\"{}", indent, quoted(facts.bundle_id), end));
  }
  // The string escape doubles the backslashes of the pattern: for the title "a.b" the line holds
  // `^a\\.b$`, which the configuration parser reads back as `^a\.b$`.
  line(fmt::format("{}title = \"{}\"{}", indent, quoted(title_pattern(facts.title)), end));
  if (!facts.title.empty()) {
    line(toml ? "# title = \".*\"   # all windows of this app" : "    -- title = \".*\",   -- all windows of this app");
  }
  if (!facts.role.empty()) line(fmt::format("{}role = \"{}\"{}", comment, quoted(facts.role), end));
  if (!facts.subrole.empty()) line(fmt::format("{}subrole = \"{}\"{}", comment, quoted(facts.subrole), end));
  line(comment + description);
  // These are written as comments, so the pasted rule sets none of them until a line is
  // uncommented.
  for (const std::string_view key : {"floating = true", "manage = true", "width = 0.5", "desktop = 2"}) {
    line(fmt::format("{}{}{}", comment, key, end));
  }
  if (!toml) {
    line("  },");
    line("}");
  }
  return out;
}

}  // namespace lumvik::commands
