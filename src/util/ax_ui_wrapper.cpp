#include "src/util/ax_ui_wrapper.h"

#include <fmt/format.h>

#include "src/types/debug_text.h"

namespace lumvik::util {

namespace {
constexpr std::string_view kFromPtrPath = "lumvik::util::AXUIWrapper::from_ptr";
}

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

}  // namespace lumvik::util
