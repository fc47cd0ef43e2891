// The effective values of the options: defaults, fallbacks from the older [options]
// keys and clamps, applied where a value is read.
#include <algorithm>
#include <cmath>
#include <limits>

#include "src/config/inner_config.h"
#include "src/numeric.h"
#include "src/types/commands.h"

namespace lumvik::config {
namespace {

// The first present value.
template <class T>
std::optional<T> first_of(const std::optional<T>& a, const std::optional<T>& b) {
  // Presence decides, not the value: a present false or 0 in `a` wins over whatever `b` holds.
  // Callers pass the newer table's field first and the older [options] key second.
  return a ? a : b;
}

// A field of a nested optional record, or nothing when any record on the way is absent.
template <class R, class T>
std::optional<T> get(const R* record, std::optional<T> R::*member) {
  // Returns a copy, so the result stays valid after the record is gone. A null record and an
  // absent field look the same to the caller, which is what lets the getters chain fallbacks
  // without testing each table.
  return record ? record->*member : std::nullopt;
}

}  // namespace

// ---- [options] and [padding] ----------------------------------------------------------

bool InnerConfig::auto_center() const { return options.auto_center.value_or(false); }
// On unless the file turns it off, unlike the neighbouring switches that default to off.
bool InnerConfig::mouse_follows_focus() const { return options.mouse_follows_focus.value_or(true); }
std::optional<std::int16_t> InnerConfig::horizontal_mouse_warp() const { return options.horizontal_mouse_warp; }
std::int32_t InnerConfig::horizontal_mouse_warp_offset() const {
  return options.horizontal_mouse_warp_offset.value_or(0);
}
bool InnerConfig::horizontal_mouse_warp_lowest_below() const {
  return options.horizontal_mouse_warp_lowest_below.value_or(false);
}

double InnerConfig::animation_speed() const {
  const double speed = options.animation_speed.value_or(0.0);
  // An absent, zero, negative, NaN or infinite speed becomes 1000000, so callers always get a
  // finite number above 0. The comparison is false for NaN, which therefore needs no test of its
  // own.
  return speed > 0.0 && std::isfinite(speed) ? speed : 1000000.0;
}

// Absent gives 5, while a configured 0 is raised to 1, so the width is never 0.
std::uint16_t InnerConfig::sliver_width() const { return std::max<std::uint16_t>(options.sliver_width.value_or(5), 1); }

Padding InnerConfig::padding_sides() const {
  // Each side falls back by itself: with top = 10 in [padding], and padding_top = 4 and
  // padding_left = 8 in [options], the result is top 10, left 8 and 0 for the other two.
  const PaddingOptions* p = padding ? &*padding : nullptr;
  return {
      .top = first_of(get(p, &PaddingOptions::top), options.padding_top).value_or(0),
      .right = first_of(get(p, &PaddingOptions::right), options.padding_right).value_or(0),
      .bottom = first_of(get(p, &PaddingOptions::bottom), options.padding_bottom).value_or(0),
      .left = first_of(get(p, &PaddingOptions::left), options.padding_left).value_or(0),
  };
}

std::optional<std::uint16_t> InnerConfig::menubar_height() const { return options.menubar_height; }
std::optional<Modifiers> InnerConfig::mouse_resize_modifier() const { return options.mouse_resize_modifier; }

double InnerConfig::window_hidden_ratio() const {
  const double ratio = options.window_hidden_ratio.value_or(0.0);
  // NaN has to go first, because std::clamp would hand it back unchanged; infinities end at the
  // nearer bound.
  return std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
}

bool InnerConfig::window_resize_cycle() const { return options.window_resize_cycle.value_or(true); }

double InnerConfig::window_resize_step() const {
  const double step = options.window_resize_step.value_or(0.0);
  // A step outside the range is replaced, not clamped: 1.0 is kept, but 1.5, 0 and -0.2 all give
  // 0.05.
  return step > 0.0 && std::isfinite(step) && step <= 1.0 ? step : 0.05;
}

bool InnerConfig::remember_display_setups() const { return options.remember_display_setups.value_or(false); }
bool InnerConfig::virtual_workspace_animations() const { return options.virtual_workspace_animations.value_or(false); }
bool InnerConfig::create_virtual_workspace_automatically() const {
  return options.create_virtual_workspace_automatically.value_or(false);
}
// An empty optional compares unequal to false, so an absent option counts as on. The `!= false`
// tests further down work the same way, and `== true` makes an absent option count as off.
bool InnerConfig::focus_follows_mouse() const { return options.focus_follows_mouse != false; }

double InnerConfig::sliver_height() const {
  // Deals with non-finite input before the clamp, which would let NaN through. A configured 0.02
  // comes out as 0.1.
  const double height = finite_or(options.sliver_height.value_or(1.0), 1.0);
  return std::clamp(height, 0.1, 1.0);
}

bool InnerConfig::reap_empty_workspaces() const { return options.reap_empty_workspaces.value_or(false); }
bool InnerConfig::disable_native_tabs() const { return options.disable_native_tabs.value_or(false); }
bool InnerConfig::insert_windows_mid_strip() const { return options.insert_windows_mid_strip.value_or(false); }
std::uint32_t InnerConfig::start_workspaces() const {
  // A configured 0 still gives one workspace, and larger counts stop at kMaxVirtualRows.
  return std::clamp<std::uint32_t>(default_workspaces.value_or(1), 1, kMaxVirtualRows);
}

// ---- [restore] and [overview] ---------------------------------------------------------

bool InnerConfig::restore_enabled() const { return !restore || restore->enabled != false; }
std::uint64_t InnerConfig::restore_startup_grace_ms() const {
  return restore ? restore->startup_grace_ms.value_or(2000) : 2000;
}
std::uint64_t InnerConfig::overview_live_previews() const { return overview ? overview->live_previews.value_or(4) : 4; }
double InnerConfig::overview_live_margin() const {
  const double margin = overview ? overview->live_margin.value_or(0.0) : 0.0;
  // A negative, NaN or infinite margin counts as no margin.
  return margin > 0.0 && std::isfinite(margin) ? margin : 0.0;
}

// ---- [swipe] --------------------------------------------------------------------------

namespace {
// Like the other table lookups here, this returns a pointer into the configuration itself, valid
// only as long as that record lives. The getters therefore return values: Config calls them on a
// snapshot it holds just for the length of the call.
const GestureOptions* gesture_of(const InnerConfig& c) {
  return c.swipe && c.swipe->gesture ? &*c.swipe->gesture : nullptr;
}
const ScrollOptions* scroll_of(const InnerConfig& c) {
  return c.swipe && c.swipe->scroll ? &*c.swipe->scroll : nullptr;
}
const SwipeOptions* swipe_of(const InnerConfig& c) { return c.swipe ? &*c.swipe : nullptr; }

double clamped_or(std::optional<double> value, double fallback, double lo, double hi) {
  const double v = value.value_or(fallback);
  // NaN falls back to the default, while any other value is pulled into the range. With the
  // sensitivity's bounds, 5.0 becomes 2.0, 0.0 becomes 0.1 and NaN becomes 0.35.
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}
}  // namespace

double InnerConfig::swipe_sensitivity() const {
  return clamped_or(first_of(get(swipe_of(*this), &SwipeOptions::sensitivity), options.swipe_sensitivity), 0.35, 0.1,
                    2.0);
}

double InnerConfig::swipe_deceleration() const {
  return clamped_or(first_of(get(swipe_of(*this), &SwipeOptions::deceleration), options.swipe_deceleration), 4.0, 1.0,
                    10.0);
}

bool InnerConfig::continuous_swipe() const {
  return first_of(get(swipe_of(*this), &SwipeOptions::continuous), options.continuous_swipe) != false;
}

std::optional<std::uint64_t> InnerConfig::swipe_fingers_count() const {
  return first_of(get(gesture_of(*this), &GestureOptions::fingers_count), options.swipe_gesture_fingers);
}

std::optional<std::uint64_t> InnerConfig::swipe_also_fingers() const {
  const auto also = get(gesture_of(*this), &GestureOptions::also_fingers);
  // An extra finger count is dropped when it is below 3 or already taken by the main swipe, whose
  // own fallback to [options] is included through swipe_fingers_count().
  if (!also || *also < 3 || also == swipe_fingers_count()) return std::nullopt;
  // Also dropped when the overview gesture names the same count. With a swipe on 3 and the
  // overview on 4, an extra 5 is kept, but 3 or 4 gives nothing.
  if (also == get(gesture_of(*this), &GestureOptions::overview_fingers)) return std::nullopt;
  return also;
}

SwipeDirection InnerConfig::swipe_direction() const {
  return first_of(get(gesture_of(*this), &GestureOptions::direction), options.swipe_gesture_direction)
      .value_or(SwipeDirection::Natural);
}

bool InnerConfig::swipe_vertical() const { return get(gesture_of(*this), &GestureOptions::vertical) != false; }
bool InnerConfig::swipe_paging() const { return get(gesture_of(*this), &GestureOptions::paging) == true; }
double InnerConfig::swipe_page_distance_cm() const {
  return get(gesture_of(*this), &GestureOptions::page_distance_cm).value_or(2.0);
}
bool InnerConfig::gesture_haptics() const { return get(gesture_of(*this), &GestureOptions::haptics) != false; }

OverviewFingers InnerConfig::overview_gesture_fingers() const {
  const auto overview_fingers = get(gesture_of(*this), &GestureOptions::overview_fingers);
  // Below 3 fingers the gesture is off; the configured number is still returned, or 0 when there
  // is none.
  if (!overview_fingers || *overview_fingers < 3) return {false, overview_fingers.value_or(0)};
  const auto swipe_fingers = swipe_fingers_count();
  // The swipe wins a shared count: 4 for the overview gives {true, 4} with a swipe on 3 or with
  // none configured, and {false, 4} with a swipe on 4.
  return {!swipe_fingers || *swipe_fingers != *overview_fingers, *overview_fingers};
}

bool InnerConfig::scroll_window_step() const { return get(scroll_of(*this), &ScrollOptions::window_step) == true; }
Modifiers InnerConfig::scroll_modifier() const {
  return get(scroll_of(*this), &ScrollOptions::modifier).value_or(Modifiers::ALT);
}
std::optional<Modifiers> InnerConfig::scroll_vertical_modifier() const {
  return get(scroll_of(*this), &ScrollOptions::vertical_modifier);
}

// ---- [decorations] --------------------------------------------------------------------

namespace {
// Each level of the nesting may be absent, and a null result then stands for the whole chain.
// Through get(), that leads straight to the [options] fallback or the default.
const GeneralBorderOptions* active_border(const InnerConfig& c) {
  if (!c.decorations || !c.decorations->active || !c.decorations->active->border) return nullptr;
  return &*c.decorations->active->border;
}
const GeneralDimOptions* inactive_dim(const InnerConfig& c) {
  if (!c.decorations || !c.decorations->inactive || !c.decorations->inactive->dim) return nullptr;
  return &*c.decorations->inactive->dim;
}
const TabIndicatorOptions* tab_indicator_of(const InnerConfig& c) {
  return c.decorations && c.decorations->tab_indicator ? &*c.decorations->tab_indicator : nullptr;
}
const MenubarOptions* menu_of(const InnerConfig& c) {
  return c.decorations && c.decorations->menu ? &*c.decorations->menu : nullptr;
}
const MenubarDescriptorOptions* descriptor_of(const InnerConfig& c) {
  const auto* menu = menu_of(c);
  return menu && menu->descriptor ? &*menu->descriptor : nullptr;
}
const MenubarIndicatorOptions* indicator_of(const InnerConfig& c) {
  const auto* menu = menu_of(c);
  return menu && menu->indicator ? &*menu->indicator : nullptr;
}

// Whole points, at least 0; NaN gives 0.
std::int32_t whole_points(std::optional<double> value, double fallback) {
  // NaN and negative numbers are sorted out before the conversion, so to_i32 sees neither.
  const double v = value.value_or(fallback);
  return std::isnan(v) || v < 0.0 ? 0 : to_i32(v);
}
}  // namespace

bool InnerConfig::border_enabled() const {
  return first_of(get(active_border(*this), &GeneralBorderOptions::enabled), options.border_active_window)
      .value_or(false);
}

Color InnerConfig::border_color(bool dark) const {
  const auto* border = active_border(*this);
  // Tries the night colour when dark, then the general colour, then the older key, and gives white
  // when all are absent. Only absence moves on to the next: a text that is present is the one
  // parsed.
  std::optional<std::string> text;
  if (dark) text = get(border, &GeneralBorderOptions::color_night);
  if (!text) text = get(border, &GeneralBorderOptions::color);
  if (!text) text = options.border_color;
  return text ? parse_color(*text) : kWhite;
}

double InnerConfig::border_opacity() const {
  const double opacity =
      first_of(get(active_border(*this), &GeneralBorderOptions::opacity), options.border_opacity).value_or(1.0);
  return std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
}

double InnerConfig::border_width() const {
  const double width =
      first_of(get(active_border(*this), &GeneralBorderOptions::width), options.border_width).value_or(2.0);
  // A width that is NaN draws as 0, not as the default 2.0, which applies only when neither place
  // sets a width. There is no upper bound here.
  return std::isnan(width) ? 0.0 : std::max(width, 0.0);
}

BorderRadius InnerConfig::border_radius_fixed(std::uint32_t macos_major_version) const {
  const auto radius = first_of(get(active_border(*this), &GeneralBorderOptions::radius), options.border_radius);
  // An explicit number is fixed on each system version, with NaN and negative radii taken as 0.
  if (radius && !radius->is_auto()) {
    const double points = std::get<double>(radius->value);
    return {true, std::isnan(points) ? 0.0 : std::max(points, 0.0)};
  }
  // Reached for "auto" and for no setting at all: the radius is 10, and on major version 26 it is
  // marked as not fixed so that the caller can use another.
  return {macos_major_version != 26, 10.0};
}

bool InnerConfig::dim_color_configured() const {
  // Looks at presence alone, without parsing the text. Its answer chooses between two ways to dim:
  // with a colour, dim_opacity() gives nothing, and dim_color() and dim_overlay_alpha() supply the
  // values.
  return get(inactive_dim(*this), &GeneralDimOptions::color) || options.dim_inactive_color;
}

std::optional<float> InnerConfig::dim_opacity(bool dark) const {
  if (dim_color_configured()) return std::nullopt;
  const auto* dim = inactive_dim(*this);
  if (dark) {
    // The night value counts only in dark mode; without one, dark mode uses the same opacity as
    // light mode, including the older key.
    if (auto night = get(dim, &GeneralDimOptions::opacity_night)) return night;
  }
  return first_of(get(dim, &GeneralDimOptions::opacity), options.dim_inactive_windows);
}

Color InnerConfig::dim_color() const {
  const auto text = first_of(get(inactive_dim(*this), &GeneralDimOptions::color), options.dim_inactive_color);
  return text ? parse_color(*text) : kBlack;
}

double InnerConfig::dim_overlay_alpha() const {
  const double alpha =
      first_of(get(inactive_dim(*this), &GeneralDimOptions::opacity), options.dim_inactive_windows).value_or(0.0f);
  // An absent opacity gives 0, so a configured colour alone leaves the overlay fully transparent.
  return std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
}

TabIndicatorSettings InnerConfig::tab_indicator() const {
  const auto* t = tab_indicator_of(*this);
  TabIndicatorSettings settings;
  settings.enabled = get(t, &TabIndicatorOptions::enabled) != false;
  settings.position = get(t, &TabIndicatorOptions::position).value_or(TabIndicatorPosition::Left);
  settings.width = whole_points(get(t, &TabIndicatorOptions::width), 6.0);
  settings.gap = whole_points(get(t, &TabIndicatorOptions::gap), 4.0);
  settings.segment_gap = whole_points(get(t, &TabIndicatorOptions::segment_gap), 2.0);
  // Colours are assigned only when configured; otherwise the ones TabIndicatorSettings starts with
  // remain.
  if (auto text = get(t, &TabIndicatorOptions::active_color)) settings.active_color = parse_color(*text);
  if (auto text = get(t, &TabIndicatorOptions::inactive_color)) settings.inactive_color = parse_color(*text);
  return settings;
}

bool InnerConfig::workspace_menu_status() const { return !decorations || decorations->workspace_menu_status != false; }
bool InnerConfig::workspace_popup_status() const {
  return !decorations || decorations->workspace_popup_status != false;
}

// ---- [decorations.menu] ---------------------------------------------------------------

bool InnerConfig::menubar_enabled() const { return get(menu_of(*this), &MenubarOptions::enabled) != false; }
MenubarOrientation InnerConfig::menubar_orientation() const {
  return get(menu_of(*this), &MenubarOptions::orientation).value_or(MenubarOrientation::Default);
}

std::vector<Color> InnerConfig::menubar_colors() const {
  std::vector<Color> colors;
  const auto list = get(menu_of(*this), &MenubarOptions::colors);
  if (!list) return colors;
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // An empty text becomes a colour of three NaN components instead of being skipped, so the list
  // keeps its length and each later colour its position. Callers have to test for NaN before they
  // compute with a component.
  for (const auto& text : *list) colors.push_back(text.empty() ? Color{kNan, kNan, kNan} : parse_color(text));
  return colors;
}

double InnerConfig::menubar_angle() const { return get(menu_of(*this), &MenubarOptions::angle).value_or(90.0); }
DescriptorStyle InnerConfig::menubar_descriptor_style() const {
  return get(descriptor_of(*this), &MenubarDescriptorOptions::style).value_or(DescriptorStyle::Symbol);
}
std::string InnerConfig::menubar_descriptor_text() const {
  return get(descriptor_of(*this), &MenubarDescriptorOptions::text).value_or("VW");
}
std::string InnerConfig::menubar_descriptor_symbol() const {
  return get(descriptor_of(*this), &MenubarDescriptorOptions::symbol).value_or("fish.fill");
}
IndicatorStyle InnerConfig::menubar_indicator_style() const {
  return get(indicator_of(*this), &MenubarIndicatorOptions::style).value_or(IndicatorStyle::Mono);
}
IndicatorFormat InnerConfig::menubar_indicator_format() const {
  const auto format = get(indicator_of(*this), &MenubarIndicatorOptions::format).value_or(IndicatorFormat::Default);
  // These two formats take effect only with the Multi style. Marked with Mono, which is also the
  // style when none is set, is therefore read as Default.
  const bool needs_multi = format == IndicatorFormat::Unicode || format == IndicatorFormat::Marked;
  return needs_multi && menubar_indicator_style() != IndicatorStyle::Multi ? IndicatorFormat::Default : format;
}
double InnerConfig::menubar_font_size() const {
  const double size = finite_or(get(indicator_of(*this), &MenubarIndicatorOptions::font_size).value_or(13.0), 13.0);
  // Kept between 1 and 24: a configured 40 gives 24, and 0 gives 1.
  return std::clamp(size, 1.0, 24.0);
}
char32_t InnerConfig::menubar_active_character() const {
  return get(indicator_of(*this), &MenubarIndicatorOptions::active_character).value_or(U'\u2609');
}
char32_t InnerConfig::menubar_inactive_character() const {
  return get(indicator_of(*this), &MenubarIndicatorOptions::inactive_character).value_or(U'\u25CB');
}

// ---- [windows] ------------------------------------------------------------------------

std::vector<WindowParams> InnerConfig::find_window_rules(const WindowTexts& window) const {
  // The namespace is spelled out because the member of the same name hides the free function
  // inside this class.
  return windows ? config::find_window_rules(*windows, window) : std::vector<WindowParams>{};
}

bool InnerConfig::find_window_rule_by_key(std::optional<std::string_view> bundle_id) const {
  // The order of the tests matters: both optionals are dereferenced in the last one, so they must
  // be known to be present by then.
  return bundle_id && windows && manage_rule_for_bundle(*windows, *bundle_id);
}

std::uint32_t InnerConfig::column_order(std::string_view bundle_id) const {
  // Without a [windows] table there is no rule to ask, and kNoOrder says so.
  return windows ? config::column_order(*windows, bundle_id) : kNoOrder;
}

}  // namespace lumvik::config
