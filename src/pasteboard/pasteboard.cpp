/*
 * Hands text to other applications by taking over the general pasteboard and then writing the
 * string.
 */
#include "src/pasteboard/pasteboard.h"

#include "log/log.h"
#include "src/util/cf.h"
#include "sys/appkit_pasteboard.h"

namespace lumvik::pasteboard {

namespace {
constexpr std::string_view kTarget = "lumvik::pasteboard";
}  // namespace

bool set_general_text(std::string_view text) {
  sys::NSPasteboard* general = sys::NSPasteboard_generalPasteboard();
  // AppKit lets only the current owner write, and clearing is what makes this process the owner.
  sys::NSPasteboard_clearContents(general);
  const auto string = util::make_string(text);
  if (!sys::NSPasteboard_setString_forType(general, string.get(), sys::NSPasteboardTypeString)) {
    logging::warn(kTarget, "unable to write to the general pasteboard");
    return false;
  }
  return true;
}

}  // namespace lumvik::pasteboard
