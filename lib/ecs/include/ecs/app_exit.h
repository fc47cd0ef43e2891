// The exit request: a message any system may write; the runner ends the app after the
// frame in which it was written.
#pragma once

#include <cstdint>

#include <fmt/format.h>

namespace ecs {

class AppExit {
 public:
  static constexpr AppExit success() { return AppExit(0); }
  // An error exit carries a non-zero code; 0 is taken as 1.
  static constexpr AppExit error(std::uint8_t code = 1) { return AppExit(code == 0 ? 1 : code); }

  constexpr bool is_success() const { return code_ == 0; }
  constexpr bool is_error() const { return code_ != 0; }
  constexpr std::uint8_t code() const { return code_; }
  friend constexpr bool operator==(AppExit, AppExit) = default;

 private:
  constexpr explicit AppExit(std::uint8_t code) : code_(code) {}
  std::uint8_t code_;
};

}  // namespace ecs

template <>
struct fmt::formatter<ecs::AppExit> : fmt::formatter<std::string_view> {
  format_context::iterator format(ecs::AppExit exit, format_context& ctx) const;
};
