// Strips that lose or find their display: orphaning, the widths they remember, taking them in
// again, and the queued world commands of the display re-layout.
#include "src/ecs/display_orphans.h"

#include <algorithm>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "ecs/commands.h"
#include "fmt/format.h"
#include "fmt/ranges.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/display_systems.h"
#include "src/ecs/layout.h"
#include "src/ecs/layout_geometry.h"
#include "src/ecs/resources.h"
#include "src/ecs/systems/window_leave.h"
#include "src/ecs/timeout.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

// Carries layout strips through the loss and return of a display. A strip whose display goes has
// its widths recorded, gets a timeout and is detached. Taking it in again drops the timeout and
// sets a new parent, while running out of time floats its managed windows. The re-layout commands
// adopt moved windows first, then tidy rows, then fit strips, because each step relies on the one
// before. Much of this is queued and runs later with exclusive world access, so the queued code
// looks its entities up again instead of keeping component pointers.
constexpr std::int64_t kOrphanSeconds = 30;

// The strip as it prints itself: "[Single(3v0), Tabs([4v0, 5v0])]".
std::string printed_strip(const LayoutStrip& strip) {
  std::string text = "[";
  for (std::size_t i = 0; i < strip.columns.size(); ++i) {
    // The separator goes before each column but the first, so a strip without columns prints as
    // "[]".
    if (i > 0) text += ", ";
    text += debug_string(strip.columns[i]);
  }
  return text + "]";
}

// A command queue of the world's own, for work done with exclusive access: what is queued
// on it runs when `apply` is called.
class WorldCommands {
 public:
  // commands_ is given the address of queue_, so queue_ is declared before it: members are built
  // in that order and destroyed in reverse.
  explicit WorldCommands(ecs::World& world) : world_(world), commands_(&world, &queue_) {}
  ecs::Commands& commands() { return commands_; }
  void apply() { queue_.apply(world_); }

 private:
  ecs::World& world_;
  ecs::CommandQueue queue_;
  ecs::Commands commands_;
};

// The first entity with FocusedMarker, if any.
std::optional<ecs::Entity> focused_window(ecs::World& world) {
  for (ecs::Entity entity : world.query<ecs::Entity, ecs::With<FocusedMarker>>()) return entity;
  return std::nullopt;
}

// Where a window is going and how large it will be.
std::optional<IRect> pending_frame(const ecs::World& world, ecs::Entity window) {
  const Position* position = world.get<Position>(window);
  const Bounds* bounds = world.get<Bounds>(window);
  if (position == nullptr || bounds == nullptr) return std::nullopt;
  IVec2 origin{position->x, position->y};
  // The pending markers win over the current components, separately for place and size. With
  // Position (100, 50), Bounds 800 by 600, a ResizeMarker of 400 by 600 and no RepositionMarker,
  // the frame runs from (100, 50) to (500, 650).
  if (const auto* target = world.get<RepositionMarker>(window)) origin = {target->x, target->y};
  std::int32_t width = bounds->width;
  std::int32_t height = bounds->height;
  if (const auto* resize = world.get<ResizeMarker>(window)) {
    width = resize->width;
    height = resize->height;
  }
  return IRect::from_origin_size(origin, width, height);
}

// Shared edges count as inside, so a window that exactly fills the usable rectangle is not moved
// by release_orphan_windows.
bool inside(const IRect& rect, const IRect& bound) {
  return rect.min.x >= bound.min.x && rect.min.y >= bound.min.y && rect.max.x <= bound.max.x &&
         rect.max.y <= bound.max.y;
}

// The usable rectangle of the one active display.
std::optional<IRect> active_usable(ecs::World& world) {
  std::optional<IRect> usable;
  int count = 0;
  for (auto [display, dock] :
       world.query<const manager::Display&, ecs::Opt<const DockPosition&>, ecs::With<ActiveDisplayMarker>>()) {
    usable = manager::actual_display_bounds(display, dock, world.resource<config::Config>());
    ++count;
  }
  // With several active displays `usable` holds just the last one visited, so the count decides:
  // none or more than one gives no rectangle.
  return count == 1 ? usable : std::nullopt;
}

