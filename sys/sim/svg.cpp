// A picture of the simulated screens.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "appkit_views_sim.h"
#include "model.h"
#include "sys/foundation.h"
#include "sys/sim/control.h"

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

// A status image as text: its symbols in brackets, its labels (bold ones between asterisks),
// then whether the menu bar tints it or a colour fill was drawn.
std::string image_text(const ImageState& image) {
  std::string out;
  for (const ImagePart& part : image.parts) {
    if (!out.empty()) out += ' ';
    if (part.type == ImagePart::Type::symbol) {
      out += "[" + part.text + "]";
    } else {
      out += part.bold ? "*" + part.text + "*" : part.text;
    }
  }
  return out + (image.is_template ? " (template)" : image.drawing.empty() ? "" : " (filled)");
}

std::string app_colour(pid_t pid) {
  static constexpr const char* palette[] = {"#8ecae6", "#ffb703", "#a7c957", "#f4a261", "#cdb4db", "#90be6d"};
  return palette[static_cast<std::size_t>(pid) % std::size(palette)];
}

double finite(double v) { return std::isfinite(v) ? v : 0.0; }

struct Box {
  double x, y, w, h;
};

// Windows of one Space, back to front.
std::vector<const WindowState*> windows_on(const Model& m, std::uint64_t space, bool current) {
  std::vector<const WindowState*> out;
  for (auto it = m.z_order.rbegin(); it != m.z_order.rend(); ++it) {
    const WindowState& w = m.windows.at(*it).state;
    if (!w.alive || !w.ordered_in || w.minimized) continue;
    const bool here =
        std::find(w.spaces.begin(), w.spaces.end(), space) != w.spaces.end() || ((w.tags & 0x800) != 0 && current);
    if (here) out.push_back(&w);
  }
  return out;
}

std::string colour_attr(const char* name, const Rgba& c) {
  auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(finite(v), 0.0, 1.0) * 255)); };
  return fmt::format("{}=\"rgb({},{},{})\" {}-opacity=\"{:.3f}\"", name, channel(c.red), channel(c.green),
                     channel(c.blue), name, std::clamp(finite(c.alpha), 0.0, 1.0));
}

// One drawing operation of a view at the view's global top-left corner (ox, oy).
std::string draw_op_svg(const DrawOp& op, const DrawnView& view, double ox, double oy) {
  const CGRect& r = op.rect;
  const double y = view.flipped ? r.origin.y : view.bounds.size.height - (r.origin.y + r.size.height);
  const double x0 = ox + finite(r.origin.x), y0 = oy + finite(y);
  switch (op.type) {
    case DrawOp::Type::fill:
      return fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" rx=\"{:.1f}\" {}/>\n", x0, y0,
                         finite(r.size.width), finite(r.size.height), finite(op.radius), colour_attr("fill", op.colour));
    case DrawOp::Type::stroke:
      return fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" rx=\"{:.1f}\" fill=\"none\" "
          "stroke-width=\"{:.1f}\" {}/>\n",
          x0, y0, finite(r.size.width), finite(r.size.height), finite(op.radius), finite(op.line_width),
          colour_attr("stroke", op.colour));
    case DrawOp::Type::text: {
      const bool centred = op.alignment == 2;
      return fmt::format(
          "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{:.1f}\" font-weight=\"{}\" text-anchor=\"{}\" {}>{}</text>\n",
          centred ? x0 + finite(r.size.width) / 2 : x0, y0 + finite(op.font_size), finite(op.font_size),
          op.bold ? "bold" : "normal", centred ? "middle" : "start", colour_attr("fill", op.colour), escape(op.shown));
    }
    case DrawOp::Type::compositing:
    case DrawOp::Type::gradient:  // drawn into bitmaps only
    case DrawOp::Type::image:
      break;
  }
  return {};
}

// Maps a layer's coordinates into the picture: (ox + kx x, oy + ky y).
struct LayerSpace {
  double ox = 0, oy = 0, kx = 1, ky = 1;
};

std::string rgba_attr(const char* name, const std::optional<std::vector<double>>& c) {
  if (!c || c->size() < 4) return fmt::format("{}=\"none\"", name);
  return colour_attr(name, Rgba{(*c)[0], (*c)[1], (*c)[2], (*c)[3]});
}

