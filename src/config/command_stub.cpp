// TEMPORARY STUB: see command_stub.h.
#include "src/config/command_stub.h"

#include <array>
#include <string_view>

namespace lumvik::config {

std::expected<BindingCommand, std::string> stub_parse_command_words(std::span<const std::string> words) {
  static constexpr std::array<std::string_view, 10> kFamilies{"window",     "desktop", "mouse",  "quit",    "restart",
                                                              "printstate", "lua",     "layout", "menubar", "overview"};
  const std::string first = words.empty() ? std::string() : words.front();
  for (auto family : kFamilies) {
    if (family == first) return BindingCommand{{words.begin(), words.end()}};
  }
  return std::unexpected(fmt::format("unhandled command '{}'", first));
}

}  // namespace lumvik::config
