// A picture of the simulated screens: the displays with their windows and Spaces, and over
// them what the program shows, as AppKit and Core Animation hold it after the last display
// pass: its windows' drawings and layer trees and its status items.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "model.h"
#include "picture.h"
#include "sys/sim/control.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

double finite(double v) { return std::isfinite(v) ? v : 0.0; }

std::string app_colour(pid_t pid) {
  static constexpr const char* palette[] = {"#8ecae6", "#ffb703", "#a7c957", "#f4a261", "#cdb4db", "#90be6d"};
  return palette[static_cast<std::size_t>(pid) % std::size(palette)];
}
constexpr const char* kDesktopColour = "#355070";
constexpr const char* kMenuBarColour = "#e9ecef";

std::string rgb_text(const Rgba& c) {
  auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(finite(v), 0.0, 1.0) * 255)); };
  return fmt::format("rgb({},{},{})", channel(c.red), channel(c.green), channel(c.blue));
}

// A paint attribute (fill, stroke) with its opacity.
std::string colour_attr(const char* name, const Rgba& c) {
  return fmt::format("{}=\"{}\" {}-opacity=\"{:.3f}\"", name, rgb_text(c), name, std::clamp(finite(c.alpha), 0.0, 1.0));
}

std::string rgba_attr(const char* name, const std::optional<std::vector<double>>& c) {
  if (!c || c->size() < 4) return fmt::format("{}=\"none\"", name);
  return colour_attr(name, Rgba{(*c)[0], (*c)[1], (*c)[2], (*c)[3]});
}

std::string box_attrs(const SceneBox& b) {
  return fmt::format("x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"", b.x, b.y, b.w, b.h);
}

SceneBox box_of(const CGRect& r) {
  return {finite(r.origin.x), finite(r.origin.y), std::max(0.0, finite(r.size.width)),
          std::max(0.0, finite(r.size.height))};
}

// The picture's coordinates: the global ones moved so that every display lies inside the margin.
struct Canvas {
  double left = 0, top = 0;
  double primary_height = 0;  // turns AppKit coordinates (bottom-left origin) into global ones
  static constexpr double kMargin = 24;
  double x(double global) const { return finite(global) - left + kMargin; }
  double y(double global) const { return finite(global) - top + kMargin; }
  SceneBox box(const SceneBox& global) const { return {x(global.x), y(global.y), global.w, global.h}; }
  // A frame in AppKit coordinates.
  SceneBox appkit_box(const CGRect& f) const {
    const SceneBox b = box_of(f);
    return box({b.x, primary_height - (b.y + b.h), b.w, b.h});
  }
};

// Unique ids for the masks, clips and gradients of one picture, numbered per kind.
struct Ids {
  std::map<std::string, int, std::less<>> next;
  std::string make(std::string_view kind) {
    auto it = next.try_emplace(std::string(kind), 0).first;
    return fmt::format("{}-{}", kind, it->second++);
  }
};

// ---- the desktop

void window_svg(const SceneWindow& w, int z, const Canvas& c, std::string& out) {
  const SceneBox r = c.box(w.frame);
  out += fmt::format("<g class=\"window\" id=\"window-{}\">\n", w.id);
  out += fmt::format("<rect {} fill=\"{}\" stroke=\"{}\" stroke-width=\"{}\" rx=\"8\"/>\n", box_attrs(r),
                     app_colour(w.pid), w.focused ? "#d62828" : "#1d3557", w.focused ? 5 : 1.5);
  out += fmt::format(
      "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"24\" fill=\"#000\" opacity=\"0.12\" rx=\"8\"/>\n", r.x,
      r.y, r.w);
  out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"13\" fill=\"#111\">{} — {} (#{}, z {})</text>\n",
                     r.x + 10, r.y + 17, escape(w.app), escape(w.title), w.id, z);
  // The window server darkens a window by its brightness adjustment: 0 leaves it as it is,
  // 1 makes it black.
  if (const double dim = std::clamp(finite(w.brightness), 0.0, 1.0); dim > 0) {
    out += fmt::format("<rect class=\"brightness\" {} rx=\"8\" fill=\"#000\" fill-opacity=\"{:.3f}\"/>\n", box_attrs(r),
                       dim);
  }
  out += "</g>\n";
}

