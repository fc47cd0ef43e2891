/*
 * Keeps the program in the menu bar until the Accessibility permission is granted or the user
 * gives up. wait_for_permission starts the application, shows a status item with a small
 * permission menu, asks once through the alert, and then loops: pump the run loop, check the
 * trust, take one event. Menu clicks reach the handlers of the action target, and a quit comes
 * back as an event that ends_waiting recognizes. The result tells the caller whether to go on.
 */
#include "src/menubar/permission_wait.h"

#include <fmt/format.h>

#include "log/log.h"
#include "src/manager/permission.h"
#include "src/menubar/actions.h"
#include "src/menubar/status_menu.h"
#include "src/platform/application.h"
#include "src/types/debug_text.h"
#include "src/util/cf.h"
#include "sys/accessibility.h"

namespace lumvik {
namespace {

constexpr std::string_view kWaitTarget = "lumvik::menubar";

// Replaces whatever the menu held. The selector names must match those registered for the action
// target, or a click finds no method.
void fill_permission_menu(const StatusMenu& status, const std::string& pane) {
  sys::NSMenu* menu = status.menu.get();
  sys::id target = status.target.get();
  sys::NSMenu_removeAllItems(menu);
  // The first two rows are plain text: they have no action and are disabled.
  sys::NSMenuItem_setEnabled(add_menu_item(menu, target, fmt::format("Lumvik \u2014 {} Required", pane), nullptr).get(),
                             sys::NO);
  sys::NSMenuItem_setEnabled(
      add_menu_item(menu, target, "Grant access; Lumvik will start automatically", nullptr).get(), sys::NO);
  sys::NSMenu_addItem(menu, sys::NSMenuItem_separatorItem());
  add_menu_item(menu, target, "Show Setup Instructions\u2026", "showAccessibilityInstructions:");
  add_menu_item(menu, target, fmt::format("Open {} Settings\u2026", pane), "openAccessibilitySettings:");
  add_menu_item(menu, target, "Reset Permission & Retry\u2026", "resetAccessibilityPermission:");
  sys::NSMenu_addItem(menu, sys::NSMenuItem_separatorItem());
  add_menu_item(menu, target, "Quit Lumvik", "quitLumvik:");
}

// A "!" in the menu-bar font, as the button's image.
void show_waiting_image(sys::NSStatusItem* item) {
  sys::NSTextField* label = sys::NSTextField_labelWithString(util::make_string("!").get());
  sys::NSTextField_setFont(label, sys::NSFont_menuBarFontOfSize(0.0));
  // The label is sized after its font is set, since the measured frame gives the image its size. A
  // font size of 0.0 selects the system's default menu-bar size.
  sys::NSControl_sizeToFit(label);
  const sys::NSRect frame = sys::NSView_frame(label);
  auto image = render_status_image(item, label, frame.size.width, frame.size.height);
  (void)update_status_button(item, image.get());
}

}  // namespace

// True for an exit event or a Quit command. Other commands, such as a desktop switch, do not end
// the wait.
bool ends_waiting(const Event& event) {
  if (std::holds_alternative<Event::Exit>(event.value)) return true;
  const auto* command = std::get_if<Event::Command>(&event.value);
  return command != nullptr && std::holds_alternative<Command::Quit>(command->command.value);
}

// Returns true only once the process is seen to be trusted. A failed start, a closed channel, an
// exit and a quit all give false.
bool wait_for_permission(const EventSender& sender, EventReceiver& receiver) {
  // 1. The accessory application.
  auto handles = start_application(sender);
  if (!handles) {
    logging::error(kWaitTarget, "unable to wait for the Accessibility permission: {}", handles.error());
    return false;
  }
  // 2. to 4. The status item with the permission menu.
  std::optional<StatusMenu> status(create_status_item(sender, true));
  const std::string pane = accessibility_pane_name();
  fill_permission_menu(*status, pane);
  // 5. The image.
  show_waiting_image(status->item.get());

  // 6. and 7. The alert, once.
  manager::reset_accessibility_permission(manager::request_accessibility_permission());
  logging::warn(kWaitTarget,
                "{} permission is required. Lumvik will remain in the menu bar and start automatically once access is "
                "granted.",
                pane);

  // 8. Pump, look at the trust, take at most one event.
  bool granted = false;
  while (true) {
    pump_run_loop(*handles, false, 0, 1.0);
    // Trust is checked before the channel, so a grant wins over a quit still queued in the same
    // pass; that event stays unread in the receiver.
    if (sys::AXIsProcessTrusted()) {
      granted = true;
      break;
    }
    auto next = receiver.try_receive();
    // Empty means nothing has arrived yet and the loop goes on; Closed means nothing can arrive
    // any more, so waiting ends. Both must be ruled out before the std::get below, which throws on
    // another alternative.
    if (std::holds_alternative<util::Empty>(next)) continue;
    if (std::holds_alternative<util::Closed>(next)) break;
    const Event& event = std::get<Event>(next);
    if (ends_waiting(event)) break;
    // The event has already been taken from the channel, so an ignored one is lost and not
    // replayed after the grant.
    logging::at(logging::Level::warn, kWaitTarget)
        .field("event", debug_string(event))
        .field("pane", pane)
        .message("ignoring event while waiting for permission");
  }
  // 9. The item leaves the status bar; the application handle goes.
  status.reset();
  return granted;
}

}  // namespace lumvik
