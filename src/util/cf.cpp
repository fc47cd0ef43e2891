/*
 * Converts between Core Foundation objects and C++ values. The readers check the object's type
 * first and give nothing for null or a wrong type, so callers may pass values of unknown origin.
 * The makers adopt the reference that a Create function returns, which leaves the handle as its
 * owner.
 */
#include "src/util/cf.h"

#include <vector>

#include <fmt/format.h>

namespace lumvik::util {

// The null test has to come first, because CFGetTypeID needs a real object.
bool is_cf_type(sys::CFTypeRef value, sys::CFTypeID type_id) {
  return value != nullptr && sys::CFGetTypeID(value) == type_id;
}

std::optional<std::string> string_text(sys::CFTypeRef value) {
  if (!is_cf_type(value, sys::CFStringGetTypeID())) return std::nullopt;
  const auto string = static_cast<sys::CFStringRef>(value);
  // The direct pointer is only a shortcut: Core Foundation may return null for a perfectly good
  // string, which is then copied out below.
  if (const char* direct = sys::CFStringGetCStringPtr(string, sys::kCFStringEncodingUTF8)) return std::string(direct);
  // The extra byte is for the terminator. When the size is too large to express, the call gives
  // kCFNotFound (-1), the sum is 0, and the next check refuses it.
  const sys::CFIndex size =
      sys::CFStringGetMaximumSizeForEncoding(sys::CFStringGetLength(string), sys::kCFStringEncodingUTF8) + 1;
  if (size <= 0) return std::nullopt;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  if (!sys::CFStringGetCString(string, buffer.data(), size, sys::kCFStringEncodingUTF8)) return std::nullopt;
  return std::string(buffer.data());
}

std::string text_or_empty(sys::CFTypeRef value) { return string_text(value).value_or(std::string()); }

std::optional<std::int64_t> integer_value(sys::CFTypeRef value) {
  if (!is_cf_type(value, sys::CFNumberGetTypeID())) return std::nullopt;
  const auto number = static_cast<sys::CFNumberRef>(value);
  // Floating-point numbers are refused even when whole, so 2.0 gives nothing.
  if (sys::CFNumberIsFloatType(number)) return std::nullopt;
  std::int64_t out = 0;
  if (!sys::CFNumberGetValue(number, sys::kCFNumberSInt64Type, &out)) return std::nullopt;
  return out;
}

std::optional<bool> boolean_value(sys::CFTypeRef value) {
  if (!is_cf_type(value, sys::CFBooleanGetTypeID())) return std::nullopt;
  return sys::CFBooleanGetValue(static_cast<sys::CFBooleanRef>(value)) != 0;
}

Retained<sys::CFStringRef> make_string(std::string_view text) {
  // A string_view need not end in a null byte, which the C-string call relies on; the copy
  // supplies it.
  const std::string owned(text);
  return Retained<sys::CFStringRef>::adopt(
      sys::CFStringCreateWithCString(sys::kCFAllocatorDefault, owned.c_str(), sys::kCFStringEncodingUTF8));
}

Retained<sys::CFNumberRef> make_number(std::int32_t value) {
  return Retained<sys::CFNumberRef>::adopt(
      sys::CFNumberCreate(sys::kCFAllocatorDefault, sys::kCFNumberSInt32Type, &value));
}

Retained<sys::CFNumberRef> make_number(std::int64_t value) {
  return Retained<sys::CFNumberRef>::adopt(
      sys::CFNumberCreate(sys::kCFAllocatorDefault, sys::kCFNumberSInt64Type, &value));
}

Result<Retained<sys::CFArrayRef>> create_array(std::span<const Retained<sys::CFNumberRef>> numbers) {
  std::vector<const void*> values;
  values.reserve(numbers.size());
  for (const auto& number : numbers) {
    // Empty handles are left out, so three numbers with one empty give an array of two.
    if (number) values.push_back(number.get());
  }
  auto array = Retained<sys::CFArrayRef>::adopt(sys::CFArrayCreate(
      sys::kCFAllocatorDefault, values.data(), static_cast<sys::CFIndex>(values.size()), &sys::kCFTypeArrayCallBacks));
  if (!array) return std::unexpected(Error::invalid_input("lumvik::util::create_array: can not create an array."));
  return array;
}

}  // namespace lumvik::util
