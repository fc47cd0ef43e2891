// Acting on the window server's side of the desktop: presets, overlays, displays and Spaces.
#include <algorithm>
#include <utility>

#include "model.h"
#include "sources.h"
#include "sys/sim/control.h"

namespace sys::sim {
namespace {

constexpr std::uint32_t kSpaceCreated = 1327;
constexpr std::uint32_t kSpaceDestroyed = 1328;
constexpr std::uint32_t kSpaceCurrentChanged = 1329;

}  // namespace

// Sends both the Space event and the workspace notification. The callers here set the display's
// current_space first, so the model already agrees with what is announced.
void post_space_switch(Model& m, std::uint64_t space) {
  post_space_locked(m, kSpaceCurrentChanged, space);
  post_center_locked(m, NotificationCenterKind::workspace, "NSWorkspaceActiveSpaceDidChangeNotification",
                     std::nullopt);
}

// Takes every window off the Space `from` and gives it `target` only if no other Space is left to
// it. A window on {3, 5} that loses 3 stays on {5}, while one on {3} moves to {target}. A target
// of 0 means there is nowhere to go, and such a window ends with an empty list.
void rehome_windows(Model& m, std::uint64_t from, std::uint64_t target) {
  for (auto& [id, w] : m.windows) {
    auto& spaces = w.state.spaces;
    if (std::find(spaces.begin(), spaces.end(), from) == spaces.end()) continue;
    std::erase(spaces, from);
    if (spaces.empty() && target != 0) spaces.push_back(target);
  }
}

void post_space_created(Model& m, std::uint64_t space) {
  post_space_locked(m, kSpaceCreated, space);
  post_connection_locked(m, kManagedSpaceMembershipUpdated, {});
}

// Needs the model lock, and ignores an unknown Space or the last one of a display. With Spaces {1,
// 2, 3}, 3 current and 2 removed, the windows of 2 go to 3 if windows_to_current is set and to 1
// otherwise.
void remove_space_locked(Model& m, std::uint64_t id, bool windows_to_current) {
  auto it = m.spaces.find(id);
  if (it == m.spaces.end()) return;
  DisplayState* d = find_display(m, it->second.display);
  if (d == nullptr || d->spaces.size() <= 1) return;  // a display keeps at least one Space
  std::erase(d->spaces, id);
  const bool was_current = d->current_space == id;
  // Replaced before the windows move, so that windows_to_current cannot send them to the Space
  // being removed. When the current Space goes, both settings lead to the same first remaining
  // one.
  if (was_current) d->current_space = d->spaces.front();
  rehome_windows(m, id, windows_to_current ? d->current_space : d->spaces.front());
  m.spaces.erase(id);
  post_space_locked(m, kSpaceDestroyed, id);
  post_connection_locked(m, kManagedSpaceMembershipUpdated, {});
  // Announced last, after the Space is gone from the model and its destruction has been posted.
  if (was_current) post_space_switch(m, d->current_space);
}

namespace {

// The 0x800 tag counts as being on every Space, whatever the window's own list says.
bool on_space(const WindowState& w, std::uint64_t space) {
  return (w.tags & 0x800) != 0 || std::find(w.spaces.begin(), w.spaces.end(), space) != w.spaces.end();
}

// The front window of `space` that macOS gives the focus to: a shown, ordinary window of a
// regular application that is not hidden.
WindowRec* front_window_of_space(Model& m, std::uint64_t space) {
  // z_order runs from front to back, so the first match is the frontmost window.
  for (CGWindowID id : m.z_order) {
    WindowRec* w = find_window(m, id);
    if (w == nullptr) continue;
    const WindowState& s = w->state;
    // This process's own windows are passed over, so an overlay from open_overlay never receives
    // the focus, although it lies at the front of z_order.
    if (!s.alive || !s.ordered_in || s.minimized || s.layer != 0 || s.parent != 0 || s.pid == m.self_pid ||
        !on_space(s, space)) {
      continue;
    }
    const ProcessRec* p = find_process(m, s.pid);
    if (p != nullptr && p->state.alive && !p->state.hidden && p->state.activation_policy == 0) return w;
  }
  return nullptr;
}

// Showing a Space, macOS activates the application of its front window with that window
// focused, unless the front application's focused window is shown there too (a window on every
// Desktop). A Space without such a window leaves the focus where it is.
void focus_shown_space(Model& m, std::uint64_t space) {
  if (ProcessRec* front = m.front ? find_process(m, *m.front) : nullptr; front && front->state.focused_window) {
    const WindowRec* focused = find_window(m, *front->state.focused_window);
    if (focused != nullptr && focused->state.alive && on_space(focused->state, space)) return;
  }
  WindowRec* w = front_window_of_space(m, space);
  if (w == nullptr) return;
  // Not null here: front_window_of_space returns a window only after finding its process, and
  // nothing in between changes the model.
  ProcessRec* p = find_process(m, w->state.pid);
  set_front_locked(m, p->state.pid);
  set_focused_window(m, *p, w->state.id, true);
  follow_focus(m);
}

}  // namespace

// Does nothing if the Space is already current or belongs to another display, so no notification
// goes out without a real change. The switch is posted before any change of focus.
void switch_space_locked(Model& m, DisplayState& d, std::uint64_t space, bool focus_there) {
  if (d.current_space != space && std::find(d.spaces.begin(), d.spaces.end(), space) != d.spaces.end()) {
    d.current_space = space;
    post_space_switch(m, space);
    if (focus_there) focus_shown_space(m, space);
  }
}

WindowSpec standard_window(std::string title, CGRect frame) {
  WindowSpec w;
  w.title = std::move(title);
  w.frame = frame;
  return w;
}

WindowSpec child_utility_window(std::string title, CGRect frame, CGWindowID parent, unsigned tag_bit) {
  WindowSpec w = standard_window(std::move(title), frame);
  w.subrole = "AXFloatingWindow";
  w.parent = parent;
  w.attributes = 0;
  // Bit 0 is set along with the chosen bit: a tag_bit of 3 gives 0x9. The 64-bit one keeps bits
  // from 32 up valid, and tag_bit has to stay below 64.
  w.tags = 0x1 | (std::uint64_t{1} << tag_bit);
  return w;
}

WindowSpec ordered_out_window(std::string title, CGRect frame) {
  WindowSpec w = standard_window(std::move(title), frame);
  w.ordered_in = false;
  return w;
}

// Adds a window owned by this process at the front of the z-order and returns its id. `display` is
// an index into the list of displays, not a display id.
CGWindowID open_overlay(CGRect frame, std::size_t display) {
  return with_model([&](Model& m) -> CGWindowID {
    WindowRec w;
    WindowState& s = w.state;
    s.id = m.next_window_id++;
    s.pid = m.self_pid;
    s.title = "overlay";
    s.role = "AXWindow";
    s.subrole = "AXUnknown";
    s.frame = frame;
    s.layer = 3;
    s.tags = 0x1;
    s.attributes = 0;
    s.owner_connection = own_connection(m);
    // An index past the end picks the last display: 5 with two displays gives index 1. The check
    // for an empty list comes first because size() - 1 would wrap there, and the overlay then has
    // no Space.
    if (!m.displays.empty()) s.spaces = {m.displays[std::min(display, m.displays.size() - 1)].current_space};
    // Copied out because `s` refers into `w`, which the next line moves from.
    const CGWindowID id = s.id;
    m.windows[id] = std::move(w);
    m.z_order.insert(m.z_order.begin(), id);
    return id;
  });
}

// Overwrites the list as given, without checking that the Spaces exist and without posting
// anything. An unknown window is ignored, as in the three setters below.
void set_window_spaces(CGWindowID id, std::vector<std::uint64_t> spaces) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id)) w->state.spaces = std::move(spaces);
  });
}
void set_associated_windows(CGWindowID id, std::vector<CGWindowID> associated) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id)) w->state.associated = std::move(associated);
  });
}
void set_ordered_in(CGWindowID id, bool ordered_in) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id)) w->state.ordered_in = ordered_in;
  });
}
void set_in_window_list(CGWindowID id, bool listed) {
  with_model([&](Model& m) {
    if (WindowRec* w = find_window(m, id)) w->state.in_window_list = listed;
  });
}

