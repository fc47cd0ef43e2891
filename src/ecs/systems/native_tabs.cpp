/*
 * Joins windows that are native tabs of one another into a single column of the layout strip. One
 * system reacts to newly added windows and looks in the active strip for the window whose place
 * the new one took. The other goes over the column heads in view and folds a hidden single window
 * into the column of a visible one with the same application and frame. Both compare frames with a
 * tolerance of one point and decide visibility from the window manager's on-screen list together
 * with the application's own window list.
 */
#include "src/ecs/systems/native_tabs.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/layout_systems.h"
#include "src/numeric.h"

namespace lumvik {

namespace {

constexpr std::string_view kTabsTarget = "lumvik::ecs::systems";

// The difference is taken in 64 bits so that distant coordinates cannot overflow. 100 and 101
// match, 100 and 102 do not.
bool within_one(std::int32_t a, std::int32_t b) { return std::abs(std::int64_t{a} - std::int64_t{b}) <= 1; }

bool same_frame(const IRect& a, const IRect& b) {
  return within_one(a.min.x, b.min.x) && within_one(a.min.y, b.min.y) && within_one(a.width(), b.width()) &&
         within_one(a.height(), b.height());
}

IRect frame_of(const Position& position, const Bounds& bounds) {
  return IRect::from_origin_size({position.x, position.y}, bounds.width, bounds.height);
}

bool listed(const std::vector<WindowId>& ids, WindowId id) { return std::ranges::find(ids, id) != ids.end(); }

// On screen, and in the application's own list unless that list is empty (unreadable).
bool is_visible(WindowId id, const std::vector<WindowId>& on_screen, const std::vector<WindowId>& application_ids) {
  return listed(on_screen, id) && (application_ids.empty() || listed(application_ids, id));
}

bool entirely_inside(const IRect& frame, const IRect& area) {
  return frame.min.x >= area.min.x && frame.max.x <= area.max.x && frame.min.y >= area.min.y &&
         frame.max.y <= area.max.y;
}

// A window of the candidate pool: its entity, window id and frame.
struct Candidate {
  ecs::Entity entity;
  WindowId id = 0;
  IRect frame;
};

// Finds the window that the new one at `frame` replaced. A hidden candidate at the same origin
// wins first, in pool order. Failing that, the candidates are tried by horizontal distance, and
// the nearest one that is not wholly inside the display is taken. This second pass does not test
// visibility, so the caller has to. The list is taken by value because it is sorted here.
std::optional<Candidate> choose_leader(const IRect& frame, std::vector<Candidate> candidates,
                                       const std::vector<WindowId>& on_screen,
                                       const std::vector<WindowId>& application_ids, const IRect& display) {
  for (const Candidate& c : candidates) {
    const bool same_origin = within_one(c.frame.min.x, frame.min.x) && within_one(c.frame.min.y, frame.min.y);
    if (same_origin && !is_visible(c.id, on_screen, application_ids)) return c;
  }
  std::ranges::stable_sort(candidates, {}, [&](const Candidate& c) {
    return std::abs(std::int64_t{c.frame.min.x} - std::int64_t{frame.min.x});
  });
  for (const Candidate& c : candidates) {
    if (!entirely_inside(c.frame, display)) return c;
  }
  return std::nullopt;
}

}  // namespace

// Without a config resource native tabs count as enabled.
bool native_tabs_enabled(std::optional<ecs::Res<config::Config>> config) {
  return !config || !(*config)->load()->disable_native_tabs();
}

void detect_tabbed_windows(TabDetectionParams params) {
  if (params.added.is_empty() || !params.window_manager || params.active_display.count(2) != 1) return;
  const IRect display = display_frame(*params.active_display.begin());
  // Holds its own copy of the entities, so adding tabs to a strip further down does not disturb
  // the loops over it.
  std::optional<std::vector<ecs::Entity>> pool;
  for (auto [strip, active] : params.strips) {
    if (active) {
      pool = strip.get().all_windows();
      break;
    }
  }
  if (!pool) return;
  const manager::WindowManagerApi& wm = ***params.window_manager;

  for (auto [entity, parent] : params.added) {
    auto application = params.applications.get(parent.parent);
    if (!application) continue;
    auto added = params.windows.get(entity);
    if (!added) continue;
    const auto& [unused_entity, unused_window, position, bounds, unused_parent] = *added;
    const IRect frame = frame_of(position, bounds);

    std::vector<Candidate> candidates;
    for (const ecs::Entity other : *pool) {
      // The new window may already be in the active strip and must not become its own leader.
      if (other == entity) continue;
      auto item = params.windows.get(other);
      if (!item) continue;
      const auto& [o_entity, o_window, o_position, o_bounds, o_parent] = *item;
      if (o_parent.parent != parent.parent) continue;
      // Only the size is compared here; a leader that was scrolled away has another origin, and
      // `choose_leader` weighs that.
      if (!within_one(o_bounds.width, bounds.width) || !within_one(o_bounds.height, bounds.height)) continue;
      candidates.push_back({other, o_window->id(), frame_of(o_position, o_bounds)});
    }
    if (candidates.empty()) continue;

    const std::vector<WindowId> on_screen = wm.on_screen_window_ids().value_or(std::vector<WindowId>{});
    const std::vector<WindowId> application_ids = (*application)->window_ids();
    const auto leader = choose_leader(frame, std::move(candidates), on_screen, application_ids, display);
    // A leader still on screen is a separate window beside the new one, not a tab hidden behind
    // it.
    if (!leader || is_visible(leader->id, on_screen, application_ids)) continue;

    // Looks for the strip that holds the leader, since the new tab must join the leader's own
    // column. The search ends there, whether or not the join succeeds.
    for (auto [strip, active] : params.strips) {
      if (!strip.get().contains(leader->entity)) continue;
      logging::debug(kTabsTarget, "Tabbed window detected: adding {} to leader {}", entity, leader->entity);
      if (auto joined = strip->add_to_tabs(leader->entity, entity); joined) {
        focus_entity(params.commands, entity, false);
      } else {
        logging::error(kTabsTarget, "Failed to convert to tabs: {}", joined.error());
      }
      break;
    }
  }
}

// Runs in stages from cheap to costly: the window lists are queried only after the heads in view
// have changed and a possible stray is among them.
void fold_stray_native_tabs(TabFoldingParams params) {
  // 1. The active strip on its display, and the display's usable rectangle.
  std::optional<ecs::Mut<LayoutStrip>> strip;
  IRect usable;
  // Takes the first strip whose parent is a known display; the rest of the run works on that one.
  for (auto [layout, parent] : params.strips) {
    auto display = params.displays.get(parent.parent);
    if (!display) continue;
    const auto& [d, dock] = *display;
    usable = manager::actual_display_bounds(d, dock, *params.config);
    strip.emplace(std::move(layout));
    break;
  }
  if (!strip) return;

  // 2. The heads in view.
  const config::Padding padding = params.config->padding();
  const std::int64_t sliver = params.config->sliver_width();
  std::vector<ColumnHeadRecord> records;
  for (const Column& column : strip->get().columns) {
    const auto head = column.head();
    if (!head) continue;
    auto item = params.windows.get(*head);
    if (!item) continue;
    const auto& [window, position, bounds, parent] = *item;
    // A head that shows no more than its sliver is out of view. With a usable width of 0..1440, no
    // padding and a sliver of 5, x must be below 1434 and the right edge above 6, so a head at x
    // 1435 is skipped.
    const std::int64_t c = sliver + window->horizontal_padding();
    const std::int64_t x = position.x;
    const bool in_view = x < std::int64_t{usable.max.x} + padding.right - c - 1 &&
                         x + bounds.width > std::int64_t{usable.min.x} - padding.left + c + 1 &&
                         std::int64_t{position.y} < std::int64_t{usable.max.y} - 11;
    if (!in_view) continue;
    records.push_back({*head, parent.parent, frame_of(position, bounds), window->id(),
                       std::holds_alternative<Column::Single>(column.value)});
  }

  // 3. and 4. Only a change that brings a Single with a twin is looked at.
  if (records == *params.stored) return;
  // Twins share application and frame but are different windows. The relation holds both ways, so
  // a stray's possible leader is itself a twin.
  const auto twin_of = [&](const ColumnHeadRecord& record) {
    return std::ranges::any_of(records, [&](const ColumnHeadRecord& other) {
      return other.window != record.window && other.application == record.application &&
             same_frame(other.frame, record.frame);
    });
  };
  // A stray has to be the sole window of its column. The records are stored before the early
  // return, so an unchanged set of heads ends the next run at the comparison above.
  const bool single_with_twin =
      std::ranges::any_of(records, [&](const ColumnHeadRecord& r) { return r.single && twin_of(r); });
  *params.stored = records;
  if (!single_with_twin) return;

  // 5. and 6. Visibility.
  const auto on_screen = (*params.window_manager)->on_screen_window_ids();
  // Without the on-screen list no head could count as visible, and there would be no leader to
  // fold into.
  if (!on_screen) return;
  // Keeps each application's window list for the run, so several heads of one application cost one
  // query.
  std::map<ecs::Entity, std::vector<WindowId>> application_ids;
  std::vector<bool> visible(records.size(), false);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A head without a twin stays marked as not visible. That does no harm, as it finds no leader
    // below either.
    if (!twin_of(records[i])) continue;
    auto ids = application_ids.find(records[i].application);
    if (ids == application_ids.end()) {
      // A missing application yields an empty list, and visibility then rests on the on-screen
      // list alone.
      auto application = params.applications.get(records[i].application);
      ids = application_ids.emplace(records[i].application, application ? (*application)->window_ids()
                                                                        : std::vector<WindowId>{})
                .first;
    }
    visible[i] = is_visible(records[i].window_id, *on_screen, ids->second);
  }

