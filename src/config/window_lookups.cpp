// The rule lookups that start from a window, an application or a process: they gather the
// texts and ask the text-based lookups.
#include <optional>
#include <string>

#include "src/config/config.h"
#include "src/config/passthrough.h"
#include "src/manager/application_api.h"
#include "src/manager/process_api.h"
#include "src/manager/window_api.h"

namespace lumvik::config {
namespace {

// Turns a failed read into an absent value. The view points into the string held by `text`, so
// that result must outlive it.
std::optional<std::string_view> readable(const Result<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

std::vector<WindowParams> Config::window_rules_for(const manager::WindowApi& window,
                                                   const manager::ApplicationApi& application) const {
  // The results are kept in named locals because the views passed to find_window_rules point into
  // them.
  const Result<std::string> title = window.title();
  const std::optional<std::string> bundle_id = application.bundle_id();
  const Result<std::string> role = window.role();
  const Result<std::string> subrole = window.subrole();
  // An unreadable title is matched as empty text, whereas an unreadable role or subrole stays
  // absent.
  return find_window_rules(readable(title).value_or(""), bundle_id.value_or(""), readable(role), readable(subrole));
}

bool Config::find_window_rule_by_key(const manager::ProcessApi& process) const {
  const std::optional<std::string> bundle_id = process.bundle_id();
  // A process without a bundle identifier yields false with no rule lookup.
  return bundle_id && find_window_rule_by_bundle(*bundle_id);
}

void update_passthrough_keys(const manager::WindowApi& window, const manager::ApplicationApi& application,
                             const Config& config, PassthroughKeys& target) {
  update_passthrough_keys(config.window_rules_for(window, application), target);
}

}  // namespace lumvik::config
