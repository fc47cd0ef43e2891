// A retained reference to the instance of the program's Objective-C `Observer` class that
// receives the workspace notifications.
#pragma once

#include "src/util/retained.h"
#include "sys/objc.h"

namespace lumvik {

class DebugWriter;

class WorkspaceObserver {
 public:
  WorkspaceObserver() = default;
  // Retains `object` (which may be nil).
  explicit WorkspaceObserver(sys::id object) : object_(util::Retained<sys::id>::retain(object)) {}

  sys::id get() const { return object_.get(); }
  bool operator==(const WorkspaceObserver& other) const { return get() == other.get(); }

 private:
  util::Retained<sys::id> object_;
};

// "WorkspaceObserver { super: <Observer: 0x...>, .. }": the base object's description (its
// class name and address), the instance state left out.
void write_debug(DebugWriter& w, const WorkspaceObserver& observer);

}  // namespace lumvik
