// The records of the configuration tables. Every field is optional: an absent key stays
// distinct from every value it can hold, and defaults are applied where a value is used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/config/modifiers.h"
#include "src/types/describe.h"

namespace lumvik::config {

// Scrolling direction of swipes and of the scroll wheel.
enum class SwipeDirection : std::uint8_t { Natural, Reversed };

// A border radius: the word auto (any letter case) or a number of points.
struct BorderRadiusValue {
  // As the first alternative of the variant, this is what a default-constructed BorderRadiusValue
  // holds. It has no data, so two of them are always equal; the operator is there because
  // comparing the variant needs one for each alternative.
  struct Auto {
    bool operator==(const Auto&) const = default;
  };
  // Holds one of the two, never neither. That no radius was written is told by the optional around
  // this type, so a field has three states: absent, auto, or a number.
  std::variant<Auto, double> value;

  static BorderRadiusValue automatic() { return {Auto{}}; }
  // Keeps the number as given. points(0) is a number and not the same as automatic().
  static BorderRadiusValue points(double v) { return {v}; }
  // Ask this before taking the number out: std::get<double> throws std::bad_variant_access while
  // the word auto is held.
  bool is_auto() const { return std::holds_alternative<Auto>(value); }
  // Equal only when both hold the same alternative, and numbers are compared exactly. A NaN, which
  // TOML can write as nan, is unequal even to its own copy.
  bool operator==(const BorderRadiusValue&) const = default;
};

// These enums count from 0 in the order written. read_enum casts a word's index straight to the
// enum, so an enum read through it must change order together with its word list.
enum class MissingWindowsPolicy : std::uint8_t { Ignore };
enum class TabIndicatorPosition : std::uint8_t { Left, Right, Top, Bottom };
// Default is a value like the others here: an optional holding Default is not equal to an empty
// one. The same goes for IndicatorFormat.
enum class MenubarOrientation : std::uint8_t { Default, Flipped };
enum class IndicatorStyle : std::uint8_t { Mono, Multi, Paged };
enum class IndicatorFormat : std::uint8_t { Default, Roman, Unicode, Marked };
enum class DescriptorStyle : std::uint8_t { Symbol, Text, Both, Hidden };

// [options]
struct MainOptions {
  std::optional<bool> focus_follows_mouse;
  std::optional<bool> mouse_follows_focus;
  // Signed, so negative numbers can be held. read_i16, the reader for this width, refuses 40000
  // instead of wrapping it to a negative number.
  std::optional<std::int16_t> horizontal_mouse_warp;
  std::optional<std::int32_t> horizontal_mouse_warp_offset;
  std::optional<bool> horizontal_mouse_warp_lowest_below;
  // Default lists when an [options] table lacks them; empty without an [options] table.
  std::vector<double> preset_column_widths;
  // Unlike the other fields, the two lists are not optional, so an empty list does not by itself
  // tell whether an [options] table was there.
  std::vector<double> preset_stack_heights;
  std::optional<double> animation_speed;
  std::optional<bool> auto_center;
  // The height may have a fraction, while the width below is a whole number from 0 to 65535.
  std::optional<double> sliver_height;
  std::optional<std::uint16_t> sliver_width;
  // The four sides have the same type as in PaddingOptions, so a value moves between the two homes
  // without conversion.
  std::optional<std::uint16_t> padding_top;
  std::optional<std::uint16_t> padding_bottom;
  std::optional<std::uint16_t> padding_left;
  std::optional<std::uint16_t> padding_right;
  // Single precision, as in GeneralDimOptions: 0.1 is held as the nearest float, so it equals 0.1f
  // but not the double 0.1.
  std::optional<float> dim_inactive_windows;
  // Held as plain text; the record itself says nothing about whether it names a valid color.
  std::optional<std::string> dim_inactive_color;
  std::optional<bool> border_active_window;
  std::optional<std::string> border_color;
  std::optional<double> border_opacity;
  std::optional<double> border_width;
  std::optional<BorderRadiusValue> border_radius;
  std::optional<std::uint64_t> swipe_gesture_fingers;
  std::optional<SwipeDirection> swipe_gesture_direction;
  std::optional<bool> continuous_swipe;
  std::optional<double> swipe_sensitivity;
  std::optional<double> swipe_deceleration;
  std::optional<Modifiers> mouse_resize_modifier;
  std::optional<std::uint16_t> menubar_height;
  std::optional<double> window_hidden_ratio;
  std::optional<bool> window_resize_cycle;
  std::optional<double> window_resize_step;
  std::optional<bool> reap_empty_workspaces;
  std::optional<bool> remember_display_setups;
  std::optional<bool> disable_native_tabs;
  std::optional<bool> virtual_workspace_animations;
  std::optional<bool> insert_windows_mid_strip;
  // A field added to this record must also be added by hand to its LUMVIK_DESCRIBE_RECORD list
  // below, which names the fields one by one; the comparison picks it up by itself.
  std::optional<bool> create_virtual_workspace_automatically;

