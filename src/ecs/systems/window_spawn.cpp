/*
 * Turns newly reported windows into entities and finds each its place among the strips.
 * spawn_window_trigger drains a request, passes over windows already known, and spawns the others
 * under their application with the frame just read, announcing them by a WindowSpawned event.
 * apply_window_positions later takes the added windows and decides, from the rules, the Spaces and
 * the saved session, whether a window floats, is left to the restore or joins a strip, and whether
 * it gets the focus. Strips are edited in place while entity changes and events go through
 * commands, so windows handled in one run see each other's columns but not each other's focus.
 */
#include "src/ecs/systems/window_spawn.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/ranges.h>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/events.h"
#include "src/ecs/systems/window_leave.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kWindowSpawnTarget = "lumvik::ecs::triggers";
constexpr std::string_view kPlacementTarget = "lumvik::ecs::systems";

// A failed read becomes an empty text here, while text_or_none below keeps the failure apart from
// a text that is really empty.
std::string text_or_empty(const Result<std::string>& text) { return text ? *text : std::string(); }
std::optional<std::string> text_or_none(Result<std::string> text) {
  if (!text) return std::nullopt;
  return std::move(*text);
}

template <class T>
std::optional<T> first_set(const std::vector<config::WindowParams>& rules, std::optional<T> config::WindowParams::*member) {
  return config::first_rule_value<T>(rules, member);
}

// Spawns one window under its application, or drops it with the reason logged.
void spawn_one(std::unique_ptr<manager::WindowApi> window, SpawnWindowParams& params, double display_width) {
  const WindowId id = window->id();
  // The pid is the only link from a window to its application entity, so without it there is no
  // parent to spawn under.
  const Result<std::int32_t> pid = window->pid();
  if (!pid) {
    logging::trace(kWindowSpawnTarget, "Unable to get window pid for {}", id);
    return;
  }
  std::optional<ecs::Entity> app_entity;
  manager::ApplicationApi* application = nullptr;
  for (auto [entity, app] : params.applications) {
    if (app.get()->pid() == *pid) {
      app_entity = entity;
      // Only the pointer is needed; bypassing change detection keeps this lookup from marking the
      // application as changed.
      application = app.bypass_change_detection().api.get();
      break;
    }
  }
  if (!app_entity || application == nullptr) {
    logging::trace(kWindowSpawnTarget, "unable to find application with pid {}.", *pid);
    return;
  }
  // The level is checked first so that the title, role and subrole are not read from the window
  // just for a message nobody logs.
  if (logging::enabled(logging::Level::debug, kWindowSpawnTarget)) {
    logging::debug(kWindowSpawnTarget, "created {} title: {} role: {} subrole: {} element: {}", id,
                   text_or_empty(window->title()), text_or_empty(window->role()), text_or_empty(window->subrole()),
                   debug_string(window->element()));
  }
  // A failed observation is only logged and the window is still spawned.
  if (auto observed = application->observe_window(*window); !observed) {
    logging::warn(kWindowSpawnTarget, "Error observing window {}.", id);
  }
  // An unreadable frame does end the spawn, since the position, bounds and width ratio all come
  // from it.
  const Result<IRect> frame = window->update_frame();
  if (!frame) {
    logging::error(kWindowSpawnTarget, "{}", frame.error().to_string());
    return;
  }
  // Filled in before the spawn below, which takes ownership of the window and leaves the local
  // pointer empty.
  Event::WindowSpawned spawned{.window_id = id,
                               .pid = *pid,
                               .app_name = application->name(),
                               .bundle_id = application->bundle_id().value_or(std::string()),
                               .title = text_or_empty(window->title()),
                               .role = text_or_none(window->role()),
                               .subrole = text_or_none(window->subrole()),
                               .frame = Frame{frame->min.x, frame->min.y, frame->width(), frame->height()},
                               .floating = false,
                               .managed = true};
  if (params.commands.contains(*app_entity)) params.commands.entity(*app_entity).remove<PendingWindowRecovery>();
  const double width = static_cast<double>(frame->width());
  // The ratio is the window's share of the active display's width: 720 on a display of 1440 gives
  // 0.5. A display width of zero gives 0 instead of a division by zero.
  params.commands.spawn(Position{frame->min.x, frame->min.y}, Bounds{frame->width(), frame->height()},
                        WidthRatio{display_width > 0.0 ? width / display_width : 0.0}, Window{std::move(window)},
                        LayoutPosition{}, ecs::ChildOf{*app_entity});
  // Queued after the spawn, so the entity comes before its announcement in the order of the
  // commands.
  params.commands.trigger(SynthesizedEvent{Event{std::move(spawned)}});
}

}  // namespace

