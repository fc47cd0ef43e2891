// User commands: what key bindings, the command line and the menu bar ask the daemon to do.
//
// Every type with payloads is a struct holding a std::variant `value`, one nested struct per
// variant, in the order that gives each variant its index on the wire:
//
//   Command c{Command::Window{Operation{Operation::ToDisplay{2, MoveFocus::Stay}}}};
//   if (auto* w = std::get_if<Command::Window>(&c.value)) ...
//
// Field-less enumerations are enum classes. A type whose first variant has member initializers
// names that variant as the default value of `value`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "src/geometry.h"
#include "src/types/describe.h"
#include "src/types/frame.h"

namespace lumvik {

// Where a command goes: a neighbour, the first or last place, or a place by its 0-based index.
struct Direction {
  // An empty struct instead of an enumerator, because it has to share a variant with Nth, which
  // carries data. Two values of one empty type are equal, so for the six plain directions the
  // variant's index alone decides equality.
  struct North {
    // Comparing two variants compares the indices first and then the held values with their own
    // operator==. Each alternative therefore needs one even without fields; if it were missing,
    // comparing two Directions would not compile.
    bool operator==(const North&) const = default;
  };
  struct South {
    bool operator==(const South&) const = default;
  };
  struct West {
    bool operator==(const West&) const = default;
  };
  struct East {
    bool operator==(const East&) const = default;
  };
  struct First {
    bool operator==(const First&) const = default;
  };
  struct Last {
    bool operator==(const Last&) const = default;
  };
  // The one Direction with a payload, and the one parse_direction_word cannot return: code that
  // starts from text has to build it itself, e.g. Direction{Direction::Nth{2}} for the third
  // place.
  struct Nth {
    std::uint64_t index = 0;
    bool operator==(const Nth&) const = default;
  };