// A display's desktop.
void display_svg(const SceneDisplay& d, const Canvas& c, std::string& out) {
  const SceneBox b = c.box(d.bounds);
  out += fmt::format("<g class=\"display\" id=\"display-{}\">\n", d.id);
  out += fmt::format("<rect {} fill=\"{}\" rx=\"6\"/>\n", box_attrs(b), kDesktopColour);
  out += "</g>\n";
}

// The applications' windows on a display's shown Space, over every display's desktop: a
// window reaching onto another display shows there too.
void display_windows_svg(const SceneDisplay& d, const Canvas& c, std::string& out) {
  out += fmt::format("<g class=\"display-windows\" id=\"display-windows-{}\">\n", d.id);
  int z = static_cast<int>(d.windows.size());
  for (const SceneWindow& w : d.windows) window_svg(w, --z, c, out);
  out += "</g>\n";
}

// The system's bars over a display's windows: the menu bar (with the notch) and the Dock.
void bars_svg(const SceneDisplay& d, const Canvas& c, std::string& out) {
  const SceneBox b = c.box(d.bounds);
  out += fmt::format("<g class=\"bars\" id=\"bars-{}\">\n", d.id);
  out += fmt::format("<rect {} fill=\"{}\" opacity=\"0.9\"/>\n", box_attrs({b.x, b.y, b.w, finite(d.menubar_height)}),
                     kMenuBarColour);
  if (d.notch > 0) {
    out += fmt::format("<rect {} fill=\"#111\" rx=\"8\"/>\n", box_attrs({b.x + b.w / 2 - 100, b.y, 200, finite(d.notch)}));
  }
  if (d.dock != DockSide::hidden && d.dock_size > 0) {
    const double s = finite(d.dock_size);
    const SceneBox dock = d.dock == DockSide::bottom ? SceneBox{b.x + b.w * 0.2, b.y + b.h - s, b.w * 0.6, s}
                          : d.dock == DockSide::left ? SceneBox{b.x, b.y + b.h * 0.2, s, b.h * 0.6}
                                                     : SceneBox{b.x + b.w - s, b.y + b.h * 0.2, s, b.h * 0.6};
    out += fmt::format("<rect {} fill=\"#ffffff\" opacity=\"0.35\" rx=\"10\"/>\n", box_attrs(dock));
  }
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"13\" fill=\"#333\">Display {} · {:.0f}×{:.0f} · Space {}</text>\n",
      b.x + 8, b.y + std::max(14.0, finite(d.menubar_height) - 10), d.id, b.w, b.h, d.current_space);
  out += "</g>\n";
}

// The Spaces of a display, as thumbnails in a row from `left` at `top`; each shows its windows
// within its own box.
void spaces_svg(const SceneDisplay& d, double left, double top, Ids& ids, std::string& out) {
  constexpr double kThumbScale = 0.14;
  out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"13\" fill=\"#333\">Spaces of display {}</text>\n",
                     left, top - 8, d.id);
  double x = left;
  for (const SceneSpace& sp : d.spaces) {
    const SceneBox t{x, top, d.bounds.w * kThumbScale, d.bounds.h * kThumbScale};
    out += fmt::format("<g class=\"space\" id=\"space-{}\">\n", sp.id);
    out += fmt::format("<rect {} fill=\"{}\" stroke=\"{}\" stroke-width=\"{}\" rx=\"4\"/>\n", box_attrs(t),
                       kDesktopColour, sp.current ? "#d62828" : "#999", sp.current ? 3 : 1);
    const std::string clip = ids.make("space-clip");
    out += fmt::format("<clipPath id=\"{}\"><rect {} rx=\"4\"/></clipPath>\n<g clip-path=\"url(#{})\">\n", clip,
                       box_attrs(t), clip);
    for (const SceneWindow& w : sp.windows) {
      const SceneBox r{t.x + (w.frame.x - d.bounds.x) * kThumbScale, t.y + (w.frame.y - d.bounds.y) * kThumbScale,
                       w.frame.w * kThumbScale, w.frame.h * kThumbScale};
      out += fmt::format("<rect {} fill=\"{}\" stroke=\"#1d3557\" stroke-width=\"0.5\"/>\n", box_attrs(r),
                         app_colour(w.pid));
    }
    out += "</g>\n";
    out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" fill=\"#333\">{} {}{}</text>\n", t.x,
                       t.y + t.h + 14,
                       sp.type == 0   ? "Desktop"
                       : sp.type == 4 ? "Fullscreen"
                                      : "Space",
                       sp.id, sp.current ? " (current)" : "");
    out += "</g>\n";
    x += t.w + 16;
  }
}

