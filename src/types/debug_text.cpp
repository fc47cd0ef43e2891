/*
 * Lays out the non-template parts of diagnostic text: scalars, separators, indentation and closing
 * brackets. All output reaches the sink through raw, so one refusal silences every later write.
 * Blocks close at depth_, with their items one level deeper.
 */
#include "src/types/debug_text.h"

#include "src/errors.h"

namespace lumvik {

void DebugWriter::raw(std::string_view text) {
  if (failed_ || text.empty()) return;
  if (!sink_.write(text)) failed_ = true;
}

void DebugWriter::signed_integer(std::int64_t v) { raw(fmt::format("{}", v)); }
void DebugWriter::unsigned_integer(std::uint64_t v) { raw(fmt::format("{}", v)); }
void DebugWriter::text(std::string_view v) { raw(quoted_text(v)); }

void DebugWriter::character(char c) { raw(quoted_char(c)); }

void DebugWriter::indent(int depth) {
  static constexpr std::string_view kSpaces = "                                ";
  std::size_t n = static_cast<std::size_t>(depth) * 4;
  while (n > 0) {
    // Padding wider than kSpaces goes out in several pieces.
    const std::size_t k = std::min(n, kSpaces.size());
    raw(kSpaces.substr(0, k));
    n -= k;
  }
}

void DebugWriter::open_item(bool has_items, std::string_view first) {
  if (!multi_line_) {
    raw(has_items ? ", " : first);
    return;
  }
  if (!has_items) {
    // Avoids trailing blanks before the line break: " { " becomes " {". A list's empty opening
    // still gets its break.
    std::string_view opening = first;
    while (!opening.empty() && opening.back() == ' ') opening.remove_suffix(1);
    raw(opening);
    raw("\n");
  }
  indent(depth_ + 1);
}

void DebugWriter::close_item() {
  if (multi_line_) raw(",\n");
}

void DebugWriter::close_block(std::string_view single, std::string_view multi) {
  if (!multi_line_) {
    raw(single);
    return;
  }
  indent(depth_);
  raw(multi);
}

void DebugWriter::close_non_exhaustive(bool has_items) {
  if (!has_items) {
    // No item has written the opening brace, so both braces come from here, on one line in either
    // form.
    raw(" { .. }");
  } else if (!multi_line_) {
    raw(", .. }");
  } else {
    indent(depth_ + 1);
    raw("..\n");
    indent(depth_);
    raw("}");
  }
}

void write_debug(DebugWriter& w, const Error& error) {
  if (error.kind() == Error::Kind::InvalidWindow) {
    w.raw(error.variant_name());
    return;
  }
  // Using tuple gives the payload the multi-line layout too.
  w.tuple(error.variant_name()).item(error.payload()).finish();
}

}  // namespace lumvik
