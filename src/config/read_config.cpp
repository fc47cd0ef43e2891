/*
 * Reads configuration text into an InnerConfig through tables of fields. Each row of a table ties
 * a key to a member and to the reader for its value, and a nested table's reader is itself named
 * in a row of its parent, up to kTopFields. Readers return either a value or an error tied to a
 * TOML node, and read_inner_config turns such an error into the final report. A reader is a
 * template argument of its row, so it has to be declared above the table that uses it.
 */
#include "src/config/read_config.h"

#include <array>
#include <cmath>

#include <re2/re2.h>

#include "src/config/reader.h"
#include "src/config/text.h"

namespace lumvik::config {
namespace {

using reader::error_at;
using reader::field;
using reader::Field;
using reader::invalid_type;
using reader::Read;
using reader::read_bool;
using reader::read_char;
using reader::read_f32;
using reader::read_f64;
using reader::read_i16;
using reader::read_i32;
using reader::read_number_list;
using reader::read_record;
using reader::read_string;
using reader::read_string_list;
using reader::read_u16;
using reader::read_u32;
using reader::read_u64;
using reader::read_usize;

// ---- value kinds of their own --------------------------------------------------------

Read<BorderRadiusValue> read_radius(const toml::node& node) {
  // The dereference without a check relies on read_f64 accepting whatever is_number() accepts,
  // integers as well as floating-point values.
  if (node.is_number()) return BorderRadiusValue::points(*read_f64(node));
  if (const auto* text = node.as_string()) {
    const std::string& word = text->get();
    // The length test spares other words the copy. The lowering covers A to Z alone and does not
    // depend on the locale, so "auto", "Auto" and "AUTO" are all accepted.
    if (word.size() == 4) {
      std::string lower = word;
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower == "auto") return BorderRadiusValue::automatic();
    }
    return std::unexpected(
        error_at(node, fmt::format("invalid border_radius value: {}. Expected a number or \"auto\"", word)));
  }
  // Reached by values that are neither numbers nor strings, such as booleans and arrays; a wrong
  // word gets the more specific message above.
  return std::unexpected(error_at(node, "data did not match any variant of untagged enum BorderRadiusValue"));
}

// parse_modifiers knows nothing of positions, so its message is attached to the node here, which
// lets the report point at the value.
Read<Modifiers> read_modifier_text(const toml::node& node) {
  auto text = read_string(node);
  if (!text) return std::unexpected(std::move(text.error()));
  auto modifiers = parse_modifiers(*text);
  if (!modifiers) return std::unexpected(error_at(node, modifiers.error().to_string()));
  return *modifiers;
}

// The word lists for the enum readers below. read_enum receives the words without enumerators
// beside them, so treat their order as tied to the order of the enum: a word inserted or moved
// here needs the same care in the enum's declaration.
constexpr std::array<std::string_view, 2> kDirections{"Natural", "Reversed"};
constexpr std::array<std::string_view, 1> kMissingWindows{"ignore"};
constexpr std::array<std::string_view, 4> kPositions{"left", "right", "top", "bottom"};
constexpr std::array<std::string_view, 2> kOrientations{"default", "flipped"};
constexpr std::array<std::string_view, 3> kIndicatorStyles{"mono", "multi", "paged"};
constexpr std::array<std::string_view, 4> kIndicatorFormats{"default", "roman", "unicode", "marked"};
constexpr std::array<std::string_view, 4> kDescriptorStyles{"symbol", "text", "both", "hidden"};

Read<SwipeDirection> read_direction(const toml::node& n) { return reader::read_enum<SwipeDirection>(n, kDirections); }
Read<MissingWindowsPolicy> read_missing_windows(const toml::node& n) {
  return reader::read_enum<MissingWindowsPolicy>(n, kMissingWindows);
}
Read<TabIndicatorPosition> read_position(const toml::node& n) {
  return reader::read_enum<TabIndicatorPosition>(n, kPositions);
}
Read<MenubarOrientation> read_orientation(const toml::node& n) {
  return reader::read_enum<MenubarOrientation>(n, kOrientations);
}
Read<IndicatorStyle> read_indicator_style(const toml::node& n) {
  return reader::read_enum<IndicatorStyle>(n, kIndicatorStyles);
}
Read<IndicatorFormat> read_indicator_format(const toml::node& n) {
  return reader::read_enum<IndicatorFormat>(n, kIndicatorFormats);
}
Read<DescriptorStyle> read_descriptor_style(const toml::node& n) {
  return reader::read_enum<DescriptorStyle>(n, kDescriptorStyles);
}

// Reads a distance that has to be a positive, finite number; a value that is no number keeps the
// error from read_f64.
Read<double> read_page_distance(const toml::node& node) {
  auto value = read_f64(node);
  if (!value) return value;
  // The negated comparison also catches NaN, for which every ordered comparison is false; a plain
  // "<= 0.0" would let it through to the next test. Positive infinity passes the comparison and is
  // stopped by isfinite.
  if (!(*value > 0.0) || !std::isfinite(*value)) {
    return std::unexpected(error_at(node, "page_distance_cm must be finite and greater than zero"));
  }
  return value;
}

// ---- [bindings] ----------------------------------------------------------------------

Read<OneOrMore> read_one_or_more(const toml::node& node) {
  // Every failure gives this one message, placed at the whole value even when a single array
  // element is at fault. The detailed error from parse_keybinding is dropped.
  const auto mismatch = [&] {
    return std::unexpected(error_at(node, "data did not match any variant of untagged enum OneOrMore"));
  };
  if (const auto* text = node.as_string()) {
    auto binding = parse_keybinding(text->get());
    if (!binding) return mismatch();
    // A plain string stays a single Keybinding, while an array becomes a vector even with one
    // element. The load step handles the two forms separately, so the distinction has to survive
    // here.
    return OneOrMore{std::move(*binding)};
  }
  if (const auto* array = node.as_array()) {
    std::vector<Keybinding> list;
    // One bad element refuses the whole array, with no partial list returned. An empty array is
    // accepted and gives an empty list.
    for (const auto& element : *array) {
      const auto* text = element.as_string();
      if (text == nullptr) return mismatch();
      auto binding = parse_keybinding(text->get());
      if (!binding) return mismatch();
      list.push_back(std::move(*binding));
    }
    return OneOrMore{std::move(list)};
  }
  return mismatch();
}

// ---- [windows.<name>] ----------------------------------------------------------------

Read<TitlePattern> read_title(const toml::node& node) {
  // Compiles the title pattern while the configuration is read, so a malformed expression is
  // reported at its place in the text and not at the first window it would be matched against.
  auto pattern = read_string(node);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  RE2::Options options;
  // Keeps RE2 from logging the failure itself, as the error is returned to the caller anyway.
  options.set_log_errors(false);
  // RE2 objects can be neither copied nor moved, so the compiled pattern is held through a shared
  // pointer, which can be handed on.
  auto compiled = std::make_shared<const re2::RE2>(*pattern, options);
  if (compiled->ok()) return TitlePattern{std::move(compiled)};
  // A pattern can be well formed and still need more memory than RE2 may use. That case gets its
  // own message, with the limit taken from the same options that compiled the pattern.
  if (compiled->error_code() == RE2::ErrorPatternTooLarge) {
    return std::unexpected(
        error_at(node, fmt::format("Compiled regex exceeds size limit of {} bytes.", options.max_mem())));
  }
  return std::unexpected(error_at(node, compiled->error()));
}

// Accepts a desktop as an integer, as a floating-point number with a whole value, or as the word
// "all". Each form has its own error message, and other types fall through to the type error at
// the end.
Read<DesktopRule> read_desktop(const toml::node& node) {
  if (const auto* integer = node.as_integer()) {
    const std::int64_t n = integer->get();
    // The range is checked in 64 bits before the cast. Without the upper bound, 4294967296 would
    // wrap to desktop 0, which the lower bound is there to exclude.
    if (n < 1 || n > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(error_at(node, "desktop number must be >= 1"));
    }
    return DesktopRule::number(static_cast<std::uint32_t>(n));
  }
  if (const auto* number = node.as_floating_point()) {
    const double n = number->get();
    // 2.0 is accepted as desktop 2, while 2.5 fails the trunc comparison. Finiteness and range
    // have to be settled before the cast, since converting a double that does not fit the integer
    // type is undefined behavior.
    if (!std::isfinite(n) || std::trunc(n) != n || n < 1.0 || n > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(error_at(node, "desktop number must be an integer >= 1"));
    }
    return DesktopRule::number(static_cast<std::uint32_t>(n));
  }
  if (const auto* text = node.as_string()) {
    // The comparison is exact, so "All" is refused, unlike the "auto" of a border radius, which
    // ignores case.
    if (text->get() == "all") return DesktopRule::all();
    return std::unexpected(
        error_at(node, fmt::format("invalid desktop rule {}: expected >= 1 or \"all\"", config::quoted(text->get()))));
  }
  return std::unexpected(invalid_type(node, "a 1-based desktop integer (>= 1) or \"all\""));
}

// A number is taken as it is, with no range check at this point. The one accepted word is matched
// exactly, and any other string gets the same message as a value of a wrong type.
Read<InitialWindowWidth> read_width(const toml::node& node) {
  if (node.is_number()) return InitialWindowWidth{*read_f64(node)};
  if (const auto* text = node.as_string(); text != nullptr && text->get() == "complement_focused") {
    return InitialWindowWidth{WidthMode::ComplementFocused};
  }
  return std::unexpected(error_at(node, "data did not match any variant of untagged enum InitialWindowWidth"));
}

using WP = WindowParams;
// To add a key, add a row and raise the array size with it. Too small a size does not compile, but
// too large a size leaves value-initialized rows at the end. Here border_radius takes plain
// numbers, not the "auto" that read_radius allows elsewhere. The bindings_passthrough entries are
// read as plain strings, and the load step resolves them later with the key map.
constexpr std::array<Field<WP>, 16> kRuleFields{
    field<&WP::title, read_title>("title"),
    field<&WP::bundle_id, read_string>("bundle_id"),
    field<&WP::role, read_string>("role"),
    field<&WP::subrole, read_string>("subrole"),
    field<&WP::floating, read_bool>("floating"),
    field<&WP::manage, read_bool>("manage"),
    field<&WP::index, read_u64>("index"),
    field<&WP::order, read_u32>("order"),
    field<&WP::desktop, read_desktop>("desktop"),
    field<&WP::vertical_padding, read_i32>("vertical_padding"),
    field<&WP::horizontal_padding, read_i32>("horizontal_padding"),
    field<&WP::dont_focus, read_bool>("dont_focus"),
    field<&WP::width, read_width>("width"),
    field<&WP::grid, read_string>("grid"),
    field<&WP::border_radius, read_f64>("border_radius"),
    field<&WP::bindings_passthrough, read_string_list>("bindings_passthrough"),
};

// The title is the one key a rule must have. The check comes after the record is read, and an
// error found by read_record takes precedence because the test first asks whether there is a rule
// at all.
Read<WindowParams> read_rule(const toml::node& node) {
  auto rule = read_record<WindowParams>(node, "WindowParams", kRuleFields);
  if (rule && !rule->title) return std::unexpected(error_at(node, "missing field `title`"));
  return rule;
}

// The keys under "windows" and "bindings" are chosen by the user, so these two tables are read as
// maps, with one reader for the values, and not through a list of known fields.
Read<WindowRules> read_rules(const toml::node& node) { return reader::read_map<WindowParams>(node, read_rule); }
Read<FileOrderMap<OneOrMore>> read_bindings(const toml::node& node) {
  return reader::read_map<OneOrMore>(node, read_one_or_more);
}

// ---- [options] -----------------------------------------------------------------------

using MO = MainOptions;
// Keys of the "options" table. Values with rules of their own go through the special readers
// above: border_radius accepts "auto", mouse_resize_modifier a "+"-separated list, and
// swipe_gesture_direction one of the words in kDirections.
constexpr std::array<Field<MO>, 38> kOptionFields{
    field<&MO::focus_follows_mouse, read_bool>("focus_follows_mouse"),
    field<&MO::mouse_follows_focus, read_bool>("mouse_follows_focus"),
    field<&MO::horizontal_mouse_warp, read_i16>("horizontal_mouse_warp"),
    field<&MO::horizontal_mouse_warp_offset, read_i32>("horizontal_mouse_warp_offset"),
    field<&MO::horizontal_mouse_warp_lowest_below, read_bool>("horizontal_mouse_warp_lowest_below"),
    field<&MO::preset_column_widths, read_number_list>("preset_column_widths"),
    field<&MO::preset_stack_heights, read_number_list>("preset_stack_heights"),
    field<&MO::animation_speed, read_f64>("animation_speed"),
    field<&MO::auto_center, read_bool>("auto_center"),
    field<&MO::sliver_height, read_f64>("sliver_height"),
    field<&MO::sliver_width, read_u16>("sliver_width"),
    field<&MO::padding_top, read_u16>("padding_top"),
    field<&MO::padding_bottom, read_u16>("padding_bottom"),
    field<&MO::padding_left, read_u16>("padding_left"),
    field<&MO::padding_right, read_u16>("padding_right"),
    field<&MO::dim_inactive_windows, read_f32>("dim_inactive_windows"),
    field<&MO::dim_inactive_color, read_string>("dim_inactive_color"),
    field<&MO::border_active_window, read_bool>("border_active_window"),
    field<&MO::border_color, read_string>("border_color"),
    field<&MO::border_opacity, read_f64>("border_opacity"),
    field<&MO::border_width, read_f64>("border_width"),
    field<&MO::border_radius, read_radius>("border_radius"),
    field<&MO::swipe_gesture_fingers, read_usize>("swipe_gesture_fingers"),
    field<&MO::swipe_gesture_direction, read_direction>("swipe_gesture_direction"),
    field<&MO::continuous_swipe, read_bool>("continuous_swipe"),
    field<&MO::swipe_sensitivity, read_f64>("swipe_sensitivity"),
    field<&MO::swipe_deceleration, read_f64>("swipe_deceleration"),
    field<&MO::mouse_resize_modifier, read_modifier_text>("mouse_resize_modifier"),
    field<&MO::menubar_height, read_u16>("menubar_height"),
    field<&MO::window_hidden_ratio, read_f64>("window_hidden_ratio"),
    field<&MO::window_resize_cycle, read_bool>("window_resize_cycle"),
    field<&MO::window_resize_step, read_f64>("window_resize_step"),
    field<&MO::reap_empty_workspaces, read_bool>("reap_empty_workspaces"),
    field<&MO::remember_display_setups, read_bool>("remember_display_setups"),
    field<&MO::disable_native_tabs, read_bool>("disable_native_tabs"),
    field<&MO::virtual_workspace_animations, read_bool>("virtual_workspace_animations"),
    field<&MO::insert_windows_mid_strip, read_bool>("insert_windows_mid_strip"),
    field<&MO::create_virtual_workspace_automatically, read_bool>("create_virtual_workspace_automatically"),
};

Read<MainOptions> read_options(const toml::node& node) {
  // The preset lists are filled in before reading and passed as the starting record, so a text
  // that leaves these keys out can keep the defaults. Other records here are read without a
  // prepared starting value.
  MainOptions initial;
  initial.preset_column_widths = kDefaultPresetColumnWidths;
  initial.preset_stack_heights = kDefaultPresetStackHeights;
  return read_record<MainOptions>(node, "MainOptions", kOptionFields, std::move(initial));
}

// ---- [swipe] -------------------------------------------------------------------------

using GO = GestureOptions;
// The direction uses the same words as swipe_gesture_direction in the options table, and
// page_distance_cm is the one number here with its own range check.
constexpr std::array<Field<GO>, 8> kGestureFields{
    field<&GO::fingers_count, read_usize>("fingers_count"),
    field<&GO::also_fingers, read_usize>("also_fingers"),
    field<&GO::direction, read_direction>("direction"),
    field<&GO::vertical, read_bool>("vertical"),
    field<&GO::paging, read_bool>("paging"),
    field<&GO::page_distance_cm, read_page_distance>("page_distance_cm"),
    field<&GO::haptics, read_bool>("haptics"),
    field<&GO::overview_fingers, read_usize>("overview_fingers"),
};
Read<GestureOptions> read_gesture(const toml::node& n) {
  return read_record<GestureOptions>(n, "GestureOptions", kGestureFields);
}

using SO = ScrollOptions;
// Both modifier keys take the syntax of parse_modifiers, so "lalt+cmd" is valid and an unknown
// name is reported at the value.
constexpr std::array<Field<SO>, 3> kScrollFields{
    field<&SO::window_step, read_bool>("window_step"),
    field<&SO::modifier, read_modifier_text>("modifier"),
    field<&SO::vertical_modifier, read_modifier_text>("vertical_modifier"),
};
Read<ScrollOptions> read_scroll(const toml::node& n) {
  return read_record<ScrollOptions>(n, "ScrollOptions", kScrollFields);
}

using SW = SwipeOptions;
// The gesture and scroll rows hold whole tables: their readers return complete records, and an
// error inside one carries the position of the inner value.
constexpr std::array<Field<SW>, 5> kSwipeFields{
    field<&SW::sensitivity, read_f64>("sensitivity"), field<&SW::deceleration, read_f64>("deceleration"),
    field<&SW::continuous, read_bool>("continuous"),  field<&SW::gesture, read_gesture>("gesture"),
    field<&SW::scroll, read_scroll>("scroll"),
};
Read<SwipeOptions> read_swipe(const toml::node& n) {
  return read_record<SwipeOptions>(n, "SwipeOptions", kSwipeFields);
}

// ---- [decorations] -------------------------------------------------------------------

using BO = GeneralBorderOptions;
// Unlike the border_radius of a window rule, the radius here may also be "auto". Colors are read
// as plain strings and not interpreted at this stage.
constexpr std::array<Field<BO>, 6> kBorderFields{
    field<&BO::enabled, read_bool>("enabled"),
    field<&BO::color, read_string>("color"),
    field<&BO::color_night, read_string>("color_night"),
    field<&BO::opacity, read_f64>("opacity"),
    field<&BO::width, read_f64>("width"),
    field<&BO::radius, read_radius>("radius"),
};
Read<GeneralBorderOptions> read_border(const toml::node& n) {
  return read_record<GeneralBorderOptions>(n, "GeneralBorderOptions", kBorderFields);
}

using DO = GeneralDimOptions;
// The opacities are read as 32-bit floats, whereas the border's opacity above is read as a double;
// a row's reader has to produce what its member can hold.
constexpr std::array<Field<DO>, 3> kDimFields{
    field<&DO::opacity, read_f32>("opacity"),
    field<&DO::opacity_night, read_f32>("opacity_night"),
    field<&DO::color, read_string>("color"),
};
Read<GeneralDimOptions> read_dim(const toml::node& n) {
  return read_record<GeneralDimOptions>(n, "GeneralDimOptions", kDimFields);
}

using GD = GeneralDecorationsOptions;
// Groups the border and dim records, which the decorations table then uses twice.
constexpr std::array<Field<GD>, 2> kGeneralFields{
    field<&GD::border, read_border>("border"),
    field<&GD::dim, read_dim>("dim"),
};
Read<GeneralDecorationsOptions> read_general(const toml::node& n) {
  return read_record<GeneralDecorationsOptions>(n, "GeneralDecorationsOptions", kGeneralFields);
}

using TI = TabIndicatorOptions;
// The position has to be one of the four words in kPositions; the colors stay strings here.
constexpr std::array<Field<TI>, 7> kTabFields{
    field<&TI::enabled, read_bool>("enabled"),
    field<&TI::position, read_position>("position"),
    field<&TI::width, read_f64>("width"),
    field<&TI::gap, read_f64>("gap"),
    field<&TI::segment_gap, read_f64>("segment_gap"),
    field<&TI::active_color, read_string>("active_color"),
    field<&TI::inactive_color, read_string>("inactive_color"),
};
Read<TabIndicatorOptions> read_tab_indicator(const toml::node& n) {
  return read_record<TabIndicatorOptions>(n, "TabIndicatorOptions", kTabFields);
}

using MD = MenubarDescriptorOptions;
// The style word comes from kDescriptorStyles, a different list from the one for the indicator's
// style, though both keys are called "style".
constexpr std::array<Field<MD>, 3> kDescriptorFields{
    field<&MD::style, read_descriptor_style>("style"),
    field<&MD::text, read_string>("text"),
    field<&MD::symbol, read_string>("symbol"),
};
Read<MenubarDescriptorOptions> read_descriptor(const toml::node& n) {
  return read_record<MenubarDescriptorOptions>(n, "MenubarDescriptorOptions", kDescriptorFields);
}

using MI = MenubarIndicatorOptions;
// Two different word lists are in play, one for style and one for format, so "roman" is a format
// but not a style. The two characters go through read_char, not read_string.
constexpr std::array<Field<MI>, 5> kIndicatorFields{
    field<&MI::style, read_indicator_style>("style"),
    field<&MI::format, read_indicator_format>("format"),
    field<&MI::font_size, read_f64>("font_size"),
    field<&MI::active_character, read_char>("active_character"),
    field<&MI::inactive_character, read_char>("inactive_character"),
};
Read<MenubarIndicatorOptions> read_indicator(const toml::node& n) {
  return read_record<MenubarIndicatorOptions>(n, "MenubarIndicatorOptions", kIndicatorFields);
}

using MB = MenubarOptions;
// The descriptor and indicator rows refer to the two readers just above, which puts their keys one
// table deeper than "enabled" or "angle".
constexpr std::array<Field<MB>, 6> kMenuFields{
    field<&MB::enabled, read_bool>("enabled"),
    field<&MB::orientation, read_orientation>("orientation"),
    field<&MB::colors, read_string_list>("colors"),
    field<&MB::angle, read_f64>("angle"),
    field<&MB::descriptor, read_descriptor>("descriptor"),
    field<&MB::indicator, read_indicator>("indicator"),
};
Read<MenubarOptions> read_menu(const toml::node& n) {
  return read_record<MenubarOptions>(n, "MenubarOptions", kMenuFields);
}

using DE = DecorationsOptions;
// "active" and "inactive" share one reader, so a key added to the border or dim tables becomes
// available in both.
constexpr std::array<Field<DE>, 6> kDecorationFields{
    field<&DE::active, read_general>("active"),
    field<&DE::inactive, read_general>("inactive"),
    field<&DE::workspace_menu_status, read_bool>("workspace_menu_status"),
    field<&DE::menu, read_menu>("menu"),
    field<&DE::workspace_popup_status, read_bool>("workspace_popup_status"),
    field<&DE::tab_indicator, read_tab_indicator>("tab_indicator"),
};
Read<DecorationsOptions> read_decorations(const toml::node& n) {
  return read_record<DecorationsOptions>(n, "DecorationsOptions", kDecorationFields);
}

// ---- [padding], [restore], [overview] ------------------------------------------------

using PO = PaddingOptions;
// The same four sides can also be given as padding_top and so on in the options table. Both forms
// are read into separate members, and nothing here merges them or picks one.
constexpr std::array<Field<PO>, 4> kPaddingFields{
    field<&PO::top, read_u16>("top"),
    field<&PO::bottom, read_u16>("bottom"),
    field<&PO::left, read_u16>("left"),
    field<&PO::right, read_u16>("right"),
};
Read<PaddingOptions> read_padding(const toml::node& n) {
  return read_record<PaddingOptions>(n, "PaddingOptions", kPaddingFields);
}

using RO = RestoreOptions;
// missing_windows currently accepts a single word, "ignore"; a further policy needs its word in
// kMissingWindows and an enumerator to go with it.
constexpr std::array<Field<RO>, 3> kRestoreFields{
    field<&RO::enabled, read_bool>("enabled"),
    field<&RO::startup_grace_ms, read_u64>("startup_grace_ms"),
    field<&RO::missing_windows, read_missing_windows>("missing_windows"),
};
Read<RestoreOptions> read_restore(const toml::node& n) {
  return read_record<RestoreOptions>(n, "RestoreOptions", kRestoreFields);
}

using OO = OverviewOptions;
// Neither value is range-checked here beyond what read_usize and read_f64 do themselves.
constexpr std::array<Field<OO>, 2> kOverviewFields{
    field<&OO::live_previews, read_usize>("live_previews"),
    field<&OO::live_margin, read_f64>("live_margin"),
};
Read<OverviewOptions> read_overview(const toml::node& n) {
  return read_record<OverviewOptions>(n, "OverviewOptions", kOverviewFields);
}

// ---- the document --------------------------------------------------------------------

using IC = InnerConfig;
// The root of the tables: each top-level key leads to the reader of its section, except
// default_workspaces, which is a bare number. A new section needs its record reader above and a
// row here.
constexpr std::array<Field<IC>, 9> kTopFields{
    field<&IC::options, read_options>("options"),
    field<&IC::bindings, read_bindings>("bindings"),
    field<&IC::windows, read_rules>("windows"),
    field<&IC::decorations, read_decorations>("decorations"),
    field<&IC::default_workspaces, read_u32>("default_workspaces"),
    field<&IC::swipe, read_swipe>("swipe"),
    field<&IC::padding, read_padding>("padding"),
    field<&IC::restore, read_restore>("restore"),
    field<&IC::overview, read_overview>("overview"),
};

}  // namespace

// Parsing and reading can both fail, and either error is rendered together with the original text
// into one string. The bindings in the result are not yet resolved against a key map;
// parse_config_with_virtual_keys does that afterwards.
std::expected<InnerConfig, std::string> read_inner_config(std::string_view text) {
  auto document = reader::parse_document(text);
  if (!document) return std::unexpected(reader::render_report(document.error(), text));
  auto config = read_record<InnerConfig>(*document, "InnerConfig", kTopFields);
  if (!config) return std::unexpected(reader::render_report(config.error(), text));
  // The two expected types differ in their error type, so the record is moved out and wrapped
  // anew, which avoids copying the whole configuration.
  return std::move(*config);
}

}  // namespace lumvik::config
