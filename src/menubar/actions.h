// The target of every status-menu item: turns a click into a command sent to the main loop,
// or, for the permission menu, opens the settings, shows the alert or resets the permission.
#pragma once

#include <string>

#include "src/platform/event_sender.h"
#include "src/types/commands.h"
#include "src/util/retained.h"
#include "sys/objc.h"

namespace lumvik {

// The System Settings pane that lists the Accessibility permission.
inline constexpr const char* kAccessibilitySettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// A new LumvikMenuActionTarget holding a clone of `sender` (the class is registered on first use).
util::Retained<sys::id> make_menu_action_target(const EventSender& sender);

// Sends the command through the target's sender; a closed channel logs WARN "unable to send
// menu bar command".
void send_menu_bar_command(sys::id target, Command command);

// The privacy pane's name: "Device Control and Data Access" from macOS 27.0 on, else
// "Accessibility".
std::string accessibility_pane_name();

}  // namespace lumvik