  // 7. Fold.
  std::vector<ecs::Entity> folded;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ColumnHeadRecord& record = records[i];
    // Visible heads stay where they are, and so do columns that already hold more than one window.
    // An entity already folded is not folded twice.
    if (visible[i] || !record.single || std::ranges::find(folded, record.window) != folded.end()) continue;
    std::optional<std::size_t> leader;
    for (std::size_t j = 0; j < records.size(); ++j) {
      // The leader must be visible, so a window folded in this run cannot serve as one. It need
      // not be single: a stray can join an existing group of tabs.
      if (visible[j] && records[j].window != record.window && records[j].application == record.application &&
          same_frame(records[j].frame, record.frame)) {
        leader = j;
        break;
      }
    }
    if (!leader) continue;
    logging::debug(kTabsTarget, "stray native tab {} folded into the column of {}", record.window,
                   records[*leader].window);
    if (auto joined = (*strip)->add_to_tabs(records[*leader].window, record.window); joined) {
      folded.push_back(record.window);
    } else {
      logging::error(kTabsTarget, "Failed to convert to tabs: {}", joined.error());
    }
  }

  // 8. Lay the strip out again around the first fold.
  if (folded.empty()) return;
  // The folds changed the columns, so the stored records are out of date. Clearing them makes the
  // next run with heads in view examine the strip afresh.
  params.stored->clear();
  // One relayout around the first folded window follows all the folds, instead of one for each.
  reshuffle_around(params.commands, folded.front());
}

}  // namespace lumvik