void spawn_window_trigger(ecs::Trigger<SpawnWindowRequest> trigger, SpawnWindowParams params) {
  DebugSpan span(logging::Level::debug, kWindowSpawnTarget, "spawn_window_trigger");
  // The request is emptied as it is read: ownership of each window moves out of the event, from
  // the back of the list to the front.
  auto& windows = trigger.event().windows;
  const double display_width = static_cast<double>(params.workspace.active_display().bounds.width());
  // Spawns are only queued, so params.windows does not show the windows of this request yet; this
  // set stands in for them.
  std::unordered_set<WindowId> spawned_here;
  while (!windows.empty()) {
    std::unique_ptr<manager::WindowApi> window = std::move(windows.back());
    windows.pop_back();
    if (!window) continue;
    const WindowId id = window->id();
    // An id listed twice in one request is spawned once.
    if (spawned_here.contains(id)) continue;
    bool known = false;
    for (const Window& existing : params.windows) known = known || existing->id() == id;
    if (known) continue;
    // Recorded before the attempt, so a second entry with the id of a window that spawn_one
    // dropped is not tried again.
    spawned_here.insert(id);
    spawn_one(std::move(window), params, display_width);
  }
  // Asked for once per request, after the whole list, and even when none of its windows was new.
  if (!params.initializing && params.session_restore) params.commands.trigger(RestoreRequest{});
}

std::size_t ordered_insert_position(const std::vector<std::uint32_t>& ranks, std::uint32_t rank,
                                    std::optional<std::size_t> focus_index) {
  // A focused column of the same rank takes the window directly to its right, even when more
  // columns of that rank follow.
  if (focus_index && *focus_index < ranks.size() && ranks[*focus_index] == rank) return *focus_index + 1;
  // Walks left from the end past larger ranks and stops at the first that is not larger. Ranks 1,
  // 3, 3, 5 with rank 3 give position 3, behind its equals; with the focus on column 1 the line
  // above gives 2 instead. The ranks need not be sorted.
  std::size_t position = ranks.size();
  while (position > 0 && ranks[position - 1] > rank) --position;
  return position;
}

