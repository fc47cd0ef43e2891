// An owned, retained accessibility element, and the reads of its attributes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "src/errors.h"
#include "src/util/retained.h"
#include "sys/accessibility.h"

namespace lumvik {
class DebugWriter;
}

namespace lumvik::util {

// Never null. Copying retains the element again; dropping releases it.
class AXUIWrapper {
 public:
  // Takes over a reference the caller owns; a null element is refused with
  // "lumvik::util::AXUIWrapper::from_ptr: nullptr passed.".
  static Result<AXUIWrapper> from_ptr(sys::AXUIElementRef element);
  // Retains an element the caller does not own; null is refused as by from_ptr.
  static Result<AXUIWrapper> retain(sys::AXUIElementRef element);

  sys::AXUIElementRef get() const { return element_.get(); }
  // "0x..." in lower-case hexadecimal: the element's address form in messages.
  std::string address() const;

 private:
  explicit AXUIWrapper(Retained<sys::AXUIElementRef> element) : element_(std::move(element)) {}
  Retained<sys::AXUIElementRef> element_;
};

// The diagnostic text is "AXUIWrapper", whatever the element.
void write_debug(DebugWriter& w, const AXUIWrapper& element);

// ---- attributes ------------------------------------------------------------------------
// A failed read is Generic "<path>: MacOS Error Code: {code}"; a read that succeeds without a
// value is InvalidInput "nullptr while getting attribute {name}." (no path).

// The value of an attribute, of any type, owned by the caller.
Result<Retained<sys::CFTypeRef>> get_attribute(const AXUIWrapper& element, sys::CFStringRef attribute);
// An attribute whose value is one element ("AXFocusedWindow"). A value of another type comes
// from another process unchecked and counts as no value.
Result<AXUIWrapper> get_element_attribute(const AXUIWrapper& element, sys::CFStringRef attribute);
// An attribute whose value is a list of elements ("AXWindows"), in the list's order; values of
// other types inside the list are skipped, and a value that is no list counts as no value.
Result<std::vector<AXUIWrapper>> get_element_list_attribute(const AXUIWrapper& element, sys::CFStringRef attribute);
// A text attribute ("AXTitle", "AXRole", ...); a value that is no text counts as no value.
Result<std::string> get_string_attribute(const AXUIWrapper& element, sys::CFStringRef attribute);
// A boolean attribute ("AXMinimized", ...); a value that is no boolean counts as no value.
Result<bool> get_bool_attribute(const AXUIWrapper& element, sys::CFStringRef attribute);

// The process id the element carries; InvalidInput "can not get pid from AXUIWrapper." when
// it is 0 or cannot be had.
Result<pid_t> element_pid(const AXUIWrapper& element);

}  // namespace lumvik::util