// ---- the status items

// What a status image shows, as a line of text: its symbols by name in brackets, its labels
// (the bold ones in bold).
std::string image_title_svg(const ImageState& image) {
  std::string out;
  for (const ImagePart& part : image.parts) {
    if (!out.empty()) out += ' ';
    if (part.type == ImagePart::Type::symbol) {
      out += "[" + escape(part.text) + "]";
    } else if (part.bold) {
      out += "<tspan font-weight=\"bold\">" + escape(part.text) + "</tspan>";
    } else {
      out += escape(part.text);
    }
  }
  return out;
}
std::size_t image_title_length(const ImageState& image) {
  std::size_t n = 0;
  for (const ImagePart& part : image.parts) n += part.text.size() + (part.type == ImagePart::Type::symbol ? 3 : 1);
  return n;
}

// The fill of a status image's shape: the menu bar's tint for a template image, else the
// colours drawn into it (a gradient of several, or one).
std::string status_fill(const ImageState& image, Ids& ids, std::string& defs) {
  for (const DrawOp& op : image.drawing) {
    if (op.type == DrawOp::Type::gradient && op.colours.size() >= 2) {
      const std::string id = ids.make("status-fill");
      const double a = finite(op.angle) * std::numbers::pi / 180;
      defs += fmt::format(
          "<linearGradient id=\"{}\" x1=\"{:.3f}\" y1=\"{:.3f}\" x2=\"{:.3f}\" y2=\"{:.3f}\">", id,
          0.5 - std::cos(a) / 2, 0.5 + std::sin(a) / 2, 0.5 + std::cos(a) / 2, 0.5 - std::sin(a) / 2);
      for (std::size_t i = 0; i < op.colours.size(); ++i) {
        const Rgba& stop = op.colours[i];
        defs += fmt::format("<stop offset=\"{:.3f}\" stop-color=\"{}\" stop-opacity=\"{:.3f}\"/>",
                            static_cast<double>(i) / static_cast<double>(op.colours.size() - 1), rgb_text(stop),
                            std::clamp(finite(stop.alpha), 0.0, 1.0));
      }
      defs += "</linearGradient>\n";
      return fmt::format("fill=\"url(#{})\"", id);
    }
    if (op.type == DrawOp::Type::gradient && op.colours.size() == 1) return colour_attr("fill", op.colours[0]);
    if (op.type == DrawOp::Type::fill) return colour_attr("fill", op.colour);
  }
  return "fill=\"#111\"";
}