// The rescued windows that the window server keeps on no Space of a connected display go to
// the Space the active display shows.
void show_rescued_windows(ecs::World& world, const std::vector<ecs::Entity>& windows) {
  auto* bridge = world.get_main_resource_mut<DesktopBridgeBox>();
  const auto* manager = world.get_resource<WindowManagerHandle>();
  if (bridge == nullptr || bridge->bridge == nullptr || manager == nullptr) return;
  std::optional<DisplayId> active;
  for (const manager::Display& display : world.query<const manager::Display&, ecs::With<ActiveDisplayMarker>>()) {
    active = display.id;
  }
  if (!active) return;
  const auto shown = (*manager)->display_current_space(*active);
  if (!shown) return;
  std::set<std::uint64_t> connected;
  for (const manager::PresentDisplay& present : (*manager)->present_displays()) {
    // The Spaces of all present displays are pooled, because a window on a Space of a display
    // other than the active one is still reachable and stays there.
    connected.insert(present.space_ids.begin(), present.space_ids.end());
  }
  std::vector<WindowId> stranded;
  for (const ecs::Entity window : windows) {
    const auto* component = world.get<Window>(window);
    if (component == nullptr) continue;
    const WindowId id = (*component)->id();
    const auto spaces = (*bridge)->spaces_for_windows(id);
    // A window whose Spaces cannot be read is left where it is, and one connected Space is enough
    // to keep it. With connected Spaces 1 and 2, a window on 2 and 7 stays and one on 7 alone is
    // stranded. An empty list also counts as stranded, since any_of over nothing is false.
    if (!spaces ||
        std::any_of(spaces->begin(), spaces->end(), [&](std::uint64_t s) { return connected.contains(s); })) {
      continue;
    }
    stranded.push_back(id);
  }
  if (stranded.empty()) return;
  logging::debug("lumvik::ecs", "moving rescued windows {} to the shown space {}", fmt::join(stranded, " "), *shown);
  if (auto moved = (*bridge)->move_windows_to_space(stranded, *shown); !moved) {
    logging::warn("lumvik::ecs", "unable to move rescued windows to space {}: {}", *shown, moved.error().to_string());
  }
}

// The follow-up of an orphan's timeout: the message, then every managed window of the strip
// floats on the active display, so that despawning the strip loses none of them.
void release_orphan_windows(ecs::World& world, ecs::Entity strip, const std::string& message) {
  logging::debug("lumvik::ecs", "{}", message);
  const LayoutStrip* layout = world.get<LayoutStrip>(strip);
  if (layout == nullptr) return;
  std::vector<ecs::Entity> released;
  for (ecs::Entity window : layout->all_windows()) {
    // Windows that are already unmanaged are passed over, so their present Unmanaged value is not
    // overwritten with Floating. The rest are gathered before the inserts below, since `layout`
    // points into the world that those inserts change.
    if (!world.has<Window>(window) || world.has<Unmanaged>(window)) continue;
    released.push_back(window);
  }
  for (ecs::Entity window : released) world.insert(window, Unmanaged::Floating);
  show_rescued_windows(world, released);
  const std::optional<IRect> usable = active_usable(world);
  // Without exactly one active display there is nowhere to place the windows; they are floating by
  // now and keep their frames.
  if (!usable) return;
  WorldCommands local(world);
  for (ecs::Entity window : released) {
    const auto current = pending_frame(world, window);
    // A window that is, or is about to be, wholly within the usable rectangle keeps its frame. The
    // check uses pending_frame, so a move already under way is not overridden needlessly.
    if (!current || inside(*current, *usable)) continue;
    const IRect frame = floating_frame(*current, *usable);
    reposition_entity(local.commands(), window, frame.min);
    // The move is queued for each window that gets here, the resize only when floating_frame
    // changed the size.
    if (frame.width() != current->width() || frame.height() != current->height()) {
      resize_entity(local.commands(), window, {frame.width(), frame.height()});
    }
  }
  local.apply();
}

