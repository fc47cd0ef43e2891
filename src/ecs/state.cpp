/*
 * Answers client queries about displays, rows and windows from the world as it stands. The event
 * reader at the end turns a query into a QueryState, a part of one, or a WindowSet. Both builders
 * first make one Context, which carries the id index, the focus and the active Space for that
 * query's lookups. They then walk the strips, decide whether a strip is shown, describe its
 * windows through window_facts and add the floating windows that the window server lists on the
 * same Space. Visibility has two layers: the row must be shown, and the window's frame must reach
 * far enough onto a display.
 */
#include "src/ecs/state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "ecs/app.h"
#include "log/log.h"
#include "src/ecs/layout_geometry.h"
#include "src/ecs/sets.h"
#include "src/ecs/window_id_index.h"
#include "src/numeric.h"
#include "sys/cf_date.h"

namespace lumvik {
namespace {

// Column and row of every window of a strip, both counted from 0.
using PositionMap = std::map<ecs::Entity, std::pair<std::uint32_t, std::uint32_t>>;

// Windows handed over in one for_each_row call share a row, and outside a stack the row stays 0.
// In a stack at column 2 with rows [A] and [B, C], A gets (2, 0) while B and C both get (2, 1).
// emplace keeps the first position if a window occurs twice.
PositionMap column_position_map(const LayoutStrip& strip) {
  PositionMap out;
  std::uint32_t column_index = 0;
  for (const Column& column : strip.columns) {
    std::uint32_t row = 0;
    column.for_each_row([&](std::span<const ecs::Entity> windows) {
      for (ecs::Entity window : windows) out.emplace(window, std::pair{column_index, column.is_stack() ? row : 0U});
      ++row;
    });
    ++column_index;
  }
  return out;
}

// Also empty when no window carries the marker, so callers cannot tell no focus from an ambiguous
// one.
std::optional<ecs::Entity> focused_window(const StateParams& params) {
  std::optional<ecs::Entity> found;
  for (ecs::Entity entity : params.focused) {
    if (found) return std::nullopt;  // two markers: nobody has the focus
    found = entity;
  }
  return found;
}

bool is_floating(const Unmanaged* unmanaged) { return unmanaged != nullptr && *unmanaged == Unmanaged::Floating; }

bool any_window_floating(const StateParams& params) {
  for (auto [window, entity, parent, unmanaged] : params.windows) {
    if (is_floating(unmanaged)) return true;
  }
  return false;
}

// What every lookup of one query shares.
struct Context {
  // Held by reference: a Context must not outlive the system parameters it was made from.
  const StateParams& params;
  WindowIdIndex by_id;
  std::optional<ecs::Entity> focused;
  // make_context replaces this default with the configured width.
  std::uint16_t sliver_width = 5;
  // Space of the first strip met with the active marker, empty when no strip has it.
  std::optional<std::uint64_t> active_space;
  // Whether any window of the world floats. When none does, the window server is not asked for its
  // lists.
  bool floating = false;
};

// One strip with its markers, valid for one turn of the loop because the strip is a reference.
// `parent` is the entity the strip hangs under, looked up among the displays.
struct StripItem {
  ecs::Entity entity;
  const LayoutStrip& strip;
  ecs::Entity parent;
  bool active = false;
  bool selected = false;
};

// A Space that its display does not show now (another Desktop of that display is current);
// when the window server cannot say, the Space counts as shown.
bool space_out_of_sight(const StripItem& strip, const Context& context) {
  const auto display = context.params.displays.get(strip.parent);
  // A parent that is not a display proves nothing about the Space, so the strip is not ruled out.
  if (!display) return false;
  const auto current = context.params.window_manager->api->display_current_space(std::get<1>(*display).id);
  return current && *current != strip.strip.id;
}

// The active strip is shown without asking the window server. A strip that is merely selected is
// hidden on the active Space, because the active row takes its place there. With row 1 of Space 7
// active, a selected row 2 of Space 7 is not shown, while a selected row of Space 9 is shown if
// its display has Space 9 current.
bool strip_shown(const StripItem& strip, const Context& context) {
  if (strip.active) return true;
  if (!strip.selected) return false;
  if (context.active_space && *context.active_space == strip.strip.id) return false;
  return !space_out_of_sight(strip, context);
}

// The window server's list of the strip's Space, asked only for shown strips while a window floats.
std::vector<WindowId> space_window_ids(const Context& context, std::uint64_t space, bool fetch) {
  if (!fetch) return {};
  auto ids = context.params.window_manager->api->space_window_iterator(space);
  if (!ids) {
    logging::debug(kStateTarget, "unable to query windows on workspace {}: {}", space, ids.error().to_string());
    // A failed query looks like an empty list: floating windows outside the strip drop out of the
    // answer, and the strip's own windows stay.
    return {};
  }
  return std::move(*ids);
}

// The fields a WindowState and a WindowRec share.
struct WindowFacts {
  WindowId id = 0;
  std::string bundle_id;
  std::string app_name;
  std::string title;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  // Empty when the window lacks a position or bounds; display_id then stays empty and visible
  // stays false unless a caller changes them.
  std::optional<Frame> frame;
  std::optional<std::uint32_t> display_id;
  bool visible = false;
  // Null means the window is managed, that is, tiled. Otherwise it points at the window's own
  // component, so the facts are for use within the running query.
  const Unmanaged* unmanaged = nullptr;
};

std::optional<std::string> optional_text(Result<std::string> text) {
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Gathers what both answers need about one window. The result is empty when the entity is no
// window, when the index has no owner for its id, or when the owner's application cannot be found.
// Missing texts do not drop the window: bundle id and title become empty strings, role and subrole
// stay absent.
std::optional<WindowFacts> window_facts(const Context& context, ecs::Entity entity) {
  const StateParams& params = context.params;
  auto item = get_window(params.windows, entity);
  if (!item) return std::nullopt;
  const auto& [window, window_entity, parent, unmanaged] = *item;
  WindowFacts facts;
  facts.id = window->id();
  facts.unmanaged = unmanaged;
  // The application is the one of the first window reporting this id.
  auto owner = context.by_id.find(facts.id);
  if (!owner) return std::nullopt;
  ecs::Entity application_entity = parent.parent;
  // Two entities can report one id. The later one then takes its application from the parent of
  // the entity the index returned, while title, role and frame are still its own.
  if (*owner != entity) {
    auto owner_item = params.windows.get(*owner);
    if (!owner_item) return std::nullopt;
    application_entity = std::get<2>(*owner_item).parent;
  }
  auto application = params.applications.get(application_entity);
  if (!application) return std::nullopt;
  const Application& app = *application;
  facts.bundle_id = app->bundle_id().value_or(std::string());
  facts.app_name = app->name();
  facts.title = window->title().value_or(std::string());
  facts.role = optional_text(window->role());
  facts.subrole = optional_text(window->subrole());
  if (auto layout = params.layout.get(entity)) {
    const auto& [position, bounds, ratio] = *layout;
    if (position != nullptr && bounds != nullptr) {
      // The far corner is computed first and the corners are then ordered, so a negative size
      // still gives a proper rectangle: x 100 with width -40 gives x1 60, hence a frame from 60
      // with width 40.
      const std::int32_t x1 = add_i32(position->x, bounds->width);
      const std::int32_t y1 = add_i32(position->y, bounds->height);
      const IVec2 lo{std::min(position->x, x1), std::min(position->y, y1)};
      const IVec2 hi{std::max(position->x, x1), std::max(position->y, y1)};
      facts.frame = Frame{lo.x, lo.y, sub_i32(hi.x, lo.x), sub_i32(hi.y, lo.y)};
      // Windows that are unmanaged but not floating still get a frame and a display id, yet they
      // are not reported as visible.
      const bool candidate = unmanaged == nullptr || is_floating(unmanaged);
      const FramePlacement placement = display_of_frame(IRect{lo, hi}, params.displays, context.sliver_width);
      // Off still names the display: the window belongs there although too little of its width
      // lies on it to count as visible.
      if (placement.outcome != FrameOutcome::None) facts.display_id = placement.display_id;
      facts.visible = placement.outcome == FrameOutcome::On && candidate;
    }
  }
  return facts;
}

// A tiled window belongs to the display of its strip, whatever other display its frame reaches
// onto (a column parked beyond the edge lies mostly off every display): it shows there when
// more than a sliver of its width lies on that display.
void place_on_strip_display(const Context& context, ecs::Entity display_entity, WindowFacts& facts) {
  // Without a frame or a known display the facts stay as window_facts left them.
  if (!facts.frame) return;
  const auto display = context.params.displays.get(display_entity);
  if (!display) return;
  const manager::Display& d = std::get<1>(*display);
  const Frame& f = *facts.frame;
  const IRect rect = IRect::from_origin_size({f.x, f.y}, f.width, f.height);
  const IRect shown = rect.intersection(uncovered_rect(d));
  // The strip's display is recorded even when the window turns out not to be visible, replacing
  // the one found from the frame.
  facts.display_id = d.id;
  // The comparison is strict. With a sliver of 5 and a display ending at x 1440, a window starting
  // at 1435 shows 5 points and is hidden; one starting at 1434 shows 6 and is visible. The height
  // test drops windows lying wholly above or below the uncovered area.
  facts.visible = facts.unmanaged == nullptr && shown.width() > context.sliver_width && shown.height() > 0;
}

std::optional<WindowState> window_state_lookup(const Context& context, ecs::Entity entity, const LayoutStrip& strip,
                                               const PositionMap& positions,
                                               std::optional<ecs::Entity> strip_display = std::nullopt) {
  auto facts = window_facts(context, entity);
  if (!facts) return std::nullopt;
  // Floating windows keep the display found from their frame, even when the strip holds them,
  // since they can be anywhere.
  if (strip_display && facts->unmanaged == nullptr) place_on_strip_display(context, *strip_display, *facts);
  // An empty focus compares unequal to every entity, so no window is then focused. `tabbed` is
  // true for entities that are keys of tabbed_stacks, not for those that merely appear there as
  // values.
  WindowState state{.window_id = facts->id,
                    .bundle_id = std::move(facts->bundle_id),
                    .app_name = std::move(facts->app_name),
                    .title = std::move(facts->title),
                    .role = std::move(facts->role),
                    .subrole = std::move(facts->subrole),
                    .focused = context.focused == entity,
                    .floating = is_floating(facts->unmanaged),
                    .display_id = facts->display_id,
                    .frame = facts->frame,
                    .visible = facts->visible,
                    .column = std::nullopt,
                    .row = std::nullopt,
                    .tabbed = strip.tabbed_stacks.contains(entity)};
  // A floating window that the strip does not hold has no entry, so its column and row stay empty.
  if (auto found = positions.find(entity); found != positions.end()) {
    state.column = found->second.first;
    state.row = found->second.second;
  }
  return state;
}

// Unlike window_state_lookup this does not place tiled windows on their strip's display: `visible`
// is judged against the display that holds most of the frame.
std::optional<WindowRec> window_set_lookup(const Context& context, ecs::Entity entity) {
  auto facts = window_facts(context, entity);
  if (!facts) return std::nullopt;
  return WindowRec{.id = facts->id,
                   .app_name = std::move(facts->app_name),
                   .bundle_id = std::move(facts->bundle_id),
                   .title = std::move(facts->title),
                   .role = std::move(facts->role),
                   .subrole = std::move(facts->subrole),
                   .frame = facts->frame,
                   .floating = is_floating(facts->unmanaged),
                   .managed = facts->unmanaged == nullptr,
                   .visible = facts->visible,
                   .focused = context.focused == entity};
}

// The floating windows the window server lists on the strip's Space that the strip does not hold.
template <class F>
void for_each_listed_floating(const Context& context, const LayoutStrip& strip, const std::vector<WindowId>& listed,
                              F&& visit) {
  for (WindowId id : listed) {
    auto entity = context.by_id.find(id);
    if (!entity) continue;
    auto item = get_window(context.params.windows, *entity);
    // Windows held by the strip are skipped because the callers have already recorded them from
    // its columns; without this test they would appear twice.
    if (!item || !is_floating(std::get<3>(*item)) || strip.contains(*entity)) continue;
    visit(*entity);
  }
}

// Does the world-wide scans once per query, so that the lookups for single windows need not repeat
// them.
Context make_context(const StateParams& params) {
  Context context{.params = params,
                  .by_id = WindowIdIndex(params.windows),
                  .focused = focused_window(params),
                  .sliver_width = params.config->sliver_width(),
                  .active_space = std::nullopt,
                  .floating = any_window_floating(params)};
  for (auto [entity, strip, parent, active, selected] : params.strips) {
    if (active) {
      context.active_space = strip.id;
      break;
    }
  }
  return context;
}

// Rows are numbered from 1.
std::uint32_t row_number(const LayoutStrip& strip) {
  // Index 0 becomes row 1. The highest index is returned unchanged, because adding 1 would wrap to
  // row 0.
  return strip.virtual_index == std::numeric_limits<std::uint32_t>::max() ? strip.virtual_index
                                                                         : strip.virtual_index + 1;
}

// Desktops come from the census alone and skip the gathering of windows. The other targets build
// the whole QueryState and move out the part asked for.
Response answer_query(QueryTarget target, const StateParams& params, const manager::spaces::Census* census) {
  if (target == QueryTarget::Desktops) {
    std::vector<DesktopState> desktops;
    // Without a census the answer is an empty list, not a failure.
    if (census != nullptr) desktops = desktop_states(*census);
    return Response{Response::Query{QueryAnswer{QueryAnswer::Desktops{std::move(desktops)}}}};
  }
  QueryState state = gather_query_state(params, census);
  switch (target) {
    case QueryTarget::VirtualWorkspaces:
      return Response{Response::Query{QueryAnswer{QueryAnswer::VirtualWorkspaces{std::move(state.virtual_workspaces)}}}};
    case QueryTarget::Active:
      return Response{Response::Query{QueryAnswer{QueryAnswer::Active{std::move(state.active)}}}};
    case QueryTarget::OnScreen:
      return Response{Response::Query{QueryAnswer{QueryAnswer::OnScreen{on_screen_windows(state)}}}};
    default:
      return Response{Response::Query{QueryAnswer{QueryAnswer::State{Box<QueryState>(std::move(state))}}}};
  }
}

// Fullscreen is the fallback: a kind that is neither Desktop nor Other is reported as fullscreen.
DesktopKindState kind_state(const manager::spaces::SpaceKind& kind) {
  using K = manager::spaces::SpaceKind;
  if (std::holds_alternative<K::Desktop>(kind.value)) return {DesktopKindState::Desktop{}};
  if (const auto* other = std::get_if<K::Other>(&kind.value)) return {DesktopKindState::Other{other->type}};
  return {DesktopKindState::Fullscreen{}};
}

// The first record with this id decides; the result is empty when the census does not know the
// Space.
std::optional<std::uint32_t> desktop_number_of(const manager::spaces::Census& census, std::uint64_t space) {
  for (const auto& display : census) {
    for (const auto& record : display.spaces) {
      if (record.space_id == space) return record.number;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<DesktopState> desktop_states(const manager::spaces::Census& census) {
  std::vector<DesktopState> out;
  for (const auto& display : census) {
    for (const auto& space : display.spaces) {
      constexpr std::size_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
      // The index is clamped before the cast, since a plain cast would wrap: 4294967296 would turn
      // into 0.
      out.push_back(DesktopState{.space_id = space.space_id,
                                 .uuid = space.uuid,
                                 .display_id = display.display_id,
                                 .number = space.number,
                                 .space_index = static_cast<std::uint32_t>(std::min(space.index, kMaxIndex)),
                                 .kind = kind_state(space.kind),
                                 .active = space.active});
    }
  }
  return out;
}

std::uint64_t unix_timestamp_now() {
  // CFAbsoluteTime counts seconds from the start of 2001, so the constant moves it to the 1970
  // epoch. floor rounds down, where a cast would round towards zero.
  const double seconds = std::floor(sys::CFAbsoluteTimeGetCurrent() + sys::kCFAbsoluteTimeIntervalSince1970);
  // Written as a negation so that NaN, which fails every comparison, also yields 0.
  if (!(seconds > 0)) return 0;
  // The bound is 2^64, the first value that does not fit. Converting such a double to the integer
  // type would be undefined behaviour.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

IRect uncovered_rect(const manager::Display& display) {
  // A configured height replaces the measured one, but the notch remains a lower limit. With a
  // notch of 32 and a configured height of 24 the inset is 32; only the top edge moves, so the
  // height shrinks by 32.
  const std::int32_t menubar = display.configured_menubar_height.value_or(display.menubar_height);
  const std::int32_t inset = std::max(display.notch_height, menubar);
  IRect rect = display.bounds;
  rect.min.y = add_i32(rect.min.y, inset);
  return rect;
}

FramePlacement display_of_frame(const IRect& rect, const StateDisplayQuery& displays, std::uint16_t sliver_width) {
  std::vector<std::reference_wrapper<const manager::Display>> all;
  for (auto [entity, display, active] : displays) all.emplace_back(display);
  // No match gives the default placement with outcome None, whose display id 0 must not be read as
  // a display.
  const auto match = display_for_frame(rect, all, sliver_width);
  if (!match) return {};
  return {match->display_id, match->wide_enough ? FrameOutcome::On : FrameOutcome::Off};
}

// Builds rows from the strips, fills gaps with empty rows, sorts, and adds the timestamp and
// desktops. Windows of a row come in column order, followed by the listed floating ones.
QueryState gather_query_state(const StateParams& params, const manager::spaces::Census* census) {
  const Context context = make_context(params);
  QueryState state;
  for (auto [entity, display, active] : params.displays) {
    if (active) {
      state.active.display_id = display.id;
      break;
    }
  }
  // `highest` holds the largest row number met per Space and `seen` the rows that have a strip;
  // together they tell which rows need a placeholder.
  std::map<std::uint64_t, std::uint32_t> highest;
  std::set<std::pair<std::uint64_t, std::uint32_t>> seen;
  for (auto [entity, strip, parent, active, selected] : params.strips) {
    const StripItem item{entity, strip, parent.parent, active, selected};
    const PositionMap positions = column_position_map(strip);
    const bool shown = strip_shown(item, context);
    const auto listed = space_window_ids(context, strip.id, shown && context.floating);
    VirtualWorkspaceState workspace{.number = row_number(strip),
                                    .native_workspace_id = strip.id,
                                    .active = active,
                                    .shown = shown,
                                    .windows = {}};
    for (const Column& column : strip.columns) {
      for (ecs::Entity window : column.windows()) {
        // Passing the strip's parent makes a tiled window count on that display. The listed
        // floating windows below are looked up without it and keep the display their frame lies
        // on.
        if (auto record = window_state_lookup(context, window, strip, positions, item.parent)) {
          workspace.windows.push_back(*record);
        }
      }
    }
    for_each_listed_floating(context, strip, listed, [&](ecs::Entity window) {
      if (auto record = window_state_lookup(context, window, strip, positions)) workspace.windows.push_back(*record);
    });
    auto& top = highest[strip.id];
    top = std::max(top, workspace.number);
    seen.emplace(strip.id, workspace.number);
    if (active) {
      state.active.native_workspace_id = strip.id;
      state.active.virtual_workspace_number = workspace.number;
      // The focus is sought among the active row's own windows, so a focused window elsewhere
      // leaves these fields empty. This must happen before the row is moved into the state below.
      auto focused = std::ranges::find_if(workspace.windows, &WindowState::focused);
      if (focused != workspace.windows.end()) {
        state.active.focused_window_id = focused->window_id;
        state.active.focused_bundle_id = focused->bundle_id;
        state.active.focused_app_name = focused->app_name;
        state.active.focused_window_title = focused->title;
      }
    }
    state.virtual_workspaces.push_back(std::move(workspace));
  }
  // Placeholders go no further than the rows a Space can have (a saved session may hold more).
  for (const auto& [space, top] : highest) {
    // With rows 1 and 4 present, empty rows 2 and 3 are added. Existing rows above the limit stay.
    // The 64-bit counter cannot wrap when it steps past a 32-bit bound.
    for (std::uint64_t number = 1; number <= std::min(top, kMaxVirtualRows); ++number) {
      const auto row = static_cast<std::uint32_t>(number);
      if (seen.contains({space, row})) continue;
      state.virtual_workspaces.push_back({.number = row, .native_workspace_id = space, .active = false, .shown = false, .windows = {}});
    }
  }
  // Placeholders were appended at the end, so the sort brings them to their place within their
  // Space.
  std::ranges::stable_sort(state.virtual_workspaces, [](const auto& a, const auto& b) {
    return std::tie(a.native_workspace_id, a.number) < std::tie(b.native_workspace_id, b.number);
  });
  state.timestamp = unix_timestamp_now();
  if (census != nullptr) {
    state.desktops = desktop_states(*census);
    const auto space = state.active.native_workspace_id;
    // Space id 0 is not looked up, which leaves the desktop number empty.
    if (space && *space != 0) state.active.desktop_number = desktop_number_of(*census, *space);
  }
  return state;
}

std::vector<WindowState> on_screen_windows(const QueryState& state) {
  std::vector<WindowState> out;
  // A window of a row that is not shown is not on screen, even where its frame lies on a
  // display: a Desktop that is not current keeps its windows' frames.
  for (const auto& workspace : state.virtual_workspaces) {
    if (!workspace.shown) continue;
    for (const WindowState& window : workspace.windows) {
      if (window.visible) out.push_back(window);
    }
  }
  std::ranges::stable_sort(out, [](const WindowState& a, const WindowState& b) {
    // An empty optional sorts before any value. The order runs display 1 at x 0, display 1 at x
    // 800, then display 2 at x -500, because the display is compared first.
    const auto x = [](const WindowState& w) { return w.frame ? std::optional<std::int32_t>(w.frame->x) : std::nullopt; };
    return std::tuple(a.display_id, x(a), a.window_id) < std::tuple(b.display_id, x(b), b.window_id);
  });
  return out;
}

// Builds the answer from the inside out: windows into columns, columns into workspaces, workspaces
// into displays. Strips come in query order, so the workspaces are first collected per display.
WindowSet build_window_set(const StateParams& params) {
  const Context context = make_context(params);
  // Keyed by the strip's parent. Workspaces filed under an entity that is not among the displays
  // do not reach the answer.
  std::map<ecs::Entity, std::vector<WorkspaceSet>> filed;
  for (auto [entity, strip, parent, active, selected] : params.strips) {
    const StripItem item{entity, strip, parent.parent, active, selected};
    const bool shown = strip_shown(item, context);
    const auto listed = space_window_ids(context, strip.id, shown && context.floating);
    std::vector<ColumnSet> columns;
    std::vector<WindowRec> floating;
    for (const Column& column : strip.columns) {
      std::vector<WindowRec> windows;
      std::optional<double> ratio;
      for (ecs::Entity window : column.windows()) {
        // The first window of the column with a WidthRatio sets the ratio, even if that window is
        // then left out of the answer. Without one the column gets 1.0.
        if (!ratio) {
          if (auto layout = params.layout.get(window); layout && std::get<2>(*layout) != nullptr) {
            ratio = std::get<2>(*layout)->ratio;
          }
        }
        // A floating window held in a column goes to the workspace's floating list, so it takes no
        // place in the column or its indexes.
        auto record = window_set_lookup(context, window);
        if (!record) continue;
        (record->floating ? floating : windows).push_back(std::move(*record));
      }
      // A column with no tiled window left is omitted; its floating windows have already been
      // collected.
      if (windows.empty()) continue;
      // The index counts positions in `windows`, not in the column. If A of [A, B, C] is left out
      // and C is shown, the index is 1. It stays 0 when the shown window is not in the list.
      std::uint64_t selected_index = 0;
      if (auto head = column.head()) {
        if (auto shown_item = get_window(params.windows, strip.shown_for(*head))) {
          const WindowId id = std::get<0>(*shown_item)->id();
          auto found = std::ranges::find(windows, id, &WindowRec::id);
          if (found != windows.end()) selected_index = static_cast<std::uint64_t>(found - windows.begin());
        }
      }
      const ColumnKind kind = column.is_stack()        ? ColumnKind::Stack
                              : column.is_tabs()       ? ColumnKind::Tabs
                              : column.is_fullscreen() ? ColumnKind::Fullscreen
                                                       : ColumnKind::Single;
      columns.push_back(ColumnSet{kind, ratio.value_or(1.0), selected_index, std::move(windows)});
    }
    for_each_listed_floating(context, strip, listed, [&](ecs::Entity window) {
      if (auto record = window_set_lookup(context, window)) floating.push_back(std::move(*record));
    });
    filed[parent.parent].push_back(WorkspaceSet{row_number(strip), strip.id, active,
                                                std::move(columns), std::move(floating)});
  }
  WindowSet set;
  std::vector<DisplaySet> displays;
  for (auto [entity, display, active] : params.displays) {
    const IRect area = uncovered_rect(display);
    std::vector<WorkspaceSet> workspaces;
    // A display without strips still appears, with an empty list.
    if (auto found = filed.find(entity); found != filed.end()) workspaces = std::move(found->second);
    // Sorted by row number alone; workspaces of different Spaces with the same number keep their
    // query order.
    std::ranges::stable_sort(workspaces, {}, &WorkspaceSet::number);
    displays.push_back(DisplaySet{display.id, Frame{area.min.x, area.min.y, area.width(), area.height()}, active,
                                  std::move(workspaces)});
  }
  set.displays = std::move(displays);
  if (context.focused) {
    // The focused id needs the window to exist, not to be listed in one of the workspaces above.
    if (auto item = get_window(params.windows, *context.focused)) set.focused = std::get<0>(*item)->id();
  }
  return set;
}

void state_query_system(ecs::MessageReader<Event> events, StateParams params,
                        std::optional<ecs::Res<DesktopCensus>> census) {
  // The pointer stays null when the census resource is absent, which the query functions accept.
  const manager::spaces::Census* displays = census ? &(*census)->displays : nullptr;
  for (const Event& event : events.read()) {
    // A reply the client no longer waits for is dropped.
    if (const auto* query = std::get_if<Event::StateQuery>(&event.value)) {
      query->respond_to.send(answer_query(query->kind, params, displays));
    } else if (const auto* window_set = std::get_if<Event::WindowSetQuery>(&event.value)) {
      // The window set is rebuilt for each such query, so two in one run cost two full passes over
      // the strips.
      window_set->respond_to.send(Response{Response::WindowSet{Box<WindowSet>(build_window_set(params))}});
    }
  }
}

void register_state_queries(ecs::App& app) {
  // Runs in the Dispatch set of PreUpdate, so replies describe the world before this frame's
  // Update systems have run.
  app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<state_query_system>).in_set(DispatchSet::Dispatch));
}

}  // namespace lumvik
