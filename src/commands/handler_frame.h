// What every command handler shares: picking its one command of the frame out of the Event
// queue, the lookups of a neighbour in a direction, the display above or below, the strip
// origin that shows a window, pinning a strip offset and focusing with verification.
//
// A handler acts on at most one command of its kind per frame: it takes the oldest command of
// its kind that waits in the CommandInbox and leaves the later ones there, so a burst of
// commands is handled over several frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/scroll.h"
#include "src/manager/display.h"
#include "src/types/commands.h"

namespace lumvik::commands {

// Log target of the command handlers.
inline constexpr std::string_view kCommandsTarget = "lumvik::commands";

namespace detail {
template <class T, class V>
struct VariantIndex;
template <class T, class... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool matches[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
      if (matches[i]) return i;
    }
    return sizeof...(Ts);
  }();
};
}  // namespace detail

// The kind of a window operation, by its place in Operation's variant.
template <class T>
inline constexpr std::size_t kOperation = detail::VariantIndex<T, decltype(Operation::value)>::value;

// The kind of a command, by its place in Command's variant.
template <class T>
inline constexpr std::size_t kCommand = detail::VariantIndex<T, decltype(Command::value)>::value;

// The commands that wait for the handlers of this module and of the workspace rows (a
// resource). An Event message lives two frames, or for as long as a reader that ran left it
// unread; a handler that is skipped for a frame (no active strip or display, no single focused
// window) would never see its command. So every command one of these handlers answers is
// kept here from the frame it arrives in until its handler takes it, and the Event queue keeps
// its lifetime for every other reader.
class CommandInbox {
 public:
  // More waiting commands than this drop the oldest, with one warning until the inbox empties.
  static constexpr std::size_t kCapacity = 256;

  // Keeps the command when one of these handlers answers its kind.
  void post(const Command& command);
  // The oldest waiting command that `matches`, taken out of the inbox.
  template <class Match>
  std::optional<Command> take(Match matches) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (!matches(*it)) continue;
      Command command = std::move(*it);
      waiting_.erase(it);
      if (waiting_.empty()) warned_ = false;
      return command;
    }
    return std::nullopt;
  }
  std::size_t size() const { return waiting_.size(); }

 private:
  std::deque<Command> waiting_;
  bool warned_ = false;
};
using Inbox = ecs::ResMut<CommandInbox>;

// True for the commands that wait here: window commands (the virtual-row ones are the
// workspace layer's handlers', which take them from here too), mouse, quit, restart and
// printstate.
bool answered_by_command_handlers(const Command& command);

// Demux set, every frame: the frame's commands go into the inbox.
void collect_commands(ecs::MessageReader<Event> events, Inbox inbox);

// The oldest waiting command of kind `kind`, taken; none when there is none.
std::optional<Command> next_command(CommandInbox& inbox, std::size_t kind);
// The oldest waiting window command whose operation is of one of `kinds`, taken.
std::optional<Operation> next_window_command(CommandInbox& inbox, std::initializer_list<std::size_t> kinds);
// The oldest waiting mouse command, taken.
std::optional<MouseCommand> next_mouse_command(CommandInbox& inbox);

// The first entity with FocusedMarker, in query order.
using FocusedWindowQuery = ecs::Query<ecs::Entity, ecs::With<FocusedMarker>, ecs::With<Window>>;
std::optional<ecs::Entity> focused_window(const FocusedWindowQuery& focused);

// ---- direction lookups ------------------------------------------------------------------

// The neighbour of `window` inside `strip`: north and south the stored row above or below in
// its stack (a tab-group row gives its first window), west and east through the strip's
// neighbours, first, last and nth the head of that column. None when the window is not in the
// strip.
std::optional<ecs::Entity> get_window_in_direction(const Direction& direction, ecs::Entity window,
                                                   const LayoutStrip& strip);

// Where the focus goes: the neighbour in the strip, east of the last column the first
// native-fullscreen strip of another Space, from a window outside the strip west to the last
// and east to the first column; first, last and nth choose the most recently focused window of
// a stack column.
std::optional<ecs::Entity> focus_target_in_direction(const Direction& direction, ecs::Entity window,
                                                     const LayoutStrip& strip,
                                                     std::span<const LayoutStrip* const> fullscreen_strips,
                                                     const FocusHistory* history);

// The top of a display's area below its menu bar or notch, whichever is taller.
std::int32_t display_top_edge(const manager::Display& display);
// The display's bounds with the top moved down to its top edge.
IRect display_open_area(const manager::Display& display);

// A display with its top edge.
struct DisplayEdge {
  DisplayId id = 0;
  std::int32_t top = 0;
};
// The display whose top edge lies nearest below (south) or above (north) `top_edge`; the
// earlier one on equal distance; none for other directions or without a candidate.
std::optional<DisplayId> vertical_display_neighbour(std::int32_t top_edge, std::span<const DisplayEdge> displays,
                                                    const Direction& direction);
std::vector<DisplayEdge> display_edges(const DisplayQuery& displays);

// Strips with where they are and where they are going.
using StripPositionQuery = ecs::Query<const Position&, ecs::Opt<const RepositionMarker&>, ecs::Opt<const Scrolling&>,
                                      ecs::With<LayoutStrip>, ecs::Without<Window>>;

// The strip's current or pending origin; none when the query does not know the strip.
std::optional<IVec2> strip_target_origin(const StripPositionQuery& strips, ecs::Entity strip);

// The strip origin that brings the window wholly (as far as it fits) into `usable`, keeping
// the strip's y; none when the window is not in the geometry query.
std::optional<IVec2> strip_origin_showing_window(ecs::Entity window, ecs::Entity strip,
                                                 const WindowGeometryQuery& geometry,
                                                 const StripPositionQuery& strips, IRect usable);

// Queues ManualStripOffset (the strip's columns as they measure now) on the strip.
void mark_manual_strip_offset(ecs::Commands& commands, ecs::Entity strip_entity, const LayoutStrip& strip,
                              const WindowGeometryQuery& geometry);

// Focuses `target` with raise; when it is not the focused window yet, it waits 0.3 s for the
// system to confirm (VerifyFocus), and a paging gesture's state records it as the window asked.
void focus_and_verify(ecs::Commands& commands, ecs::Entity target, std::optional<ecs::Entity> current,
                      PageGestureState* paging);

}  // namespace lumvik::commands