std::unordered_map<ecs::Entity, Position> strip_positions(ecs::World& world) {
  std::unordered_map<ecs::Entity, Position> positions;
  for (auto [strip, position] : world.query<ecs::Entity, const Position&, ecs::With<LayoutStrip>>()) {
    // Positions are stored by value: the map has to keep the old ones while the world changes, or
    // the comparison in forget_reshown_strips would find no difference.
    positions.emplace(strip, position);
  }
  return positions;
}

// A strip that the tidying of rows has just shown at its display's current layout origin is
// where it belongs: its old rectangle would move it by the display's move a second time.
void forget_reshown_strips(ecs::World& world, const std::unordered_map<ecs::Entity, Position>& before,
                           OldStripRects& old_rects) {
  for (auto& [strip, old] : old_rects) {
    const Position* now = world.get<Position>(strip);
    const auto was = before.find(strip);
    const auto* parent = world.get<ecs::ChildOf>(strip);
    const auto* display = parent == nullptr ? nullptr : world.get<manager::Display>(parent->parent);
    // A strip that has not moved since the snapshot keeps its old rectangle, because the fit still
    // has to shift it.
    if (now == nullptr || was == before.end() || display == nullptr || *now == was->second) continue;
    // Say a display's origin went from x = 0 to x = 1440 and tidying already put the strip at
    // 1440. Fitted from the old rectangle it would move by 1440 again and end at 2880; fitted from
    // the current one it moves by nothing.
    if (IVec2{now->x, now->y} == layout_origin(*display)) old = layout_rect(*display);
  }
}

// Queues the recording of the strip's widths against `display`. The measuring happens when the
// command runs, so this has to be queued ahead of anything that despawns that display or changes
// its size.
void queue_reinsert_strip_command(ecs::Commands& commands, ecs::Entity strip, ecs::Entity display) {
  commands.queue([strip, display](ecs::World& world) { record_orphaned_widths(world, strip, display); });
}

}  // namespace

// The listing display is passed as a span of one, so the answer depends on that display alone, and
// the result is negated. The span refers to the caller's rectangle and is used only during the
// call.
bool kept_by_its_strip(const IRect& target, const IRect& listing_display) {
  return !held_by_another(target, std::span(&listing_display, 1));
}

void send_back_to_strip_spaces(ecs::World& world, const WindowsBySpace& windows) {
  auto* bridge = world.get_main_resource_mut<DesktopBridgeBox>();
  if (bridge == nullptr || bridge->bridge == nullptr) return;
  // Only a state that says Disabled stops the work; when the state resource is absent the bridge
  // is still used.
  if (const auto* state = world.get_resource<DesktopBridgeState>();
      state != nullptr && state->status == BridgeStatus::Disabled) {
    return;
  }
  for (const auto& [space, ids] : windows) {
    logging::debug("lumvik::ecs", "windows {} stay in their strip on workspace {}", fmt::join(ids, " "), space);
    // There is one bridge call per Space, and a failed one is logged without stopping the Spaces
    // that follow.
    if (auto moved = (*bridge)->move_windows_to_space(ids, space); !moved) {
      logging::warn("lumvik::ecs", "unable to move windows back to space {}: {}", space, moved.error().to_string());
    }
  }
}

void show_rescued_windows_command(ecs::Commands& commands, std::vector<ecs::Entity> windows) {
  commands.queue([windows = std::move(windows)](ecs::World& world) { show_rescued_windows(world, windows); });
}

