// One parsed configuration file: the snapshot that every reader of the configuration takes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/config/bindings.h"
#include "src/config/color.h"
#include "src/config/keys.h"
#include "src/config/records.h"
#include "src/config/rules.h"
#include "src/errors.h"

namespace lumvik::config {

// Space kept free on each side of a display's usable area, in points.
struct Padding {
  std::uint16_t top = 0;
  std::uint16_t right = 0;
  std::uint16_t bottom = 0;
  std::uint16_t left = 0;
  bool operator==(const Padding&) const = default;
};

// A border radius to draw as given (`fixed`), or the window's own corner radius with
// `radius` as the fallback when the window reports none.
struct BorderRadius {
  bool fixed = true;
  double radius = 10.0;
  bool operator==(const BorderRadius&) const = default;
};

// Whether the overview gesture is on, and with how many fingers.
struct OverviewFingers {
  bool enabled = false;
  std::uint64_t fingers = 0;
  bool operator==(const OverviewFingers&) const = default;
};

// The effective settings of the tab indicators, in whole points.
struct TabIndicatorSettings {
  bool enabled = true;
  TabIndicatorPosition position = TabIndicatorPosition::Left;
  std::int32_t width = 6;
  std::int32_t gap = 4;
  std::int32_t segment_gap = 2;
  Color active_color{0.353, 0.784, 0.98};
  Color inactive_color{0.4, 0.4, 0.4};
  bool operator==(const TabIndicatorSettings&) const = default;
};

struct InnerConfig {
  // Without an [options] table every key is absent and both preset lists are empty.
  MainOptions options;
  // Entries by command text.
  std::map<std::string, OneOrMore> bindings;
  std::optional<WindowRules> windows;
  std::optional<DecorationsOptions> decorations;
  std::optional<std::uint32_t> default_workspaces;
  std::optional<SwipeOptions> swipe;
  std::optional<PaddingOptions> padding;
  std::optional<RestoreOptions> restore;
  std::optional<OverviewOptions> overview;

  // Reads the text, gives every binding its command and key code from the key map of
  // the current keyboard layout, and every rule its pass-through combinations. The
  // layout is asked for only when some binding or pass-through text needs it.
  static Result<InnerConfig> parse_config_with_virtual_keys(std::string_view text,
                                                            const KeymapSource& keymap = generate_virtual_keymap);

  // ---- [options] and [padding] --------------------------------------------------------
  bool auto_center() const;
  bool mouse_follows_focus() const;
  std::optional<std::int16_t> horizontal_mouse_warp() const;
  std::int32_t horizontal_mouse_warp_offset() const;
  bool horizontal_mouse_warp_lowest_below() const;
  const std::vector<double>& preset_column_widths() const { return options.preset_column_widths; }
  const std::vector<double>& preset_stack_heights() const { return options.preset_stack_heights; }
  double animation_speed() const;
  std::uint16_t sliver_width() const;
  Padding padding_sides() const;
  std::optional<std::uint16_t> menubar_height() const;
  std::optional<Modifiers> mouse_resize_modifier() const;
  // Clamped to 0..1; a NaN gives 0.
  double window_hidden_ratio() const;
  bool window_resize_cycle() const;
  double window_resize_step() const;
  bool remember_display_setups() const;
  bool virtual_workspace_animations() const;
  bool create_virtual_workspace_automatically() const;
  // Keys without a getter of their own, with the rule of each key applied.
  bool focus_follows_mouse() const;
  // 1.0 when absent or not finite, else clamped to 0.1..1.0.
  double sliver_height() const;
  bool reap_empty_workspaces() const;
  bool disable_native_tabs() const;
  bool insert_windows_mid_strip() const;
  // Rows a display starts with: absent and 0 count as 1.
  std::uint32_t start_workspaces() const;

  // ---- [restore] and [overview] -------------------------------------------------------
  bool restore_enabled() const;
  std::uint64_t restore_startup_grace_ms() const;
  std::uint64_t overview_live_previews() const;
  // A finite value above 0, else 0.
  double overview_live_margin() const;

  // ---- [swipe] (newer keys first, then the [options] key, then the default) ----------
  // 0.35 by default, clamped to 0.1..2.0; a NaN gives the default.
  double swipe_sensitivity() const;
  // 4.0 by default, clamped to 1.0..10.0; a NaN gives the default.
  double swipe_deceleration() const;
  bool continuous_swipe() const;
  std::optional<std::uint64_t> swipe_fingers_count() const;
  std::optional<std::uint64_t> swipe_also_fingers() const;
  SwipeDirection swipe_direction() const;
  bool swipe_vertical() const;
  bool swipe_paging() const;
  double swipe_page_distance_cm() const;
  bool gesture_haptics() const;
  OverviewFingers overview_gesture_fingers() const;
  bool scroll_window_step() const;
  Modifiers scroll_modifier() const;
  std::optional<Modifiers> scroll_vertical_modifier() const;

  // ---- [decorations] ------------------------------------------------------------------
  bool border_enabled() const;
  Color border_color(bool dark) const;
  // Clamped to 0..1; a NaN gives 1.0.
  double border_opacity() const;
  double border_width() const;
  BorderRadius border_radius_fixed(std::uint32_t macos_major_version) const;
  // Whether a dim colour is configured: then windows are dimmed by the overlay, not by
  // the window server's brightness.
  bool dim_color_configured() const;
  std::optional<float> dim_opacity(bool dark) const;
  Color dim_color() const;
  // The alpha of the coloured dimming: opacity or the older key, else 0, clamped to 0..1.
  double dim_overlay_alpha() const;
  TabIndicatorSettings tab_indicator() const;
  bool workspace_menu_status() const;
  bool workspace_popup_status() const;

  // ---- [decorations.menu] ------------------------------------------------------------
  bool menubar_enabled() const;
  MenubarOrientation menubar_orientation() const;
  std::vector<Color> menubar_colors() const;
  double menubar_angle() const;
  DescriptorStyle menubar_descriptor_style() const;
  std::string menubar_descriptor_text() const;
  std::string menubar_descriptor_symbol() const;
  IndicatorStyle menubar_indicator_style() const;
  // unicode and marked act as default unless the style is multi.
  IndicatorFormat menubar_indicator_format() const;
  // 13 when absent or not finite, then clamped to 1..24.
  double menubar_font_size() const;
  char32_t menubar_active_character() const;
  char32_t menubar_inactive_character() const;

  // ---- [windows] ---------------------------------------------------------------------
  std::vector<WindowParams> find_window_rules(const WindowTexts& window) const;
  bool find_window_rule_by_key(std::optional<std::string_view> bundle_id) const;
  std::uint32_t column_order(std::string_view bundle_id) const;
};

LUMVIK_DESCRIBE_RECORD(InnerConfig, options, bindings, windows, decorations, default_workspaces, swipe, padding,
                       restore, overview)

}  // namespace lumvik::config