void set_main_connection_sequence(std::vector<std::int32_t> ids) {
  with_model([&](Model& m) { m.main_connection.assign(ids.begin(), ids.end()); });
}
// Gives the first id of the configured sequence without consuming it, or 0 if the sequence is
// empty.
std::int32_t main_connection() {
  return with_model([](Model& m) { return m.main_connection.empty() ? 0 : m.main_connection.front(); });
}
void set_space_management_mode(std::int32_t mode) {
  with_model([&](Model& m) { m.space_management_mode = mode; });
}
pid_t self_pid() {
  return with_model([](Model& m) { return m.self_pid; });
}
// Only absent symbols are stored, so a name that was never set counts as present.
void set_symbol_present(std::string name, bool present) {
  with_model([&](Model& m) {
    if (present) {
      m.missing_symbols.erase(name);
    } else {
      m.missing_symbols.insert(std::move(name));
    }
  });
}

CGDirectDisplayID add_display(DisplaySpec spec) {
  return with_model([&](Model& m) {
    CGDirectDisplayID next = 1;
    // The default id is one above the highest in use, so displays 1 and 4 lead to 5 and the gap is
    // not filled. An id given in the spec takes precedence.
    for (const auto& other : m.displays) next = std::max(next, other.id + 1);
    const CGDirectDisplayID id = add_display_locked(m, spec, spec.id.value_or(next)).id;
    post_display_change_locked(m, id, kCGDisplayAddFlag);
    return id;
  });
}

