#include "src/platform/workspace_observer.h"

#include <fmt/format.h>

#include "src/types/debug_text.h"

namespace lumvik {

void write_debug(DebugWriter& w, const WorkspaceObserver& observer) {
  const sys::id object = observer.get();
  if (object == sys::nil) {
    w.raw("WorkspaceObserver { super: nil, .. }");
    return;
  }
  const char* name = sys::class_getName(sys::object_getClass(object));
  w.raw(fmt::format("WorkspaceObserver {{ super: <{}: {}>, .. }}", name != nullptr ? name : "?",
                    fmt::ptr(static_cast<const void*>(object))));
}

}  // namespace lumvik
