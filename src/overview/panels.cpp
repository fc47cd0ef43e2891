/*
 * Turns the grid records of each display into a window with a tree of layers, and restarts the
 * capture and live-preview state for them. A build first sets the previous panels aside, then
 * makes the new ones inside a single layer transaction, gathering capture jobs on the way, and
 * finally dispatches the jobs and pumps once. Every moving layer is recorded as an `AnimatedLayer`
 * with its closed and open placement, so later progress changes only need to place it again.
 * Panels, visible sets and displays share one index, which is why a failed panel still takes up a
 * slot.
 */
#include "src/overview/panels.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "src/overview/grid.h"
#include "src/overview/layers.h"
#include "src/overview/live.h"
#include "src/overview/panel.h"
#include "src/overview/requests.h"
#include "src/util/cf.h"
#include "sys/appkit.h"
#include "sys/clock.h"

namespace lumvik {

namespace {

constexpr std::string_view kPanelsTarget = "lumvik::overview::view";
constexpr sys::NSWindowLevel kPanelLevel = 1000;
constexpr double kLabelFontSize = 15.0;
constexpr double kLabelMaxHeight = 19.5;
constexpr double kCornerRadius = 10.0;
constexpr double kFocusBorder = 2.5;

struct Rgba {
  double r, g, b, a;
};

// A nan operand gives the other one.
double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// The colour is created and released here; the layer holds its own reference after the setter
// returns.
void set_colour(void (*setter)(sys::CALayer*, sys::CGColorRef), sys::CALayer* layer, Rgba c) {
  sys::CGColorRef colour = sys::CGColorCreateSRGB(c.r, c.g, c.b, c.a);
  setter(layer, colour);
  sys::CGColorRelease(colour);
}

// `CALayer_layer` returns an object the caller does not own, so it is retained rather than
// adopted.
util::Retained<sys::CALayer*> new_layer() { return util::Retained<sys::CALayer*>::retain(sys::CALayer_layer()); }

// A layer of fixed bounds moving between the two frames.
AnimatedLayer animated_layer(util::Retained<sys::CALayer*> layer, const OverviewRect& closed, const OverviewRect& open,
                             double closed_opacity, double open_opacity) {
  AnimatedLayer a;
  a.layer = std::move(layer);
  a.closed_frame = closed;
  a.open_frame = open;
  a.closed_opacity = closed_opacity;
  a.open_opacity = open_opacity;
  std::tie(a.base_width, a.base_height) = overview_base_size(closed, open);
  sys::CALayer_setBounds(a.layer.get(), {{0, 0}, {a.base_width, a.base_height}});
  return a;
}

// How many of the layer's own points make one point on the open overview. A base width of 1200
// shown 300 wide gives 4, so a 10-point corner is recorded as 40 and looks 10 points wide when
// open. The floor of 1 keeps an empty open frame from dividing by zero.
double points_scale(const AnimatedLayer& a) { return a.base_width / std::max(a.open_frame.width, 1.0); }

// Adds the layer to its parent, placed as it stands closed.
void add_placed(sys::CALayer* parent, const AnimatedLayer& a) {
  sys::CALayer_addSublayer(parent, a.layer.get());
  place_layer_at(a, 0.0);
}

util::Retained<sys::CALayer*> make_text_layer(const std::string& text, sys::NSFont* font, sys::CFStringRef alignment,
                                              double size, double scale) {
  auto layer = util::Retained<sys::CALayer*>::retain(sys::CATextLayer_layer());
  const auto string = util::make_string(text);
  sys::CATextLayer_setString(layer.get(), string.get());
  sys::CATextLayer_setFont(layer.get(), font);
  sys::CATextLayer_setFontSize(layer.get(), size);
  sys::CGColorRef colour = sys::CGColorCreateSRGB(1, 1, 1, 0.85);
  sys::CATextLayer_setForegroundColor(layer.get(), colour);
  sys::CGColorRelease(colour);
  sys::CATextLayer_setAlignmentMode(layer.get(), alignment);
  sys::CATextLayer_setTruncationMode(layer.get(), sys::kCATruncationEnd);
  // Text is rasterised at the layer's contents scale; left at the default of 1 it would look
  // blurred on a Retina display.
  sys::CALayer_setContentsScale(layer.get(), scale);
  return layer;
}

struct BuildContext {
  double scale = 1.0;
  OverviewViewState& view;
  const OverviewWindowInfoMap& info;
};

// The icon and title that stand for a window with previews off.
void add_icon_and_title(const BuildContext& ctx, sys::CALayer* content, WindowId window, double w, double hc,
                        double s) {
  std::string title;
  sys::CGImageRef icon = nullptr;
  // A window without an entry, a pid or a cached icon is no error: the parts that are missing are
  // simply not drawn. The icon pointer is borrowed from `app_icons`, which was refreshed before
  // the panels are built.
  if (auto found = ctx.info.find(window); found != ctx.info.end()) {
    title = found->second.title;
    if (found->second.pid) {
      if (auto cached = ctx.view.app_icons.find(*found->second.pid); cached != ctx.view.app_icons.end()) {
        icon = cached->second.get();
      }
    }
  }
  // Sizes are open-overview points multiplied by `s`. For a 1200 by 800 cell with `s` = 4 the icon
  // is 224 wide, the gap 32 and the title 67.2 high, so the group starts at 238.4 and is centred
  // vertically. In a cell only 100 high the icon shrinks to 100 and `top` falls to -49.6; the icon
  // is then held at 0 and the title at 32.8, over the icon's lower part.
  const double side = min_of(min_of(56.0 * s, w), hc);
  const double gap = 8.0 * s;
  const double font = 12.0 * s;
  const double title_height = 1.4 * font;
  const double top = (hc - side - gap - title_height) / 2.0;
  if (icon != nullptr) {
    auto layer = new_layer();
    sys::CALayer_setFrame(layer.get(), {{(w - side) / 2.0, std::max(top, 0.0)}, {side, side}});
    sys::CALayer_setContentsGravity(layer.get(), sys::kCAGravityResizeAspect);
    sys::CALayer_setContents(layer.get(), icon);
    sys::CALayer_addSublayer(content, layer.get());
  }
  if (!title.empty()) {
    auto text = make_text_layer(title, sys::NSFont_systemFontOfSize(12), sys::kCAAlignmentCenter, font, ctx.scale);
    sys::CALayer_setFrame(text.get(), {{font, min_of(top + side + gap, hc - title_height)},
                                       {std::max(w - 2.0 * font, 1.0), title_height}});
    sys::CALayer_addSublayer(content, text.get());
  }
}

// Makes two nested layers: the outer one clips and carries the border and corners, the inner one
// holds the window's picture, so new contents never touch the frame. The caller still has to add
// the cell to a parent.
ThumbnailLayer build_thumbnail_cell(const BuildContext& ctx, const OverviewThumbnail& t, bool floating,
                                    bool shown_at_open, std::uint8_t capture_class) {
  ThumbnailLayer cell;
  cell.cell = animated_layer(new_layer(), t.closed_frame, t.open_frame, 1.0, 1.0);
  const double w = cell.cell.base_width;
  const double hc = cell.cell.base_height;
  const double s = points_scale(cell.cell);
  sys::CALayer* layer = cell.cell.layer.get();
  sys::CALayer_setMasksToBounds(layer, sys::YES);
  set_colour(&sys::CALayer_setBorderColor, layer, {0.45, 0.65, 1.0, 1.0});
  cell.content_layer = new_layer();
  sys::CALayer* content = cell.content_layer.get();
  sys::CALayer_setFrame(content, {{0, 0}, {w, hc}});
  sys::CALayer_setContentsGravity(content, sys::kCAGravityResize);
  sys::CALayer_setContentsScale(content, ctx.scale);
  if (ctx.view.previews) {
    // The grey fill stands in until a picture arrives; a floating thumbnail stays clear instead.
    if (!floating) set_colour(&sys::CALayer_setBackgroundColor, content, {0.3, 0.32, 0.36, 1});
  } else {
    set_colour(&sys::CALayer_setBackgroundColor, content, {0.22, 0.24, 0.28, 1});
    add_icon_and_title(ctx, content, t.window_id, w, hc, s);
  }
  sys::CALayer_addSublayer(layer, content);
  // Border and corner are only recorded here, scaled so that they have their nominal size when the
  // overview is open.
  cell.cell.border_width = t.focused ? kFocusBorder * s : 0.0;
  cell.cell.corner_radius = kCornerRadius * s;
  cell.window_id = t.window_id;
  cell.capture_class = capture_class;
  cell.floating = floating;
  cell.shown_at_open = shown_at_open;
  return cell;
}

// AppKit measures y upwards from the bottom of the primary screen, the one whose origin is (0, 0);
// its height is what `make_panel` needs to turn a rectangle over. Without such a screen the first
// one counts, and without screens the result is 0.
double primary_height() {
  const sys::CFArrayRef screens = sys::NSScreen_screens();
  if (screens == nullptr || sys::CFArrayGetCount(screens) == 0) return 0.0;
  for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(screens); ++i) {
    auto* screen = static_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, i)));
    const sys::NSRect f = sys::NSScreen_frame(screen);
    if (f.origin.x == 0 && f.origin.y == 0) return f.size.height;
  }
  auto* first = static_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, 0)));
  return sys::NSScreen_frame(first).size.height;
}

