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

// Simulated keyboard layouts: what each layout-dependent key types unmodified.
inline std::map<KeyCode, std::u16string> us_layout() {
  std::map<KeyCode, std::u16string> keys;
  for (const auto& key : layout_key_names()) {
    if (key.name.size() == 1) keys[key.code] = std::u16string(1, static_cast<char16_t>(key.name[0]));
  }
  keys[10] = u"\u00a7";
  keys[24] = u"=";
  keys[27] = u"-";
  keys[30] = u"]";
  keys[33] = u"[";
  keys[39] = u"'";
  keys[41] = u";";
  keys[42] = u"\\";
  keys[43] = u",";
  keys[44] = u"/";
  keys[47] = u".";
  keys[50] = u"`";
  keys[65] = u".";
  keys[67] = u"*";
  keys[69] = u"+";
  keys[71] = u"\u001b";
  keys[75] = u"/";
  keys[76] = u"\u0003";
  keys[78] = u"-";
  keys[81] = u"=";
  const KeyCode keypad_digits[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
  for (int i = 0; i < 10; ++i) keys[keypad_digits[i]] = std::u16string(1, static_cast<char16_t>(u'0' + i));
  return keys;
}

inline std::map<KeyCode, std::u16string> german_layout() {
  auto keys = us_layout();
  keys[6] = u"y";
  keys[16] = u"z";
  keys[10] = u"^";
  keys[24] = u"\u00b4";
  keys[27] = u"\u00df";
  keys[30] = u"+";
  keys[33] = u"\u00fc";
  keys[39] = u"\u00e4";
  keys[41] = u"\u00f6";
  keys[42] = u"#";
  keys[44] = u"-";
  keys[50] = u"<";
  keys[65] = u",";
  return keys;
}

inline KeyTranslator translator_of(std::map<KeyCode, std::u16string> layout) {
  return [layout = std::move(layout)](KeyCode code) -> std::optional<std::u16string> {
    const auto it = layout.find(code);
    if (it == layout.end()) return std::nullopt;
    return it->second;
  };
}

inline KeymapSource keymap_of(std::map<KeyCode, std::u16string> layout) {
  return [translate = translator_of(std::move(layout))] { return build_keymap(translate); };
}

inline KeymapSource us_keymap() { return keymap_of(us_layout()); }
inline KeymapSource german_keymap() { return keymap_of(german_layout()); }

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

// A fresh directory, removed with everything below it when the guard ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumvik-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace lumvik::config::testing
