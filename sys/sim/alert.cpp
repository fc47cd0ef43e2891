// Modal alerts, bringing the application to the front and the executable's path.
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "appkit_objects.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/appkit.h"
#include "sys/dyld.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Plays modal alerts without showing anything: setters fill a record inside the alert object, and
// running it stamps the response chosen beforehand and appends a copy to the model, where tests
// read it back. The same model lends its state to the activation calls, which append a line each,
// and to the executable path lookup. Calls are mostly noted in the journal too.
struct AlertObject final : Object {
  static constexpr Kind kKind = Kind::alert;
  AlertObject() : Object(kKind) {}
  AlertRecord record;  // changed by the main thread only
};

}  // namespace

void set_alert_response(long response) {
  with_model([&](Model& m) { m.sources.alert_response = response; });
}
std::vector<AlertRecord> alerts() {
  return with_model([](Model& m) { return m.sources.alerts; });
}
// An empty optional makes _NSGetExecutablePath fail with -1 and leave the caller's size untouched.
void set_executable_path(std::optional<std::string> path) {
  with_model([&](Model& m) { m.sources.executable_path = std::move(path); });
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

void NSApplication_activate(NSApplication* app) {
  journal_record("NSApplication_activate", "", "");
  if (app == nullptr) return;
  with_model([](Model& m) { m.app_record.activations.emplace_back("activate"); });
}

void NSApplication_activateIgnoringOtherApps(NSApplication* app, BOOL flag) {
  journal_record("NSApplication_activateIgnoringOtherApps", flag ? "YES" : "NO", "");
  if (app == nullptr) return;
  with_model([&](Model& m) {
    m.app_record.activations.push_back(fmt::format("activateIgnoringOtherApps:{}", flag ? "YES" : "NO"));
  });
}

NSAlert* NSAlert_new() {
  ensure_initialized();
  // The cast goes through Object* first, so the handle holds the address of the base that as<>
  // starts from.
  return reinterpret_cast<NSAlert*>(static_cast<Object*>(create<AlertObject>()));
}

void NSAlert_setMessageText(NSAlert* alert, CFStringRef text) {
  if (auto* a = as<AlertObject>(alert)) a->record.message = string_or_empty(text);
}

void NSAlert_setInformativeText(NSAlert* alert, CFStringRef text) {
  if (auto* a = as<AlertObject>(alert)) a->record.informative = string_or_empty(text);
}

id NSAlert_addButtonWithTitle(NSAlert* alert, CFStringRef title) {
  auto* a = as<AlertObject>(alert);
  if (a == nullptr) return nil;
  a->record.buttons.push_back(string_or_empty(title));
  return alert;  // the button stands for itself only as a non-nil answer
}

NSModalResponse NSAlert_runModal(NSAlert* alert) {
  ensure_initialized();
  auto* a = as<AlertObject>(alert);
  NSModalResponse response = 0;
  // The response stays 0 when the call comes from another thread or the alert is nil, and no
  // record is added in either case.
  with_model([&](Model& m) {
    if (!is_main_thread()) {
      record_violation(m, "runModal called off the main thread");
      return;
    }
    if (a == nullptr) return;
    response = m.sources.alert_response;
    a->record.response = response;
    // A copy is stored, so later setter calls on this alert don't alter what this run showed.
    m.sources.alerts.push_back(a->record);
  });
  journal_record("NSAlert_runModal", a == nullptr ? "nil" : a->record.message, fmt::format("{}", response));
  return response;
}

int _NSGetExecutablePath(char* buffer, std::uint32_t* size) {
  ensure_initialized();
  if (size == nullptr) return -1;
  const auto path = with_model([](Model& m) { return m.sources.executable_path; });
  if (!path) return -1;
  // The count includes the terminating NUL: a path of 4 characters needs 5 bytes, so a size of 4
  // fails with -1 and is rewritten to 5.
  const std::size_t needed = path->size() + 1;
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<std::uint32_t>(needed);
    return -1;
  }
  std::memcpy(buffer, path->c_str(), needed);
  return 0;
}

}  // namespace sys
