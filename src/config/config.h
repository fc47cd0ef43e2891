// The configuration handle: one immutable snapshot behind an atomically swapped slot.
//
// Every clone of a Config refers to the same slot, so a snapshot put in place through one
// clone is what every clone reads next. `load` never blocks and never fails; a reader
// keeps the snapshot it took alive as long as it holds it, also after a newer one has
// replaced it. A reader that needs two options consistent with each other reads both
// from one loaded snapshot (every getter below exists on InnerConfig too).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/config/atomic_snapshot.h"
#include "src/config/inner_config.h"

namespace lumvik::config {

// The text of a newly created configuration file (46 bytes).
inline constexpr std::string_view kDefaultConfigText = "# Lumvik configuration\n\n[options]\n\n[bindings]\n";

class Config {
 public:
  using Snapshot = std::shared_ptr<const InnerConfig>;

  // Puts the record in a new slot behind a new handle.
  explicit Config(InnerConfig inner);

  // The configuration of the default file text.
  static Result<Config> default_config(const KeymapSource& keymap = generate_virtual_keymap);

  // The current snapshot. Lock-free: it never takes a lock and never waits for a replace.
  Snapshot load() const;
  // Publishes a whole new snapshot in one atomic step; readers that loaded before keep
  // the old one.
  void replace(InnerConfig inner) const;

  // ---- option getters (each takes the current snapshot) ------------------------------
  bool auto_center() const { return load()->auto_center(); }
  bool mouse_follows_focus() const { return load()->mouse_follows_focus(); }
  std::optional<std::int16_t> horizontal_mouse_warp() const { return load()->horizontal_mouse_warp(); }
  std::int32_t horizontal_mouse_warp_offset() const { return load()->horizontal_mouse_warp_offset(); }
  bool horizontal_mouse_warp_lowest_below() const { return load()->horizontal_mouse_warp_lowest_below(); }
  std::vector<double> preset_stack_heights() const { return load()->preset_stack_heights(); }
  double animation_speed() const { return load()->animation_speed(); }
  std::uint16_t sliver_width() const { return load()->sliver_width(); }
  Padding padding() const { return load()->padding_sides(); }
  std::optional<std::uint16_t> menubar_height() const { return load()->menubar_height(); }
  std::optional<Modifiers> mouse_resize_modifier() const { return load()->mouse_resize_modifier(); }
  double window_hidden_ratio() const { return load()->window_hidden_ratio(); }
  bool window_resize_cycle() const { return load()->window_resize_cycle(); }
  double window_resize_step() const { return load()->window_resize_step(); }
  bool remember_display_setups() const { return load()->remember_display_setups(); }
  bool virtual_workspace_animations() const { return load()->virtual_workspace_animations(); }
  bool create_virtual_workspace_automatically() const { return load()->create_virtual_workspace_automatically(); }
  // A copy of the whole [options] record.
  MainOptions options() const { return load()->options; }

  // ---- decoration, menu-bar and gesture getters -------------------------------------
  Color border_color(bool dark) const { return load()->border_color(dark); }
  double border_opacity() const { return load()->border_opacity(); }
  double border_width() const { return load()->border_width(); }
  // Not fixed for "auto" on macOS 26, where the window's own corner radius is drawn.
  BorderRadius border_radius_fixed() const;
  std::optional<float> dim_opacity(bool dark) const { return load()->dim_opacity(dark); }
  Color dim_color() const { return load()->dim_color(); }
  std::vector<Color> menubar_colors() const { return load()->menubar_colors(); }
  bool gesture_haptics() const { return load()->gesture_haptics(); }
  OverviewFingers overview_gesture_fingers() const { return load()->overview_gesture_fingers(); }
  bool scroll_window_step() const { return load()->scroll_window_step(); }

  // ---- window rules ------------------------------------------------------------------
  // Copies of the rules that match a window's texts; those that set bundle_id first.
  std::vector<WindowParams> find_window_rules(std::string_view title, std::string_view bundle_id,
                                              std::optional<std::string_view> role,
                                              std::optional<std::string_view> subrole) const {
    return load()->find_window_rules({title, bundle_id, role, subrole});
  }
  // Whether a rule names the bundle identifier and sets manage; false without one.
  bool find_window_rule_by_bundle(std::optional<std::string_view> bundle_id) const {
    return load()->find_window_rule_by_key(bundle_id);
  }

 private:
  std::shared_ptr<AtomicSnapshot<InnerConfig>> slot_;
};

// Config { inner: AtomicSnapshot(InnerConfig { ... }) }, from the snapshot current now.
void write_debug(DebugWriter& w, const Config& config);

}  // namespace lumvik::config