  // A default-constructed Direction holds North, so an unset direction looks the same as a real
  // one; wrap it in std::optional where absence matters. Add new alternatives at the end: one
  // inserted before East would move East from index 3 to 4.
  std::variant<North, South, West, East, First, Last, Nth> value;
  bool operator==(const Direction&) const = default;
};

// The parameter is a tag: it has no name and its type alone selects this overload, so no Direction
// has to exist to be described. The alternatives are listed in the order of the variant; keep both
// lists in step.
constexpr auto describe(desc::type_t<Direction>) {
  using D = Direction;
  // The six empty structs need only their two spellings, while Nth also passes a pointer to its
  // payload field. The spellings are literals, so renaming a C++ struct does not change the
  // described names.
  return desc::variants<D>("Direction", &D::value, desc::unit_variant<D::North>("North", "north"),
                           desc::unit_variant<D::South>("South", "south"), desc::unit_variant<D::West>("West", "west"),
                           desc::unit_variant<D::East>("East", "east"), desc::unit_variant<D::First>("First", "first"),
                           desc::unit_variant<D::Last>("Last", "last"),
                           desc::tuple_variant<D::Nth>("Nth", "nth", &D::Nth::index));
}

// The six direction words ("north", "south", "west", "east", "first", "last"), exactly and in
// lower case; any other text gives nothing.
std::optional<Direction> parse_direction_word(std::string_view word);

// Whether the focus goes with a window that a command moves.
enum class MoveFocus : std::uint8_t { Follow, Stay };

// Nothing derives this list from the enum: an enumerator added above needs its own desc::value
// entry here, with both spellings.
constexpr auto describe(desc::type_t<MoveFocus>) {
  return desc::enumeration<MoveFocus>("MoveFocus", desc::value(MoveFocus::Follow, "Follow", "follow"),
                                      desc::value(MoveFocus::Stay, "Stay", "stay"));
}

// Which way a resize goes. The four Resize operations below share it, so growing and shrinking are
// one operation with a payload instead of two variants each. Grow is the default in all four.
enum class SizeChange : std::uint8_t { Grow, Shrink };

constexpr auto describe(desc::type_t<SizeChange>) {
  return desc::enumeration<SizeChange>("SizeChange", desc::value(SizeChange::Grow, "Grow", "grow"),
                                       desc::value(SizeChange::Shrink, "Shrink", "shrink"));
}

// The window commands.
// The most virtual workspace rows a Space can have (row indices 0 to kMaxVirtualRows - 1).
// The state answers list every row number up to a Space's highest, so without a bound one
// command or setting with a huge row number would make millions of rows.
inline constexpr std::uint32_t kMaxVirtualRows = 1000;

// One alternative for each window command. Trailing fields with a default may be left out:
// Operation::ToDisplay{2} means display 2 with MoveFocus::Follow. The names are scoped, so Focus
// and Swap here are other types, with other payloads, than the Focus and Swap of DesktopOperation
// and LayoutOp.
struct Operation {
  struct Focus {
    // May hold any of the seven alternatives. First and Nth{0} both name the first place but
    // compare unequal, so code that treats them alike must handle both.
    Direction direction;
    bool operator==(const Focus&) const = default;
  };
  struct Swap {
    Direction direction;
    bool operator==(const Swap&) const = default;
  };
  struct Center {
    bool operator==(const Center&) const = default;
  };
  // This and the next three structs have the same single field. What tells them apart is the held
  // type: std::get_if for one of them returns null while another is held, so a handler must look
  // at each.
  struct Resize {
    SizeChange change = SizeChange::Grow;
    bool operator==(const Resize&) const = default;
  };
  struct ResizeVertical {
    SizeChange change = SizeChange::Grow;
    bool operator==(const ResizeVertical&) const = default;
  };
  struct ResizeStep {
    SizeChange change = SizeChange::Grow;
    bool operator==(const ResizeStep&) const = default;
  };
  struct ResizeVerticalStep {
    SizeChange change = SizeChange::Grow;
    bool operator==(const ResizeVerticalStep&) const = default;
  };
  struct SetWidth {
    // Equality on a double follows floating-point rules: 0.0 equals -0.0, and a NaN ratio makes
    // the whole operation unequal even to a copy of itself.
    double ratio = 0.0;
    bool operator==(const SetWidth&) const = default;
  };
  struct FullWidth {
    bool operator==(const FullWidth&) const = default;
  };
  struct ToNextDisplay {
    // Follow is the default in all five structs that have a MoveFocus: the four in Operation and
    // DesktopOperation::MoveWindow. Keeping the focus where it is must be asked for with Stay.
    MoveFocus move_focus = MoveFocus::Follow;
    bool operator==(const ToNextDisplay&) const = default;
  };
  // The fields are declared in the order in which describe lists them, display first and then
  // move_focus. ToDisplay{2, MoveFocus::Stay} relies on the same order.
  struct ToDisplay {
    std::uint32_t display = 0;
    MoveFocus move_focus = MoveFocus::Follow;
    bool operator==(const ToDisplay&) const = default;
  };
  struct Equalize {
    bool operator==(const Equalize&) const = default;
  };
  struct Balance {
    bool operator==(const Balance&) const = default;
  };
  struct Arrange {
    bool operator==(const Arrange&) const = default;
  };
  struct Manage {
    bool operator==(const Manage&) const = default;
  };
  // true stacks the window onto its neighbour, false takes it out of its stack.
  struct Stack {
    // The default is the unstacking case, so code that wants to stack must write Stack{true}.
    bool enable = false;
    bool operator==(const Stack&) const = default;
  };
  struct Consume {
    bool operator==(const Consume&) const = default;
  };
  struct Expel {
    bool operator==(const Expel&) const = default;
  };
  struct ToggleTabbedDisplay {
    bool operator==(const ToggleTabbedDisplay&) const = default;
  };
  struct Snap {
    bool operator==(const Snap&) const = default;
  };
  struct Virtual {
    Direction direction;
    bool operator==(const Virtual&) const = default;
  };
  struct FocusOrVirtual {
    Direction direction;
    bool operator==(const FocusOrVirtual&) const = default;
  };
  struct VirtualNumber {
    // Any 32-bit value fits; the bound kMaxVirtualRows is not part of the type. A Virtual holding
    // Nth has a 64-bit index instead, and it never equals a VirtualNumber, even when both integers
    // are the same.
    std::uint32_t number = 0;
    bool operator==(const VirtualNumber&) const = default;
  };
  struct VirtualAdd {
    bool operator==(const VirtualAdd&) const = default;
  };
  // Pairs with VirtualMoveNumber as Virtual does with VirtualNumber: one takes a Direction, the
  // other a plain number. Both moves add where the focus goes.
  struct VirtualMove {
    Direction direction;
    MoveFocus move_focus = MoveFocus::Follow;
    bool operator==(const VirtualMove&) const = default;
  };
  struct VirtualMoveNumber {
    std::uint32_t number = 0;
    MoveFocus move_focus = MoveFocus::Follow;
    bool operator==(const VirtualMoveNumber&) const = default;
  };
  struct FocusUnmanaged {
    bool operator==(const FocusUnmanaged&) const = default;
  };
  struct FocusManaged {
    bool operator==(const FocusManaged&) const = default;
  };
  struct RaiseFloating {
    bool operator==(const RaiseFloating&) const = default;
  };
  struct ToggleFloatingLayer {
    bool operator==(const ToggleFloatingLayer&) const = default;
  };
  struct CopyRule {
    bool operator==(const CopyRule&) const = default;
  };

