/*
 * Builds indented JSON text straight into the caller's string as the calls arrive. Values, keys
 * and opening brackets all pass through element() first, which uses the stack of open containers
 * and the after-key flag to decide whether a comma and a line break are due. The caller must match
 * each begin with its end and follow each key with one value.
 */
#include "src/util/json_writer.h"

#include <fmt/format.h>

namespace lumvik::util {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20,
    // hence the unsigned copy.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += fmt::format("\\u{:04x}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void PrettyJsonWriter::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append((static_cast<std::size_t>(level_) + depth) * 2, ' ');
}

void PrettyJsonWriter::element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  new_line(filled_.size());
}

void PrettyJsonWriter::key(std::string_view name) {
  element();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonWriter::open(char bracket) {
  element();
  out_ += bracket;
  filled_.push_back(false);
}

void PrettyJsonWriter::close(char bracket) {
  // Read before the pop: a filled container puts its bracket on a new line at the parent's depth,
  // while an empty one stays "[]" or "{}".
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) new_line(filled_.size());
  out_ += bracket;
}

void PrettyJsonWriter::string(std::string_view text) {
  element();
  append_json_string(out_, text);
}

void PrettyJsonWriter::number(std::int64_t value) {
  element();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void PrettyJsonWriter::number(std::uint64_t value) {
  element();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void PrettyJsonWriter::boolean(bool value) {
  element();
  out_ += value ? "true" : "false";
}

void PrettyJsonWriter::null() {
  element();
  out_ += "null";
}

void PrettyJsonWriter::raw(std::string_view token) {
  element();
  out_ += token;
}

}  // namespace lumvik::util
