// Core Graphics: the session dictionary.
#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/core_graphics.h"

namespace sys {
using namespace sys::sim;

// Builds a new dictionary from the model's session and journals each outcome. An injected fault
// comes first: a malformed one answers with the fault's own value, another kind with null, as does
// a desktop without a session. A field that the session leaves unset adds no key, so a reader can
// tell "unset" from false.
CFDictionaryRef CGSessionCopyCurrentDictionary() {
  ensure_initialized();
  auto fault = check_fault("CGSessionCopyCurrentDictionary", {});
  if (fault && fault->effect == Fault::Effect::malformed) {
    journal_record("CGSessionCopyCurrentDictionary", "", "malformed");
    return static_cast<CFDictionaryRef>(fault->value.build());
  }
  const std::optional<SessionSpec> session = with_model([](Model& m) { return m.session; });
  if (fault || !session) {
    journal_record("CGSessionCopyCurrentDictionary", "", "null");
    return nullptr;
  }
  Value::Dictionary entries;
  if (session->on_console) entries.emplace_back("kCGSSessionOnConsoleKey", *session->on_console);
  if (session->login_done) entries.emplace_back("kCGSessionLoginDoneKey", *session->login_done);
  if (session->screen_locked) entries.emplace_back("CGSSessionScreenIsLocked", *session->screen_locked);
  Value dict = Value::dictionary(std::move(entries));
  journal_record("CGSessionCopyCurrentDictionary", "", dict.debug());
  return static_cast<CFDictionaryRef>(dict.build());
}

}  // namespace sys
