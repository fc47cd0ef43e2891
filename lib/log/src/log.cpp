/*
 * Filters log records by level and target, prints them to stderr through spdlog and hands copies
 * to in-memory captures. One process-wide Logger holds the filter, the console and the captures;
 * `init` installs the console, and until then records reach captures only. A caller can ask
 * `enabled` first, which rejects most unwanted levels with one atomic read, and then `write`
 * builds the record, adds the calling thread's open spans and passes it on. Whatever changes the
 * filter or the list of captures must refresh the cached level in the same critical section.
 */
#include "log/log.h"
#include "log/source_path.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <optional>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

// The project's root and the folder the compiler ran in, as this build knows them.
#if !defined(LUMVIK_SOURCE_ROOT) || !defined(LUMVIK_BUILD_ROOT)
#error "the build names the project's root (LUMVIK_SOURCE_ROOT) and its own folder (LUMVIK_BUILD_ROOT)"
#endif

namespace logging {
namespace {

struct CaptureList;

// The facade's process-wide state: the filter, the console and the test captures.
struct Logger {
  // Guards the filter, the console pointer, the colour flag and the list of captures.
  std::mutex mutex;
  Filter filter;
  // Null until `init` has run; `write` then skips the console.
  std::shared_ptr<spdlog::logger> console;
  bool colour = false;
  std::vector<std::shared_ptr<std::vector<Record>>> captures;
  // Guards the contents of the captured vectors, while `mutex` guards the list of them. `write`
  // takes `mutex` first and this one second; code that needs both must keep that order.
  std::shared_ptr<std::mutex> capture_mutex = std::make_shared<std::mutex>();
  // Fast pre-check: the most verbose level anything wants (a capture wants all).
  std::atomic<std::uint8_t> most_verbose{static_cast<std::uint8_t>(Level::info)};

  // The caller holds `mutex`. Relaxed order is enough because the value is only a hint: `enabled`
  // decides again under the lock.
  void refresh_most_verbose() {
    auto level = captures.empty() ? filter.most_verbose() : Level::trace;
    most_verbose.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
  }
};

// A function-local static is built on first use, and thread-safely, so logging also works from
// other static initialisers.
Logger& logger() {
  static Logger instance;
  return instance;
}

// The open spans of this thread, outermost first.
thread_local std::vector<std::string> t_spans;

std::optional<Level> parse_level(std::string_view word) {
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off},
  };
  std::string lower(word);
  // `tolower` is undefined for negative values other than EOF, hence the unsigned char parameter.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  if (lower == "warning") return Level::warn;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "lumvik::ecs" covers "lumvik::ecs" and "lumvik::ecs::layout", not "lumvik::ecsx".
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::string render_fields(const Fields& fields) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ' ';
    out += f.key;
    out += '=';
    out += f.value;
  }
  return out;
}

// The exit status of a process whose logger cannot be installed.
constexpr int kSetUpFailed = 70;

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "35";
    case Level::debug: return "34";
    case Level::info: return "32";
    case Level::warn: return "33";
    case Level::error: return "31";
    case Level::off: return "0";
  }
  return "0";
}

// A path that is not below the root, e.g. one an object built in another checkout of the project
// carries (a compiler cache shared between checkouts hands such objects over): from the first
// of the project's top-level folders in it, unchanged when there is none.
std::string_view from_top_folder(std::string_view file) {
  // npos is the largest size_t, so the first match found always replaces it in the `min` below.
  std::size_t start = std::string_view::npos;
  for (std::string_view folder : {"src/", "lib/", "sys/", "tests/", "bench/"}) {
    if (file.starts_with(folder)) return file;
    // The search starts at 1 because the character before a match is read; a match at 0 has
    // already returned.
    for (auto at = file.find(folder, 1); at != std::string_view::npos; at = file.find(folder, at + 1)) {
      // The match must begin a path component: in "/x/mysrc/a.cpp" the "src/" at 5 follows a 'y'
      // and is passed over.
      if (file[at - 1] == '/') {
        // The leftmost folder wins whatever its place in the list: "/w/lib/log/src/log.cpp" has
        // "src/" at 11 and "lib/" at 3, which gives "lib/log/src/log.cpp".
        start = std::min(start, at);
        break;
      }
    }
  }
  return start == std::string_view::npos ? file : file.substr(start);
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

}  // namespace

