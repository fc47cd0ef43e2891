// Pieces of a picture of the simulated screens (SVG), for tests that look at what it shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumvik::test {

// The first group element whose class is `cls`, from its start tag to its end tag (the groups
// inside it included); empty when there is none.
inline std::string svg_group(const std::string& svg, std::string_view cls) {
  const std::size_t start = svg.find("<g class=\"" + std::string(cls) + "\"");
  if (start == std::string::npos) return {};
  int depth = 0;
  for (std::size_t at = start; at + 3 < svg.size(); ++at) {
    if (svg.compare(at, 2, "<g") == 0 && (svg[at + 2] == ' ' || svg[at + 2] == '>')) ++depth;
    if (svg.compare(at, 4, "</g>") == 0 && --depth == 0) return svg.substr(start, at + 4 - start);
  }
  return {};
}

// How often `part` occurs in `text`.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace lumvik::test