std::optional<InventoryWindow> window_at_origin(const std::vector<InventoryWindow>& windows,
                                                const OverviewRect& frame) {
  // The first window whose corner lies less than 1 point away on both axes wins; sizes are not
  // compared.
  for (const InventoryWindow& w : windows) {
    if (std::abs(w.frame.x - frame.x) < 1.0 && std::abs(w.frame.y - frame.y) < 1.0) return w;
  }
  return std::nullopt;
}

util::Retained<sys::NSWindow*> make_panel(const OverviewRect& frame, double primary) {
  // The y coordinate is turned over: on a primary screen 900 high, a frame at y = 100 with height
  // 600 gets the AppKit origin 900 - 100 - 600 = 200. Passing NO for defer creates the window at
  // once, which `build_panel` relies on when it reads the window number before ordering the panel
  // in.
  sys::id made = sys::class_createInstance(register_overview_panel_class(), 0);
  auto panel = util::Retained<sys::NSWindow*>::adopt(sys::NSWindow_initWithContentRect_styleMask_backing_defer(
      made, {{frame.x, primary - frame.y - frame.height}, {frame.width, frame.height}},
      sys::NSWindowStyleMaskNonactivatingPanel, sys::NSBackingStoreBuffered, sys::NO));
  sys::NSWindow* p = panel.get();
  sys::NSWindow_setOpaque(p, sys::NO);
  sys::NSWindow_setBackgroundColor(p, sys::NSColor_clearColor());
  sys::NSWindow_setHasShadow(p, sys::NO);
  sys::NSWindow_setLevel(p, kPanelLevel);
  sys::NSWindow_setHidesOnDeactivate(p, sys::NO);
  // The `Retained` owns the panel; if closing released it as well, the reference would be given up
  // twice.
  sys::NSWindow_setReleasedWhenClosed(p, sys::NO);
  sys::NSWindow_setCollectionBehavior(
      p, sys::NSWindowCollectionBehaviorCanJoinAllSpaces | sys::NSWindowCollectionBehaviorStationary |
             sys::NSWindowCollectionBehaviorIgnoresCycle | sys::NSWindowCollectionBehaviorFullScreenAuxiliary);
  return panel;
}