  // Thirty-one alternatives, from Focus at index 0 to CopyRule at 30. Inserting one in the middle
  // renumbers all that follow, e.g. one placed before Snap moves Snap from 19 to 20. A
  // default-constructed Operation is Focus with North, a real command and not an empty value. If a
  // struct with member initializers, such as Resize, became the first, value would need an
  // explicit default as in LayoutOp.
  std::variant<Focus, Swap, Center, Resize, ResizeVertical, ResizeStep, ResizeVerticalStep, SetWidth, FullWidth,
               ToNextDisplay, ToDisplay, Equalize, Balance, Arrange, Manage, Stack, Consume, Expel, ToggleTabbedDisplay,
               Snap, Virtual, FocusOrVirtual, VirtualNumber, VirtualAdd, VirtualMove, VirtualMoveNumber, FocusUnmanaged,
               FocusManaged, RaiseFloating, ToggleFloatingLayer, CopyRule>
      value;
  // The held type counts as well as the fields: Resize{SizeChange::Grow} and
  // ResizeStep{SizeChange::Grow} are unequal.
  bool operator==(const Operation&) const = default;
};

// A new operation takes three edits that must agree: its struct, its place in the variant, and an
// entry at the same place in this list.
constexpr auto describe(desc::type_t<Operation>) {
  using O = Operation;
  using desc::tuple_variant;
  using desc::unit_variant;
  // The second spelling is the struct name in snake case, e.g. ResizeVerticalStep becomes
  // "resize_vertical_step". The tuple form gives the fields no names, so the order of the member
  // pointers is what tells them apart: display before move_focus in ToDisplay, direction before
  // move_focus in VirtualMove.
  return desc::variants<O>(
      "Operation", &O::value, tuple_variant<O::Focus>("Focus", "focus", &O::Focus::direction),
      tuple_variant<O::Swap>("Swap", "swap", &O::Swap::direction), unit_variant<O::Center>("Center", "center"),
      tuple_variant<O::Resize>("Resize", "resize", &O::Resize::change),
      tuple_variant<O::ResizeVertical>("ResizeVertical", "resize_vertical", &O::ResizeVertical::change),
      tuple_variant<O::ResizeStep>("ResizeStep", "resize_step", &O::ResizeStep::change),
      tuple_variant<O::ResizeVerticalStep>("ResizeVerticalStep", "resize_vertical_step",
                                           &O::ResizeVerticalStep::change),
      tuple_variant<O::SetWidth>("SetWidth", "set_width", &O::SetWidth::ratio),
      unit_variant<O::FullWidth>("FullWidth", "full_width"),
      tuple_variant<O::ToNextDisplay>("ToNextDisplay", "to_next_display", &O::ToNextDisplay::move_focus),
      tuple_variant<O::ToDisplay>("ToDisplay", "to_display", &O::ToDisplay::display, &O::ToDisplay::move_focus),
      unit_variant<O::Equalize>("Equalize", "equalize"), unit_variant<O::Balance>("Balance", "balance"),
      unit_variant<O::Arrange>("Arrange", "arrange"), unit_variant<O::Manage>("Manage", "manage"),
      tuple_variant<O::Stack>("Stack", "stack", &O::Stack::enable), unit_variant<O::Consume>("Consume", "consume"),
      unit_variant<O::Expel>("Expel", "expel"),
      unit_variant<O::ToggleTabbedDisplay>("ToggleTabbedDisplay", "toggle_tabbed_display"),
      unit_variant<O::Snap>("Snap", "snap"), tuple_variant<O::Virtual>("Virtual", "virtual", &O::Virtual::direction),
      tuple_variant<O::FocusOrVirtual>("FocusOrVirtual", "focus_or_virtual", &O::FocusOrVirtual::direction),
      tuple_variant<O::VirtualNumber>("VirtualNumber", "virtual_number", &O::VirtualNumber::number),
      unit_variant<O::VirtualAdd>("VirtualAdd", "virtual_add"),
      tuple_variant<O::VirtualMove>("VirtualMove", "virtual_move", &O::VirtualMove::direction,
                                    &O::VirtualMove::move_focus),
      tuple_variant<O::VirtualMoveNumber>("VirtualMoveNumber", "virtual_move_number", &O::VirtualMoveNumber::number,
                                          &O::VirtualMoveNumber::move_focus),
      unit_variant<O::FocusUnmanaged>("FocusUnmanaged", "focus_unmanaged"),
      unit_variant<O::FocusManaged>("FocusManaged", "focus_managed"),
      unit_variant<O::RaiseFloating>("RaiseFloating", "raise_floating"),
      unit_variant<O::ToggleFloatingLayer>("ToggleFloatingLayer", "toggle_floating_layer"),
      unit_variant<O::CopyRule>("CopyRule", "copy_rule"));
}

// Has a type of its own, so a Command::Mouse cannot hold a window operation. Its two alternatives
// share their names with two in Operation but have no MoveFocus.
struct MouseCommand {
  struct ToNextDisplay {
    bool operator==(const ToNextDisplay&) const = default;
  };
  struct ToDisplay {
    std::uint32_t display = 0;
    bool operator==(const ToDisplay&) const = default;
  };