namespace {

// The rank of a column head for `order` placement: the first rule naming the head's bundle id
// with an order, else the first order rule without a bundle id, else the largest rank.
std::uint32_t head_rank(const config::InnerConfig& config, std::string_view bundle_id) {
  // The largest rank sorts a column behind those with an order, so a new window with a smaller one
  // can pass it.
  if (!config.windows) return std::numeric_limits<std::uint32_t>::max();
  for (const auto& [name, rule] : *config.windows) {
    if (rule.bundle_id && rule.order && *rule.bundle_id == bundle_id) return *rule.order;
  }
  for (const auto& [name, rule] : *config.windows) {
    if (!rule.bundle_id && rule.order) return *rule.order;
  }
  return std::numeric_limits<std::uint32_t>::max();
}

// A window, application or bundle id that cannot be found gives an empty text.
std::string bundle_of(const WindowPlacementParams& params, ecs::Entity window) {
  auto item = params.windows.get(window);
  if (!item) return {};
  auto app = params.applications.get(std::get<2>(*item).parent);
  if (!app) return {};
  return (*app)->bundle_id().value_or(std::string());
}

// The strip a new managed window joins: the active one when its Space lists the window (or no
// Space does), else the chosen row of the first other Space that lists it. None without an
// active strip.
struct Target {
  ecs::Entity strip;
  // Tells place_window whether to choose a column or just append.
  bool active = false;
};

// `spaces` is the caller's cache of window lists by Space and is filled on demand, so several new
// windows share one query per Space.
std::optional<Target> find_target(WindowPlacementParams& params, WindowId id,
                                  std::map<std::uint64_t, std::vector<WindowId>>& spaces) {
  std::optional<ecs::Entity> active;
  std::uint64_t active_space = 0;
  for (auto [entity, strip, position, reposition, is_active, selected] : params.strips) {
    if (is_active) {
      active = entity;
      active_space = strip.get().id;
      break;
    }
  }
  if (!active) return std::nullopt;
  const auto listed = [&](std::uint64_t space) -> const std::vector<WindowId>& {
    auto it = spaces.find(space);
    if (it == spaces.end()) {
      auto ids = params.window_manager->api->space_window_iterator(space);
      // A failed query is stored as an empty list, so it counts as not listing the window and is
      // not repeated in this run. References into a std::map stay valid when other Spaces are
      // added later.
      it = spaces.emplace(space, ids ? std::move(*ids) : std::vector<WindowId>{}).first;
    }
    return it->second;
  };
  // The second call is answered from the cache, so both iterators belong to the same vector.
  const auto lists = [&](std::uint64_t space) { return std::ranges::find(listed(space), id) != listed(space).end(); };
  if (lists(active_space)) return Target{*active, true};
  // A Space can have several rows; remembering its id means it is looked at once, and starting
  // with the active Space leaves that one out.
  std::vector<std::uint64_t> walked{active_space};
  for (auto [entity, strip, position, reposition, is_active, selected] : params.strips) {
    const std::uint64_t space = strip.get().id;
    if (std::ranges::find(walked, space) != walked.end()) continue;
    walked.push_back(space);
    if (!lists(space)) continue;
    std::optional<std::tuple<ecs::Entity, bool, std::uint32_t>> best;
    for (auto [other, row, p, r, a, row_selected] : params.strips) {
      const LayoutStrip& layout = row.get();
      if (layout.id != space || layout.is_fullscreen()) continue;
      // A selected row beats an unselected one, and among equals the lowest virtual index wins. Of
      // rows 0, 1 and 2 with row 2 selected, row 2 is taken; with none selected, row 0.
      const bool better = !best || (row_selected && !std::get<1>(*best)) ||
                          (row_selected == std::get<1>(*best) && layout.virtual_index < std::get<2>(*best));
      if (better) best = std::tuple{other, row_selected, layout.virtual_index};
    }
    // A Space whose rows are all full screen yields no row, and the search goes on with the next
    // Space.
    if (best) return Target{std::get<0>(*best), std::get<0>(*best) == *active};
  }
  logging::debug(kPlacementTarget, "Space of new window {} unknown, using the active strip.", id);
  return Target{*active, true};
}

// The strip's columns by their head windows, left to right.
std::string columns_text(const LayoutStrip& strip) { return fmt::format("[{}]", fmt::join(strip.column_heads(), ", ")); }

// Places a managed window that no strip holds; true when it went to the active strip.
bool place_window(WindowPlacementParams& params, ecs::Entity entity, WindowId id, std::int32_t width,
                  const std::vector<config::WindowParams>& rules,
                  std::map<std::uint64_t, std::vector<WindowId>>& spaces, std::optional<ecs::Entity> focused,
                  bool dont_focus) {
  const std::optional<Target> target = find_target(params, id, spaces);
  if (!target) return true;  // no active strip: not placed, focus as usual
  auto item = params.strips.get(target->strip);
  if (!item) return true;
  auto [strip_entity, strip_mut, position, reposition, is_active, selected] = *item;
  if (!target->active) {
    LayoutStrip& strip = *strip_mut;
    logging::debug(kPlacementTarget, "New window {} appended to inactive {}", entity, columns_text(strip));
    strip.append(entity);
    // False keeps the caller from focusing a window that is not in the active strip.
    return false;
  }
  LayoutStrip& strip = *strip_mut;
  // Stays empty when nothing is focused or the focused window is not in this strip; the column
  // choice then ignores the focus.
  std::optional<std::size_t> focus_index;
  if (focused) {
    if (auto index = strip.index_of(*focused)) focus_index = *index;
  }
  // An index rule comes first, then an order rule, then the place right of the focused column.
  // Left empty, it means append.
  std::optional<std::size_t> insert_at;
  if (const auto index = first_set(rules, &config::WindowParams::index)) {
    insert_at = static_cast<std::size_t>(std::min<std::uint64_t>(*index, std::numeric_limits<std::size_t>::max()));
  } else if (const auto order = first_set(rules, &config::WindowParams::order)) {
    // One snapshot serves the whole loop, so the ranks compared with each other come from the same
    // configuration.
    const auto snapshot = params.config->load();
    std::vector<std::uint32_t> ranks;
    for (std::size_t i = 0; i < strip.columns.size(); ++i) {
      const auto head = strip.column_head(i);
      ranks.push_back(head ? head_rank(*snapshot, bundle_of(params, *head)) : std::numeric_limits<std::uint32_t>::max());
    }
    insert_at = ordered_insert_position(ranks, *order, focus_index);
  } else if (focus_index && *focus_index + 1 < strip.columns.size()) {
    // With the focus on column 1 of 4 the window goes in at 2. With the focus on the last column
    // the branch is not taken, and the append below gives the same place.
    insert_at = *focus_index + 1;
  }
  logging::debug(kPlacementTarget, "New window {} adding at {}", entity, columns_text(strip));
  if (insert_at) {
    logging::debug(kPlacementTarget, "New window inserted at {}", *insert_at);
    // A rule may name an index beyond the last column; it is cut to the end.
    strip.insert_at(std::min(*insert_at, strip.columns.size()), entity);
    // A column put in at or before the focused one pushes that one right by the new width, so the
    // strip moves left by as much: a width of 400 takes x from 100 to -300. This matters only when
    // the focus stays where it is.
    if (dont_focus && focus_index && *insert_at <= *focus_index) {
      // Keep the focused window where it stands on screen.
      position->x = sub_i32(position->x, width);
      // A move already requested has its own target, which must shift too or it would undo the
      // correction.
      if (reposition) reposition->x = sub_i32(reposition->x, width);
    }
  } else {
    strip.append(entity);
  }
  if (focused) {
    // Both indices are read again because the insert may have moved the focused column. The link
    // is recorded only when the new window stands directly right of the focused one.
    const auto new_index = strip.index_of(entity);
    const auto focused_index = strip.index_of(*focused);
    if (new_index && focused_index && *new_index == *focused_index + 1) {
      params.commands.entity(entity).insert(OpenedFrom{*focused});
    }
  }
  return true;
}

// The keys of the saved windows that new windows are left to: the restore's index while it
// runs, else those of the saved state (built into `storage`); none when nothing waits to be
// restored or the restore is disabled.
const std::set<SavedWindowKey>* saved_window_keys(const WindowPlacementParams& params,
                                                  std::set<SavedWindowKey>& storage) {
  if (!params.session_restore && !params.saved_state) return nullptr;
  if (!params.config->load()->restore_enabled()) return nullptr;
  if (params.session_restore) return &(*params.session_restore)->index;
  // The returned pointer leads either into the restore's resource or into the caller's `storage`,
  // which must therefore outlive its use.
  storage = index_saved_windows((*params.saved_state)->workspaces);
  return &storage;
}

void place_new_window(WindowPlacementParams& params, ecs::Entity entity,
                      std::map<std::uint64_t, std::vector<WindowId>>& spaces,
                      const std::set<SavedWindowKey>* saved) {
  // A window that a strip already holds as a tab needs no rules, no placement and no focus of its
  // own.
  for (auto [strip_entity, strip, position, reposition, is_active, selected] : params.strips) {
    if (strip.get().is_tabbed(entity)) {
      logging::debug(kPlacementTarget, "Ignoring tabbed {} attributes.", entity);
      return;
    }
  }
  auto item = params.windows.get(entity);
  if (!item) return;
  const auto& [window, window_entity, child_of, bounds, sent_away, sticky] = *item;
  auto app = params.applications.get(child_of.parent);
  if (!app) return;
  const WindowId id = window->id();
  if (saved != nullptr) {
    // A window of the saved session is the restore's to place; one whose pid cannot be read
    // counts as not saved.
    if (const Result<std::int32_t> pid = window->pid()) {
      // Bundle id, window id and pid must all match, so a window id that turns up under another
      // process is treated as new.
      const SavedWindowKey key{(*app)->bundle_id().value_or(std::string()), id, *pid};
      if (saved->contains(key)) return;
    }
  }
  const std::vector<config::WindowParams> rules = params.config->window_rules_for(*window.api, *app->api);

  // A window on every desktop (the system's sticky tag) floats: a strip belongs to one desktop.
  const bool floating = sticky || floats_by_rules(rules, *window.api);
  const bool dont_focus = first_set(rules, &config::WindowParams::dont_focus).value_or(false);
  std::optional<ecs::Entity> focused;
  std::string focused_title;
  for (auto [focused_entity, focused_window] : params.focused) {
    focused = focused_entity;
    // The title is read only when the log message about keeping the focus will need it.
    if (dont_focus) focused_title = text_or_empty(focused_window->title());
    break;
  }

  if (floating) {
    // A strip may already hold the window; it has to leave before it is marked as floating, or it
    // would keep a column there.
    for (auto [strip_entity, strip, position, reposition, is_active, selected] : params.strips) {
      if (strip.get().contains(entity)) strip->remove(entity);
    }
    params.commands.entity(entity).insert(Unmanaged::Floating);
    if (!params.initializing && !dont_focus && !sent_away) {
      logging::debug(kPlacementTarget, "Synthesizing WindowFocused for newly spawned floating window {}", entity);
      params.commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{id}}});
    }
    return;
  }

  // Empty when no strip holds the window, otherwise whether the first strip found holding it is
  // the active one.
  std::optional<bool> held_by_active;
  for (auto [strip_entity, strip, position, reposition, is_active, selected] : params.strips) {
    if (strip.get().contains(entity)) {
      held_by_active = is_active;
      break;
    }
  }
  // During start-up the floating mark above is still set, but a tiled window is neither placed nor
  // focused from here.
  if (params.initializing) return;
  // A window that was sent away is never focused, and one already held only when the active strip
  // holds it. For a window not held yet, the placement below gives the answer.
  bool focusable = !sent_away && held_by_active.value_or(true);
  if (!held_by_active && !sent_away) {
    focusable = place_window(params, entity, id, bounds.width, rules, spaces, focused, dont_focus);
  }

  if (dont_focus) {
    if (focused) {
      logging::debug(kPlacementTarget, "Not focusing new window {}, keeping focus on '{}'", entity, focused_title);
      // The focus is requested again for the window that had it, and the new window's own focus
      // event is skipped. With nothing focused before, nothing is requested.
      focus_entity(params.commands, *focused, true);
    }
    return;
  }
  if (!focusable) return;
  logging::debug(kPlacementTarget, "Synthesizing WindowFocused for newly spawned window {}", entity);
  params.commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{id}}});
}

}  // namespace

void apply_window_positions(WindowPlacementParams params) {
  // Leaves before the saved state is indexed, which would be wasted work on a run without new
  // windows.
  if (params.added.is_empty()) return;
  DebugSpan span(logging::Level::debug, kPlacementTarget, "apply_window_positions");
  // Lives for one run only, so the next run asks the system for fresh window lists.
  std::map<std::uint64_t, std::vector<WindowId>> spaces;
  // Declared out here because `saved` may point into it for the whole loop.
  std::set<SavedWindowKey> saved_storage;
  const std::set<SavedWindowKey>* saved = saved_window_keys(params, saved_storage);
  // The focused window stays the same throughout the loop. With the focus on A in a strip of A and
  // B, new windows C and D without an index or order rule both go in at column 1, which gives A,
  // D, C, B.
  for (const ecs::Entity entity : params.added) place_new_window(params, entity, spaces, saved);
}

}  // namespace lumvik
