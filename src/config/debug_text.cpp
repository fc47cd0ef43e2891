// Diagnostic text of the configuration types that do not follow the derived form by
// their declaration alone.
#include "src/types/debug_text.h"

#include <re2/re2.h>

#include "src/config/config.h"
#include "src/config/text.h"

namespace lumvik::config {
namespace {

// Text written as it is.
struct Verbatim {
  std::string text;
};
void write_debug(DebugWriter& w, const Verbatim& v) { w.raw(v.text); }

// A character between single quotes, escaped as a text is ('\'' for the quote itself).
struct CharacterView {
  char32_t value;
};
void write_debug(DebugWriter& w, const CharacterView& c) {
  if (c.value == U'\'') {
    w.raw("'\\''");
    return;
  }
  // The escapes come from quoted_text, whose first and last characters, the double quotes, are cut
  // off again. A double quote needs no escape between single quotes, so the line below turns its
  // escaped form back into the bare character; the single quote never gets here.
  const std::string inner = quoted_text(utf8_of(c.value));
  std::string body = inner.substr(1, inner.size() - 2);
  if (body == "\\\"") body = "\"";
  w.raw("'" + body + "'");
}

std::optional<CharacterView> character(const std::optional<char32_t>& c) {
  return c ? std::optional<CharacterView>(CharacterView{*c}) : std::nullopt;
}

// The slot that holds the current snapshot, printed by its own name.
struct SnapshotView {
  // Shares ownership, so the record being printed stays alive even when a replace publishes
  // another one meanwhile.
  Config::Snapshot snapshot;
};
void write_debug(DebugWriter& w, const SnapshotView& v) { w.tuple("AtomicSnapshot").item(*v.snapshot).finish(); }

}  // namespace

void write_debug(DebugWriter& w, Modifiers modifiers) {
  // Verbatim sends the flag names through raw, so they are not written as a quoted string.
  w.tuple("Modifiers").item(Verbatim{flags_text(modifiers)}).finish();
}

void write_debug(DebugWriter& w, const BorderRadiusValue& value) {
  if (value.is_auto()) {
    w.raw("Auto");
  } else {
    w.tuple("Value").item(std::get<double>(value.value)).finish();
  }
}

// The two characters go through character(), so a present one prints between single quotes instead
// of as a bare char32_t, and an absent one stays an empty optional.
void write_debug(DebugWriter& w, const MenubarIndicatorOptions& v) {
  w.record("MenubarIndicatorOptions")
      .field("style", v.style)
      .field("format", v.format)
      .field("font_size", v.font_size)
      .field("active_character", character(v.active_character))
      .field("inactive_character", character(v.inactive_character))
      .finish();
}

void write_debug(DebugWriter& w, const TitlePattern& value) {
  // A pattern without a compiled regex prints as an empty text, so a null pointer is never
  // followed.
  w.tuple("Regex").item(value.regex ? value.regex->pattern() : std::string()).finish();
}

void write_debug(DebugWriter& w, const DesktopRule& value) {
  if (value.is_all()) {
    w.raw("All");
  } else {
    w.tuple("Number").item(std::get<std::uint32_t>(value.value)).finish();
  }
}

void write_debug(DebugWriter& w, const InitialWindowWidth& value) {
  if (const auto* ratio = std::get_if<double>(&value.value)) {
    w.tuple("Ratio").item(*ratio).finish();
  } else {
    w.tuple("Mode").item(std::get<WidthMode>(value.value)).finish();
  }
}

void write_debug(DebugWriter& w, const PassthroughKey& value) {
  w.tuple("").item(value.code).item(value.modifiers).finish();
}

void write_debug(DebugWriter& w, const OneOrMore& value) {
  // The held alternative decides the name, not the number of bindings: a list with one binding
  // still prints as Multiple.
  if (const auto* single = std::get_if<Keybinding>(&value.value)) {
    w.tuple("Single").item(*single).finish();
  } else {
    w.tuple("Multiple").item(std::get<std::vector<Keybinding>>(value.value)).finish();
  }
}

void write_debug(DebugWriter& w, const Config& config) {
  // The snapshot is loaded once, so all the printed fields belong to the same configuration.
  w.record("Config").field("inner", SnapshotView{config.load()}).finish();
}

}  // namespace lumvik::config