// The program's status items, right to left from the primary display's top-right corner.
void status_items_svg(const std::vector<StatusItemState>& items, const SceneDisplay& primary, const Canvas& c,
                      Ids& ids, std::string& out) {
  constexpr double kFont = 12;
  double right = c.x(primary.bounds.x + primary.bounds.w) - 120;
  const double top = c.y(primary.bounds.y) + 2;
  const double height = std::max(4.0, finite(primary.menubar_height) - 4);
  for (const StatusItemState& item : items) {
    if (!item.visible || item.length == 0) continue;
    std::string title = item.image ? image_title_svg(*item.image) : escape(item.has_image ? "[image]" : "[no image]");
    const std::size_t length = item.image ? image_title_length(*item.image) : 10;
    double width = item.length < 0 ? 90 : finite(item.length);
    if (item.length < 0 && item.image) {
      width = std::max({16.0, finite(item.image->size.width) + 8, static_cast<double>(length) * kFont * 0.55 + 8});
    }
    std::string defs;
    const std::string fill = item.image ? status_fill(*item.image, ids, defs) : "fill=\"#111\"";
    out += fmt::format("<g class=\"status-item\" data-template=\"{}\">\n{}", item.image && item.image->is_template,
                       defs);
    out += fmt::format("<rect {} fill=\"#333\" opacity=\"0.15\" rx=\"4\"/>\n",
                       box_attrs({right - width, top, width, height}));
    out += fmt::format("<text class=\"status-title\" x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{}\" {}>{}</text>\n",
                       right - width + 4, top + height / 2 + kFont * 0.35, kFont, fill, title);
    if (!item.tooltip.empty()) out += fmt::format("<title>{}</title>\n", escape(item.tooltip));
    out += "</g>\n";
    right -= width + 8;
  }
}

// ---- the program's windows

// One drawing operation of a view whose top-left corner lies at (ox, oy) of the picture.
std::string draw_op_svg(const DrawOp& op, const DrawnView& view, double ox, double oy) {
  const CGRect& r = op.rect;
  const double y = view.flipped ? r.origin.y : view.bounds.size.height - (r.origin.y + r.size.height);
  const SceneBox b{ox + finite(r.origin.x), oy + finite(y), finite(r.size.width), finite(r.size.height)};
  switch (op.type) {
    case DrawOp::Type::fill:
      return fmt::format("<rect {} rx=\"{:.1f}\" {}/>\n", box_attrs(b), finite(op.radius), colour_attr("fill", op.colour));
    case DrawOp::Type::stroke:
      return fmt::format("<rect {} rx=\"{:.1f}\" fill=\"none\" stroke-width=\"{:.1f}\" {}/>\n", box_attrs(b),
                         finite(op.radius), finite(op.line_width), colour_attr("stroke", op.colour));
    case DrawOp::Type::text: {
      const bool centred = op.alignment == 2;
      return fmt::format(
          "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{:.1f}\" font-weight=\"{}\" text-anchor=\"{}\" {}>{}</text>\n",
          centred ? b.x + b.w / 2 : b.x, b.y + finite(op.font_size), finite(op.font_size), op.bold ? "bold" : "normal",
          centred ? "middle" : "start", colour_attr("fill", op.colour), escape(op.shown));
    }
    case DrawOp::Type::compositing:
    case DrawOp::Type::gradient:  // drawn into bitmaps only
    case DrawOp::Type::image:
      break;
  }
  return {};
}

// What the program's windows are, by their content view's class: the picture groups their
// drawing under these names.
enum class OwnKind : std::uint8_t { other, focus_overlay, tab_indicator, flash, overview };
OwnKind kind_of(std::string_view view_class) {
  static constexpr std::pair<std::string_view, OwnKind> kinds[] = {
      {"LumvikDimView", OwnKind::focus_overlay},
      {"LumvikTabIndicatorView", OwnKind::tab_indicator},
      {"LumvikFlashMessageView", OwnKind::flash},
      {"LumvikOverviewView", OwnKind::overview},
  };
  for (const auto& [name, kind] : kinds) {
    if (name == view_class) return kind;
  }
  return OwnKind::other;
}

// The group of one drawing operation: the focus overlay fills its dim and strokes its border;
// the other kinds draw in one group each (none for a window of another kind).
std::string_view group_of(OwnKind kind, const DrawOp& op) {
  switch (kind) {
    case OwnKind::focus_overlay:
      return op.type == DrawOp::Type::stroke ? "border" : "dim";
    case OwnKind::tab_indicator:
      return "tab-indicator";
    case OwnKind::flash:
      return "flash";
    case OwnKind::overview:
      return "overview";
    case OwnKind::other:
      break;
  }
  return {};
}

