/*
 * Plans a session restore: it pairs saved windows with live ones and rebuilds the saved strips as
 * columns of live entities, without moving anything. Candidates are gathered first and their
 * accessibility texts read next, because the fallback match compares those texts. `plan_restore`
 * then walks workspaces, strips and columns in saved order, sending each saved window through
 * `resolve_saved_window` and each match through `expand_tab_group`. Both record what they take in
 * the shared `RestorePlan`, so an earlier saved record has first pick and a live window is not
 * placed twice.
 */
#include "src/ecs/restore_match.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <variant>

#include "ecs/world.h"

namespace lumvik {

namespace {

// The braces fill the key by position, so this order has to follow the key type. The same key is
// looked up in `context.index` both when texts are read and when the fallback filters.
SavedWindowKey key_of(const RestoreCandidate& candidate) {
  return {candidate.bundle_id, candidate.window_id, candidate.pid};
}

// All three parts must agree, so a window id that now belongs to another process or application is
// no match. The numbers are compared before the string.
bool same_key(const RestoreCandidate& candidate, const SavedWindow& saved) {
  return candidate.window_id == saved.window_id && candidate.pid == saved.pid &&
         candidate.bundle_id == saved.bundle_id;
}

// A stack's shown window is recognised by all its fields; a NaN width equals nothing.
bool is_shown(const std::optional<SavedWindow>& shown, const SavedWindow& saved) { return shown && *shown == saved; }

// A failed read becomes an empty string, which still equals an empty saved field in the fallback
// comparison.
std::string text_or_empty(const Result<std::string>& text) { return text ? *text : std::string(); }

bool any_saved_title(const LumvikState& state) {
  bool found = false;
  // The callback has no way to end the walk early, so `found` latches: once true, later untitled
  // windows cannot clear it.
  for_each_saved_window(state.workspaces, false,
                        [&](const SavedWindow& window) { found = found || !window.title.empty(); });
  return found;
}

// A column of one window, or the window's tab group as a Tabs column.
Column column_of_group(std::vector<ecs::Entity> group, bool fullscreen) {
  // The fullscreen flag counts for a lone window only. A saved fullscreen window that now has live
  // tab siblings comes back as a Tabs column.
  if (group.size() == 1) return fullscreen ? Column::fullscreen(group.front()) : Column::single(group.front());
  return Column::tabs(std::move(group));
}

StackCell row_of_group(std::vector<ecs::Entity> group) {
  if (group.size() == 1) return StackCell::window(group.front());
  return StackCell::tab_group(std::move(group));
}

bool rows_hold(const std::vector<StackCell>& rows, ecs::Entity window) {
  return std::ranges::any_of(rows, [&](const StackCell& row) { return row.holds(window); });
}

void append(std::vector<ecs::Entity>& to, const std::vector<ecs::Entity>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// A single or fullscreen saved window: a column when it matches.
void rebuild_one(const SavedWindow& saved, bool fullscreen, const CandidateList& candidates,
                 const RestoreContext& context, RestorePlan& plan, std::vector<RestoredColumn>& out) {
  const ResolveOutcome outcome = resolve_saved_window(saved, candidates, context, plan);
  // AlreadyPlaced ends here too: the window came in earlier with a tab sibling, and a second
  // column would duplicate it.
  if (outcome.kind != ResolveOutcome::Kind::Matched) return;
  out.push_back({column_of_group(expand_tab_group(outcome.window, context, plan), fullscreen), std::nullopt});
}

// With saved tabs kept, the matches gather into one column; otherwise each match gets its own.
// Example: A and B are saved as tabs and are also a live group. A matches and expands to A, B; B's
// own record then resolves to AlreadyPlaced and is skipped, so B appears once.
void rebuild_tabs(const SavedColumn::Tabs& tabs, const CandidateList& candidates, const RestoreContext& context,
                  RestorePlan& plan, std::vector<RestoredColumn>& out) {
  std::vector<ecs::Entity> kept;
  for (const SavedWindow& saved : tabs.windows) {
    const ResolveOutcome outcome = resolve_saved_window(saved, candidates, context, plan);
    if (outcome.kind != ResolveOutcome::Kind::Matched) continue;
    std::vector<ecs::Entity> group = expand_tab_group(outcome.window, context, plan);
    if (context.keep_saved_tabs) {
      append(kept, group);
    } else {
      out.push_back({column_of_group(std::move(group), false), std::nullopt});
    }
  }
  // `kept` is filled only when saved tabs are kept. If a single window survived, `column_of_group`
  // makes it a plain column.
  if (!kept.empty()) out.push_back({column_of_group(std::move(kept), false), std::nullopt});
}

// A saved tab-group row of a stack whose saved tabs are kept: the members that match, with
// their live groups, in one row.
void rebuild_tab_row(const std::vector<SavedWindow>& members, const std::optional<SavedWindow>& shown,
                     const CandidateList& candidates, const RestoreContext& context, RestorePlan& plan,
                     std::vector<StackCell>& rows, std::optional<ecs::Entity>& front) {
  std::vector<ecs::Entity> row;
  for (const SavedWindow& saved : members) {
    const ResolveOutcome outcome = resolve_saved_window(saved, candidates, context, plan);
    if (outcome.kind == ResolveOutcome::Kind::Matched) {
      // The front is the live window matched by the shown record itself, not a sibling that the
      // expansion adds.
      if (is_shown(shown, saved)) front = outcome.window;
      append(row, expand_tab_group(outcome.window, context, plan));
    } else if (outcome.kind == ResolveOutcome::Kind::AlreadyPlaced) {
      // The shown window may have entered this row through a sibling matched before it. If it sits
      // in another row, the front is left as it was.
      if (is_shown(shown, saved) && std::ranges::find(row, outcome.window) != row.end()) front = outcome.window;
    }
  }
  if (!row.empty()) rows.push_back(row_of_group(std::move(row)));
}

void rebuild_stack(const SavedColumn::Stack& stack, const CandidateList& candidates, const RestoreContext& context,
                   RestorePlan& plan, std::vector<RestoredColumn>& out) {
  std::vector<StackCell> rows;
  std::optional<ecs::Entity> front;
  const auto match_one = [&](const SavedWindow& saved) {
    // A record that is not the shown one returns nothing and must not clear a front found earlier.
    if (auto found = match_saved_window(saved, stack.shown, candidates, context, plan, rows)) front = found;
  };
  for (const SavedStackCell& row : stack.rows) {
    if (const auto* single = std::get_if<SavedStackCell::Single>(&row.value)) {
      match_one(single->window);
    } else if (context.keep_saved_tabs) {
      rebuild_tab_row(std::get<SavedStackCell::Tabs>(row.value).windows, stack.shown, candidates, context, plan,
                      rows, front);
    } else {
      for (const SavedWindow& saved : std::get<SavedStackCell::Tabs>(row.value).windows) match_one(saved);
    }
  }
  if (rows.empty()) return;
  // A stack reduced to one row becomes an ordinary column. Example: of three saved single windows
  // only one is matched, without live tabs, and the result is a Single column. The front is
  // dropped, as there is no stack left to show it in.
  if (rows.size() == 1) {
    StackCell& only = rows.front();
    if (only.is_tab_group()) {
      out.push_back({Column::tabs(std::get<StackCell::TabGroup>(only.value).windows), std::nullopt});
    } else {
      out.push_back({Column::single(std::get<StackCell::Window>(only.value).window), std::nullopt});
    }
    return;
  }
  out.push_back({Column::stack(std::move(rows)), front});
}

}  // namespace

void add_live_tab_groups(LiveTabGroups& groups, const LayoutStrip& strip) {
  const auto add = [&](const std::vector<ecs::Entity>& members) {
    // Groups of one are left out, so a failed lookup in `expand_tab_group` means the window stands
    // alone.
    if (members.size() < 2) return;
    // Each member gets its own copy of the whole list, so the lookup works from whichever member
    // matched first.
    for (ecs::Entity member : members) groups[member] = members;
  };
  for (const Column& column : strip.columns) {
    if (const auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
      add(tabs->windows);
    } else if (const auto* stack = column.as_stack()) {
      for (const StackCell& row : stack->rows) {
        if (const auto* group = std::get_if<StackCell::TabGroup>(&row.value)) add(group->windows);
      }
    }
  }
}

std::vector<RestoreCandidate> gather_restore_candidates(const WindowQuery& windows,
                                                        const ApplicationQuery& applications,
                                                        const WindowSpaces& window_spaces) {
  std::vector<RestoreCandidate> candidates;
  for (auto [window, entity, child_of, unmanaged] : windows) {
    if (unmanaged != nullptr) continue;
    auto application = applications.get(child_of.parent);
    if (!application) continue;
    const Result<std::int32_t> pid = window->pid();
    // The pid is part of the exact key, so a window whose pid cannot be read is left out
    // altogether.
    if (!pid) continue;
    RestoreCandidate candidate;
    candidate.window = entity;
    candidate.window_id = window->id();
    candidate.pid = *pid;
    // An application without a bundle id still yields candidates, under an empty id.
    candidate.bundle_id = std::get<0>(*application)->bundle_id().value_or(std::string());
    // A window missing from the map keeps no Space, which lets `candidates_for_workspace` offer it
    // to every saved workspace.
    if (auto space = window_spaces.find(entity); space != window_spaces.end()) candidate.current_space = space->second;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

void read_candidate_texts(std::vector<RestoreCandidate>& candidates, const WindowQuery& windows,
                          const LumvikState& state, const RestoreContext& context) {
  // The fallback refuses saved windows without a title, so when none has one the texts would go
  // unused.
  if (!any_saved_title(state)) return;
  for (RestoreCandidate& candidate : candidates) {
    // `collect_restore_matches` rejects these candidates by the same index, so reading their texts
    // would be wasted. Both steps need the same context.
    if (context.index.contains(key_of(candidate))) continue;
    auto item = get_window(windows, candidate.window);
    if (!item) continue;
    const manager::WindowApi& api = *std::get<0>(*item);
    candidate.title = text_or_empty(api.title());
    candidate.identifier = text_or_empty(api.identifier());
    candidate.role = text_or_empty(api.role());
    candidate.subrole = text_or_empty(api.subrole());
  }
}

// The list points into `candidates`, so that vector must outlive the list and must not be resized
// while it is in use.
CandidateList candidates_for_workspace(const std::vector<RestoreCandidate>& candidates,
                                       const SavedWorkspace& workspace) {
  CandidateList list;
  list.reserve(candidates.size());
  for (const RestoreCandidate& candidate : candidates) {
    if (!candidate.current_space || *candidate.current_space == workspace.workspace_id) list.push_back(&candidate);
  }
  return list;
}

CandidateList collect_restore_matches(const SavedWindow& saved, const CandidateList& candidates,
                                      const RestoreContext& context, const RestorePlan& plan) {
  CandidateList matches;
  // Without a title the remaining fields are too weak to tell windows apart, so no match is
  // offered and the record counts as missing.
  if (saved.title.empty()) return matches;
  for (const RestoreCandidate* candidate : candidates) {
    // Claimed windows are out, except those claimed through a sibling: their own saved record may
    // still be on its way and has to find them.
    if (plan.claimed.contains(candidate->window) && !plan.group_claimed.contains(candidate->window)) continue;
    if (candidate->bundle_id != saved.bundle_id || candidate->title != saved.title ||
        candidate->identifier != saved.identifier || candidate->role != saved.role ||
        candidate->subrole != saved.subrole) {
      continue;
    }
    // A window that some saved record names exactly is reserved for that record, even if it comes
    // later in the session.
    if (context.index.contains(key_of(*candidate))) continue;
    matches.push_back(candidate);
  }
  return matches;
}

// Exact keys go first, so matching texts cannot override a matching id. Matched means newly
// claimed, and the caller must place the window; AlreadyPlaced means a sibling brought it in, and
// the caller must not place it again.
ResolveOutcome resolve_saved_window(const SavedWindow& saved, const CandidateList& candidates,
                                    const RestoreContext& context, RestorePlan& plan) {
  using Kind = ResolveOutcome::Kind;
  for (const RestoreCandidate* candidate : candidates) {
    if (!plan.claimed.contains(candidate->window) && same_key(*candidate, saved)) {
      plan.claimed.insert(candidate->window);
      return {Kind::Matched, candidate->window};
    }
  }
  if (!plan.group_claimed.empty()) {
    for (const RestoreCandidate* candidate : candidates) {
      if (plan.group_claimed.contains(candidate->window) && same_key(*candidate, saved)) {
        // The window leaves `group_claimed` but stays in `claimed`, so a further saved record can
        // no longer resolve to it.
        plan.group_claimed.erase(candidate->window);
        return {Kind::AlreadyPlaced, candidate->window};
      }
    }
  }
  const CandidateList matches = collect_restore_matches(saved, candidates, context, plan);
  // Several equal candidates give no ground for a choice. None is claimed, so all stay available
  // to later records.
  if (matches.size() > 1) {
    ++plan.ambiguous;
    return {};
  }
  if (matches.empty()) {
    ++plan.missing;
    return {};
  }
  const ecs::Entity window = matches.front()->window;
  // The fallback may also land on a window that a sibling brought in. A successful erase shows
  // that, and the window is reported as placed instead of being claimed again.
  if (plan.group_claimed.erase(window) > 0) return {Kind::AlreadyPlaced, window};
  plan.claimed.insert(window);
  return {Kind::Matched, window};
}

// Expects `window` to be claimed already by `resolve_saved_window`. The result follows the live
// tab order, not the match order. Example: for the live group A, B, C with B matched and C claimed
// earlier, A is claimed now and the result is A, B.
std::vector<ecs::Entity> expand_tab_group(ecs::Entity window, const RestoreContext& context, RestorePlan& plan) {
  const auto group = context.tab_groups.find(window);
  if (group == context.tab_groups.end()) return {window};
  std::vector<ecs::Entity> kept;
  for (ecs::Entity member : group->second) {
    // The matched window is tested first: it is already claimed, so the insert below would fail
    // and drop it from its own group.
    if (member == window) {
      kept.push_back(member);
    } else if (plan.claimed.insert(member).second) {
      plan.group_claimed.insert(member);
      kept.push_back(member);
    }
  }
  return kept;
}

std::optional<ecs::Entity> match_saved_window(const SavedWindow& saved, const std::optional<SavedWindow>& shown,
                                              const CandidateList& candidates, const RestoreContext& context,
                                              RestorePlan& plan, std::vector<StackCell>& rows) {
  const ResolveOutcome outcome = resolve_saved_window(saved, candidates, context, plan);
  switch (outcome.kind) {
    case ResolveOutcome::Kind::Matched:
      rows.push_back(row_of_group(expand_tab_group(outcome.window, context, plan)));
      if (is_shown(shown, saved)) return outcome.window;
      return std::nullopt;
    case ResolveOutcome::Kind::AlreadyPlaced:
      // The front must be a window of this stack. One that a sibling pulled into another column is
      // not among these rows and is ignored.
      if (is_shown(shown, saved) && rows_hold(rows, outcome.window)) return outcome.window;
      return std::nullopt;
    case ResolveOutcome::Kind::Unresolved:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<RebuiltStrip> rebuild_saved_strip(const SavedStrip& strip, const SavedWorkspace& workspace,
                                                const CandidateList& candidates, const RestoreContext& context,
                                                RestorePlan& plan) {
  if (strip.columns.empty()) return std::nullopt;
  RebuiltStrip rebuilt;
  for (const SavedColumn& column : strip.columns) {
    if (const auto* single = std::get_if<SavedColumn::Single>(&column.value)) {
      rebuild_one(single->window, false, candidates, context, plan, rebuilt.columns);
    } else if (const auto* fullscreen = std::get_if<SavedColumn::Fullscreen>(&column.value)) {
      rebuild_one(fullscreen->window, true, candidates, context, plan, rebuilt.columns);
    } else if (const auto* tabs = std::get_if<SavedColumn::Tabs>(&column.value)) {
      rebuild_tabs(*tabs, candidates, context, plan, rebuilt.columns);
    } else {
      rebuild_stack(std::get<SavedColumn::Stack>(column.value), candidates, context, plan, rebuilt.columns);
    }
  }
  // With no column there is no strip to show, but the missing and ambiguous counts raised on the
  // way stay in the plan.
  if (rebuilt.columns.empty()) return std::nullopt;
  rebuilt.display_id = workspace.display_id;
  rebuilt.workspace_id = workspace.workspace_id;
  rebuilt.virtual_index = strip.virtual_index;
  return rebuilt;
}

RestorePlan plan_restore(const LumvikState& state, const std::vector<RestoreCandidate>& candidates,
                         const RestoreContext& context) {
  // One plan serves all workspaces, so a window without a Space that the first workspace claims is
  // gone for the later ones.
  RestorePlan plan;
  for (const SavedWorkspace& workspace : state.workspaces) {
    const CandidateList list = candidates_for_workspace(candidates, workspace);
    // Marks where this workspace's strips begin, so the row choice below ignores strips of earlier
    // workspaces.
    const std::size_t first = plan.strips.size();
    for (const SavedStrip& strip : workspace.strips) {
      if (auto rebuilt = rebuild_saved_strip(strip, workspace, list, context, plan)) {
        plan.strips.push_back(std::move(*rebuilt));
      }
    }
    // The row to show: nearest to the saved one (the smaller on a tie), else the first row.
    std::optional<std::uint32_t> chosen;
    // Call it only when a saved active row exists, since it dereferences the optional. The casts
    // to a signed type keep 1 - 3 at -2 instead of wrapping round.
    const auto distance = [&](std::uint32_t row) {
      return std::llabs(static_cast<long long>(row) - static_cast<long long>(*workspace.active_virtual_index));
    };
    for (std::size_t i = first; i < plan.strips.size(); ++i) {
      const std::uint32_t row = plan.strips[i].virtual_index;
      if (!chosen) {
        chosen = row;
      } else if (workspace.active_virtual_index) {
        const auto d = distance(row);
        const auto best = distance(*chosen);
        // Example with saved row 3: among rows 1, 4 and 5 the distances are 2, 1 and 2, so 4 wins.
        // Among rows 2 and 4 both distances are 1, and the smaller row, 2, wins in whichever order
        // they come.
        if (d < best || (d == best && row < *chosen)) chosen = row;
      } else if (row < *chosen) {
        chosen = row;
      }
    }
    // A workspace with no rebuilt strip gets no entry, so readers of `active_rows` must allow for
    // a missing id.
    if (chosen) plan.active_rows[workspace.workspace_id] = *chosen;
  }
  return plan;
}

}  // namespace lumvik
