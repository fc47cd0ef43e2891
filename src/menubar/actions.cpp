/*
 * Handles status-menu clicks with plain functions installed as methods of one Objective-C class
 * that is built at run time. A click arrives with the target as self; most handlers wrap an
 * operation in a Command, and send_menu_bar_command posts it through the EventSender stored in
 * that instance. The three permission handlers act directly and never touch the sender. The sender
 * is attached when the target is made and taken out in dealloc, so it lives as long as the
 * instance.
 */
#include "src/menubar/actions.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "log/log.h"
#include "src/manager/permission.h"
#include "src/util/objc_class.h"
#include "sys/appkit_menus.h"
#include "sys/command.h"
#include "sys/foundation.h"

namespace lumvik {
namespace {

constexpr std::string_view kActionsTarget = "lumvik::menubar";
// Objective-C type encoding shared by the click handlers: returns void, 24 bytes of arguments,
// with self at 0, the selector at 8 and the clicked item at 16. A handler with another signature
// needs its own string.
constexpr const char* kActionType = "v24@0:8@16";

// The sender must come out before the NSObject dealloc runs, because that call frees the instance
// that holds it.
void target_dealloc(sys::id self, sys::SEL) {
  util::take_instance_state<EventSender>(self);
  sys::objc::msg_send_super<void>(self, sys::objc_getClass("NSObject"), sys::sel_registerName("dealloc"));
}

void send_window(sys::id self, Operation operation) {
  send_menu_bar_command(self, Command{Command::Window{std::move(operation)}});
}
void send_desktop(sys::id self, DesktopOperation operation) {
  send_menu_bar_command(self, Command{Command::Desktop{std::move(operation)}});
}

// The item's tag carries the width in hundredths, so a tag of 50 sends 0.5. Tags outside the
// 32-bit range are dropped without a command.
void set_width(sys::id self, sys::SEL, sys::id sender) {
  const sys::NSInteger tag = sys::NSMenuItem_tag(sender);
  if (tag < std::numeric_limits<std::int32_t>::min() || tag > std::numeric_limits<std::int32_t>::max()) return;
  send_window(self, Operation{Operation::SetWidth{static_cast<double>(tag) / 100.0}});
}
void center_window(sys::id self, sys::SEL, sys::id) { send_window(self, Operation{Operation::Center{}}); }
void toggle_managed(sys::id self, sys::SEL, sys::id) { send_window(self, Operation{Operation::Manage{}}); }
void copy_window_rule(sys::id self, sys::SEL, sys::id) { send_window(self, Operation{Operation::CopyRule{}}); }
// The tag is the desktop number, counted from 1. Zero, the tag of a menu item that was never given
// one, and negative values are ignored, and the upper check keeps the cast to 32 bits from
// wrapping.
void select_desktop(sys::id self, sys::SEL, sys::id sender) {
  const sys::NSInteger tag = sys::NSMenuItem_tag(sender);
  if (tag < 1 || tag > static_cast<sys::NSInteger>(std::numeric_limits<std::uint32_t>::max())) return;
  send_desktop(self, DesktopOperation{DesktopOperation::Focus{
                         DesktopTarget{DesktopTarget::Number{static_cast<std::uint32_t>(tag), std::nullopt}}}});
}
void create_desktop(sys::id self, sys::SEL, sys::id) { send_desktop(self, DesktopOperation{DesktopOperation::Create{true}}); }
void destroy_desktop(sys::id self, sys::SEL, sys::id) {
  send_desktop(self, DesktopOperation{DesktopOperation::Destroy{std::nullopt, false}});
}
void hide_menu_bar(sys::id self, sys::SEL, sys::id) { send_menu_bar_command(self, Command{Command::MenuBar{false}}); }
void quit_lumvik(sys::id self, sys::SEL, sys::id) { send_menu_bar_command(self, Command{Command::Quit{}}); }

// Only a failure to start the command is logged; the child is detached, so its own result is not
// looked at here.
void open_accessibility_settings(sys::id, sys::SEL, sys::id) {
  auto started = sys::run_command("/usr/bin/open", {kAccessibilitySettingsUrl},
                                  {.output = sys::CommandOutput::inherit, .detach = true});
  if (!started) {
    logging::at(logging::Level::warn, kActionsTarget)
        .field("error", std::error_code(started.error(), std::generic_category()).message())
        .field("pane", accessibility_pane_name())
        .message("unable to open permission settings");
  }
}
// The alert is user interface and has to run on the main thread, so a call from elsewhere only
// logs a warning. The choice made in the alert is handed straight to the reset.
void show_accessibility_instructions(sys::id, sys::SEL, sys::id) {
  if (!sys::NSThread_isMainThread()) {
    logging::warn(kActionsTarget, "unable to show setup instructions outside the main thread");
    return;
  }
  manager::reset_accessibility_permission(manager::request_accessibility_permission());
}
// Skips the alert and passes the choice it would otherwise have to return.
void reset_accessibility(sys::id, sys::SEL, sys::id) {
  manager::reset_accessibility_permission(manager::PermissionChoice::ResetAndRetry);
}

// The static makes registration happen once, on first use; a second class of the same name could
// not be registered. Menu items find their handler by these selector strings, so a renamed entry
// must be changed where the items are built too. The dealloc entry has a shorter encoding because
// it takes no clicked item.
sys::Class action_target_class() {
  static const sys::Class cls = util::define_class(
      "LumvikMenuActionTarget", {"ivars", "drop_flag"},
      {{"dealloc", reinterpret_cast<sys::IMP>(&target_dealloc), "v16@0:8"},
       {"setWidth:", reinterpret_cast<sys::IMP>(&set_width), kActionType},
       {"centerWindow:", reinterpret_cast<sys::IMP>(&center_window), kActionType},
       {"toggleManaged:", reinterpret_cast<sys::IMP>(&toggle_managed), kActionType},
       {"copyWindowRule:", reinterpret_cast<sys::IMP>(&copy_window_rule), kActionType},
       {"selectDesktop:", reinterpret_cast<sys::IMP>(&select_desktop), kActionType},
       {"createDesktop:", reinterpret_cast<sys::IMP>(&create_desktop), kActionType},
       {"destroyDesktop:", reinterpret_cast<sys::IMP>(&destroy_desktop), kActionType},
       {"openAccessibilitySettings:", reinterpret_cast<sys::IMP>(&open_accessibility_settings), kActionType},
       {"showAccessibilityInstructions:", reinterpret_cast<sys::IMP>(&show_accessibility_instructions), kActionType},
       {"resetAccessibilityPermission:", reinterpret_cast<sys::IMP>(&reset_accessibility), kActionType},
       {"quitLumvik:", reinterpret_cast<sys::IMP>(&quit_lumvik), kActionType},
       {"hideMenuBar:", reinterpret_cast<sys::IMP>(&hide_menu_bar), kActionType}});
  return cls;
}

}  // namespace

// class_createInstance returns an object the caller already owns, so it is adopted without another
// retain. The target gets its own copy of the sender before anyone else can see it.
util::Retained<sys::id> make_menu_action_target(const EventSender& sender) {
  sys::id target = sys::class_createInstance(action_target_class(), 0);
  util::set_instance_state(target, std::make_unique<EventSender>(sender));
  return util::Retained<sys::id>::adopt(target);
}

// A target without a stored sender drops the command silently; a failed send is logged and not
// retried.
void send_menu_bar_command(sys::id target, Command command) {
  const auto* sender = util::instance_state<EventSender>(target);
  if (sender == nullptr) return;
  if (auto sent = sender->send(Event{Event::Command{std::move(command)}}); !sent) {
    logging::at(logging::Level::warn, kActionsTarget).field("error", sent.error()).message("unable to send menu bar command");
  }
}

// The version is compared by its major number alone. The permission menu, its log lines and the
// warning above share this text, so they name the pane alike.
std::string accessibility_pane_name() {
  const sys::NSOperatingSystemVersion version =
      sys::NSProcessInfo_operatingSystemVersion(sys::NSProcessInfo_processInfo());
  return version.majorVersion >= 27 ? "Device Control and Data Access" : "Accessibility";
}

}  // namespace lumvik
