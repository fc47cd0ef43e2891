// `printstate`: the model written to the log, one line per strip grouped by display, then the
// windows no listed strip holds, then the size of the compute pool. Nothing is changed.
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ecs/task_pool.h"
#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/config/text.h"
#include "src/types/text_format.h"

namespace lumvik::commands {

namespace {

// How many characters of a title a window line shows.
constexpr std::size_t kTitleCharacters = 70;

std::string entity_list(std::span<const ecs::Entity> entities) {
  return fmt::format("[{}]", fmt::join(entities, ", "));
}

// The three `get_if` tests come first, so what is left must be a Stack; `std::get` would throw
// `std::bad_variant_access` for any other kind. A stack whose first row holds window a and whose
// second is a tab group of b and c reads `Stack([Single(a), Tabs([b, c])])`.
std::string column_summary(const Column& column) {
  if (const auto* single = std::get_if<Column::Single>(&column.value)) return fmt::format("Single({})", single->window);
  if (const auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
    return fmt::format("Tabs({})", entity_list(tabs->windows));
  }
  if (const auto* fullscreen = std::get_if<Column::Fullscreen>(&column.value)) {
    return fmt::format("Fullscren({})", fullscreen->window);
  }
  std::vector<std::string> rows;
  for (const StackCell& row : std::get<Column::Stack>(column.value).rows) {
    // A row that is no tab group needs at least one window, because `front()` on an empty list is
    // undefined.
    rows.push_back(row.is_tab_group() ? fmt::format("Tabs({})", entity_list(row.windows()))
                                      : fmt::format("Single({})", row.windows().front()));
  }
  return fmt::format("Stack([{}])", fmt::join(rows, ", "));
}

std::string strip_summary(const LayoutStrip& strip) {
  std::vector<std::string> columns;
  for (const Column& column : strip.columns) columns.push_back(column_summary(column));
  return fmt::format("[{}]", fmt::join(columns, ", "));
}

std::string_view unmanaged_name(Unmanaged kind) {
  switch (kind) {
    case Unmanaged::Floating: return "Floating";
    case Unmanaged::Minimized: return "Minimized";
    case Unmanaged::Hidden: return "Hidden";
  }
  // Reached only by a value outside the three enumerators; the switch returns for each of those.
  return "Floating";
}

// Turns one query item into a log line. Facts that are missing leave an empty text in place, so
// the labels stay put from line to line; the focus and unmanaged marks are the exception and
// vanish together with their comma.
std::string window_line(const WindowItem& item, const ApplicationQuery& applications,
                        std::optional<ecs::Entity> focused) {
  const auto& [window, entity, parent, unmanaged] = item;
  const IRect frame = window->frame();
  const Application* application = application_of(item, applications);
  // The application pointer may be null; the bundle then prints as empty.
  const std::optional<std::string> bundle = application != nullptr ? (*application)->bundle_id() : std::nullopt;
  const auto role = window->role();
  const auto subrole = window->subrole();
  const auto title = window->title();
  return fmt::format("\tid: {}, {}, {}:{}, {}x{}{}{}, bundle: {}, role: {}, subrole: {}, title: '{}'", window->id(),
                     entity, frame.min.x, frame.min.y, frame.width(), frame.height(),
                     focused == entity ? ", focused" : "",
                     unmanaged != nullptr ? fmt::format(", {}", unmanaged_name(*unmanaged)) : std::string(),
                     bundle.value_or(""), role ? *role : "", subrole ? *subrole : "",
                     title ? first_characters(*title, kTitleCharacters) : "");
}

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
  // Counting is done on code points, not bytes, so the cut cannot fall inside a multi-byte UTF-8
  // sequence. `lossy_utf8` goes first because the title may not be valid UTF-8.
  const std::u32string scalars = config::utf8_to_utf32(lossy_utf8(text));
  if (scalars.size() <= count) return lossy_utf8(text);
  std::string out;
  // Indexing up to `count` is in range because shorter texts have already returned.
  for (std::size_t i = 0; i < count; ++i) out += config::utf8_of(scalars[i]);
  return out;
}

void print_internal_state_handler(PrintStateParams p) {
  if (!next_command(*p.inbox, kCommand<Command::PrintState>)) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "print_internal_state_handler");
  const auto focused = focused_window(p.focused);
  std::unordered_set<ecs::Entity> listed;
  for (auto [display_entity, display, display_active] : p.displays) {
    for (auto [strip_entity, parent, strip, strip_active, selected] : p.strips) {
      // The strips are scanned again for each display and filtered by parent. A strip whose parent
      // is not among the displays is not printed, and its windows turn up under "Remaining".
      if (parent.parent != display_entity) continue;
      std::vector<std::string> lines;
      for (const Column& column : strip.columns) {
        for (const ecs::Entity window : column.windows()) {
          auto item = p.windows.get(window);
          // An entity the window query does not return gets no line of its own, yet it still
          // appears in the strip summary, which is built from the columns alone.
          if (!item) continue;
          // Must be filled during the strip pass, since the pass over `p.windows` below uses it to
          // leave out what was already printed.
          listed.insert(window);
          lines.push_back(window_line(*item, p.applications, focused));
        }
      }
      logging::info(kCommandsTarget, "Display {}{}, workspace id {} ({}){}{}: {}:\n{}", display.id,
                    display_active ? ", active" : "", strip.id, strip_entity, strip_active ? ", active" : "",
                    selected ? ", selected" : "", strip_summary(strip), fmt::join(lines, "\n"));
    }
  }
  std::vector<std::string> remaining;
  for (auto item : p.windows) {
    if (!listed.contains(std::get<1>(item))) remaining.push_back(window_line(item, p.applications, focused));
  }
  logging::info(kCommandsTarget, "Remaining:\n{}", fmt::join(remaining, "\n"));
  if (p.pool) logging::info(kCommandsTarget, "Running with {} threads", (*p.pool)->thread_count());
}

}  // namespace lumvik::commands
