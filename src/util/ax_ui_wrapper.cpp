/*
 * Reads attributes and process ids of accessibility elements through the macOS Accessibility API
 * and turns failures into the program's errors. The typed reads all go through get_attribute,
 * which makes the system call, and then check the type of the value before casting or converting
 * it. Ownership is settled at each step: a copied value is adopted, while an element found inside
 * such a value is retained so that it outlives it.
 */
#include "src/util/ax_ui_wrapper.h"

#include <algorithm>

#include <fmt/format.h>

#include "src/types/debug_text.h"
#include "src/util/cf.h"

namespace lumvik::util {

namespace {
constexpr std::string_view kFromPtrPath = "lumvik::util::AXUIWrapper::from_ptr";
constexpr std::string_view kGetAttributePath =
    "<lumvik::util::AXUIWrapper as lumvik::util::AXUIAttributes>::get_attribute";

// An attribute name that is null or no string shows as empty text in the message.
Error no_value(sys::CFStringRef attribute) {
  return Error::invalid_input(fmt::format("nullptr while getting attribute {}.", text_or_empty(attribute)));
}
}  // namespace

Result<AXUIWrapper> AXUIWrapper::from_ptr(sys::AXUIElementRef element) {
  if (element == nullptr) return std::unexpected(Error::null_passed(kFromPtrPath));
  return AXUIWrapper(Retained<sys::AXUIElementRef>::adopt(element));
}

Result<AXUIWrapper> AXUIWrapper::retain(sys::AXUIElementRef element) {
  if (element == nullptr) return std::unexpected(Error::null_passed(kFromPtrPath));
  return AXUIWrapper(Retained<sys::AXUIElementRef>::retain(element));
}

std::string AXUIWrapper::address() const { return fmt::format("{}", fmt::ptr(element_.get())); }

void write_debug(DebugWriter& w, const AXUIWrapper&) { w.raw("AXUIWrapper"); }

Result<Retained<sys::CFTypeRef>> get_attribute(const AXUIWrapper& element, sys::CFStringRef attribute) {
  sys::CFTypeRef value = nullptr;
  const sys::AXError error = sys::AXUIElementCopyAttributeValue(element.get(), attribute, &value);
  // Adopted before the error is looked at, so that whatever the call stored is released on every
  // return path.
  auto owned = Retained<sys::CFTypeRef>::adopt(value);
  if (error != sys::kAXErrorSuccess) return std::unexpected(Error::macos(kGetAttributePath, error));
  if (!owned) return std::unexpected(no_value(attribute));
  return owned;
}

Result<AXUIWrapper> get_element_attribute(const AXUIWrapper& element, sys::CFStringRef attribute) {
  auto value = get_attribute(element, attribute);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!is_cf_type(value->get(), sys::AXUIElementGetTypeID())) return std::unexpected(no_value(attribute));
  // The copied value drops its reference when this function returns, so the wrapper needs one of
  // its own.
  return AXUIWrapper::retain(static_cast<sys::AXUIElementRef>(value->get()));
}

Result<std::vector<AXUIWrapper>> get_element_list_attribute(const AXUIWrapper& element, sys::CFStringRef attribute) {
  auto value = get_attribute(element, attribute);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!is_cf_type(value->get(), sys::CFArrayGetTypeID())) return std::unexpected(no_value(attribute));
  const auto array = static_cast<sys::CFArrayRef>(value->get());
  std::vector<AXUIWrapper> elements;
  const sys::CFIndex count = sys::CFArrayGetCount(array);
  // A negative count would turn into a huge size in the cast, hence the floor of 0.
  elements.reserve(static_cast<std::size_t>(std::max<sys::CFIndex>(count, 0)));
  for (sys::CFIndex i = 0; i < count; ++i) {
    const void* item = sys::CFArrayGetValueAtIndex(array, i);
    if (!is_cf_type(item, sys::AXUIElementGetTypeID())) continue;
    // The array keeps its items alive only as long as it lives itself; retaining each one lets the
    // result outlast it.
    if (auto wrapped = AXUIWrapper::retain(static_cast<sys::AXUIElementRef>(item))) elements.push_back(*wrapped);
  }
  return elements;
}

Result<std::string> get_string_attribute(const AXUIWrapper& element, sys::CFStringRef attribute) {
  auto value = get_attribute(element, attribute);
  if (!value) return std::unexpected(std::move(value.error()));
  auto text = string_text(value->get());
  if (!text) return std::unexpected(no_value(attribute));
  return std::move(*text);
}

Result<bool> get_bool_attribute(const AXUIWrapper& element, sys::CFStringRef attribute) {
  auto value = get_attribute(element, attribute);
  if (!value) return std::unexpected(std::move(value.error()));
  auto flag = boolean_value(value->get());
  // This tests whether there is a boolean at all, not its value: an attribute that is false passes
  // and is returned as false.
  if (!flag) return std::unexpected(no_value(attribute));
  return *flag;
}

Result<pid_t> element_pid(const AXUIWrapper& element) {
  pid_t pid = 0;
  // A failed call and a process id of 0 end in the same error, so a caller never receives 0 as a
  // success.
  if (sys::AXUIElementGetPid(element.get(), &pid) != sys::kAXErrorSuccess || pid == 0) {
    return std::unexpected(Error::invalid_input(fmt::format("can not get pid from {}.", debug_string(element))));
  }
  return pid;
}

}  // namespace lumvik::util