// One display's panel; none when its view has no backing layer.
std::optional<PanelLayers> build_panel(OverviewViewState& view, const OverviewDisplay& display, std::size_t slot,
                                       const WindowInventory& inventory, const OverviewWindowInfoMap& info,
                                       double primary, double p, std::vector<CaptureJob>& jobs) {
  const OverviewRect& frame = display.frame;
  const double w = frame.width;
  const double h = frame.height;
  const auto wallpaper = window_at_origin(inventory.wallpapers, frame);
  const auto menu_bar = window_at_origin(inventory.menu_bars, frame);
  if (view.previews && !wallpaper) {
    logging::warn(kPanelsTarget, "overview: no wallpaper found for display at ({}, {})", frame.x, frame.y);
  }
  PanelLayers panel;
  panel.panel = make_panel(frame, primary);
  auto content = make_overview_view({{0, 0}, {w, h}}, {frame.x, frame.y}, view.events);
  // Layer backing has to be requested before the backing layer is read below. If there is none,
  // the panel is dropped before it was ever ordered in.
  sys::NSView_setWantsLayer(content.get(), sys::YES);
  sys::NSWindow_setContentView(panel.panel.get(), content.get());
  sys::CALayer* backing = sys::NSView_layer(content.get());
  if (backing == nullptr) {
    logging::warn(kPanelsTarget, "overview: content view has no backing layer");
    return std::nullopt;
  }
  panel.scale = sys::NSWindow_backingScaleFactor(panel.panel.get());
  panel.window_number = static_cast<std::int32_t>(sys::NSWindow_windowNumber(panel.panel.get()));
  const BuildContext ctx{panel.scale, view, info};

  panel.root = new_layer();
  sys::CALayer* root = panel.root.get();
  // Flipping makes y run downwards in the whole tree, as it does in the grid's rectangles.
  sys::CALayer_setGeometryFlipped(root, sys::YES);
  sys::CALayer_setFrame(root, {{0, 0}, {w, h}});
  sys::CALayer_addSublayer(backing, root);

  const OverviewRect whole{0, 0, w, h};
  // With previews the backdrop and the rows are opaque from the start; without them they fade in
  // with the opening.
  const double shown_closed = view.previews ? 1.0 : 0.0;
  panel.backdrop = animated_layer(new_layer(), whole, whole, shown_closed, 1.0);
  set_colour(&sys::CALayer_setBackgroundColor, panel.backdrop.layer.get(), {0.08, 0.09, 0.11, 1});
  sys::CALayer_setContentsGravity(panel.backdrop.layer.get(), sys::kCAGravityResizeAspectFill);
  add_placed(root, panel.backdrop);
  panel.veil = animated_layer(new_layer(), whole, whole, 0.0, 1.0);
  set_colour(&sys::CALayer_setBackgroundColor, panel.veil.layer.get(), {0, 0, 0, 0.15});
  add_placed(root, panel.veil);
  // Scrolling moves only this container: a scroll of 120 puts its open frame at y = -120, and the
  // rows' own frames stay as the grid gives them.
  panel.rows_container = animated_layer(new_layer(), {0, 0, display.width, display.height},
                                        {0, -display.scroll, display.width, display.height}, shown_closed, 1.0);
  add_placed(root, panel.rows_container);
  sys::CALayer* rows = panel.rows_container.layer.get();

  for (const OverviewRow& row : display.rows) {
    RowLayers layers;
    layers.card = animated_layer(new_layer(), row.closed_frame, row.open_frame, 1.0, 1.0);
    layers.card.corner_radius = kCornerRadius * points_scale(layers.card);
    sys::CALayer* card = layers.card.layer.get();
    sys::CALayer_setContentsGravity(card, sys::kCAGravityResizeAspectFill);
    set_colour(&sys::CALayer_setBackgroundColor, card, {0.2, 0.22, 0.26, 1});
    sys::CALayer_setMasksToBounds(card, sys::YES);
    if (menu_bar) {
      // The bar lies in the card's coordinates at its real height and fades out as the overview
      // opens.
      const OverviewRect bar{0, 0, layers.card.base_width, menu_bar->frame.height};
      layers.menu_bar = animated_layer(new_layer(), bar, bar, 1.0, 0.0);
      sys::CALayer_setContentsGravity(layers.menu_bar.layer.get(), sys::kCAGravityResize);
      add_placed(card, layers.menu_bar);
    }
    add_placed(rows, layers.card);
    // The strip has the backdrop's base size: both start as the whole display.
    layers.strip = animated_layer(new_layer(), whole, {row.pan, 0, w, h}, 1.0, 1.0);
    add_placed(rows, layers.strip);
    const auto classes = row_capture_classes(row);
    for (std::size_t i = 0; i < row.thumbnails.size(); ++i) {
      ThumbnailLayer cell = build_thumbnail_cell(ctx, row.thumbnails[i], false, row.showing, classes[i]);
      add_placed(layers.strip.layer.get(), cell.cell);
      panel.thumbnails.push_back(std::move(cell));
    }
    // The label sits 2 points above the band's bottom: a band at y = 100 with height 30 gives a
    // label 19.5 high at 108.5.
    const OverviewRect& band = row.label_frame;
    const double lh = std::min(band.height, kLabelMaxHeight);
    const OverviewRect label{band.x + 4, band.y + band.height - lh - 2, band.width - 8, lh};
    // The index is widened before 1 is added, so the largest 32-bit index does not wrap to 0.
    layers.label = animated_layer(make_text_layer(fmt::format("Workspace {}", std::uint64_t{row.virtual_index} + 1),
                                                  sys::NSFont_boldSystemFontOfSize(kLabelFontSize),
                                                  sys::kCAAlignmentLeft, kLabelFontSize, panel.scale),
                                  label, label, 0.0, 1.0);
    add_placed(rows, layers.label);
    panel.rows.push_back(std::move(layers));
  }
  // Floating windows are added to the root after the rows container, so they lie above every row
  // and neither scroll nor fade with it. Class 2 places them behind the focused window and its
  // neighbours but ahead of the other thumbnails.
  for (const OverviewThumbnail& t : display.floating) {
    ThumbnailLayer cell = build_thumbnail_cell(ctx, t, true, true, t.focused ? 0 : 2);
    add_placed(root, cell.cell);
    panel.thumbnails.push_back(std::move(cell));
  }
  // The panel is put on screen fully transparent and stays invisible until the pump reveals it.
  sys::NSWindow_setAlphaValue(panel.panel.get(), 0.0);
  sys::NSWindow_orderFrontRegardless(panel.panel.get());

  DisplayCaptureSources sources;
  if (view.previews) {
    sources.wallpaper = wallpaper;
    sources.menu_bar = menu_bar;
  } else {
    sources.desktop_picture = desktop_picture_path(display.display_id);
  }
  sources.width = w;
  // On a rebuild the old panel in the same slot is still on screen, so its window number is used;
  // otherwise the new panel's own.
  sources.below = slot < view.replaced_panels.size() && view.replaced_panels[slot]
                      ? view.replaced_panels[slot]->window_number
                      : panel.window_number;
  request_display_captures(view, panel, sources, jobs);
  // `add_placed` put every layer at progress 0, so only a rebuild at a later progress has to place
  // them again.
  if (p > 0) for_each_animated_layer(panel, [&](const AnimatedLayer& a) { place_layer_at(a, p); });
  return panel;
}

}  // namespace

