#include "src/config/debug_text.h"

#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "src/config/config.h"
#include "src/config/text.h"

namespace lumvik::config {
namespace {

// TEMPORARY: a single-line renderer of the derived form, until the program's generic
// diagnostic-text facility is available to these types.

template <class T>
std::string value_text(const std::optional<T>& v);
template <class T>
std::string value_text(const std::vector<T>& v);
template <class T>
std::string value_text(const std::map<std::string, T>& v);

std::string value_text(bool v) { return v ? "true" : "false"; }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char32_t>) std::string value_text(T v) {
  return fmt::format("{}", v);
}

template <std::floating_point T>
std::string value_text(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(static_cast<double>(v));
  if (magnitude >= 1e16 || (magnitude < 1e-4 && magnitude != 0.0)) {
    // The shortest digits; fmt writes the exponent as "e+16" or "e-05".
    const std::string text = fmt::format("{}", v);
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent.starts_with('-');
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  return plain_float(static_cast<double>(v));
}

std::string value_text(const std::string& v) { return quoted(v); }
std::string value_text(char32_t v) {
  if (v == U'\'') return "'\\''";
  const std::string inner = quoted(utf8_of(v));
  std::string body = inner.substr(1, inner.size() - 2);
  if (body == "\\\"") body = "\"";
  return "'" + body + "'";
}
std::string value_text(Modifiers v) { return debug_text(v); }
std::string value_text(SwipeDirection v) { return debug_text(v); }
std::string value_text(MenubarOrientation v) { return debug_text(v); }
std::string value_text(TabIndicatorPosition v) { return debug_text(v); }
std::string value_text(IndicatorStyle v) { return debug_text(v); }
std::string value_text(IndicatorFormat v) { return debug_text(v); }
std::string value_text(DescriptorStyle v) { return debug_text(v); }
std::string value_text(MissingWindowsPolicy v) { return debug_text(v); }
template <class T>
requires requires(const T& t) { debug_text(t); }
std::string value_text(const T& v) { return debug_text(v); }
std::string value_text(const PassthroughKey& v) { return fmt::format("({}, {})", v.code, debug_text(v.modifiers)); }
std::string value_text(const std::shared_ptr<const re2::RE2>& v) {
  return fmt::format("Regex({})", quoted(v ? v->pattern() : std::string()));
}
std::string value_text(const BindingCommand& v) { return fmt::format("{}", v); }

template <class T>
std::string value_text(const std::optional<T>& v) {
  return v ? "Some(" + value_text(*v) + ")" : "None";
}
template <class T>
std::string value_text(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + value_text(v[i]);
  return out + "]";
}
template <class T>
std::string value_text(const std::map<std::string, T>& v) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : v) {
    out += (first ? "" : ", ") + quoted(key) + ": " + value_text(value);
    first = false;
  }
  return out + "}";
}

