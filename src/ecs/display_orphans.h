// The display layout of strips: orphaning a strip whose display went away, fitting strips to
// where their displays now are, taking in windows that moved between Spaces, and the queued
// world commands that run these repairs in order. The workspace systems call the first three.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "ecs/entity.h"
#include "ecs/fwd.h"
#include "src/ecs/display.h"
#include "src/geometry.h"

namespace lumvik {

struct LayoutStrip;

// Queues the orphaning of `strip_entity`: its window widths are recorded against
// `display_entity` (as fractions of that display's usable width), it gets a 30 s `Timeout`
// whose follow-up logs "Orphaned strip {} ({}) could not be re-inserted after {}s." and makes
// the strip's windows floating before the strip goes, and it is detached from
// `display_entity` when that is its parent. Queues commands only.
void reinsert_orphaned_strip(const LayoutStrip& strip, ecs::Entity strip_entity, ecs::Entity display_entity,
                             ecs::Commands& commands);

// Queues a world command that fits `strip` to its display (no old rectangle, the focused
// window kept in view), giving its windows their recorded width ratios.
void orphaned_strip_resize_command(ecs::Commands& commands, ecs::Entity strip);

// Queues a world command that lays the strips of `space` out again on `display`, adopting
// windows that moved between Spaces and tidying the rows of every Space involved. It never
// moves a strip to its display's place.
void relayout_displays_command(ecs::Commands& commands, ecs::Entity display, std::uint64_t space);

// Strip entity → the layout rectangle its display had before a reconciliation pass.
using OldStripRects = std::unordered_map<ecs::Entity, IRect>;

// Queues the re-layout after a reconciliation pass: windows that changed Space are adopted
// for every (display, Space) that holds a strip, the rows of the Spaces they left are tidied,
// and every strip is fitted to its display (shifted by the move of its display when it has an
// old rectangle, else placed at its display's layout origin).
void display_relayout_command(ecs::Commands& commands, OldStripRects old_rects);

// Queues a world command that brings windows rescued from a timed-out orphan into sight:
// those that the window server still keeps on a Space no connected display has go to the
// Space the active display shows (through the Spaces bridge, when there is one).
void show_rescued_windows_command(ecs::Commands& commands, std::vector<ecs::Entity> windows);

// Windows by the Space of the strip that keeps them.
using WindowsBySpace = std::map<std::uint64_t, std::vector<WindowId>>;

// Whether the window server lists a window on a display's Space only because of where the
// layout put it: a strip of another connected display keeps it and the frame the layout gives
// it (`target`: its pending move, else where it is) does not lie mostly on that display (it is
// parked beyond its own display's edge, or on its way there). Such a window is not taken in.
bool kept_by_its_strip(const IRect& target, const IRect& listing_display);

// Sends windows that are kept by their strips back to those strips' Spaces through the Spaces
// bridge (nothing without a bridge, or once native Desktop control is off).
void send_back_to_strip_spaces(ecs::World& world, const WindowsBySpace& windows);

// ---- with exclusive access to the world ------------------------------------------------

// Inserts OrphanedWindowWidths on the strip, measured against `display`, unless it has one or
// there is nothing to record.
void record_orphaned_widths(ecs::World& world, ecs::Entity strip, ecs::Entity display);
// The width ratios of the strip's managed windows on `display` (pending resizes count); empty
// when the display cannot be measured or the strip is a fullscreen strip.
WindowWidthRatios measure_strip_widths(ecs::World& world, const LayoutStrip& strip, ecs::Entity display);

// Tidies the rows of a native Space: empty rows go, the rest are numbered 0, 1, ... and one
// row stays shown.
void reposition_on_display(ecs::World& world, std::uint64_t space);
// Makes the strip a shown row: no parked origin, at its display's layout origin, selected
// and activated as asked.
void show_strip_on_display(ecs::World& world, ecs::Entity strip, std::optional<ecs::Entity> display, bool select,
                           bool activate);
// Moves the strip to where its display now is (by the move from `old_rect`'s min corner to
// the layout origin, or to the layout origin without one) and restores recorded widths.
void fit_strip_to_display(ecs::World& world, ecs::Commands& commands, ecs::Entity strip,
                          std::optional<IRect> old_rect, std::optional<ecs::Entity> focused);
// Queues a resize of every listed window to its ratio of the display's usable width, keeping
// its height.
void restore_orphaned_widths(ecs::World& world, ecs::Commands& commands, ecs::Entity display,
                             const WindowWidthRatios& widths);
// Moves the managed windows that the window server shows on `space` but the model keeps in
// strips of other Spaces into row 0 of `space` on `display`; adds the Spaces they left to
// `touched`.
void relayout_display_strips(ecs::World& world, ecs::Commands& commands, ecs::Entity display, std::uint64_t space,
                             std::set<std::uint64_t>& touched);

}  // namespace lumvik
