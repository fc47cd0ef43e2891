// How deep a configuration text nests, checked before the TOML reader sees it. The reader
// descends once per key part and per table or array, on the stack: a small file of one key
// with tens of thousands of dotted parts, or of inline tables nested with long dotted keys,
// would overflow it. Such a text is refused with a report in the reader's usual form.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "src/config/reader.h"

namespace lumvik::config::reader {

// The most parts of one key: a table header, or a dotted key before "=".
inline constexpr std::size_t kMaxKeyParts = 128;
// The deepest a value may lie below the document: one level per key part, per table and per
// array on its way.
inline constexpr std::size_t kMaxNesting = 256;

// The first place where the text goes beyond one of the limits, with its position; nothing
// when it stays within them. The scan follows the TOML grammar loosely and stops, finding
// nothing, where the text is no TOML: the reader then reports that fault itself.
std::optional<ReadError> nesting_fault(std::string_view text);

}  // namespace lumvik::config::reader