class Record {
 public:
  explicit Record(std::string_view name) : out_(name) {}
  template <class T>
  Record& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value_text(value);
    return *this;
  }
  std::string finish() { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string debug_text(Modifiers value) { return "Modifiers(" + flags_text(value) + ")"; }

std::string debug_text(SwipeDirection v) { return v == SwipeDirection::Natural ? "Natural" : "Reversed"; }
std::string debug_text(MenubarOrientation v) { return v == MenubarOrientation::Default ? "Default" : "Flipped"; }
std::string debug_text(TabIndicatorPosition v) {
  switch (v) {
    case TabIndicatorPosition::Left:
      return "Left";
    case TabIndicatorPosition::Right:
      return "Right";
    case TabIndicatorPosition::Top:
      return "Top";
    case TabIndicatorPosition::Bottom:
      return "Bottom";
  }
  return "Left";
}
std::string debug_text(IndicatorStyle v) {
  switch (v) {
    case IndicatorStyle::Mono:
      return "Mono";
    case IndicatorStyle::Multi:
      return "Multi";
    case IndicatorStyle::Paged:
      return "Paged";
  }
  return "Mono";
}
std::string debug_text(IndicatorFormat v) {
  switch (v) {
    case IndicatorFormat::Default:
      return "Default";
    case IndicatorFormat::Roman:
      return "Roman";
    case IndicatorFormat::Unicode:
      return "Unicode";
    case IndicatorFormat::Marked:
      return "Marked";
  }
  return "Default";
}
std::string debug_text(DescriptorStyle v) {
  switch (v) {
    case DescriptorStyle::Symbol:
      return "Symbol";
    case DescriptorStyle::Text:
      return "Text";
    case DescriptorStyle::Both:
      return "Both";
    case DescriptorStyle::Hidden:
      return "Hidden";
  }
  return "Symbol";
}
std::string debug_text(MissingWindowsPolicy) { return "Ignore"; }

std::string debug_text(const BorderRadiusValue& v) {
  return v.is_auto() ? "Auto" : "Value(" + value_text(std::get<double>(v.value)) + ")";
}

std::string debug_text(const DesktopRule& v) {
  return v.is_all() ? "All" : "Number(" + value_text(std::get<std::uint32_t>(v.value)) + ")";
}

std::string debug_text(const InitialWindowWidth& v) {
  if (const auto* ratio = std::get_if<double>(&v.value)) return "Ratio(" + value_text(*ratio) + ")";
  return "Mode(ComplementFocused)";
}

std::string debug_text(const Keybinding& v) {
  return Record("Keybinding")
      .field("key", v.key)
      .field("code", v.code)
      .field("modifiers", v.modifiers)
      .field("command", v.command)
      .finish();
}

std::string debug_text(const OneOrMore& v) {
  if (const auto* single = std::get_if<Keybinding>(&v.value)) return "Single(" + debug_text(*single) + ")";
  return "Multiple(" + value_text(std::get<std::vector<Keybinding>>(v.value)) + ")";
}

std::string debug_text(const WindowParams& v) {
  return Record("WindowParams")
      .field("title", v.title)
      .field("bundle_id", v.bundle_id)
      .field("role", v.role)
      .field("subrole", v.subrole)
      .field("floating", v.floating)
      .field("manage", v.manage)
      .field("index", v.index)
      .field("order", v.order)
      .field("desktop", v.desktop)
      .field("vertical_padding", v.vertical_padding)
      .field("horizontal_padding", v.horizontal_padding)
      .field("dont_focus", v.dont_focus)
      .field("width", v.width)
      .field("grid", v.grid)
      .field("border_radius", v.border_radius)
      .field("bindings_passthrough", v.bindings_passthrough)
      .field("parsed_passthrough", v.parsed_passthrough)
      .finish();
}

std::string debug_text(const MainOptions& v) {
  return Record("MainOptions")
      .field("focus_follows_mouse", v.focus_follows_mouse)
      .field("mouse_follows_focus", v.mouse_follows_focus)
      .field("horizontal_mouse_warp", v.horizontal_mouse_warp)
      .field("horizontal_mouse_warp_offset", v.horizontal_mouse_warp_offset)
      .field("horizontal_mouse_warp_lowest_below", v.horizontal_mouse_warp_lowest_below)
      .field("preset_column_widths", v.preset_column_widths)
      .field("preset_stack_heights", v.preset_stack_heights)
      .field("animation_speed", v.animation_speed)
      .field("auto_center", v.auto_center)
      .field("sliver_height", v.sliver_height)
      .field("sliver_width", v.sliver_width)
      .field("padding_top", v.padding_top)
      .field("padding_bottom", v.padding_bottom)
      .field("padding_left", v.padding_left)
      .field("padding_right", v.padding_right)
      .field("dim_inactive_windows", v.dim_inactive_windows)
      .field("dim_inactive_color", v.dim_inactive_color)
      .field("border_active_window", v.border_active_window)
      .field("border_color", v.border_color)
      .field("border_opacity", v.border_opacity)
      .field("border_width", v.border_width)
      .field("border_radius", v.border_radius)
      .field("swipe_gesture_fingers", v.swipe_gesture_fingers)
      .field("swipe_gesture_direction", v.swipe_gesture_direction)
      .field("continuous_swipe", v.continuous_swipe)
      .field("swipe_sensitivity", v.swipe_sensitivity)
      .field("swipe_deceleration", v.swipe_deceleration)
      .field("mouse_resize_modifier", v.mouse_resize_modifier)
      .field("menubar_height", v.menubar_height)
      .field("window_hidden_ratio", v.window_hidden_ratio)
      .field("window_resize_cycle", v.window_resize_cycle)
      .field("window_resize_step", v.window_resize_step)
      .field("reap_empty_workspaces", v.reap_empty_workspaces)
      .field("remember_display_setups", v.remember_display_setups)
      .field("disable_native_tabs", v.disable_native_tabs)
      .field("virtual_workspace_animations", v.virtual_workspace_animations)
      .field("insert_windows_mid_strip", v.insert_windows_mid_strip)
      .field("create_virtual_workspace_automatically", v.create_virtual_workspace_automatically)
      .finish();
}

std::string debug_text(const GeneralBorderOptions& v) {
  return Record("GeneralBorderOptions")
      .field("enabled", v.enabled)
      .field("color", v.color)
      .field("color_night", v.color_night)
      .field("opacity", v.opacity)
      .field("width", v.width)
      .field("radius", v.radius)
      .finish();
}

std::string debug_text(const GeneralDimOptions& v) {
  return Record("GeneralDimOptions")
      .field("opacity", v.opacity)
      .field("opacity_night", v.opacity_night)
      .field("color", v.color)
      .finish();
}

std::string debug_text(const GeneralDecorationsOptions& v) {
  return Record("GeneralDecorationsOptions").field("border", v.border).field("dim", v.dim).finish();
}

std::string debug_text(const TabIndicatorOptions& v) {
  return Record("TabIndicatorOptions")
      .field("enabled", v.enabled)
      .field("position", v.position)
      .field("width", v.width)
      .field("gap", v.gap)
      .field("segment_gap", v.segment_gap)
      .field("active_color", v.active_color)
      .field("inactive_color", v.inactive_color)
      .finish();
}

std::string debug_text(const MenubarDescriptorOptions& v) {
  return Record("MenubarDescriptorOptions")
      .field("style", v.style)
      .field("text", v.text)
      .field("symbol", v.symbol)
      .finish();
}

std::string debug_text(const MenubarIndicatorOptions& v) {
  return Record("MenubarIndicatorOptions")
      .field("style", v.style)
      .field("format", v.format)
      .field("font_size", v.font_size)
      .field("active_character", v.active_character)
      .field("inactive_character", v.inactive_character)
      .finish();
}

std::string debug_text(const MenubarOptions& v) {
  return Record("MenubarOptions")
      .field("enabled", v.enabled)
      .field("orientation", v.orientation)
      .field("colors", v.colors)
      .field("angle", v.angle)
      .field("descriptor", v.descriptor)
      .field("indicator", v.indicator)
      .finish();
}

std::string debug_text(const DecorationsOptions& v) {
  return Record("DecorationsOptions")
      .field("active", v.active)
      .field("inactive", v.inactive)
      .field("workspace_menu_status", v.workspace_menu_status)
      .field("menu", v.menu)
      .field("workspace_popup_status", v.workspace_popup_status)
      .field("tab_indicator", v.tab_indicator)
      .finish();
}

std::string debug_text(const GestureOptions& v) {
  return Record("GestureOptions")
      .field("fingers_count", v.fingers_count)
      .field("also_fingers", v.also_fingers)
      .field("direction", v.direction)
      .field("vertical", v.vertical)
      .field("paging", v.paging)
      .field("page_distance_cm", v.page_distance_cm)
      .field("haptics", v.haptics)
      .field("overview_fingers", v.overview_fingers)
      .finish();
}

std::string debug_text(const ScrollOptions& v) {
  return Record("ScrollOptions")
      .field("window_step", v.window_step)
      .field("modifier", v.modifier)
      .field("vertical_modifier", v.vertical_modifier)
      .finish();
}

std::string debug_text(const SwipeOptions& v) {
  return Record("SwipeOptions")
      .field("sensitivity", v.sensitivity)
      .field("deceleration", v.deceleration)
      .field("continuous", v.continuous)
      .field("gesture", v.gesture)
      .field("scroll", v.scroll)
      .finish();
}

std::string debug_text(const PaddingOptions& v) {
  return Record("PaddingOptions")
      .field("top", v.top)
      .field("bottom", v.bottom)
      .field("left", v.left)
      .field("right", v.right)
      .finish();
}

std::string debug_text(const RestoreOptions& v) {
  return Record("RestoreOptions")
      .field("enabled", v.enabled)
      .field("startup_grace_ms", v.startup_grace_ms)
      .field("missing_windows", v.missing_windows)
      .finish();
}

std::string debug_text(const OverviewOptions& v) {
  return Record("OverviewOptions").field("live_previews", v.live_previews).field("live_margin", v.live_margin).finish();
}

std::string debug_text(const InnerConfig& v) {
  return Record("InnerConfig")
      .field("options", v.options)
      .field("bindings", v.bindings)
      .field("windows", v.windows)
      .field("decorations", v.decorations)
      .field("default_workspaces", v.default_workspaces)
      .field("swipe", v.swipe)
      .field("padding", v.padding)
      .field("restore", v.restore)
      .field("overview", v.overview)
      .finish();
}

std::string debug_text(const Config& v) { return "Config { inner: AtomicSnapshot(" + debug_text(*v.load()) + ") }"; }

}  // namespace lumvik::config
