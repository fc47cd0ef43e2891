// `window copyrule`: a window rule for the focused window on the general pasteboard.
#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/commands/rule_snippet.h"
#include "src/ecs/commands.h"
#include "src/pasteboard/pasteboard.h"

namespace lumvik::commands {

namespace {

// How long the confirmation shows.
constexpr float kCopiedFlashSeconds = 1.5F;

std::string text_or_empty(const Result<std::string>& text) { return text ? *text : std::string(); }

}  // namespace

void copy_window_rule(Inbox inbox, FocusedWindowQuery focused, WindowQuery windows, ApplicationQuery applications,
                      ecs::Res<SnippetDialect> dialect, ecs::Commands commands) {
  if (!next_window_command(*inbox, {kOperation<Operation::CopyRule>})) return;
  // The focused window's id, looked up again as the window the system knows by that number.
  std::optional<WindowItem> item;
  if (const auto entity = focused_window(focused)) {
    if (auto found = windows.get(*entity)) {
      if (auto by_id = find_window_by_id(windows, std::get<0>(*found)->id())) item.emplace(*by_id);
    }
  }
  const Application* application = item ? application_of(*item, applications) : nullptr;
  if (application == nullptr) {
    logging::debug(kCommandsTarget, "no focused window to copy a rule for");
    return;
  }
  const Window& window = std::get<0>(*item);
  const RuleFacts facts{.app_name = (*application)->name(),
                        .bundle_id = (*application)->bundle_id().value_or(std::string()),
                        .title = text_or_empty(window->title()),
                        .role = text_or_empty(window->role()),
                        .subrole = text_or_empty(window->subrole())};
  if (!pasteboard::set_general_text(window_rule_snippet(facts, *dialect))) {
    logging::error(kCommandsTarget, "unable to copy the window rule to the clipboard");
    return;
  }
  logging::info(kCommandsTarget, "copied window rule for {}", (*application)->name());
  flash_message(commands, "Window rule copied", kCopiedFlashSeconds);
}

}  // namespace lumvik::commands