std::pair<double, double> overview_base_size(const OverviewRect& closed, const OverviewRect& open) {
  // The two sizes are never mixed: closed 800 by 600 is used as it is, but closed 0.5 by 600 with
  // open 200 by 150 gives 200 by 150. No side is ever below 1, so the result can be divided by.
  if (closed.width >= 1.0 && closed.height >= 1.0) return {closed.width, closed.height};
  return {std::max(open.width, 1.0), std::max(open.height, 1.0)};
}

// The focused thumbnail comes first, then its direct neighbours, then the rest of the showing row,
// then the rows not showing. Five thumbnails with the third focused give 4, 1, 0, 1, 4; without a
// focused one all five get 4. An empty row gives an empty list.
std::vector<std::uint8_t> row_capture_classes(const OverviewRow& row) {
  const std::size_t n = row.thumbnails.size();
  if (!row.showing) return std::vector<std::uint8_t>(n, 6);
  const auto focused = std::ranges::find_if(row.thumbnails, &OverviewThumbnail::focused);
  std::vector<std::uint8_t> classes(n, 4);
  if (focused == row.thumbnails.end()) return classes;
  const auto f = static_cast<std::size_t>(focused - row.thumbnails.begin());
  classes[f] = 0;
  if (f > 0) classes[f - 1] = 1;
  if (f + 1 < n) classes[f + 1] = 1;
  return classes;
}

