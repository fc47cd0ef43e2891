// Small conversions between Core Foundation values and the program's own types.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/errors.h"
#include "src/util/retained.h"
#include "sys/core_foundation.h"

namespace lumvik::util {

// Whether `value` is a non-null object of the type `type_id`.
bool is_cf_type(sys::CFTypeRef value, sys::CFTypeID type_id);

// The text of a string object; none for null or any other kind of object.
std::optional<std::string> string_text(sys::CFTypeRef value);
// The text of a string object, empty when it has none (for messages).
std::string text_or_empty(sys::CFTypeRef value);

// The value of a number object that holds an integer (not a floating-point value) and reads
// as a signed 64-bit integer without loss; none otherwise.
std::optional<std::int64_t> integer_value(sys::CFTypeRef value);
// The value of a boolean object; none for any other kind of object.
std::optional<bool> boolean_value(sys::CFTypeRef value);

// New objects (+1); empty when the system cannot make them.
Retained<sys::CFStringRef> make_string(std::string_view text);
Retained<sys::CFNumberRef> make_number(std::int32_t value);
Retained<sys::CFNumberRef> make_number(std::int64_t value);

// An immutable array of the numbers (retaining each); the array then holds the only
// references once the caller drops its own. A failed creation is InvalidInput
// "lumvik::util::create_array: can not create an array.".
Result<Retained<sys::CFArrayRef>> create_array(std::span<const Retained<sys::CFNumberRef>> numbers);

}  // namespace lumvik::util
