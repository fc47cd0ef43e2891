// The writer of the program's pretty JSON files: two spaces per nesting level, one member or
// element per line, "key": value, empty lists and objects as [] and {}, no final line break.
//
//   std::string out;
//   util::PrettyJsonWriter json(out);
//   json.begin_object();
//   json.key("setups");
//   json.begin_object();
//   json.end_object();
//   json.end_object();  // out == "{\n  \"setups\": {}\n}"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumvik::util {

// `text` as a JSON string: \" \\ \b \f \n \r \t, the other bytes below 0x20 as \u00xx, every
// other byte as it is (UTF-8 stays UTF-8).
void append_json_string(std::string& out, std::string_view text);

class PrettyJsonWriter {
 public:
  // Appends to `out`; `level` is the nesting depth of the line the first value stands on.
  explicit PrettyJsonWriter(std::string& out, int level = 0) : out_(out), level_(level) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The next member of the open object; its value follows.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::int64_t value);
  void number(std::uint64_t value);
  void number(std::int32_t value) { number(static_cast<std::int64_t>(value)); }
  void number(std::uint32_t value) { number(static_cast<std::uint64_t>(value)); }
  void boolean(bool value);
  void null();
  // A value already in its JSON form (a formatted number).
  void raw(std::string_view token);

 private:
  // Before a value: a new line in an open array, nothing after a key.
  void element();
  void open(char bracket);
  void close(char bracket);
  void new_line(std::size_t depth);

  std::string& out_;
  int level_ = 0;
  // For each open container, whether it holds something yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

}  // namespace lumvik::util
