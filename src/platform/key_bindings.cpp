// Key presses: the modifier mask of an event and the dispatch of key bindings.
#include "log/log.h"
#include "src/config/passthrough.h"
#include "src/overview/flags.h"
#include "src/platform/input.h"

namespace lumvik {

namespace {

constexpr std::string_view kKeyBindingsTarget = "lumvik::platform::input";
constexpr std::uint64_t kFnOnly = 0x800100;
constexpr std::int64_t kEscape = 53;
constexpr std::int64_t kReturn = 36;

// The result points into the binding and is valid only as long as the configuration that holds it.
const Command* matching_command(const config::Keybinding& binding, std::uint8_t code, config::Modifiers mask) {
  return binding.code == code && config::modifiers_match(binding.modifiers, mask) ? &binding.command : nullptr;
}

}  // namespace

config::Modifiers modifiers_from_flags(std::uint64_t flags) {
  // An exact comparison: fn together with another modifier takes the loop below, which has no
  // entry for FN.
  if (flags == kFnOnly) {
    logging::debug(kKeyBindingsTarget, "event flags {:#x}", flags);
    return config::Modifiers::FN;
  }
  struct Bit {
    std::uint64_t flag;
    config::Modifiers modifier;
  };
  // Flags of 0x22 give LALT and LSHIFT. The side-neutral flags are ignored here; widened_modifiers
  // adds them for scrolling.
  static constexpr Bit kBits[] = {{0x20, config::Modifiers::LALT},  {0x40, config::Modifiers::RALT},
                                  {0x2, config::Modifiers::LSHIFT}, {0x4, config::Modifiers::RSHIFT},
                                  {0x8, config::Modifiers::LCMD},   {0x10, config::Modifiers::RCMD},
                                  {0x1, config::Modifiers::LCTRL},  {0x2000, config::Modifiers::RCTRL}};
  config::Modifiers mask;
  for (const Bit& b : kBits) {
    if ((flags & b.flag) != 0) mask |= b.modifier;
  }
  return mask;
}

const Command* find_binding(std::uint8_t code, config::Modifiers mask, const config::InnerConfig& config) {
  for (const auto& [name, entry] : config.bindings) {
    // An entry holds either one binding or a list, whose members are tried in order.
    if (const auto* single = std::get_if<config::Keybinding>(&entry.value)) {
      if (const Command* command = matching_command(*single, code, mask)) return command;
      continue;
    }
    for (const config::Keybinding& binding : std::get<std::vector<config::Keybinding>>(entry.value)) {
      if (const Command* command = matching_command(binding, code, mask)) return command;
    }
  }
  return nullptr;
}

bool InputHandler::dispatch_key_binding(std::int64_t key_code, std::uint64_t flags) {
  if (!sender_) return false;
  const config::Modifiers mask = modifiers_from_flags(flags);
  // While the overview is shown, bare Escape and Return belong to it, ahead of passthrough keys
  // and bindings; other keys carry on below.
  if (mask.empty() && overview_shown.load(std::memory_order_relaxed) != 0) {
    if (key_code > 255) return false;
    if (key_code == kEscape || key_code == kReturn) {
      Event event = key_code == kEscape ? Event{Event::OverviewDismiss{}} : Event{Event::OverviewAccept{}};
      if (auto sent = sender_->send(std::move(event)); !sent) {
        logging::error(kKeyBindingsTarget, "Error sending overview key event: {}", sent.error());
        // When a send fails the key is not swallowed, so the press still reaches the focused
        // application.
        return false;
      }
      return true;
    }
  }
  // Checked before narrowing: a key code of 309 would otherwise wrap to 53 and be taken for
  // Escape.
  if (key_code < 0 || key_code > 255) return false;
  const auto code = static_cast<std::uint8_t>(key_code);
  // Passthrough wins over a binding for the same key.
  if (config::passthrough_keys().passes(code, mask)) return false;
  // The snapshot must stay in scope until the send below, because command points into it.
  const config::Config::Snapshot config = config_.load();
  const Command* command = find_binding(code, mask, *config);
  if (command == nullptr) return false;
  if (auto sent = sender_->send(Event{Event::Command{*command}}); !sent) {
    logging::error(kKeyBindingsTarget, "Error sending command: {}", sent.error());
    return false;
  }
  return true;
}

}  // namespace lumvik