void reinsert_orphaned_strip(const LayoutStrip& strip, ecs::Entity strip_entity, ecs::Entity display_entity,
                             ecs::Commands& commands) {
  // Queued first because measuring needs the display entity, and remove_display queues its despawn
  // right after this function returns.
  queue_reinsert_strip_command(commands, strip_entity, display_entity);
  // The text is built now, so the message 30 seconds later shows the strip as it was when
  // orphaned, even if its columns have changed since.
  std::string message = fmt::format("Orphaned strip {} ({}) could not be re-inserted after {}s.", strip.id,
                                    printed_strip(strip), kOrphanSeconds);
  if (commands.contains(strip_entity)) {
    const ecs::SystemId follow_up = commands.register_system(
        "orphan_timeout", [strip_entity, message = std::move(message)](ecs::World& world) {
          release_orphan_windows(world, strip_entity, message);
        });
    commands.entity(strip_entity).insert(Timeout(ecs::Duration::seconds(kOrphanSeconds)).with_follow_up(follow_up));
  }
  if (commands.contains(display_entity)) {
    commands.queue([strip_entity, display_entity](ecs::World& world) {
      // The parent is looked up again when the command runs, so a strip that has meanwhile gone to
      // another display is not detached from it.
      const auto* parent = world.get<ecs::ChildOf>(strip_entity);
      if (parent != nullptr && parent->parent == display_entity) world.remove<ecs::ChildOf>(strip_entity);
    });
  }
}

void record_orphaned_widths(ecs::World& world, ecs::Entity strip, ecs::Entity display) {
  // The first recording stands. A strip passed on to a second display before its widths were
  // restored keeps the ratios measured on the first.
  if (!world.contains(strip) || world.has<OrphanedWindowWidths>(strip)) return;
  const LayoutStrip* layout = world.get<LayoutStrip>(strip);
  if (layout == nullptr) return;
  WindowWidthRatios widths = measure_strip_widths(world, *layout, display);
  // An empty result is not stored, since its presence would make the check above refuse a later,
  // useful recording.
  if (!widths.empty()) world.insert(strip, OrphanedWindowWidths{std::move(widths)});
}

WindowWidthRatios measure_strip_widths(ecs::World& world, const LayoutStrip& strip, ecs::Entity display) {
  WindowWidthRatios widths;
  const manager::Display* d = world.get<manager::Display>(display);
  if (d == nullptr) return widths;
  const IRect usable =
      manager::actual_display_bounds(*d, world.get<DockPosition>(display), world.resource<config::Config>());
  const std::int32_t w = usable.width();
  // A usable width of zero or less would make the division below meaningless, so nothing is
  // measured.
  if (w <= 0 || strip.is_fullscreen()) return widths;
  for (ecs::Entity window : strip.all_windows()) {
    if (!world.contains(window) || world.has<Unmanaged>(window)) continue;
    std::optional<std::int32_t> width;
    // A pending resize counts before the current bounds; a window with neither gets no entry.
    if (const auto* resize = world.get<ResizeMarker>(window)) {
      width = resize->width;
    } else if (const auto* bounds = world.get<Bounds>(window)) {
      width = bounds->width;
    }
    // A window 400 wide on a usable width of 1600 is stored as 0.25, which stands for 300 on a
    // display with 1200 usable.
    if (width) widths.insert_or_assign(window, static_cast<double>(*width) / static_cast<double>(w));
  }
  return widths;
}