  // Compares member by member. An empty optional equals only another empty one, so a key written
  // with its default value still differs from an absent key.
  bool operator==(const MainOptions&) const = default;
};

// The thirds are rounded to five digits: three times 0.33333 is 0.99999, not 1, so sums of these
// need a tolerance. Widths go past 1.0, up to 2.0, while the heights below stop at 0.75. Being
// inline, each list is one object shared by the whole program.
inline const std::vector<double> kDefaultPresetColumnWidths{0.25, 0.33333, 0.5, 0.66667, 0.75, 1.0, 1.5, 2.0};
inline const std::vector<double> kDefaultPresetStackHeights{0.25, 0.33333, 0.5, 0.66667, 0.75};

// The [options] keys whose newer homes are [padding], [swipe] and [decorations.*], in order.
inline constexpr std::array<std::string_view, 16> kDeprecatedOptionKeys{
    "padding_top",
    "padding_bottom",
    "padding_left",
    "padding_right",
    "dim_inactive_windows",
    "dim_inactive_color",
    "border_active_window",
    "border_color",
    "border_opacity",
    "border_width",
    "border_radius",
    "swipe_gesture_fingers",
    "swipe_gesture_direction",
    "continuous_swipe",
    "swipe_sensitivity",
    "swipe_deceleration",
};

// [padding]
struct PaddingOptions {
  // Each side is optional on its own, so setting the top says nothing about the other three.
  std::optional<std::uint16_t> top;
  std::optional<std::uint16_t> bottom;
  std::optional<std::uint16_t> left;
  std::optional<std::uint16_t> right;
  bool operator==(const PaddingOptions&) const = default;
};

// [restore]
struct RestoreOptions {
  std::optional<bool> enabled;
  // Whole and unsigned: read_u64 refuses a negative number, and also a fraction such as 1.5.
  std::optional<std::uint64_t> startup_grace_ms;
  // The enum has a single value, so the only thing to learn here is whether the optional is
  // filled.
  std::optional<MissingWindowsPolicy> missing_windows;
  bool operator==(const RestoreOptions&) const = default;
};

// [overview]
struct OverviewOptions {
  // A number, not a switch, although the name could suggest one: read_u64 refuses `true` as an
  // invalid type.
  std::optional<std::uint64_t> live_previews;
  std::optional<double> live_margin;
  bool operator==(const OverviewOptions&) const = default;
};

// [swipe.gesture]
struct GestureOptions {
  std::optional<std::uint64_t> fingers_count;
  std::optional<std::uint64_t> also_fingers;
  std::optional<SwipeDirection> direction;
  std::optional<bool> vertical;
  std::optional<bool> paging;
  // A double, so read_f64 takes both `2` and `2.5` for it.
  std::optional<double> page_distance_cm;
  std::optional<bool> haptics;
  std::optional<std::uint64_t> overview_fingers;
  bool operator==(const GestureOptions&) const = default;
};

// [swipe.scroll]
struct ScrollOptions {
  std::optional<bool> window_step;
  // The two modifiers are separate optionals; filling one leaves the other empty.
  std::optional<Modifiers> modifier;
  std::optional<Modifiers> vertical_modifier;
  bool operator==(const ScrollOptions&) const = default;
};

// [swipe]
struct SwipeOptions {
  std::optional<double> sensitivity;
  std::optional<double> deceleration;
  std::optional<bool> continuous;
  // Two levels of absence: without a table the optional is empty, while a GestureOptions with no
  // field set is present and compares unequal to that. Test the outer optional before reaching for
  // an inner field; the same holds for scroll.
  std::optional<GestureOptions> gesture;
  std::optional<ScrollOptions> scroll;
  bool operator==(const SwipeOptions&) const = default;
};

// [decorations.active.border], [decorations.inactive.border]
struct GeneralBorderOptions {
  std::optional<bool> enabled;
  std::optional<std::string> color;
  // Separate from color, so either can be present without the other.
  std::optional<std::string> color_night;
  std::optional<double> opacity;
  std::optional<double> width;
  // The same type as MainOptions::border_radius, so the word auto and a number both carry over
  // from the older key.
  std::optional<BorderRadiusValue> radius;
  bool operator==(const GeneralBorderOptions&) const = default;
};

// [decorations.inactive.dim], [decorations.active.dim]
struct GeneralDimOptions {
  // float like MainOptions::dim_inactive_windows, whereas the border's opacity is a double.
  std::optional<float> opacity;
  std::optional<float> opacity_night;
  std::optional<std::string> color;
  bool operator==(const GeneralDimOptions&) const = default;
};

// [decorations.active], [decorations.inactive]
struct GeneralDecorationsOptions {
  // The same record serves active and inactive windows, so a field added for one exists for the
  // other as well.
  std::optional<GeneralBorderOptions> border;
  std::optional<GeneralDimOptions> dim;
  bool operator==(const GeneralDecorationsOptions&) const = default;
};

// [decorations.tab_indicator]
struct TabIndicatorOptions {
  std::optional<bool> enabled;
  std::optional<TabIndicatorPosition> position;
  std::optional<double> width;
  std::optional<double> gap;
  std::optional<double> segment_gap;
  std::optional<std::string> active_color;
  std::optional<std::string> inactive_color;
  bool operator==(const TabIndicatorOptions&) const = default;
};

// [decorations.menu.descriptor]
struct MenubarDescriptorOptions {
  std::optional<DescriptorStyle> style;
  // Text and symbol are held independently of the style: a style of Symbol does not clear a text
  // that was set.
  std::optional<std::string> text;
  std::optional<std::string> symbol;
  bool operator==(const MenubarDescriptorOptions&) const = default;
};

// [decorations.menu.indicator]
struct MenubarIndicatorOptions {
  std::optional<IndicatorStyle> style;
  std::optional<IndicatorFormat> format;
  std::optional<double> font_size;
  // Room for one code point, which is what read_char yields; a character built from several code
  // points does not fit.
  std::optional<char32_t> active_character;
  std::optional<char32_t> inactive_character;
  bool operator==(const MenubarIndicatorOptions&) const = default;
};

// [decorations.menu]
struct MenubarOptions {
  std::optional<bool> enabled;
  std::optional<MenubarOrientation> orientation;
  // Optional around the list, unlike the preset lists in MainOptions, so an empty list stays
  // distinct from an absent one.
  std::optional<std::vector<std::string>> colors;
  std::optional<double> angle;
  std::optional<MenubarDescriptorOptions> descriptor;
  std::optional<MenubarIndicatorOptions> indicator;
  bool operator==(const MenubarOptions&) const = default;
};

// [decorations]
struct DecorationsOptions {
  // Each step down may be absent: reaching the active border's width means testing active, then
  // border, then width.
  std::optional<GeneralDecorationsOptions> active;
  std::optional<GeneralDecorationsOptions> inactive;
  std::optional<bool> workspace_menu_status;
  std::optional<MenubarOptions> menu;
  std::optional<bool> workspace_popup_status;
  std::optional<TabIndicatorOptions> tab_indicator;
  bool operator==(const DecorationsOptions&) const = default;
};

// ---- diagnostic text ---------------------------------------------------------------------

constexpr auto describe(desc::type_t<SwipeDirection>) {
  // The unnamed parameter only selects the overload, so no enum value is needed to ask for the
  // description. Both texts are capitalised for this enum, while the others below pair a
  // capitalised name with a lower-case word. An enumerator added to the enum must be added here by
  // hand.
  return desc::enumeration<SwipeDirection>("SwipeDirection", desc::value(SwipeDirection::Natural, "Natural", "Natural"),
                                           desc::value(SwipeDirection::Reversed, "Reversed", "Reversed"));
}
constexpr auto describe(desc::type_t<MissingWindowsPolicy>) {
  // The name "Ignore" and the word "ignore" differ only in case, but words are matched byte for
  // byte in find_word, so they are not interchangeable there.
  return desc::enumeration<MissingWindowsPolicy>("MissingWindowsPolicy",
                                                 desc::value(MissingWindowsPolicy::Ignore, "Ignore", "ignore"));
}
constexpr auto describe(desc::type_t<TabIndicatorPosition>) {
  using P = TabIndicatorPosition;
  // Each enumerator is tied to its texts explicitly, so these entries do not depend on the enum's
  // numeric order.
  return desc::enumeration<P>("TabIndicatorPosition", desc::value(P::Left, "Left", "left"),
                              desc::value(P::Right, "Right", "right"), desc::value(P::Top, "Top", "top"),
                              desc::value(P::Bottom, "Bottom", "bottom"));
}
constexpr auto describe(desc::type_t<MenubarOrientation>) {
  return desc::enumeration<MenubarOrientation>("MenubarOrientation",
                                               desc::value(MenubarOrientation::Default, "Default", "default"),
                                               desc::value(MenubarOrientation::Flipped, "Flipped", "flipped"));
}
constexpr auto describe(desc::type_t<IndicatorStyle>) {
  using S = IndicatorStyle;
  return desc::enumeration<S>("IndicatorStyle", desc::value(S::Mono, "Mono", "mono"),
                              desc::value(S::Multi, "Multi", "multi"), desc::value(S::Paged, "Paged", "paged"));
}
constexpr auto describe(desc::type_t<IndicatorFormat>) {
  using F = IndicatorFormat;
  return desc::enumeration<F>("IndicatorFormat", desc::value(F::Default, "Default", "default"),
                              desc::value(F::Roman, "Roman", "roman"), desc::value(F::Unicode, "Unicode", "unicode"),
                              desc::value(F::Marked, "Marked", "marked"));
}
constexpr auto describe(desc::type_t<DescriptorStyle>) {
  using D = DescriptorStyle;
  return desc::enumeration<D>("DescriptorStyle", desc::value(D::Symbol, "Symbol", "symbol"),
                              desc::value(D::Text, "Text", "text"), desc::value(D::Both, "Both", "both"),
                              desc::value(D::Hidden, "Hidden", "hidden"));
}

// "Auto" or "Value(12.0)".
void write_debug(DebugWriter& w, const BorderRadiusValue& value);
// Written by hand for its two characters, which print as 'x'.
void write_debug(DebugWriter& w, const MenubarIndicatorOptions& value);

// Fields are listed in the order they are declared, for this record and the ones below.
// MenubarIndicatorOptions is left out of the lists because its write_debug is declared by hand
// above, so a field added there belongs in that function instead.
LUMVIK_DESCRIBE_RECORD(MainOptions, focus_follows_mouse, mouse_follows_focus, horizontal_mouse_warp,
                       horizontal_mouse_warp_offset, horizontal_mouse_warp_lowest_below, preset_column_widths,
                       preset_stack_heights, animation_speed, auto_center, sliver_height, sliver_width, padding_top,
                       padding_bottom, padding_left, padding_right, dim_inactive_windows, dim_inactive_color,
                       border_active_window, border_color, border_opacity, border_width, border_radius,
                       swipe_gesture_fingers, swipe_gesture_direction, continuous_swipe, swipe_sensitivity,
                       swipe_deceleration, mouse_resize_modifier, menubar_height, window_hidden_ratio,
                       window_resize_cycle, window_resize_step, reap_empty_workspaces, remember_display_setups,
                       disable_native_tabs, virtual_workspace_animations, insert_windows_mid_strip,
                       create_virtual_workspace_automatically)
LUMVIK_DESCRIBE_RECORD(PaddingOptions, top, bottom, left, right)
LUMVIK_DESCRIBE_RECORD(RestoreOptions, enabled, startup_grace_ms, missing_windows)
LUMVIK_DESCRIBE_RECORD(OverviewOptions, live_previews, live_margin)
LUMVIK_DESCRIBE_RECORD(GestureOptions, fingers_count, also_fingers, direction, vertical, paging, page_distance_cm,
                       haptics, overview_fingers)
LUMVIK_DESCRIBE_RECORD(ScrollOptions, window_step, modifier, vertical_modifier)
LUMVIK_DESCRIBE_RECORD(SwipeOptions, sensitivity, deceleration, continuous, gesture, scroll)
LUMVIK_DESCRIBE_RECORD(GeneralBorderOptions, enabled, color, color_night, opacity, width, radius)
LUMVIK_DESCRIBE_RECORD(GeneralDimOptions, opacity, opacity_night, color)
LUMVIK_DESCRIBE_RECORD(GeneralDecorationsOptions, border, dim)
LUMVIK_DESCRIBE_RECORD(TabIndicatorOptions, enabled, position, width, gap, segment_gap, active_color, inactive_color)
LUMVIK_DESCRIBE_RECORD(MenubarDescriptorOptions, style, text, symbol)
LUMVIK_DESCRIBE_RECORD(MenubarOptions, enabled, orientation, colors, angle, descriptor, indicator)
LUMVIK_DESCRIBE_RECORD(DecorationsOptions, active, inactive, workspace_menu_status, menu, workspace_popup_status,
                       tab_indicator)

}  // namespace lumvik::config