// A layer tree as shown: layers with an opacity of 0 and what they hold are left out; a
// layer's background, contents (the window's title for a window picture or live frame),
// text and border.
void layers_svg(const LayerRecord& l, const LayerSpace& parent, const Model& m, std::string& out) {
  if (!(l.opacity > 0)) return;
  const double w = finite(l.bounds.size.width) * finite(l.scale_x);
  const double h = finite(l.bounds.size.height) * finite(l.scale_y);
  const double x0 = finite(l.position.x) - w / 2, y0 = finite(l.position.y) - h / 2;
  const double ax = parent.ox + parent.kx * x0, bx = parent.ox + parent.kx * (x0 + w);
  const double ay = parent.oy + parent.ky * y0, by = parent.oy + parent.ky * (y0 + h);
  const double left = std::min(ax, bx), top = std::min(ay, by), rw = std::abs(bx - ax), rh = std::abs(by - ay);
  out += fmt::format("<g class=\"layer\" opacity=\"{:.3f}\">\n", std::clamp(finite(l.opacity), 0.0, 1.0));
  const std::string box =
      fmt::format("x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" rx=\"{:.1f}\"", left, top, rw, rh,
                  finite(l.corner_radius));
  if (l.background) out += fmt::format("<rect {} {}/>\n", box, rgba_attr("fill", l.background));
  if (l.contents) {
    out += fmt::format("<rect class=\"contents\" data-source=\"{}\" {} fill=\"#8d99ae\"/>\n", escape(l.contents_source),
                       box);
    const auto space = l.contents_source.rfind(' ');
    if (space != std::string::npos && l.contents_source.find("window ") != std::string::npos) {
      const auto id = std::strtoul(l.contents_source.c_str() + space + 1, nullptr, 10);
      if (auto found = m.windows.find(static_cast<CGWindowID>(id)); found != m.windows.end()) {
        out += fmt::format("<text class=\"title\" x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" fill=\"#111\">{}</text>\n",
                           left + 4, top + 13, escape(found->second.state.title));
      }
    }
  }
  if (l.text && !l.string.empty()) {
    out += fmt::format("<text class=\"label\" x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{:.1f}\" {}>{}</text>\n", left,
                       top + rh * 0.8, std::max(1.0, finite(l.font_size)), rgba_attr("fill", l.foreground),
                       escape(l.string));
  }
  if (l.border_width > 0) {
    out += fmt::format("<rect class=\"border\" {} fill=\"none\" {} stroke-width=\"{:.1f}\"/>\n", box,
                       rgba_attr("stroke", l.border_colour), finite(l.border_width));
  }
  // The sublayers' space: from the bounds' origin, upwards unless the layer is flipped.
  const double sx = finite(l.scale_x), sy = finite(l.scale_y);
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
  for (const LayerRecord& sub : l.sublayers) layers_svg(sub, inner, m, out);
  out += "</g>\n";
}

// The program's own windows over the screens: what their views draw, a cleared area cut out
// of what was drawn before it, and their backing layers.
std::string own_windows_svg(const std::vector<DrawnWindow>& drawn, double primary_height, const Model& m,
                            const std::function<double(double)>& X, const std::function<double(double)>& Y) {
  std::string out;
  for (const DrawnWindow& d : drawn) {
    const CGRect& f = d.window.frame;
    const double ox = X(f.origin.x), oy = Y(primary_height - (f.origin.y + f.size.height));
    out += fmt::format("<g class=\"own-window\" id=\"own-window-{}\" data-view=\"{}\" opacity=\"{:.3f}\">\n",
                       d.window.number, escape(d.window.view_class), std::clamp(finite(d.window.alpha), 0.0, 1.0));
    if (d.layers && d.window.alpha > 0) {
      // The backing layer lies in the window with y upwards.
      const LayerSpace window_space{ox, oy + finite(f.size.height), 1.0, -1.0};
      layers_svg(*d.layers, window_space, m, out);
    }
    if (!d.view) {
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"none\" stroke=\"#888\" "
          "stroke-dasharray=\"4 2\"/>\n</g>\n",
          ox, oy, finite(f.size.width), finite(f.size.height));
      continue;
    }
    const auto& ops = d.view->ops;
    std::size_t last_clear = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].type != DrawOp::Type::compositing && ops[i].operation == 0) last_clear = i + 1;
    }
    if (last_clear > 0) {
      out += fmt::format("<mask id=\"own-mask-{}\"><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"white\"/>\n",
                         d.window.number, ox, oy, finite(f.size.width), finite(f.size.height));
      for (std::size_t i = 0; i < last_clear; ++i) {
        if (ops[i].type == DrawOp::Type::compositing || ops[i].operation != 0) continue;
        DrawOp hole = ops[i];
        hole.colour = {0, 0, 0, 1};
        out += draw_op_svg(hole, *d.view, ox, oy);
      }
      out += fmt::format("</mask>\n<g mask=\"url(#own-mask-{})\">\n", d.window.number);
      for (std::size_t i = 0; i < last_clear; ++i) {
        if (ops[i].operation != 0) out += draw_op_svg(ops[i], *d.view, ox, oy);
      }
      out += "</g>\n";
    }
    for (std::size_t i = last_clear; i < ops.size(); ++i) {
      if (ops[i].operation != 0) out += draw_op_svg(ops[i], *d.view, ox, oy);
    }
    out += "</g>\n";
  }
  return out;
}

}  // namespace

