// The control channel's operations on displays, Spaces and full screen.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "control_request.h"
#include "model.h"
#include "scenario_tables.h"

namespace sys::sim::channel {
namespace {

std::optional<DisplayState> display_state(CGDirectDisplayID id) {
  for (DisplayState& d : displays()) {
    if (d.id == id) return std::move(d);
  }
  return std::nullopt;
}

// {"display": id, "spaces": [ids]}: a display as a plugged one is described again (its id and
// Space ids bring its windows back).
Json plugged(CGDirectDisplayID id) {
  const auto d = display_state(id);
  return Json{{"display", id}, {"spaces", d ? Json(d->spaces) : Json::array()}};
}

Json add_display_op(const Args& args) {
  const DisplaySpec spec = display_spec_of(args.table({"op"}), args.where());
  args.check_frame("bounds", spec.bounds);
  if (spec.id && display_state(*spec.id)) args.fail(fmt::format("display {} is plugged already", *spec.id));
  for (const std::uint64_t id : spec.space_ids) {
    if (space(id)) args.fail(fmt::format("Space {} exists already", id));
  }
  return plugged(add_display(spec));
}

Json remove_display_op(const Args& args) {
  remove_display(args.display(), args.boolean("keep_windows", false));
  return nullptr;
}

Json move_display_op(const Args& args) {
  const CGDirectDisplayID id = args.display();
  const CGPoint origin = args.point("origin");
  args.check_place("origin", origin);
  move_display(id, origin);
  return nullptr;
}

Json resize_display_op(const Args& args) {
  const CGDirectDisplayID id = args.display();
  const CGSize size = args.size("size");
  args.check_size("size", size);
  resize_display(id, size);
  return nullptr;
}

Json set_screen_present_op(const Args& args) {
  set_screen_present(args.display(), args.boolean("present"));
  return nullptr;
}

Json set_display_link_fires_op(const Args& args) {
  set_display_link_fires(args.display(), args.boolean("fires"));
  return nullptr;
}

Json set_active_menu_bar_display_op(const Args& args) {
  set_active_menu_bar_display(args.display());
  return nullptr;
}

Json add_space_op(const Args& args) {
  const CGDirectDisplayID display = args.display("display");
  SpaceSpec spec;
  spec.type = args.integer<std::int32_t>("type", 0);
  if (args.has("uuid")) spec.uuid = args.text("uuid");
  return Json{{"space", add_space(display, spec)}};
}

Json remove_space_op(const Args& args) {
  const std::uint64_t id = args.space("id");
  const auto d = display_state(space(id)->display);
  if (d && d->spaces.size() <= 1) args.fail(fmt::format("Space {} is its display's only Space", id));
  remove_space(id);
  return nullptr;
}

// "display" may be left out: the Space's own display.
Json switch_space_op(const Args& args) {
  const std::uint64_t id = args.space("space");
  const CGDirectDisplayID owner = space(id)->display;
  const CGDirectDisplayID display = args.has("display") ? args.display("display") : owner;
  if (display != owner) args.fail(fmt::format("Space {} is not on display {}", id, display));
  switch_space(display, id);
  return nullptr;
}

Json enter_fullscreen_op(const Args& args) {
  const CGWindowID id = args.window();
  if (window(id)->fullscreen) args.fail(fmt::format("window {} is in full screen already", id));
  const std::uint64_t made = enter_fullscreen(id);
  if (made == 0) args.fail(fmt::format("window {} is on no display", id));
  return Json{{"space", made}};
}

Json exit_fullscreen_op(const Args& args) {
  const CGWindowID id = args.window();
  if (!window(id)->fullscreen) args.fail(fmt::format("window {} is not in full screen", id));
  exit_fullscreen(id);
  return nullptr;
}

// Split view: the windows tile the Space.
Json set_tiles_op(const Args& args) {
  const std::uint64_t id = args.space("space");
  std::vector<CGWindowID> tiles;
  for (const Json& tile : args.array("tiles")) {
    tiles.push_back(Args(Json{{"id", tile}}, args.where() + " tiles").window());
  }
  set_tiles(id, std::move(tiles));
  return nullptr;
}

// The Spaces the window server is to move a window to: present, not full-screen ones, all on
// one display; at least one.
std::vector<std::uint64_t> target_spaces(const Args& args) {
  std::vector<std::uint64_t> out;
  std::optional<CGDirectDisplayID> display;
  std::size_t i = 0;
  for (const Json& entry : args.array("spaces")) {
    const std::uint64_t id = Args(Json{{"id", entry}}, fmt::format("{} spaces[{}]", args.where(), i++)).space("id");
    const SpaceState found = *space(id);
    if (found.type == 4) args.fail(fmt::format("Space {} is a full-screen Space", id));
    if (display && *display != found.display) args.fail("the Spaces lie on different displays");
    display = found.display;
    if (std::ranges::find(out, id) == out.end()) out.push_back(id);
  }
  if (out.empty()) args.fail("'spaces' names no Space");
  return out;
}

// A window moved across displays keeps its place relative to the display's top-left corner,
// its top-left corner kept on the new display.
CGRect frame_on(const CGRect& frame, const DisplayState& from, const DisplayState& to) {
  CGRect moved = frame;
  const CGRect& b = to.bounds;
  moved.origin.x = std::clamp(frame.origin.x - from.bounds.origin.x + b.origin.x, b.origin.x,
                              b.origin.x + std::max(0.0, b.size.width - 1));
  moved.origin.y = std::clamp(frame.origin.y - from.bounds.origin.y + b.origin.y, b.origin.y,
                              b.origin.y + std::max(0.0, b.size.height - 1));
  return moved;
}

// The window server moves a window to other Spaces, as a drag in Mission Control does:
// {"id": window, "spaces": [Space ids]}. The window lands on those Spaces (moved onto their
// display when it lies on another one) and the window server tells its connections that Space
// memberships changed.
Json set_window_spaces_op(const Args& args) {
  const CGWindowID id = args.window();
  if (window(id)->fullscreen) args.fail(fmt::format("window {} is in full screen", id));
  const std::vector<std::uint64_t> spaces = target_spaces(args);
  with_model([&](Model& m) {
    WindowRec* w = find_window(m, id);
    if (w == nullptr || !w->state.alive) return;
    const DisplayState* from = display_of(m, w->state);
    const auto to_space = m.spaces.find(spaces.front());
    const DisplayState* to = to_space == m.spaces.end() ? nullptr : find_display(m, to_space->second.display);
    w->state.spaces = spaces;
    if (from != nullptr && to != nullptr && from != to) apply_frame(m, *w, frame_on(w->state.frame, *from, *to));
    post_connection_locked(m, kManagedSpaceMembershipUpdated, {});
  });
  return nullptr;
}

constexpr std::array kDisplayOps = {
    Op{"add_display", add_display_op},
    Op{"remove_display", remove_display_op},
    Op{"move_display", move_display_op},
    Op{"resize_display", resize_display_op},
    Op{"set_screen_present", set_screen_present_op},
    Op{"set_display_link_fires", set_display_link_fires_op},
    Op{"set_active_menu_bar_display", set_active_menu_bar_display_op},
    Op{"add_space", add_space_op},
    Op{"remove_space", remove_space_op},
    Op{"switch_space", switch_space_op},
    Op{"enter_fullscreen", enter_fullscreen_op},
    Op{"exit_fullscreen", exit_fullscreen_op},
    Op{"set_tiles", set_tiles_op},
    Op{"set_window_spaces", set_window_spaces_op},
};

}  // namespace

std::span<const Op> display_ops() { return kDisplayOps; }

}  // namespace sys::sim::channel