// Removes the display together with its Spaces. With keep_windows the windows go on listing Spaces
// that no longer exist; otherwise they move to the current Space of the first remaining display.
void remove_display(CGDirectDisplayID id, bool keep_windows) {
  with_model([&](Model& m) {
    auto it = std::find_if(m.displays.begin(), m.displays.end(), [&](const DisplayState& d) { return d.id == id; });
    if (it == m.displays.end()) return;
    // Copied because erasing the display invalidates `it`, and the Spaces are still needed
    // afterwards.
    const std::vector<std::uint64_t> gone = it->spaces;
    m.displays.erase(it);
    // Chosen after the erase, so the target lies on a surviving display. It is 0 when none is
    // left, which rehome_windows takes as no destination.
    const std::uint64_t target = m.displays.empty() ? 0 : m.displays.front().current_space;
    for (std::uint64_t s : gone) {
      if (!keep_windows) rehome_windows(m, s, target);
      m.spaces.erase(s);
    }
    // With no explicit choice left, active_menu_bar_display() falls back to the first display.
    if (m.active_menubar == id) m.active_menubar.reset();
    post_display_change_locked(m, id, kCGDisplayRemoveFlag);
  });
}

void move_display(CGDirectDisplayID id, CGPoint origin) {
  with_model([&](Model& m) {
    if (DisplayState* d = find_display(m, id)) {
      // The bounds change before the notification is posted. The windows on the display keep their
      // frames, and an unknown id posts nothing.
      d->bounds.origin = origin;
      post_display_change_locked(m, id, kCGDisplayMovedFlag);
    }
  });
}
void resize_display(CGDirectDisplayID id, CGSize size) {
  with_model([&](Model& m) {
    if (DisplayState* d = find_display(m, id)) {
      d->bounds.size = size;
      post_display_change_locked(m, id, kCGDisplayDesktopShapeChangedFlag);
    }
  });
}
void set_active_menu_bar_display(CGDirectDisplayID id) {
  with_model([&](Model& m) { set_active_display_locked(m, id); });
}
CGDirectDisplayID active_menu_bar_display() {
  return with_model([](Model& m) -> CGDirectDisplayID {
    if (m.active_menubar) return *m.active_menubar;
    return m.displays.empty() ? 0 : m.displays.front().id;
  });
}

// Returns the new Space's id, or 0 if the display is unknown.
std::uint64_t add_space(CGDirectDisplayID display, SpaceSpec spec) {
  return with_model([&](Model& m) -> std::uint64_t {
    DisplayState* d = find_display(m, display);
    if (d == nullptr) return 0;
    const std::uint64_t id = add_space_locked(m, *d, spec);
    post_space_created(m, id);
    return id;
  });
}

void remove_space(std::uint64_t id) {
  // With false, windows that lived only on this Space go to the first remaining Space of the
  // display, even if another one is current.
  with_model([&](Model& m) { remove_space_locked(m, id, false); });
}

void switch_space(CGDirectDisplayID display, std::uint64_t space) {
  with_model([&](Model& m) {
    if (DisplayState* d = find_display(m, display)) switch_space_locked(m, *d, space);
  });
}

// Focuses the window, gives it a Space of its own on its display, makes that Space current and
// returns its id. The result is 0 if the window is unknown or dead, or has no display.
std::uint64_t enter_fullscreen(CGWindowID id) {
  return with_model([&](Model& m) -> std::uint64_t {
    WindowRec* w = find_window(m, id);
    if (w == nullptr || !w->state.alive) return 0;
    // The user takes a window into full screen from the window itself (its button, its menu
    // or its shortcut): it is the focused window of the front application from then on.
    if (ProcessRec* p = find_process(m, w->state.pid)) {
      set_front_locked(m, p->state.pid);
      raise_window(m, *w);
      set_focused_window(m, *p, id, true);
      follow_focus(m);
    }
    const DisplayState* dc = display_of(m, w->state);
    // display_of gives a const display, so it is looked up again by id to get one that can be
    // changed.
    DisplayState* d = dc == nullptr ? nullptr : find_display(m, dc->id);
    if (d == nullptr) return 0;
    // The new Space goes right after the window's first one. With Spaces {1, 2, 3} and the window
    // on 2, `at` becomes 2, between 2 and 3. If that Space is not on this display, it goes to the
    // end.
    std::size_t at = d->spaces.size();
    if (!w->state.spaces.empty()) {
      auto pos = std::find(d->spaces.begin(), d->spaces.end(), w->state.spaces.front());
      if (pos != d->spaces.end()) at = static_cast<std::size_t>(pos - d->spaces.begin()) + 1;
    }
    const std::uint64_t sid = add_space_locked(m, *d, SpaceSpec{4, std::nullopt}, at);
    SpaceState& s = m.spaces[sid];
    s.fullscreen_window = id;
    s.tiles = {id};
    w->state.spaces = {sid};
    w->state.fullscreen = true;
    // Saved before apply_frame replaces it, because exit_fullscreen restores this frame.
    w->frame_before_fullscreen = w->state.frame;
    apply_frame(m, *w, d->bounds);  // the window reports its move and resize as it grows
    d->current_space = sid;
    post_space_locked(m, kSpaceCreated, sid);
    post_connection_locked(m, kManagedSpaceMembershipUpdated, {});
    post_space_switch(m, sid);
    return sid;
  });
}