std::string render_svg() {
  ensure_initialized();
  const std::vector<DrawnWindow> drawn = drawn_own_windows(NSThread_isMainThread());
  const std::vector<StatusItemState> status = status_items();
  Model& m = model();
  Lock lock(m.mutex);
  constexpr double kMargin = 24;
  constexpr double kThumbScale = 0.14;
  double min_x = 0, min_y = 0, max_x = 1, max_y = 1;
  for (const DisplayState& d : m.displays) {
    min_x = std::min(min_x, finite(d.bounds.origin.x));
    min_y = std::min(min_y, finite(d.bounds.origin.y));
    max_x = std::max(max_x, finite(d.bounds.origin.x + d.bounds.size.width));
    max_y = std::max(max_y, finite(d.bounds.origin.y + d.bounds.size.height));
  }
  double thumbs_height = 0;
  for (const DisplayState& d : m.displays)
    thumbs_height = std::max(thumbs_height, finite(d.bounds.size.height) * kThumbScale);
  const double width = max_x - min_x + 2 * kMargin;
  const double height = max_y - min_y + 2 * kMargin + thumbs_height + 60;
  auto X = [&](double x) { return finite(x) - min_x + kMargin; };
  auto Y = [&](double y) { return finite(y) - min_y + kMargin; };

  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{:.0f}\" height=\"{:.0f}\" viewBox=\"0 0 {:.0f} {:.0f}\" "
      "font-family=\"Helvetica, Arial, sans-serif\">\n",
      width, height, width, height);
  out += fmt::format("<rect width=\"{:.0f}\" height=\"{:.0f}\" fill=\"#f5f5f5\"/>\n", width, height);
  std::optional<CGWindowID> focused;
  if (m.front) {
    if (auto it = m.processes.find(*m.front); it != m.processes.end()) focused = it->second.state.focused_window;
  }

  for (const DisplayState& d : m.displays) {
    const Box b{X(d.bounds.origin.x), Y(d.bounds.origin.y), finite(d.bounds.size.width), finite(d.bounds.size.height)};
    out += fmt::format("<g class=\"display\" id=\"display-{}\">\n", d.id);
    out +=
        fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#355070\" rx=\"6\"/>\n",
                    b.x, b.y, b.w, b.h);
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#e9ecef\" opacity=\"0.9\"/>\n", b.x,
        b.y, b.w, finite(d.menubar_height));
    if (d.notch > 0) {
      out += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"200\" height=\"{:.1f}\" fill=\"#111\" rx=\"8\"/>\n",
                         b.x + b.w / 2 - 100, b.y, finite(d.notch));
    }
    if (d.dock != DockSide::hidden && d.dock_size > 0) {
      const double s = finite(d.dock_size);
      Box dock = d.dock == DockSide::bottom ? Box{b.x + b.w * 0.2, b.y + b.h - s, b.w * 0.6, s}
                 : d.dock == DockSide::left ? Box{b.x, b.y + b.h * 0.2, s, b.h * 0.6}
                                            : Box{b.x + b.w - s, b.y + b.h * 0.2, s, b.h * 0.6};
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#ffffff\" opacity=\"0.35\" "
          "rx=\"10\"/>\n",
          dock.x, dock.y, dock.w, dock.h);
    }
    out += fmt::format(
        "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"13\" fill=\"#333\">Display {} · {:.0f}×{:.0f} · Space {}</text>\n",
        b.x + 8, b.y + std::max(14.0, finite(d.menubar_height) - 10), d.id, b.w, b.h, d.current_space);
    int depth = 0;
    const auto shown = windows_on(m, d.current_space, true);
    for (const WindowState* w : shown) {
      const bool is_focused = focused && *focused == w->id;
      const Box r{X(w->frame.origin.x), Y(w->frame.origin.y), std::max(0.0, finite(w->frame.size.width)),
                  std::max(0.0, finite(w->frame.size.height))};
      const std::string app_name = m.processes.count(w->pid) ? m.processes.at(w->pid).state.name : "Lumvik overlay";
      out += fmt::format("<g class=\"window\" id=\"window-{}\">\n", w->id);
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" stroke=\"{}\" "
          "stroke-width=\"{}\" "
          "rx=\"8\"/>\n",
          r.x, r.y, r.w, r.h, app_colour(w->pid), is_focused ? "#d62828" : "#1d3557", is_focused ? 5 : 1.5);
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"24\" fill=\"#000\" opacity=\"0.12\" rx=\"8\"/>\n",
          r.x, r.y, r.w);
      out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"13\" fill=\"#111\">{} — {} (#{}, z {})</text>\n",
                         r.x + 10, r.y + 17, escape(app_name), escape(w->title), w->id,
                         static_cast<int>(shown.size()) - 1 - depth);
      out += "</g>\n";
      ++depth;
    }
    out += "</g>\n";

    // The Spaces of the display, as thumbnails below the screens.
    double tx = X(d.bounds.origin.x);
    const double ty = Y(max_y) + 40;
    out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"13\" fill=\"#333\">Spaces of display {}</text>\n",
                       tx, ty - 8, d.id);
    for (std::uint64_t sid : d.spaces) {
      const SpaceState& sp = m.spaces.at(sid);
      const bool current = sid == d.current_space;
      const Box t{tx, ty, finite(d.bounds.size.width) * kThumbScale, finite(d.bounds.size.height) * kThumbScale};
      out += fmt::format("<g class=\"space\" id=\"space-{}\">\n", sid);
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"#355070\" stroke=\"{}\" "
          "stroke-width=\"{}\" rx=\"4\"/>\n",
          t.x, t.y, t.w, t.h, current ? "#d62828" : "#999", current ? 3 : 1);
      for (const WindowState* w : windows_on(m, sid, current)) {
        out += fmt::format(
            "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" stroke=\"#1d3557\" "
            "stroke-width=\"0.5\"/>\n",
            t.x + (finite(w->frame.origin.x) - finite(d.bounds.origin.x)) * kThumbScale,
            t.y + (finite(w->frame.origin.y) - finite(d.bounds.origin.y)) * kThumbScale,
            std::max(0.0, finite(w->frame.size.width)) * kThumbScale,
            std::max(0.0, finite(w->frame.size.height)) * kThumbScale, app_colour(w->pid));
      }
      out += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" fill=\"#333\">{} {}{}</text>\n", t.x,
                         t.y + t.h + 14,
                         sp.type == 0   ? "Desktop"
                         : sp.type == 4 ? "Fullscreen"
                                        : "Space",
                         sid, current ? " (current)" : "");
      out += "</g>\n";
      tx += t.w + 16;
    }
  }
  // The program's status items, right to left from the primary display's top-right corner.
  if (!m.displays.empty()) {
    const DisplayState& primary = m.displays.front();
    double right = X(primary.bounds.origin.x + primary.bounds.size.width) - 120;
    for (const StatusItemState& item : status) {
      if (!item.visible) continue;
      double width = item.length < 0 ? 90 : finite(item.length);
      if (item.length < 0 && item.image) width = std::max(16.0, finite(item.image->size.width) + 8);
      out += fmt::format(
          "<g class=\"status-item\"><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
          "fill=\"#333\" opacity=\"0.15\" rx=\"4\"/><text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" "
          "fill=\"#111\">{}</text></g>\n",
          right - width, Y(primary.bounds.origin.y) + 2, width, std::max(4.0, finite(primary.menubar_height) - 4),
          right - width + 4, Y(primary.bounds.origin.y) + 15,
          escape(width == 0          ? ""
                 : item.image        ? image_text(*item.image)
                 : item.has_image    ? "[image] " + item.tooltip
                                     : "[no image]"));
      right -= width + 8;
    }
  }
  out += own_windows_svg(drawn, m.displays.empty() ? 0 : finite(m.displays.front().bounds.size.height), m, X, Y);
  // The pointer, as an arrow tip at its location.
  const double cx = X(m.cursor.x);
  const double cy = Y(m.cursor.y);
  out += fmt::format(
      "<path class=\"cursor\" d=\"M{:.1f} {:.1f} l0 22 l6 -6 l8 10 l4 -3 l-8 -10 l9 0 z\" fill=\"#111\" "
      "stroke=\"#fff\" stroke-width=\"1.5\"/>\n",
      cx, cy);
  out += "</svg>\n";
  return out;
}

}  // namespace sys::sim