void reparent_workspace(std::span<const std::uint64_t> space_ids, ecs::Entity display, IVec2 origin,
                        const DisplayStripQuery& strips, ecs::Commands& commands) {
  for (const std::uint64_t space : space_ids) {
    bool found = false;
    for (auto [strip_entity, strip, parent] : strips) {
      if (strip.id != space) continue;
      // Set before the parent is checked, so a strip already on this display also prevents a
      // second one from being spawned for the Space. The loop goes on after a match, because
      // several strips can share one Space id.
      found = true;
      if (parent != nullptr && parent->parent == display) continue;
      // The widths are taken against the old parent, and queued before ChildOf is replaced. An
      // orphan has no parent here; its widths were recorded when it lost its display.
      if (parent != nullptr) queue_reinsert_strip_command(commands, strip_entity, parent->parent);
      if (!commands.contains(strip_entity)) continue;
      logging::debug(kDisplayTarget, "reparenting workspace {} to display {}", space, display);
      ecs::EntityCommands entity = commands.entity(strip_entity);
      // With the timeout left in place, its follow-up would later float the windows of a strip
      // that has found a display.
      entity.remove<Timeout>();
      entity.remove<ecs::ChildOf>();
      entity.insert(ecs::ChildOf{display});
    }
    if (found) continue;
    logging::debug(kDisplayTarget, "new workspace {} on display {}", space, display);
    LayoutStrip strip;
    strip.id = space;
    spawn_layout_strip(commands, std::move(strip), origin, display, false);
  }
}

// ---- the queued re-layout commands ----------------------------------------------------

void display_relayout_command(ecs::Commands& commands, OldStripRects old_rects) {
  // The lambda is mutable because forget_reshown_strips rewrites entries of the captured
  // rectangles.
  commands.queue([old_rects = std::move(old_rects)](ecs::World& world) mutable {
    WorldCommands local(world);
    const std::unordered_map<ecs::Entity, Position> before = strip_positions(world);
    std::vector<std::pair<ecs::Entity, std::uint64_t>> pairs;
    for (auto [strip, parent] :
         world.query<const LayoutStrip&, const ecs::ChildOf&, ecs::Without<NativeFullscreenMarker>>()) {
      const std::pair<ecs::Entity, std::uint64_t> pair{parent.parent, strip.id};
      // Several rows of one Space on one display give the same pair, which is kept once so that
      // the Space is not adopted for repeatedly.
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
    std::set<std::uint64_t> touched;
    for (const auto& [display, space] : pairs) relayout_display_strips(world, local.commands(), display, space, touched);
    // Tidying waits until adoption is done for all pairs; being a set, `touched` names each Space
    // once, however many windows left it.
    for (const std::uint64_t space : touched) reposition_on_display(world, space);
    forget_reshown_strips(world, before, old_rects);
    std::vector<ecs::Entity> strips;
    // Gathered only now, because tidying removes empty rows, and copied into a list because
    // fitting changes the world.
    for (ecs::Entity strip : world.query<ecs::Entity, ecs::With<LayoutStrip>>()) strips.push_back(strip);
    const std::optional<ecs::Entity> focused = focused_window(world);
    for (ecs::Entity strip : strips) {
      const auto old = old_rects.find(strip);
      // Strips that had no parent display before the pass have no old rectangle and are passed
      // none.
      fit_strip_to_display(world, local.commands(), strip,
                           old == old_rects.end() ? std::nullopt : std::optional<IRect>(old->second), focused);
    }
    local.apply();
  });
}

void relayout_displays_command(ecs::Commands& commands, ecs::Entity display, std::uint64_t space) {
  commands.queue([display, space](ecs::World& world) {
    WorldCommands local(world);
    std::set<std::uint64_t> touched;
    relayout_display_strips(world, local.commands(), display, space, touched);
    // `touched` is filled by the call above, so the tidying covers the Spaces that windows have
    // just left.
    for (const std::uint64_t other : touched) reposition_on_display(world, other);
    local.apply();
  });
}

void orphaned_strip_resize_command(ecs::Commands& commands, ecs::Entity strip) {
  commands.queue([strip](ecs::World& world) {
    WorldCommands local(world);
    // The focused window is looked up when the command runs, so a focus change after queueing is
    // respected.
    fit_strip_to_display(world, local.commands(), strip, std::nullopt, focused_window(world));
    local.apply();
  });
}

}  // namespace lumvik
