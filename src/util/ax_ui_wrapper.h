// An owned, retained accessibility element.
#pragma once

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

}  // namespace lumvik::util
