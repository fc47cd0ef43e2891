// Helpers shared by the configuration tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/config/config.h"
#include "src/config/keys.h"
#include "src/config/read_config.h"
#include "sys/sim/control.h"
#include "tests/support/files.h"

namespace lumvik::config::testing {

// The record of a text that must read, or a failed test.
inline InnerConfig read_ok(std::string_view text) {
  auto read = read_inner_config(text);
  EXPECT_TRUE(read.has_value()) << text << "\n" << (read ? "" : read.error());
  return read ? std::move(*read) : InnerConfig{};
}

// The lines of a text.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The message of a failure report: the line after the caret line.
inline std::string report_message(const std::string& report) {
  const auto lines = lines_of(report);
  return lines.size() > 4 ? lines[4] : report;
}

// The key path of a failure report ("" when it names none).
inline std::string report_path(const std::string& report) {
  const auto lines = lines_of(report);
  if (lines.size() > 5 && lines[5].starts_with("in `")) return lines[5].substr(4, lines[5].size() - 5);
  return "";
}

// The message of a text that must fail to read.
inline std::string read_failure(std::string_view text) {
  auto read = read_inner_config(text);
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : report_message(read.error());
}

// The key map of a simulated keyboard layout ("us" or "german"), read through the
// platform's text-input calls as a load reads it.
inline KeymapSource sim_keymap(std::string layout) {
  return [layout = std::move(layout)] {
    sys::sim::set_keyboard_layout(layout);
    return generate_virtual_keymap();
  };
}

inline KeymapSource us_keymap() { return sim_keymap("us"); }
inline KeymapSource german_keymap() { return sim_keymap("german"); }

// A key map source that must not be asked.
inline KeymapSource no_keymap() {
  return [] {
    ADD_FAILURE() << "the keyboard layout was consulted";
    return KeyMap{};
  };
}

// Sets or unsets environment variables for the life of the guard, then restores them.
class EnvGuard {
 public:
  EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

using TempDir = test::TempDir;

}  // namespace lumvik::config::testing