// Undoes enter_fullscreen: the window's Space is removed and the window goes to a neighbouring
// one. Nothing changes if the window is not in full screen or if its Space is the only one on the
// display.
void exit_fullscreen(CGWindowID id) {
  with_model([&](Model& m) {
    WindowRec* w = find_window(m, id);
    if (w == nullptr || !w->state.alive || !w->state.fullscreen || w->state.spaces.empty()) return;
    const std::uint64_t sid = w->state.spaces.front();
    auto space = m.spaces.find(sid);
    if (space == m.spaces.end()) return;
    DisplayState* d = find_display(m, space->second.display);
    if (d == nullptr) return;
    auto pos = std::find(d->spaces.begin(), d->spaces.end(), sid);
    if (pos == d->spaces.end() || d->spaces.size() <= 1) return;
    // The Space to the left is preferred, and the right one serves only if this Space comes first:
    // in {1, 2, 9, 3}, leaving 9 leads to 2. The size check above makes sure a neighbour exists.
    const std::uint64_t home = pos == d->spaces.begin() ? *(pos + 1) : *(pos - 1);
    w->state.fullscreen = false;
    w->state.spaces = {home};
    const bool was_current = d->current_space == sid;
    // `home` had to be read before this, since the erase invalidates `pos`.
    d->spaces.erase(pos);
    if (was_current) d->current_space = home;
    m.spaces.erase(space);
    post_space_locked(m, kSpaceDestroyed, sid);
    post_connection_locked(m, kManagedSpaceMembershipUpdated, {});
    if (was_current) post_space_switch(m, home);
    // The window takes back the frame it had before full screen.
    if (const auto frame = std::exchange(w->frame_before_fullscreen, std::nullopt)) apply_frame(m, *w, *frame);
  });
}

// Puts each known window of the list on this Space alone, with the first as its full-screen
// window. Windows dropped from an earlier list keep their Spaces, and an empty list leaves
// fullscreen_window as it was.
void set_tiles(std::uint64_t space, std::vector<CGWindowID> tiles) {
  with_model([&](Model& m) {
    auto it = m.spaces.find(space);
    if (it == m.spaces.end()) return;
    it->second.tiles = tiles;
    if (!tiles.empty()) it->second.fullscreen_window = tiles.front();
    for (CGWindowID t : tiles) {
      if (WindowRec* w = find_window(m, t)) w->state.spaces = {space};
    }
  });
}

void set_screen_locked(bool locked) {
  with_model([&](Model& m) {
    // Either call creates a default session if there is none, so unlocking also leaves a session
    // behind.
    if (!m.session) m.session = SessionSpec{};
    if (locked) {
      m.session->screen_locked = Value::boolean(true);
    } else {
      m.session->screen_locked.reset();  // an absent key: unlocked
    }
  });
}

void set_dark_mode(bool dark) {
  with_model([&](Model& m) {
    const auto style = dark ? std::optional<std::string>("Dark") : std::nullopt;
    // Setting the same style again posts nothing, so observers hear only real changes. Light mode
    // is the absence of a value.
    if (m.interface_style == style) return;
    m.interface_style = style;
    post_center_locked(m, NotificationCenterKind::distributed, "AppleInterfaceThemeChangedNotification", std::nullopt);
  });
}

std::vector<EventRecord> event_records() {
  // Copied out while the model is held, so the caller gets a snapshot that later events do not
  // change.
  return with_model([](Model& m) { return std::vector<EventRecord>(m.event_records.begin(), m.event_records.end()); });
}
CursorRecord cursor_record() {
  return with_model([](Model& m) { return m.cursor_record; });
}
std::uint32_t front_switches() {
  return with_model([](Model& m) { return m.front_switches; });
}
std::vector<HapticTick> haptic_ticks() {
  return with_model([](Model& m) { return std::vector<HapticTick>(m.haptic_ticks.begin(), m.haptic_ticks.end()); });
}

}  // namespace sys::sim