  // Indices count within one variant: ToNextDisplay is 0 and ToDisplay 1 here, while the structs
  // of the same names are 9 and 10 in Operation. An index means nothing without knowing which type
  // it belongs to.
  std::variant<ToNextDisplay, ToDisplay> value;
  bool operator==(const MouseCommand&) const = default;
};

constexpr auto describe(desc::type_t<MouseCommand>) {
  using M = MouseCommand;
  // ToNextDisplay is a unit variant here and a tuple variant in the description of Operation,
  // because only the struct there has a field.
  return desc::variants<M>("MouseCommand", &M::value,
                           desc::unit_variant<M::ToNextDisplay>("ToNextDisplay", "to_next_display"),
                           desc::tuple_variant<M::ToDisplay>("ToDisplay", "to_display", &M::ToDisplay::display));
}

// Which native Desktop: by direction or by number (on a display, absent meaning the active
// one), or by the window server's Space id.
struct DesktopTarget {
  struct Direction {
    // The lumvik:: prefix is required: inside this struct the bare name Direction means the struct
    // itself, which is still incomplete and cannot be its own member.
    lumvik::Direction direction;
    // Absent and 0 are different values, so 0 must not be used to say that no display was given.
    std::optional<std::uint32_t> display;
    bool operator==(const Direction&) const = default;
  };
  // Number{2, 1} is Desktop 2 on display 1, and Number{2} is Desktop 2 on the active display.
  struct Number {
    std::uint32_t number = 0;
    std::optional<std::uint32_t> display;
    bool operator==(const Number&) const = default;
  };
  // Has no display field, unlike the other two. Number{5} and SpaceId{5} hold the same integer but
  // never compare equal, so whoever builds the target must know which kind of number it has.
  struct SpaceId {
    std::uint64_t id = 0;
    bool operator==(const SpaceId&) const = default;
  };

