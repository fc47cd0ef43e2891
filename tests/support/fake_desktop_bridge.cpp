/*
 * Answers the native-desktop bridge calls from a FakeDesktopState that the test also holds, so a
 * changed answer is seen by the next call. Queries look up their scripted value; calls that would
 * change Spaces pass through change, which logs the call as text and hands out the next scripted
 * result. Changes do not touch the census or the window lists, so a test that wants a move to show
 * must edit those itself. Some queries, such as windows_on_space and window_info, leave no entry
 * in the log.
 */
#include "tests/support/fake_desktop_bridge.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lumvik::fakes {

using manager::spaces::BridgeResult;
using manager::spaces::Census;

// The match is on leading text, so "spaces_for_windows 5" also counts a logged "spaces_for_windows
// 57", and an empty prefix counts the whole log.
std::size_t FakeDesktopState::count(std::string_view prefix) const {
  std::size_t n = 0;
  for (const auto& call : calls) n += call.starts_with(prefix) ? 1 : 0;
  return n;
}

BridgeResult<Census> FakeDesktopBridge::display_spaces() {
  state_->calls.emplace_back("display_spaces");
  return state_->census;
}

BridgeResult<void> FakeDesktopBridge::ensure_session_active() {
  state_->calls.emplace_back("ensure_session_active");
  return state_->session;
}

BridgeResult<bool> FakeDesktopBridge::copy_space_values(SpaceId space) {
  state_->calls.push_back(fmt::format("copy_space_values {}", space));
  return state_->copy_values;
}

BridgeResult<std::vector<SpaceId>> FakeDesktopBridge::spaces_for_windows(WindowId window) {
  state_->calls.push_back(fmt::format("spaces_for_windows {}", window));
  auto it = state_->window_spaces.find(window);
  // A window without an entry is an error, while an entry with an empty list is a success with no
  // Spaces; a test can script both cases.
  if (it == state_->window_spaces.end()) {
    return std::unexpected(BridgeError{BridgeError::Kind::QueryFailed, "SLSCopySpacesForWindows returned null", false});
  }
  return it->second;
}

BridgeResult<std::vector<WindowId>> FakeDesktopBridge::windows_on_space(SpaceId space, bool) {
  std::vector<WindowId> out;
  // Inverts window_spaces, the same map that spaces_for_windows reads, so the two answers agree.
  // The unnamed flag has no effect, and a Space that no window lists gives an empty success.
  for (const auto& [window, spaces] : state_->window_spaces) {
    if (std::find(spaces.begin(), spaces.end(), space) != spaces.end()) out.push_back(window);
  }
  return out;
}

std::optional<bool> FakeDesktopBridge::is_window_sticky(WindowId window) {
  auto it = state_->sticky.find(window);
  // No entry means unknown, which differs from a stored false.
  if (it == state_->sticky.end()) return std::nullopt;
  return it->second;
}

std::map<WindowId, bool> FakeDesktopBridge::window_stickiness(std::span<const WindowId> windows) {
  state_->calls.push_back(fmt::format("window_stickiness {}", fmt::join(windows, ",")));
  std::map<WindowId, bool> out;
  for (WindowId w : windows) {
    if (auto it = state_->sticky.find(w); it != state_->sticky.end()) out[w] = it->second;
  }
  return out;
}

BridgeResult<std::vector<WindowId>> FakeDesktopBridge::associated_windows(WindowId window) {
  auto it = state_->associated.find(window);
  return it == state_->associated.end() ? BridgeResult<std::vector<WindowId>>{} : it->second;
}

std::optional<manager::spaces::WindowInfo> FakeDesktopBridge::window_info(WindowId window) {
  // An absent set lets any window exist; a set that is present but empty lets none.
  if (state_->existing && !state_->existing->contains(window)) return std::nullopt;
  auto layer = state_->layers.find(window);
  return manager::spaces::WindowInfo{layer == state_->layers.end() ? 0 : layer->second, 1};
}

std::vector<WindowId> FakeDesktopBridge::windows_of_pid(std::int32_t pid) {
  auto it = state_->pid_windows.find(pid);
  return it == state_->pid_windows.end() ? std::vector<WindowId>{} : it->second;
}

BridgeResult<void> FakeDesktopBridge::change(std::string call) {
  // Logged before the result is chosen, so failed changes are in the log too.
  state_->calls.push_back(std::move(call));
  if (state_->change_results.empty()) return {};
  // Results are used up from the front: with an error and then a success scripted, the first
  // change fails, the second succeeds, and later ones succeed because the list is empty.
  auto result = state_->change_results.front();
  state_->change_results.erase(state_->change_results.begin());
  return result;
}

BridgeResult<void> FakeDesktopBridge::show_space(const std::string& display, SpaceId space,
                                                 std::span<const SpaceId> hide) {
  return change(fmt::format("show_space {} {} [{}]", display, space, fmt::join(hide, ",")));
}

BridgeResult<SpaceId> FakeDesktopBridge::create_space() {
  // A scripted failure returns before the counter moves, so ids stay consecutive: 1000, a failure,
  // then 1001.
  if (auto r = change("create_space"); !r) return std::unexpected(r.error());
  return state_->next_space++;
}

BridgeResult<void> FakeDesktopBridge::destroy_space(SpaceId space) {
  return change(fmt::format("destroy_space {}", space));
}

BridgeResult<void> FakeDesktopBridge::move_windows_to_space(std::span<const WindowId> windows, SpaceId space) {
  return change(fmt::format("move_windows_to_space [{}] {}", fmt::join(windows, ","), space));
}

BridgeResult<void> FakeDesktopBridge::add_windows_to_space(std::span<const WindowId> windows, SpaceId space,
                                                           bool remove_from_others) {
  return change(fmt::format("add_windows_to_space [{}] {} {}", fmt::join(windows, ","), space, remove_from_others));
}

BridgeResult<void> FakeDesktopBridge::assign_process_to_space(std::int32_t pid,
                                                              manager::spaces::ProcessSpaceAssignment target) {
  using A = manager::spaces::ProcessSpaceAssignment;
  std::string where = "none";
  if (std::holds_alternative<A::AllSpaces>(target.value)) where = "all";
  if (const auto* one = std::get_if<A::Space>(&target.value)) where = fmt::format("{}", one->space);
  return change(fmt::format("assign_process_to_space {} {}", pid, where));
}

BridgeResult<void> FakeDesktopBridge::move_space_to_display_index(SpaceId space, const std::string& display,
                                                                  std::uint32_t index) {
  return change(fmt::format("move_space_to_display_index {} {} {}", space, display, index));
}

manager::spaces::CensusDisplay census_display(DisplayId display, std::string identifier, std::vector<SpaceId> spaces,
                                              SpaceId current, std::set<SpaceId> fullscreen) {
  manager::spaces::CensusDisplay d;
  d.display_id = display;
  d.identifier = std::move(identifier);
  d.current_space = current;
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    manager::spaces::CensusSpace s;
    s.space_id = spaces[i];
    s.display_id = display;
    s.index = i;
    // If `current` is not in `spaces`, no Space is active although current_space still holds it.
    s.active = spaces[i] == current;
    if (fullscreen.contains(spaces[i])) {
      s.kind.value = manager::spaces::SpaceKind::Fullscreen{};
    } else {
      // Only Spaces outside `fullscreen` take a number, while index counts both kinds: Spaces 10,
      // 11, 12 with 11 fullscreen get indexes 0, 1, 2, and 10 and 12 get numbers 1 and 2.
      s.number = ++number;
    }
    d.spaces.push_back(std::move(s));
  }
  return d;
}

}  // namespace lumvik::fakes