// A view's drawing at (ox, oy), each operation in its group, groups in the order they first
// draw. Drawing in the clear operation cuts its shape out of everything drawn before it.
void ops_svg(const DrawnView& view, OwnKind kind, double ox, double oy, Ids& ids, std::string& out) {
  const auto& ops = view.ops;
  std::size_t last_clear = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].type != DrawOp::Type::compositing && ops[i].operation == 0) last_clear = i + 1;
  }
  std::string mask;
  if (last_clear > 0) {
    mask = ids.make("own-mask");
    out += fmt::format("<mask id=\"{}\"><rect {} fill=\"white\"/>\n", mask,
                       box_attrs({ox, oy, finite(view.bounds.size.width), finite(view.bounds.size.height)}));
    for (std::size_t i = 0; i < last_clear; ++i) {
      if (ops[i].type == DrawOp::Type::compositing || ops[i].operation != 0) continue;
      DrawOp hole = ops[i];
      hole.colour = {0, 0, 0, 1};
      out += draw_op_svg(hole, view, ox, oy);
    }
    out += "</mask>\n";
  }
  struct Group {
    std::string_view name;
    std::string masked, plain;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].type == DrawOp::Type::compositing || ops[i].operation == 0) continue;
    const std::string_view name = group_of(kind, ops[i]);
    auto g = std::ranges::find(groups, name, &Group::name);
    if (g == groups.end()) g = groups.insert(groups.end(), Group{name, {}, {}});
    (i < last_clear ? g->masked : g->plain) += draw_op_svg(ops[i], view, ox, oy);
  }
  for (const Group& g : groups) {
    if (!g.name.empty()) out += fmt::format("<g class=\"{}\">\n", g.name);
    if (!g.masked.empty()) out += fmt::format("<g mask=\"url(#{})\">\n{}</g>\n", mask, g.masked);
    out += g.plain;
    if (!g.name.empty()) out += "</g>\n";
  }
}

// The numbers of a tab indicator's segments beside its bar: left of a bar that stands, above
// one that lies; in bold, large enough to read with the picture at its own size.
void tab_labels_svg(const DrawnView& view, double ox, double oy, std::string& out) {
  constexpr double kSize = 14;
  const bool standing = view.bounds.size.height >= view.bounds.size.width;
  int n = 0;
  for (const DrawOp& op : view.ops) {
    if (op.type != DrawOp::Type::fill) continue;
    const CGRect& r = op.rect;
    const double y = view.flipped ? r.origin.y : view.bounds.size.height - (r.origin.y + r.size.height);
    const double cx = ox + finite(r.origin.x) + finite(r.size.width) / 2;
    const double cy = oy + finite(y) + finite(r.size.height) / 2;
    out += fmt::format(
        "<text class=\"tab-label\" x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{}\" font-weight=\"bold\" text-anchor=\"{}\" "
        "fill=\"#f8f9fa\" stroke=\"#1d3557\" stroke-width=\"3\" paint-order=\"stroke\">{}</text>\n",
        standing ? ox - 4 : cx, standing ? cy + kSize * 0.35 : oy - 4, kSize, standing ? "end" : "middle", ++n);
  }
}

// Maps a layer's coordinates into the picture: (ox + kx x, oy + ky y).
struct LayerSpace {
  double ox = 0, oy = 0, kx = 1, ky = 1;
};

struct LayerContext {
  const Scene& scene;
  Ids& ids;
};

// The number at the end of a layer's contents source when it starts with `kind`
// ("window 12", "live window 12", "icon 401").
std::optional<unsigned long> source_number(const LayerRecord& l, std::string_view kind) {
  const auto space = l.contents_source.rfind(' ');
  if (space == std::string::npos || l.contents_source.find(kind) == std::string::npos) return std::nullopt;
  return std::strtoul(l.contents_source.c_str() + space + 1, nullptr, 10);
}

// The window a layer's contents show, if they show one.
const SceneTitle* shown_window(const LayerRecord& l, const Scene& scene) {
  const auto id = source_number(l, "window ");
  const auto found = id ? scene.titles.find(static_cast<CGWindowID>(*id)) : scene.titles.end();
  return found == scene.titles.end() ? nullptr : &found->second;
}

