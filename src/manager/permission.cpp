/*
 * Asks the user for the macOS Accessibility permission and acts on the answer.
 * request_accessibility_permission brings the application forward, shows a modal alert with texts
 * for the running system and maps the pressed button to a PermissionChoice.
 * reset_accessibility_permission takes such a choice and, depending on it, clears the old
 * permission entry with tccutil, has the system prompt for trust, or does nothing. A failed reset
 * is only logged, so the prompt follows all the same.
 */
#include "src/manager/permission.h"

#include <array>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "src/platform/service_label.h"
#include "src/types/text_format.h"
#include "src/util/cf.h"
#include "src/util/macos_version.h"
#include "src/util/retained.h"
#include "src/util/system.h"
#include "sys/appkit.h"
#include "sys/command.h"
#include "sys/dyld.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kPermissionTarget = "lumvik::manager";
// Shared by the button and the explanatory text, so that the text quotes the title exactly.
constexpr std::string_view kResetButton = "Reset Permission & Retry";
// The order is bound to the switch in request_accessibility_permission, which knows the buttons by
// position: moving a title changes what pressing it does.
constexpr std::array<std::string_view, 3> kButtons = {"Continue", kResetButton, "Not Now"};
constexpr const char* kTccutil = "/usr/bin/tccutil";

// The name shown to the user depends on the version: 26 gives "Accessibility", 27 the longer name.
std::string_view permission_name(std::uint32_t macos_major) {
  return macos_major >= 27 ? "Device Control and Data Access" : "Accessibility";
}

void bring_to_front() {
  sys::NSApplication* app = sys::NSApplication_sharedApplication();
  // The plain activate call exists only from macOS 14 on; older systems take the call that ignores
  // other applications.
  if (util::macos_major_version() >= 14) {
    sys::NSApplication_activate(app);
  } else {
    sys::NSApplication_activateIgnoringOtherApps(app, true);
  }
}

void reset_permission_entry() {
  const std::string label(kServiceLabel);
  // The service name here is a fixed tccutil argument and does not follow permission_name. The
  // label limits the reset to this one entry.
  const auto run = sys::run_command(kTccutil, {"reset", "Accessibility", label});
  if (!run) {
    logging::at(logging::Level::warn, kPermissionTarget)
        .field("error", std::generic_category().message(run.error()))
        .message("unable to run tccutil to reset Accessibility entry");
  } else if (run->status != 0) {
    // The tool ran but refused; its error output may hold invalid UTF-8, hence the lossy
    // conversion.
    logging::at(logging::Level::warn, kPermissionTarget)
        .field("status", run->status)
        .field("stderr", lossy_utf8(run->standard_error))
        .message("tccutil reset Accessibility failed");
  } else {
    logging::at(logging::Level::info, kPermissionTarget)
        .field("bundle_id", label)
        .message("reset TCC Accessibility entry");
  }
}

}  // namespace

// Depends on its arguments alone, so the texts for any system version can be built on any machine.
PermissionTexts permission_texts(std::uint32_t macos_major, const std::string& executable_name) {
  const std::string_view permission = permission_name(macos_major);
  PermissionTexts texts;
  texts.message = "Allow Lumvik to Control Windows";
  texts.informative = fmt::format(
      "Lumvik needs {0} permission to move, resize, and arrange windows.\n\n"
      "In System Settings, open Privacy & Security → {0}, then turn on {1}.\n\n"
      "If Lumvik is already enabled after an update or switching between a package manager install and a "
      "build from source, its code signature changed: click \"{2}\" (or remove the old entry with the – button "
      "and add the binary again with the + button).",
      permission, executable_name, kResetButton);
  return texts;
}

std::string executable_display_name() {
  std::array<char, 4096> buffer{};
  auto size = static_cast<std::uint32_t>(buffer.size());
  // A nonzero result means the path does not fit the buffer; the bare name is used then. Otherwise
  // a path such as /usr/local/bin/lumvik gives "lumvik (/usr/local/bin/lumvik)".
  if (sys::_NSGetExecutablePath(buffer.data(), &size) != 0) return "lumvik";
  return fmt::format("lumvik ({})", std::string_view(buffer.data()));  // up to the first zero byte
}

// Blocks until the alert is answered and, as AppKit requires for alerts, must run on the main
// thread.
PermissionChoice request_accessibility_permission() {
  bring_to_front();
  const PermissionTexts texts = permission_texts(util::macos_major_version(), executable_display_name());
  const auto alert = util::Retained<sys::NSAlert*>::adopt(sys::NSAlert_new());
  sys::NSAlert_setMessageText(alert.get(), util::make_string(texts.message).get());
  sys::NSAlert_setInformativeText(alert.get(), util::make_string(texts.informative).get());
  for (const std::string_view title : kButtons) {
    sys::NSAlert_addButtonWithTitle(alert.get(), util::make_string(title).get());
  }
  switch (sys::NSAlert_runModal(alert.get())) {
    case sys::NSAlertFirstButtonReturn:
      return PermissionChoice::Continue;
    case sys::NSAlertSecondButtonReturn:
      return PermissionChoice::ResetAndRetry;
    // Takes the third button and any other way the modal session ends, so that nothing is reset or
    // prompted without a clear yes.
    default:
      return PermissionChoice::NotNow;
  }
}

void reset_accessibility_permission(PermissionChoice choice) {
  switch (choice) {
    case PermissionChoice::ResetAndRetry:
      reset_permission_entry();
      // A reset leaves the user without an entry to turn on, so the system has to prompt again,
      // just as for Continue.
      [[fallthrough]];
    case PermissionChoice::Continue:
      util::prompt_accessibility_trust();
      return;
    case PermissionChoice::NotNow:
      return;
  }
}

}  // namespace lumvik::manager
