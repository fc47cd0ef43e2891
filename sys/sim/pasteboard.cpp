// The general pasteboard: one plain-text content kept in the simulated desktop's sources,
// so that a reset empties it.
#include <fmt/format.h>

#include "appkit_objects.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/appkit_pasteboard.h"

namespace sys::sim {

// Gives a copy taken inside the model, and nothing after a clear or reset.
std::optional<std::string> pasteboard_text() {
  return with_model([](Model& m) { return m.sources.pasteboard_text; });
}
// While set, storing a string answers NO and keeps the old text; clearing still works.
void set_pasteboard_refuses_writes(bool refuses) {
  with_model([&](Model& m) { m.sources.pasteboard_refuses = refuses; });
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

const NSPasteboardType NSPasteboardTypeString = constant_string("public.utf8-plain-text");

NSPasteboard* NSPasteboard_generalPasteboard() {
  ensure_initialized();
  return reinterpret_cast<NSPasteboard*>(static_cast<Object*>(singleton("NSPasteboard")));
}

// Returns the count after the increment, so a clear at 4 gives 5. A null pasteboard gives 0 and
// leaves no journal entry.
NSInteger NSPasteboard_clearContents(NSPasteboard* pasteboard) {
  ensure_initialized();
  if (pasteboard == nullptr) return 0;
  const NSInteger count = with_model([](Model& m) {
    m.sources.pasteboard_text.reset();
    return ++m.sources.pasteboard_changes;
  });
  journal_record("NSPasteboard_clearContents", "general", fmt::format("{}", count));
  return count;
}

// Types are compared by their text, not by address. A refused write leaves the stored text alone
// and is journalled as "NO"; a successful one does not move the change count, which clearing does.
BOOL NSPasteboard_setString_forType(NSPasteboard* pasteboard, CFStringRef string, NSPasteboardType type) {
  ensure_initialized();
  const auto text = string_value(string);
  const bool is_string_type = string_or_empty(type) == string_or_empty(NSPasteboardTypeString);
  const BOOL stored = with_model([&](Model& m) {
    if (pasteboard == nullptr || !text || !is_string_type || m.sources.pasteboard_refuses) return NO;
    m.sources.pasteboard_text = *text;
    return YES;
  });
  journal_record("NSPasteboard_setString_forType", string_or_empty(type), stored ? "YES" : "NO");
  return stored;
}

}  // namespace sys
