// Structured logging facade over spdlog.
//
// Every record has a level, a target (the module path, e.g. "lumvik::ecs::layout"),
// a message and optional key=value fields. Spans are scoped guards; while a span
// is open on a thread, every record of that thread is prefixed by it. The filter
// comes from the environment variable LUMVIK_LOG ("info,lumvik::ecs::layout=trace").
//
// A console line reads "<UTC timestamp> <LEVEL> <target>: <file>:<line>: <spans>: <message>
// <fields>", with colour escapes unless NO_COLOR is set to a non-empty value.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace logging {

enum class Level : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF".
std::string_view level_name(Level level);

struct Field {
  std::string key;
  std::string value;
  bool operator==(const Field&) const = default;
};
using Fields = std::vector<Field>;

struct Record {
  Level level{};
  std::string target;
  std::string message;
  Fields fields;
  std::vector<std::string> spans;  // rendered "name{k=v}", outermost first
  // Where the statement is (empty file: unknown).
  std::string_view file{};
  std::uint32_t line = 0;
};

// Renders a record the way the console shows it, without the timestamp:
// "INFO lumvik::ecs::layout: outer{a=1}:inner: message k=v".
std::string render(const Record& record);

// Level filter by target. Directives are separated by commas: a bare level sets the
// default, "target=level" sets a level for a module path and everything below it,
// and a bare target enables every level for it. The longest matching target wins.
class Filter {
 public:
  Filter();  // default: info everywhere
  static std::expected<Filter, std::string> parse(std::string_view spec);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level that any directive enables.
  Level most_verbose() const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level_;
  std::vector<Directive> directives_;  // longest target first
};

// A sink receives every record that passes the filter.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

struct ConsoleSettings {
  Filter filter;
  bool colour = true;
};
// The settings from the values of the filter variable (LUMVIK_LOG; "info" when it is null or
// holds a directive that does not parse; the caller passes null for text that is not UTF-8)
// and of NO_COLOR (colour unless it is set and not empty).
ConsoleSettings console_settings(const char* filter_variable, const char* no_color);
// Installs the process's console logger on standard error. A second call stops the process
// with "failed to set global default subscriber".
void init(const ConsoleSettings& settings);
// The console line of a record (without the line feed), stamped with `timestamp`.
std::string console_line(const Record& record, std::string_view timestamp, bool colour);
void set_filter(Filter filter);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message, Fields fields = {},
           std::source_location where = std::source_location::current());

// A format string with the place of the statement that gave it.
template <class... A>
struct FormatAt {
  template <class S>
  consteval FormatAt(const S& text, std::source_location place = std::source_location::current())  // NOLINT
      : format(text), where(place) {}
  fmt::format_string<A...> format;
  std::source_location where;
};
template <class... A>
using format_at = FormatAt<std::type_identity_t<A>...>;

template <class... A>
void log(Level level, std::string_view target, format_at<A...> format, A&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format.format, std::forward<A>(args)...), {}, format.where);
}
template <class... A>
void trace(std::string_view target, format_at<A...> format, A&&... args) {
  if (enabled(Level::trace, target))
    write(Level::trace, target, fmt::format(format.format, std::forward<A>(args)...), {}, format.where);
}
template <class... A>
void debug(std::string_view target, format_at<A...> format, A&&... args) {
  if (enabled(Level::debug, target))
    write(Level::debug, target, fmt::format(format.format, std::forward<A>(args)...), {}, format.where);
}
template <class... A>
void info(std::string_view target, format_at<A...> format, A&&... args) {
  if (enabled(Level::info, target))
    write(Level::info, target, fmt::format(format.format, std::forward<A>(args)...), {}, format.where);
}
template <class... A>
void warn(std::string_view target, format_at<A...> format, A&&... args) {
  if (enabled(Level::warn, target))
    write(Level::warn, target, fmt::format(format.format, std::forward<A>(args)...), {}, format.where);
}
template <class... A>
void error(std::string_view target, format_at<A...> format, A&&... args) {
  if (enabled(Level::error, target))
    write(Level::error, target, fmt::format(format.format, std::forward<A>(args)...), {}, format.where);
}

// A record with structured fields:
//   logging::at(Level::info, kTarget).field("window", id).message("moved to {}", x);
class EventBuilder {
 public:
  EventBuilder(Level level, std::string_view target);
  template <class T>
  EventBuilder& field(std::string_view key, const T& value) {
    if (enabled_) fields_.push_back({std::string(key), fmt::format("{}", value)});
    return *this;
  }
  template <class... A>
  void message(format_at<A...> format, A&&... args) {
    if (enabled_)
      write(level_, target_, fmt::format(format.format, std::forward<A>(args)...), std::move(fields_), format.where);
  }

 private:
  Level level_;
  std::string_view target_;
  bool enabled_;
  Fields fields_;
};
inline EventBuilder at(Level level, std::string_view target) { return EventBuilder(level, target); }

// A scoped span. Opening a disabled span costs one filter check.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  Span(Span&&) = delete;
  Span& operator=(Span&&) = delete;

 private:
  bool active_;
};

// Test helper: captures every record (all levels, all targets) while alive.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Records at `level` of `target`.
  std::vector<Record> records(Level level, std::string_view target) const;
  // Messages of every record at `level` (any target).
  std::vector<std::string> messages(Level level) const;
  bool contains(Level level, std::string_view target, std::string_view message) const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace logging