std::string source_path(std::string_view file, std::string_view root, std::string_view build) {
  namespace fs = std::filesystem;
  fs::path path(file);
  if (root.empty() || (path.is_relative() && build.empty())) return std::string(from_top_folder(file));
  if (path.is_relative()) path = fs::path(build) / path;
  // Resolves "." and ".." as text, without touching the disk: "../src/a.cpp" built in "/p/build"
  // becomes "/p/src/a.cpp", and below the root "/p" that is "src/a.cpp".
  const std::string full = path.lexically_normal().string();
  std::string base = fs::path(root).lexically_normal().string();
  // Without the closing slash the root "/p" would also match "/p2/src/a.cpp".
  if (!base.ends_with('/')) base += '/';
  if (full.size() > base.size() && full.starts_with(base)) return full.substr(base.size());
  return std::string(from_top_folder(file));
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::off: return "OFF";
  }
  return "OFF";
}

namespace {

// The spans, the message and the fields: what every rendering of a record ends with.
void append_body(std::string& line, const Record& record) {
  // Two spans a and b give "a:b: " before the message.
  for (const auto& span : record.spans) {
    line += span;
    line += ':';
  }
  if (!record.spans.empty()) line += ' ';
  line += record.message;
  if (!record.fields.empty()) {
    line += ' ';
    line += render_fields(record.fields);
  }
}

}  // namespace

std::string render(const Record& record) {
  std::string line = fmt::format("{:>5} {}: ", level_name(record.level), record.target);
  append_body(line, record);
  return line;
}

Filter::Filter() : default_level_(Level::info) {}

// Reads comma-separated directives, such as "warn,lumvik::ecs=debug". A bare level sets the
// default, and the last one given wins; any other bare word is a target logged from trace up. Only
// a directive with '=' can fail, when its target is empty or its level unknown.
std::expected<Filter, std::string> Filter::parse(std::string_view spec) {
  Filter filter;
  std::size_t start = 0;
  // `<=` lets an empty spec or a trailing comma yield one empty directive, which is skipped; after
  // the last directive `start` is size + 1 and the loop ends.
  while (start <= spec.size()) {
    auto end = spec.find(',', start);
    if (end == std::string_view::npos) end = spec.size();
    auto directive = trim(spec.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(directive)) {
        filter.default_level_ = *level;
      } else {
        filter.directives_.push_back({std::string(directive), Level::trace});
      }
      continue;
    }
    auto target = trim(directive.substr(0, eq));
    auto level = parse_level(trim(directive.substr(eq + 1)));
    if (target.empty() || !level) return std::unexpected(fmt::format("invalid log directive '{}'", directive));
    filter.directives_.push_back({std::string(target), *level});
  }
  // Longest target first, so that `enabled` can stop at the first directive that covers a target
  // and still use the most specific one. The sort is stable: of two directives for the same
  // target, the earlier one decides.
  std::ranges::stable_sort(filter.directives_, [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The covering directive decides alone, even where the default level would let the record
    // through. Off is tested apart because a record at Level::off would itself satisfy `level >=
    // d.level`.
    if (covers(d.target, target)) return d.level != Level::off && level >= d.level;
  }
  return default_level_ != Level::off && level >= default_level_;
}

// A lower bound over all targets, relying on Level being ordered from trace up to off. It may
// admit too much for a given target, but never too little.
Level Filter::most_verbose() const {
  Level best = default_level_;
  for (const auto& d : directives_) best = std::min(best, d.level);
  return best;
}

ConsoleSettings console_settings(const char* filter_variable, const char* no_color) {
  ConsoleSettings settings;
  if (filter_variable != nullptr) {
    // A filter that does not parse is dropped without a message, and the settings keep the one
    // they started with.
    if (auto parsed = Filter::parse(filter_variable)) settings.filter = std::move(*parsed);
  }
  // An empty variable counts as unset, so colour stays on.
  settings.colour = no_color == nullptr || *no_color == 0;
  return settings;
}

std::string console_line(const Record& record, std::string_view timestamp, bool colour) {
  std::string line(timestamp);
  if (!line.empty()) line += ' ';
  // Padded before the colour codes are added, since the escape characters would otherwise count
  // towards the width.
  const std::string level = fmt::format("{:>5}", level_name(record.level));
  if (colour) {
    line += fmt::format("\x1b[{}m{}\x1b[0m \x1b[2m{}:\x1b[0m ", level_colour(record.level), level, record.target);
  } else {
    line += fmt::format("{} {}: ", level, record.target);
  }
  if (!record.file.empty()) {
    const std::string place =
        fmt::format("{}:{}:", source_path(record.file, LUMVIK_SOURCE_ROOT, LUMVIK_BUILD_ROOT), record.line);
    line += colour ? fmt::format("\x1b[2m{}\x1b[0m ", place) : place + ' ';
  }
  append_body(line, record);
  return line;
}