  // The default is Direction with North on the active display. No alternative stands for "no
  // target", so a command with an optional target has to wrap the whole type.
  std::variant<Direction, Number, SpaceId> value;
  bool operator==(const DesktopTarget&) const = default;
};

constexpr auto describe(desc::type_t<DesktopTarget>) {
  using T = DesktopTarget;
  using desc::field;
  // Direction and Number have two fields each and are described with field names, so display is
  // known by its name. SpaceId has a single field and is described by position.
  return desc::variants<T>(
      "DesktopTarget", &T::value,
      desc::struct_variant<T::Direction>("Direction", "direction", field("direction", &T::Direction::direction),
                                         field("display", &T::Direction::display)),
      desc::struct_variant<T::Number>("Number", "number", field("number", &T::Number::number),
                                      field("display", &T::Number::display)),
      desc::tuple_variant<T::SpaceId>("SpaceId", "space_id", &T::SpaceId::id));
}

// The scope of a pin: every Desktop, or one.
struct DesktopAssignTarget {
  struct All {
    bool operator==(const All&) const = default;
  };
  // Takes a whole DesktopTarget, so the Desktop can be given by direction, by number or by Space
  // id, e.g. Desktop{DesktopTarget{DesktopTarget::Number{3}}}.
  struct Desktop {
    DesktopTarget target;
    bool operator==(const Desktop&) const = default;
  };

  // All comes first, so a default-constructed target, and with it a default DesktopOperation::Pin,
  // covers every Desktop. Set the target explicitly when one Desktop is meant.
  std::variant<All, Desktop> value;
  bool operator==(const DesktopAssignTarget&) const = default;
};

constexpr auto describe(desc::type_t<DesktopAssignTarget>) {
  using T = DesktopAssignTarget;
  return desc::variants<T>("DesktopAssignTarget", &T::value, desc::unit_variant<T::All>("All", "all"),
                           desc::tuple_variant<T::Desktop>("Desktop", "desktop", &T::Desktop::target));
}

// Where the windows of an application go: every Desktop, the current one, a given one, or
// nowhere in particular (clears an earlier assignment).
struct AppAssignment {
  struct All {
    bool operator==(const All&) const = default;
  };
  // Stores no id or number, so the value alone does not say which Desktop was the current one when
  // it was made.
  struct This {
    bool operator==(const This&) const = default;
  };
  struct Desktop {
    DesktopTarget target;
    bool operator==(const Desktop&) const = default;
  };
  // An alternative of its own and not an empty optional, because clearing an assignment is itself
  // a request that has to be carried.
  struct None {
    bool operator==(const None&) const = default;
  };

