// Pairing the windows of a saved session with the windows that exist now, and turning each
// saved column into a column of a rebuilt strip. Nothing here changes the world: one run of
// the restore builds a `RestoreContext`, gathers the candidates once, and then resolves the
// saved strips in order into a `RestorePlan` that the restore applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ecs/entity.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/restore.h"

namespace lumvik {

// One live window that may take a saved window's place. The accessibility texts stay empty
// until `read_candidate_texts` reads them, and when a read fails.
struct RestoreCandidate {
  // The Space of the strip that holds the window now; none when no strip holds it (and in a
  // restore of a display setup).
  std::optional<std::uint64_t> current_space;
  std::string bundle_id;
  std::string title;
  std::string identifier;
  std::string role;
  std::string subrole;
  ecs::Entity window;
  WindowId window_id = 0;
  std::int32_t pid = 0;
};

// The candidates a saved workspace may use, in candidate order.
using CandidateList = std::vector<const RestoreCandidate*>;

// Window entity → the members, in order, of the live tab group (two or more windows) that
// holds it.
using LiveTabGroups = std::unordered_map<ecs::Entity, std::vector<ecs::Entity>>;
// Window entity → the Space id of the strip that holds it.
using WindowSpaces = std::unordered_map<ecs::Entity, std::uint64_t>;

// What one run of the restore keeps fixed.
struct RestoreContext {
  std::set<SavedWindowKey> index;
  LiveTabGroups tab_groups;
  // False in a restore of a display setup: saved tab groups and stacks in tabbed display are
  // then rebuilt member by member.
  bool keep_saved_tabs = true;
};

// A column of a rebuilt strip. For a stack, `shown` is the window to show in front when the
// stack was in tabbed display.
struct RestoredColumn {
  Column column;
  std::optional<ecs::Entity> shown;
  bool operator==(const RestoredColumn&) const = default;
};

// A saved strip rebuilt from live windows: at least one column.
struct RebuiltStrip {
  std::vector<RestoredColumn> columns;
  std::optional<DisplayId> display_id;
  std::uint64_t workspace_id = 0;
  std::uint32_t virtual_index = 0;
};

// The bookkeeping of one run.
struct RestorePlan {
  std::vector<RebuiltStrip> strips;
  // Workspace id → the virtual index of the row to show.
  std::map<std::uint64_t, std::uint32_t> active_rows;
  // Windows this run placed (tab-group siblings included).
  std::unordered_set<ecs::Entity> claimed;
  // Saved windows that found no live window, and those that found several.
  std::size_t missing = 0;
  std::size_t ambiguous = 0;
  // Windows claimed only because a sibling in their live tab group matched; one leaves when
  // its own saved record is resolved to it.
  std::unordered_set<ecs::Entity> group_claimed;
};

struct ResolveOutcome {
  enum class Kind : std::uint8_t { Matched, AlreadyPlaced, Unresolved };
  Kind kind = Kind::Unresolved;
  ecs::Entity window;
};

// Maps every member of each tab group of two or more windows of the strip to the group; a
// later group replaces an earlier entry.
void add_live_tab_groups(LiveTabGroups& groups, const LayoutStrip& strip);

// One candidate per managed window whose parent is an application and whose pid can be
// read, in query order; the texts left empty.
std::vector<RestoreCandidate> gather_restore_candidates(const WindowQuery& windows,
                                                        const ApplicationQuery& applications,
                                                        const WindowSpaces& window_spaces);

// Reads title, identifier, role and subrole of every candidate the fallback may use: none
// when no saved window has a title, and none of a candidate that a saved record names exactly.
void read_candidate_texts(std::vector<RestoreCandidate>& candidates, const WindowQuery& windows,
                          const LumvikState& state, const RestoreContext& context);

// The candidates in no strip or in a strip of the workspace's Space, order kept.
CandidateList candidates_for_workspace(const std::vector<RestoreCandidate>& candidates,
                                       const SavedWorkspace& workspace);

// The exact pass, the already-placed check, then the fallback on the accessibility texts.
ResolveOutcome resolve_saved_window(const SavedWindow& saved, const CandidateList& candidates,
                                    const RestoreContext& context, RestorePlan& plan);

// The candidates the fallback accepts for `saved`, in candidate order.
CandidateList collect_restore_matches(const SavedWindow& saved, const CandidateList& candidates,
                                      const RestoreContext& context, const RestorePlan& plan);

// The window with the siblings of its live tab group that were not claimed yet (now claimed
// through the group); the window alone when it is in no group.
std::vector<ecs::Entity> expand_tab_group(ecs::Entity window, const RestoreContext& context, RestorePlan& plan);

// Resolves one saved window of a stack and appends its row; returns the live window when the
// saved window is the stack's shown window.
std::optional<ecs::Entity> match_saved_window(const SavedWindow& saved, const std::optional<SavedWindow>& shown,
                                              const CandidateList& candidates, const RestoreContext& context,
                                              RestorePlan& plan, std::vector<StackCell>& rows);

// The saved strip rebuilt from live windows; none when no column survives.
std::optional<RebuiltStrip> rebuild_saved_strip(const SavedStrip& strip, const SavedWorkspace& workspace,
                                                const CandidateList& candidates, const RestoreContext& context,
                                                RestorePlan& plan);

// Every saved workspace in order: its strips rebuilt, and the row to show chosen (nearest to
// the saved active row, the smaller on a tie; the smallest without one).
RestorePlan plan_restore(const LumvikState& state, const std::vector<RestoreCandidate>& candidates,
                         const RestoreContext& context);

}  // namespace lumvik