void build_overview_panels(OverviewViewState& view, std::span<const OverviewDisplay> displays,
                           const WindowInventory& inventory, const OverviewWindowInfoMap& info, double p,
                           const ecs::TaskPool& pool) {
  const std::uint64_t start = sys::uptime_nanoseconds();
  // The difference is unsigned, so a clock reading that is not later than the start counts as 0
  // instead of wrapping.
  const auto elapsed = [&] {
    const std::uint64_t now = sys::uptime_nanoseconds();
    return now > start ? now - start : 0;
  };
  // 2. The previous panels stay until the new ones are revealed, unless they never were.
  auto previous = std::exchange(view.panels, {});
  // Empty slots move along with the others, so an old panel keeps the index of its display.
  if (!view.built_at) {
    for (auto& old : previous) view.replaced_panels.push_back(std::move(old));
  } else {
    for (auto& old : previous) {
      if (old && old->panel) sys::NSWindow_orderOut(old->panel.get(), sys::nil);
    }
  }
  previous.clear();
  // 3.
  ++view.build_generation;
  // Requests and counters belong to a single build; `visible_sets` is filled again below, in step
  // with `view.panels`.
  view.capture_requests.clear();
  view.captures_outstanding = 0;
  view.captures_wanted = 0;
  view.visible_sets.clear();
  const double primary = primary_height();
  if (!view.previews) {
    // Icons are loaded before any panel is built because the cells only look them up. The set asks
    // once for an application that has several windows.
    std::set<std::int32_t> pids;
    for (const auto& [window, entry] : info) {
      if (entry.pid) pids.insert(*entry.pid);
    }
    refresh_app_icons(view, pids);
  }
  // Without disabled actions Core Animation would animate each property set below; the single
  // transaction also makes the new trees appear together.
  sys::CATransaction_begin();
  sys::CATransaction_setDisableActions(sys::YES);
  std::vector<CaptureJob> jobs;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    // A display without a panel keeps an empty slot: slot i always belongs to display i.
    auto panel = build_panel(view, displays[i], i, inventory, info, primary, p, jobs);
    view.visible_sets.push_back(panel ? windows_in_live_range(displays[i], view.live_margin) : std::set<WindowId>{});
    view.panels.push_back(std::move(panel));
  }
  sys::CATransaction_commit();
  prune_image_cache(view);
  dispatch_capture_jobs(view, std::move(jobs), pool);
  // Marks these panels as not yet revealed: a build that still finds the mark orders them out
  // instead of keeping them as replaced panels.
  view.built_at = sys::uptime_nanoseconds();
  // Live previews start over. A listing answer carries the generation it was asked for, so raising
  // the number tells answers to earlier requests apart, and clearing the flag lets a new request
  // go out.
  view.live_request_at.reset();
  view.live_requested = false;
  ++view.live.listing_generation;
  view.live.listing_in_flight = false;

  const std::uint64_t t1 = elapsed();
  // Only a rebuild of an already open overview asks for streams at once; when opening, that is
  // left to the pump.
  if (p > 0) request_live_previews(view);
  const std::uint64_t t2 = elapsed();
  pump_overview(view);
  const std::uint64_t t3 = elapsed();
  // The parts are differences between readings: 8, 9 and 12 ms print a total of 12 with panels 8,
  // live 1 and captures 3. The last part covers the whole pump.
  logging::debug(kPanelsTarget, "overview: build took {} (panels {}, live {}, captures {})", overview_duration_text(t3),
                 overview_duration_text(t1), overview_duration_text(t2 - t1), overview_duration_text(t3 - t2));
}

}  // namespace lumvik