  // Looks like DesktopAssignTarget but is numbered differently: Desktop is index 2 here and 1
  // there. The default is All, not None, so a default-constructed value asks for every Desktop
  // instead of clearing anything.
  std::variant<All, This, Desktop, None> value;
  bool operator==(const AppAssignment&) const = default;
};

constexpr auto describe(desc::type_t<AppAssignment>) {
  using T = AppAssignment;
  return desc::variants<T>("AppAssignment", &T::value, desc::unit_variant<T::All>("All", "all"),
                           desc::unit_variant<T::This>("This", "this"),
                           desc::tuple_variant<T::Desktop>("Desktop", "desktop", &T::Desktop::target),
                           desc::unit_variant<T::None>("None", "none"));
}

// The native-Desktop commands.
struct DesktopOperation {
  // Focus, Reorder and Swap each hold nothing but a DesktopTarget; the held type is the only thing
  // that says what to do with it.
  struct Focus {
    DesktopTarget target;
    bool operator==(const Focus&) const = default;
  };
  // A move to Desktop 2 on display 1 is MoveWindow{DesktopTarget{DesktopTarget::Number{2, 1}}},
  // which leaves move_focus at Follow.
  struct MoveWindow {
    DesktopTarget target;
    MoveFocus move_focus = MoveFocus::Follow;
    bool operator==(const MoveWindow&) const = default;
  };
  struct Create {
    // Off by default, in contrast to the moves, where the focus follows unless Stay is given.
    bool focus = false;
    bool operator==(const Create&) const = default;
  };
  // An absent target is the current Desktop of the active display.
  struct Destroy {
    // Optional because a default DesktopTarget already has a meaning, the Desktop to the north,
    // and so could not stand for the current one.
    std::optional<DesktopTarget> target;
    bool empty_only = false;
    bool operator==(const Destroy&) const = default;
  };
  struct Reorder {
    DesktopTarget target;
    bool operator==(const Reorder&) const = default;
  };
  struct Swap {
    DesktopTarget target;
    bool operator==(const Swap&) const = default;
  };
  struct Pin {
    DesktopAssignTarget target;
    bool operator==(const Pin&) const = default;
  };
  struct Unpin {
    bool operator==(const Unpin&) const = default;
  };
  // An absent pid is the process of the focused window.
  struct Assign {
    // Defaults to All. Together with an absent pid, Assign{} therefore means every Desktop for the
    // process of the focused window.
    AppAssignment target;
    // Absent and 0 are distinct here too: only std::nullopt selects the focused window's process.
    std::optional<std::int32_t> pid;
    bool operator==(const Assign&) const = default;
  };