// A layer's contents: the picture of a window by its colour and title (the desktop's and the
// bars' pictures by theirs), an application's icon by its colour, anything else as a grey.
void contents_svg(const LayerRecord& l, const SceneBox& b, double radius, const LayerContext& ctx, std::string& out) {
  const SceneTitle* window = shown_window(l, ctx.scene);
  const auto icon = source_number(l, "icon ");
  const std::string fill = window != nullptr ? (window->layer < 0   ? kDesktopColour
                                                : window->layer > 0 ? kMenuBarColour
                                                                    : app_colour(window->pid))
                           : icon ? app_colour(static_cast<pid_t>(*icon))
                                  : "#8d99ae";
  out += fmt::format("<rect class=\"contents\" data-source=\"{}\" {} rx=\"{:.1f}\" fill=\"{}\"/>\n",
                     escape(l.contents_source), box_attrs(b), radius, fill);
  if (window != nullptr && window->layer == 0 && !window->title.empty()) {
    const double size = std::clamp(b.h / 8, 7.0, 13.0);
    out += fmt::format("<text class=\"title\" x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{:.1f}\" fill=\"#111\">{}</text>\n",
                       b.x + size * 0.4, b.y + size * 1.3, size, escape(window->title));
  }
}

// A layer tree as shown: a layer with an opacity of 0 and what it holds are left out; a
// layer's background, contents, text, its sublayers (clipped to it when it masks to its
// bounds) and its border over them.
void layers_svg(const LayerRecord& l, const LayerSpace& parent, const LayerContext& ctx, std::string& out) {
  if (!(l.opacity > 0)) return;
  const double sx = finite(l.scale_x), sy = finite(l.scale_y);
  const double w = finite(l.bounds.size.width) * sx, h = finite(l.bounds.size.height) * sy;
  const double x0 = finite(l.position.x) - w / 2, y0 = finite(l.position.y) - h / 2;
  const double ax = parent.ox + parent.kx * x0, bx = parent.ox + parent.kx * (x0 + w);
  const double ay = parent.oy + parent.ky * y0, by = parent.oy + parent.ky * (y0 + h);
  const SceneBox b{std::min(ax, bx), std::min(ay, by), std::abs(bx - ax), std::abs(by - ay)};
  const double on_screen = std::abs(parent.kx * sx);  // a length of the layer's own, in the picture
  const std::string box = fmt::format("{} rx=\"{:.1f}\"", box_attrs(b), finite(l.corner_radius) * on_screen);
  out += fmt::format("<g class=\"layer\" opacity=\"{:.3f}\">\n", std::clamp(finite(l.opacity), 0.0, 1.0));
  if (l.background) out += fmt::format("<rect {} {}/>\n", box, rgba_attr("fill", l.background));
  std::string clip;
  if (l.masks_to_bounds) {
    clip = ctx.ids.make("clip");
    out += fmt::format("<clipPath id=\"{}\"><rect {}/></clipPath>\n<g clip-path=\"url(#{})\">\n", clip, box, clip);
  }
  if (l.contents) contents_svg(l, b, finite(l.corner_radius) * on_screen, ctx, out);
  if (l.text && !l.string.empty()) {
    const double size = std::max(1.0, finite(l.font_size) * std::abs(parent.ky * sy));
    const bool centred = l.alignment == "center";
    out += fmt::format(
        "<text class=\"label\" x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{:.1f}\" text-anchor=\"{}\" {}>{}</text>\n",
        centred ? b.x + b.w / 2 : b.x, b.y + std::min(b.h, size * 1.2) * 0.8, size, centred ? "middle" : "start",
        rgba_attr("fill", l.foreground), escape(l.string));
  }
  // The sublayers' space: from the bounds' origin, upwards unless the layer is flipped.
  LayerSpace inner;
  inner.kx = parent.kx * sx;
  inner.ox = parent.ox + parent.kx * (x0 - finite(l.bounds.origin.x) * sx);
  if (l.geometry_flipped) {
    inner.ky = -parent.ky * sy;
    inner.oy = parent.oy + parent.ky * (y0 + (finite(l.bounds.size.height) + finite(l.bounds.origin.y)) * sy);
  } else {
    inner.ky = parent.ky * sy;
    inner.oy = parent.oy + parent.ky * (y0 - finite(l.bounds.origin.y) * sy);
  }
  for (const LayerRecord& sub : l.sublayers) layers_svg(sub, inner, ctx, out);
  if (!clip.empty()) out += "</g>\n";
  if (l.border_width > 0) {
    out += fmt::format("<rect class=\"layer-border\" {} fill=\"none\" {} stroke-width=\"{:.1f}\"/>\n", box,
                       rgba_attr("stroke", l.border_colour), finite(l.border_width) * on_screen);
  }
  out += "</g>\n";
}

