// The one reader of JSON texts: the program's files (script-state.json, state.json,
// setups.json) and the values the client is given. It reads strictly (one value, then only
// whitespace), refuses nesting deeper than a limit, and reports failures with the program's own
// messages followed by " at line {} column {}".
//
// The float formatter of these texts is `json_float_text` (src/types/text_format.h).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumvik::util {

// Nesting limits (arrays and objects, the outermost one included): entering one level more
// fails with "recursion limit exceeded".
inline constexpr int kFileNestingLimit = 127;
inline constexpr int kClientNestingLimit = 128;

// Where reading stopped: the line counted from 1 and the number of bytes read on that line.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct JsonReadError {
  std::string message;  // "expected `:`", "EOF while parsing a list", "duplicate field `x`", ...
  TextPosition at;
  // "{message} at line {line} column {column}".
  std::string text() const;
};

// Formats `message` with the position suffix.
std::string positioned(std::string_view message, TextPosition at);

// A value read from a text, with what a record decoder needs for its own failure messages.
// The nodes keep their addresses for the document's life.
class JsonDocument {
 public:
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

  const nlohmann::json& root() const;

  // Where reading of `node` (a node of this document) ended; the end of the text for a node
  // of another document.
  TextPosition end_of(const nlohmann::json& node) const;

  // An object's members are kept last-one-wins, as a JSON map reads. A record that refuses a
  // repeated field asks here.
  struct RepeatedKey {
    std::string key;
    TextPosition at;  // just after the repeated occurrence of the key
  };
  // Every repeat of a key in `object` (not in the objects inside it), in the order of the text;
  // empty for a node that is no object of this document.
  std::span<const RepeatedKey> repeated_keys(const nlohmann::json& object) const;
  // The first repeat in `object` of a key that `fields` names, or nullptr.
  const RepeatedKey* repeated_field(const nlohmann::json& object, std::span<const std::string_view> fields) const;

  // `message` followed by the position where reading of `node` ended.
  JsonReadError error_at(const nlohmann::json& node, std::string message) const;

  struct Impl;

 private:
  friend std::expected<JsonDocument, JsonReadError> read_json_text(std::string_view, int);
  explicit JsonDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads one JSON value from `text`. Failures carry one of the syntax messages ("EOF while
// parsing a list", "EOF while parsing an object", "EOF while parsing a string", "EOF while
// parsing a value", "expected `:`", "expected `,` or `]`", "expected `,` or `}`", "expected
// ident", "expected value", "invalid escape", "invalid number", "number out of range",
// "invalid unicode code point", "control character (\u0000-\u001F) found while parsing a
// string", "key must be a string", "lone leading surrogate in hex escape", "unexpected end of
// hex escape", "trailing comma", "trailing characters", "recursion limit exceeded").
std::expected<JsonDocument, JsonReadError> read_json_text(std::string_view text, int nesting_limit);

}  // namespace lumvik::util