  // Nine alternatives, Focus at 0 to Assign at 8. Destroy and Assign can leave parts out through
  // their optionals; the others that take a target always hold one, if only the default.
  std::variant<Focus, MoveWindow, Create, Destroy, Reorder, Swap, Pin, Unpin, Assign> value;
  bool operator==(const DesktopOperation&) const = default;
};

constexpr auto describe(desc::type_t<DesktopOperation>) {
  using D = DesktopOperation;
  using desc::field;
  using desc::struct_variant;
  using desc::tuple_variant;
  // The entries with more than one field use names, and so does Create with its single flag. A
  // window move in Operation is described by position instead, so the two kinds of move do not
  // have the same described form.
  return desc::variants<D>(
      "DesktopOperation", &D::value, tuple_variant<D::Focus>("Focus", "focus", &D::Focus::target),
      struct_variant<D::MoveWindow>("MoveWindow", "move_window", field("target", &D::MoveWindow::target),
                                    field("move_focus", &D::MoveWindow::move_focus)),
      struct_variant<D::Create>("Create", "create", field("focus", &D::Create::focus)),
      struct_variant<D::Destroy>("Destroy", "destroy", field("target", &D::Destroy::target),
                                 field("empty_only", &D::Destroy::empty_only)),
      tuple_variant<D::Reorder>("Reorder", "reorder", &D::Reorder::target),
      tuple_variant<D::Swap>("Swap", "swap", &D::Swap::target), tuple_variant<D::Pin>("Pin", "pin", &D::Pin::target),
      desc::unit_variant<D::Unpin>("Unpin", "unpin"),
      struct_variant<D::Assign>("Assign", "assign", field("target", &D::Assign::target),
                                field("pid", &D::Assign::pid)));
}

// One step of a layout batch, on windows named by their window ids.
struct LayoutOp {
  struct Focus {
    WindowId window = 0;
    bool operator==(const Focus&) const = default;
  };
  // Equality goes field by field, so Swap{5, 9} and Swap{9, 5} are unequal although they name the
  // same two windows.
  struct Swap {
    WindowId window = 0;
    WindowId other = 0;
    bool operator==(const Swap&) const = default;
  };
  struct MoveToWorkspace {
    WindowId window = 0;
    std::uint32_t workspace = 0;
    // A plain bool that defaults to false, the opposite of the MoveFocus default in the window
    // operations. Code that turns one into the other must map Follow to true explicitly.
    bool follow = false;
    bool operator==(const MoveToWorkspace&) const = default;
  };
  // Four integers in a row, so the order matters when braces are used: Place{7, 3, 2, 0} is window
  // 7, space 3, workspace 2, index 0. Swapped values of fitting types still compile.
  struct Place {
    WindowId window = 0;
    std::uint64_t space = 0;
    std::uint32_t workspace = 0;
    std::uint64_t index = 0;
    bool operator==(const Place&) const = default;
  };
  // The one step without a window id; code that collects the windows of a batch has to pass over
  // it.
  struct View {
    std::uint32_t workspace = 0;
    bool operator==(const View&) const = default;
  };
  struct SetFloating {
    WindowId window = 0;
    bool floating = false;
    bool operator==(const SetFloating&) const = default;
  };
  struct SetManaged {
    WindowId window = 0;
    bool managed = false;
    bool operator==(const SetManaged&) const = default;
  };
  // Operation::SetWidth has the ratio alone; a batch step must also say which window it is for.
  struct SetWidth {
    WindowId window = 0;
    double ratio = 0.0;
    bool operator==(const SetWidth&) const = default;
  };
  struct SetFrame {
    WindowId window = 0;
    Frame frame;
    bool operator==(const SetFrame&) const = default;
  };
  // Stack{5, 9} has window 5, onto 9 and tabs false. Both ids have the same type, so exchanging
  // them compiles and gives a different step.
  struct Stack {
    WindowId window = 0;
    WindowId onto = 0;
    bool tabs = false;
    bool operator==(const Stack&) const = default;
  };
  struct Unstack {
    WindowId window = 0;
    bool operator==(const Unstack&) const = default;
  };

