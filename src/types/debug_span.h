// A log span whose fields are the debug texts of values, rendered only when the span is
// enabled, so that a disabled span costs one filter check.
#pragma once

#include <optional>
#include <string_view>

#include "log/log.h"
#include "src/types/debug_text.h"

namespace lumvik {

class DebugSpan {
 public:
  // `fields` alternate a key and a value: "entity", entity, "raise", raise.
  template <class... Args>
  DebugSpan(logging::Level level, std::string_view target, std::string_view name, const Args&... fields) {
    if (!logging::enabled(level, target)) return;
    logging::Fields rendered;
    add(rendered, fields...);
    span_.emplace(level, target, name, std::move(rendered));
  }

 private:
  static void add(logging::Fields&) {}
  template <class T, class... Rest>
  static void add(logging::Fields& out, std::string_view key, const T& value, const Rest&... rest) {
    out.push_back({std::string(key), debug_string(value)});
    add(out, rest...);
  }

  std::optional<logging::Span> span_;
};

}  // namespace lumvik