// One of the program's windows: what its view drew and its backing layers, grouped by kind.
void own_window_svg(const DrawnWindow& d, const Canvas& c, const Scene& scene, Ids& ids, std::string& out) {
  const SceneBox f = c.appkit_box(d.window.frame);
  const double alpha = std::clamp(finite(d.window.alpha), 0.0, 1.0);
  out += fmt::format("<g class=\"own-window\" id=\"own-window-{}\" data-view=\"{}\" opacity=\"{:.3f}\">\n",
                     d.window.number, escape(d.window.view_class), alpha);
  if (!d.view && !d.layers) {
    out += fmt::format("<rect {} fill=\"none\" stroke=\"#888\" stroke-dasharray=\"4 2\"/>\n</g>\n", box_attrs(f));
    return;
  }
  if (alpha > 0) {
    const OwnKind kind = kind_of(d.window.view_class);
    if (kind == OwnKind::overview) out += "<g class=\"overview\">\n";
    // A window shows nothing of its content beyond its frame.
    const std::string clip = ids.make("own-clip");
    out += fmt::format("<clipPath id=\"{}\"><rect {}/></clipPath>\n<g clip-path=\"url(#{})\">\n", clip, box_attrs(f),
                       clip);
    if (d.layers) {
      // The backing layer lies in the window with y upwards.
      layers_svg(*d.layers, LayerSpace{f.x, f.y + f.h, 1.0, -1.0}, LayerContext{scene, ids}, out);
    }
    if (d.view) ops_svg(*d.view, kind, f.x, f.y, ids, out);
    out += "</g>\n";
    if (d.view && kind == OwnKind::tab_indicator) tab_labels_svg(*d.view, f.x, f.y, out);
    if (kind == OwnKind::overview) out += "</g>\n";
  }
  out += "</g>\n";
}

// The pointer, as an arrow tip at its location.
void cursor_svg(const Scene& scene, const Canvas& c, std::string& out) {
  out += fmt::format(
      "<path class=\"cursor\" d=\"M{:.1f} {:.1f} l0 22 l6 -6 l8 10 l4 -3 l-8 -10 l9 0 z\" fill=\"#111\" "
      "stroke=\"#fff\" stroke-width=\"1.5\"/>\n",
      c.x(scene.cursor_x), c.y(scene.cursor_y));
}

// ---- looking at the desktop

// Windows of one Space, back to front.
std::vector<SceneWindow> windows_on(const Model& m, std::uint64_t space, bool current,
                                    std::optional<CGWindowID> focused) {
  std::vector<SceneWindow> out;
  for (auto it = m.z_order.rbegin(); it != m.z_order.rend(); ++it) {
    const WindowState& w = m.windows.at(*it).state;
    if (!w.alive || !w.ordered_in || w.minimized) continue;
    const bool here =
        std::find(w.spaces.begin(), w.spaces.end(), space) != w.spaces.end() || ((w.tags & 0x800) != 0 && current);
    if (!here) continue;
    const auto owner = m.processes.find(w.pid);
    out.push_back(SceneWindow{w.id, w.pid, owner != m.processes.end() ? owner->second.state.name : "Lumvik overlay",
                              w.title, box_of(w.frame), w.brightness, focused && *focused == w.id});
  }
  return out;
}

}  // namespace