  // Named explicitly: the nested structs' member initializers are not usable before the
  // enclosing type is complete, so the variant cannot default-construct its first member alone.
  std::variant<Focus, Swap, MoveToWorkspace, Place, View, SetFloating, SetManaged, SetWidth, SetFrame, Stack, Unstack>
      value = Focus{};
  bool operator==(const LayoutOp&) const = default;
};

// Eleven entries in the order of the variant, Focus at 0 to Unstack at 10.
constexpr auto describe(desc::type_t<LayoutOp>) {
  using L = LayoutOp;
  using desc::field;
  using desc::struct_variant;
  // Swap is described by position with two fields of one type, so exchanging its member pointers
  // would compile and silently exchange the windows. The longer steps use field names, which keep
  // such fields apart.
  return desc::variants<L>(
      "LayoutOp", &L::value, desc::tuple_variant<L::Focus>("Focus", "focus", &L::Focus::window),
      desc::tuple_variant<L::Swap>("Swap", "swap", &L::Swap::window, &L::Swap::other),
      struct_variant<L::MoveToWorkspace>(
          "MoveToWorkspace", "move_to_workspace", field("window", &L::MoveToWorkspace::window),
          field("workspace", &L::MoveToWorkspace::workspace), field("follow", &L::MoveToWorkspace::follow)),
      struct_variant<L::Place>("Place", "place", field("window", &L::Place::window), field("space", &L::Place::space),
                               field("workspace", &L::Place::workspace), field("index", &L::Place::index)),
      struct_variant<L::View>("View", "view", field("workspace", &L::View::workspace)),
      struct_variant<L::SetFloating>("SetFloating", "set_floating", field("window", &L::SetFloating::window),
                                     field("floating", &L::SetFloating::floating)),
      struct_variant<L::SetManaged>("SetManaged", "set_managed", field("window", &L::SetManaged::window),
                                    field("managed", &L::SetManaged::managed)),
      struct_variant<L::SetWidth>("SetWidth", "set_width", field("window", &L::SetWidth::window),
                                  field("ratio", &L::SetWidth::ratio)),
      struct_variant<L::SetFrame>("SetFrame", "set_frame", field("window", &L::SetFrame::window),
                                  field("frame", &L::SetFrame::frame)),
      struct_variant<L::Stack>("Stack", "stack", field("window", &L::Stack::window), field("onto", &L::Stack::onto),
                               field("tabs", &L::Stack::tabs)),
      desc::tuple_variant<L::Unstack>("Unstack", "unstack", &L::Unstack::window));
}

// One user command.
struct Command {
  struct Window {
    Operation operation;
    bool operator==(const Window&) const = default;
  };
  // Holds an operation, whereas the Desktop structs in DesktopAssignTarget and AppAssignment hold
  // a target.
  struct Desktop {
    DesktopOperation operation;
    bool operator==(const Desktop&) const = default;
  };
  struct Mouse {
    MouseCommand command;
    bool operator==(const Mouse&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  struct Restart {
    bool operator==(const Restart&) const = default;
  };
  struct PrintState {
    bool operator==(const PrintState&) const = default;
  };
  struct Lua {
    std::uint32_t number = 0;
    bool operator==(const Lua&) const = default;
  };
  struct Layout {
    // Steps are held by value and in order: copying the command copies them all, and two batches
    // with the same steps in another order are unequal. A default Layout has no steps.
    std::vector<LayoutOp> ops;
    bool operator==(const Layout&) const = default;
  };
  // true shows the status item, false hides it.
  struct MenuBar {
    // The default hides the item, so showing it takes MenuBar{true}.
    bool visible = false;
    bool operator==(const MenuBar&) const = default;
  };
  struct Overview {
    bool operator==(const Overview&) const = default;
  };

  // The types nest, and each level has its own index: a window focus to the east is Window (0)
  // holding Operation::Focus (0) holding Direction::East (3). A default-constructed Command is a
  // window focus to the north, so it cannot serve as "no command"; parse functions return an
  // optional or expected instead.
  std::variant<Window, Desktop, Mouse, Quit, Restart, PrintState, Lua, Layout, MenuBar, Overview> value;
  bool operator==(const Command&) const = default;
};

constexpr auto describe(desc::type_t<Command>) {
  using C = Command;
  using desc::tuple_variant;
  using desc::unit_variant;
  // Window, Desktop, Mouse and Layout pass pointers to members that have descriptions of their own
  // above, so a change to one of those also changes the described form of Command.
  return desc::variants<C>("Command", &C::value, tuple_variant<C::Window>("Window", "window", &C::Window::operation),
                           tuple_variant<C::Desktop>("Desktop", "desktop", &C::Desktop::operation),
                           tuple_variant<C::Mouse>("Mouse", "mouse", &C::Mouse::command),
                           unit_variant<C::Quit>("Quit", "quit"), unit_variant<C::Restart>("Restart", "restart"),
                           unit_variant<C::PrintState>("PrintState", "print_state"),
                           tuple_variant<C::Lua>("Lua", "lua", &C::Lua::number),
                           tuple_variant<C::Layout>("Layout", "layout", &C::Layout::ops),
                           tuple_variant<C::MenuBar>("MenuBar", "menu_bar", &C::MenuBar::visible),
                           unit_variant<C::Overview>("Overview", "overview"));
}

}  // namespace lumvik