void init(const ConsoleSettings& settings) {
  auto& l = logger();
  std::shared_ptr<spdlog::logger> console;
  {
    std::lock_guard lock(l.mutex);
    // A second call ends the process instead of replacing the console.
    if (l.console) {
      std::fputs("failed to set global default subscriber\n", stderr);
      std::exit(kSetUpFailed);
    }
    console = spdlog::stderr_logger_mt("lumvik");
    // The pattern supplies the timestamp, which is why `write` passes an empty one to
    // `console_line`.
    console->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
    // spdlog's own default level would drop debug and trace records that the filter has already
    // let through.
    console->set_level(spdlog::level::trace);
    l.console = console;
    l.colour = settings.colour;
    l.filter = settings.filter;
    l.refresh_most_verbose();
  }
}

void set_filter(Filter filter) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.filter = std::move(filter);
  l.refresh_most_verbose();
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  if (static_cast<std::uint8_t>(level) < l.most_verbose.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(l.mutex);
  // While a capture exists every level and target is enabled, whatever the filter says.
  return !l.captures.empty() || l.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string message, Fields fields, std::source_location where) {
  Record record{level, std::string(target), std::move(message), std::move(fields), t_spans, where.file_name(),
                where.line()};
  auto& l = logger();
  std::shared_ptr<spdlog::logger> console;
  bool colour = false;
  {
    std::lock_guard lock(l.mutex);
    // Tested again here because `enabled` may have said yes only on behalf of a capture.
    if (l.filter.enabled(level, target)) console = l.console;
    colour = l.colour;
    if (!l.captures.empty()) {
      std::lock_guard capture_lock(*l.capture_mutex);
      for (auto& capture : l.captures) capture->push_back(record);
    }
  }
  // Formatting and output happen outside the lock, on a shared copy of the console pointer. The
  // "{}" keeps braces in the message from being read as a format string.
  if (console) console->log(to_spdlog(level), "{}", console_line(record, {}, colour));
}

EventBuilder::EventBuilder(Level level, std::string_view target)
    : level_(level), target_(target), enabled_(logging::enabled(level, target)) {}

// Whether the span is active is settled once, here, so a later filter change cannot unbalance the
// push and the pop. A span "load" with the field n=3 is stored as "load{n=3}".
Span::Span(Level level, std::string_view target, std::string_view name, Fields fields)
    : active_(enabled(level, target)) {
  if (!active_) return;
  std::string rendered(name);
  if (!fields.empty()) rendered += fmt::format("{{{}}}", render_fields(fields));
  t_spans.push_back(std::move(rendered));
}

Span::~Span() {
  // Removes the last entry, whichever span pushed it, so spans must end on the thread that opened
  // them and in reverse order.
  if (active_ && !t_spans.empty()) t_spans.pop_back();
}

struct Capture::State {
  std::shared_ptr<std::vector<Record>> records = std::make_shared<std::vector<Record>>();
};

Capture::Capture() : state_(std::make_shared<State>()) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.captures.push_back(state_->records);
  l.refresh_most_verbose();
}

Capture::~Capture() {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  // Compares pointers, not contents, so only this capture's vector leaves the list.
  std::erase(l.captures, state_->records);
  l.refresh_most_verbose();
}

// Returns a copy made under the lock; the overloads below can therefore move records out of it
// without touching the capture.
std::vector<Record> Capture::records() const {
  auto& l = logger();
  std::lock_guard lock(*l.capture_mutex);
  return *state_->records;
}

std::vector<Record> Capture::records(Level level, std::string_view target) const {
  std::vector<Record> out;
  for (auto& r : records()) {
    if (r.level == level && r.target == target) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> Capture::messages(Level level) const {
  std::vector<std::string> out;
  for (auto& r : records()) {
    if (r.level == level) out.push_back(std::move(r.message));
  }
  return out;
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
  return std::ranges::any_of(records(), [&](const Record& r) {
    return r.level == level && r.target == target && r.message == message;
  });
}

void Capture::clear() {
  auto& l = logger();
  std::lock_guard lock(*l.capture_mutex);
  // Empties the shared vector but leaves it registered, so later records still arrive.
  state_->records->clear();
}

}  // namespace logging