Scene look_at_screens() {
  Scene scene;
  scene.shown = shown_screen();
  with_model([&](Model& m) {
    std::optional<CGWindowID> focused;
    if (m.front) {
      if (auto it = m.processes.find(*m.front); it != m.processes.end()) focused = it->second.state.focused_window;
    }
    for (const DisplayState& d : m.displays) {
      SceneDisplay& shown = scene.displays.emplace_back();
      shown.id = d.id;
      shown.bounds = box_of(d.bounds);
      shown.menubar_height = finite(d.menubar_height);
      shown.notch = finite(d.notch);
      shown.dock = d.dock;
      shown.dock_size = finite(d.dock_size);
      shown.current_space = d.current_space;
      shown.windows = windows_on(m, d.current_space, true, focused);
      for (std::uint64_t sid : d.spaces) {
        const bool current = sid == d.current_space;
        const auto sp = m.spaces.find(sid);
        shown.spaces.push_back(SceneSpace{sid, sp == m.spaces.end() ? 0 : sp->second.type, current,
                                          windows_on(m, sid, current, focused)});
      }
    }
    for (const auto& [id, w] : m.windows) {
      if (w.state.alive) scene.titles.emplace(id, SceneTitle{w.state.pid, w.state.layer, w.state.title});
    }
    scene.cursor_x = finite(m.cursor.x);
    scene.cursor_y = finite(m.cursor.y);
  });
  return scene;
}

std::string draw_scene(const Scene& scene) {
  Canvas c;
  double right = 1, bottom = 1, thumbs = 0;
  for (const SceneDisplay& d : scene.displays) {
    c.left = std::min(c.left, d.bounds.x);
    c.top = std::min(c.top, d.bounds.y);
    right = std::max(right, d.bounds.x + d.bounds.w);
    bottom = std::max(bottom, d.bounds.y + d.bounds.h);
    thumbs = std::max(thumbs, d.bounds.h * 0.14);
  }
  if (!scene.displays.empty()) c.primary_height = scene.displays.front().bounds.h;
  const double width = right - c.left + 2 * Canvas::kMargin;
  const double height = bottom - c.top + 2 * Canvas::kMargin + thumbs + 60;
  Ids ids;

  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{:.0f}\" height=\"{:.0f}\" viewBox=\"0 0 {:.0f} {:.0f}\" "
      "font-family=\"Helvetica, Arial, sans-serif\">\n",
      width, height, width, height);
  out += fmt::format("<rect width=\"{:.0f}\" height=\"{:.0f}\" fill=\"#f5f5f5\"/>\n", width, height);
  for (const SceneDisplay& d : scene.displays) {
    display_svg(d, c, out);
    spaces_svg(d, c.x(d.bounds.x), c.y(bottom) + 40, ids, out);
  }
  for (const SceneDisplay& d : scene.displays) display_windows_svg(d, c, out);
  // The program's windows below the Dock's level, the bars and the status items, then the
  // program's windows at or above it.
  constexpr long kDockLevel = 20;
  const std::vector<DrawnWindow> none;
  const auto& own = scene.shown ? scene.shown->windows : none;
  for (const DrawnWindow& d : own) {
    if (d.window.level < kDockLevel) own_window_svg(d, c, scene, ids, out);
  }
  for (const SceneDisplay& d : scene.displays) bars_svg(d, c, out);
  if (scene.shown && !scene.displays.empty()) {
    status_items_svg(scene.shown->status_items, scene.displays.front(), c, ids, out);
  }
  for (const DrawnWindow& d : own) {
    if (d.window.level >= kDockLevel) own_window_svg(d, c, scene, ids, out);
  }
  cursor_svg(scene, c, out);
  out += "</svg>\n";
  return out;
}

std::string render_svg() {
  ensure_initialized();
  if (is_main_thread()) display_pass();
  return draw_scene(look_at_screens());
}

}  // namespace sys::sim
