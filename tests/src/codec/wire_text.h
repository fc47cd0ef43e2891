// Test helper: MessagePack bytes written as text.
//
//   wire(R"(81 a5 "Query" 'state' c0)")
//
// Hex pairs are bytes; "text" is the text's bytes alone (for byte sequences that spell out
// their headers); 'text' is the text with its fixstr header.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumvik::testing {

inline std::vector<std::uint8_t> wire(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == ',') {
      ++i;
    } else if (c == '"' || c == '\'') {
      const std::size_t end = text.find(c, i + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unterminated text");
      const std::string_view body = text.substr(i + 1, end - i - 1);
      if (c == '\'') {
        if (body.size() > 31) throw std::invalid_argument("'text' is for fixstr only");
        out.push_back(static_cast<std::uint8_t>(0xa0 | body.size()));
      }
      out.insert(out.end(), body.begin(), body.end());
      i = end + 1;
    } else {
      if (i + 1 >= text.size()) throw std::invalid_argument("odd hex digit");
      out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<std::uint8_t> repeat(std::string_view text, std::size_t times) {
  const auto one = wire(text);
  std::vector<std::uint8_t> out;
  out.reserve(one.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

}  // namespace lumvik::testing
