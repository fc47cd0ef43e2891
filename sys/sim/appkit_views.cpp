// AppKit windows, views and drawing of the simulated desktop.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "appkit_objects.h"
#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "objc_objects.h"
#include "sys/appkit_views.h"
#include "sys/quartz_core.h"
#include "sys/sim/appkit_control.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Simulates windows, views and drawing by keeping their data in framework states attached to
// instance objects, and by recording drawing calls as a list of operations instead of painting
// pixels. The program's setters change a state and mark it for display; redisplay_own_windows then
// sends drawRect: to the views that are due, looks at their layers and returns the visible
// windows. Clicks and keys go the other way, from a screen point or window number to a message to
// the content view. Live windows sit in a mutex-guarded list, and the drawing calls share a
// per-thread current context.
SEL sel(const char* name) { return sel_registerName(name); }
id as_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }

struct WindowFramework final : FrameworkState {
  explicit WindowFramework(const Object* o) : owner(o) {}
  ~WindowFramework() override;
  // Points back at the object that holds this state, so it is not retained: a reference here would
  // keep the window alive for ever.
  const Object* owner;
  CGWindowID number = 0;
  CGRect frame{};
  unsigned long style = 0;
  unsigned long backing = 0;
  bool opaque = true;
  bool has_shadow = true;
  bool ignores_mouse = false;
  long level = 0;
  unsigned long collection = 0;
  double alpha = 1;
  bool visible = false;
  bool key = false;
  // Stays 0 until the window is first ordered front; a higher value means nearer the front within
  // one level.
  std::uint64_t order_seq = 0;
  const Object* content = nullptr;  // retained
};

// The program's live windows, by their framework state (not retained; a window's state leaves
// the list first thing when it goes, so a state listed here is whole even while its object is
// being freed).
struct Windows {
  // Guards `live`, `next_order` and `published`, but not the fields of the listed states. It is
  // not recursive, so no message to program code may be sent while it is held.
  std::mutex mutex;
  std::vector<WindowFramework*> live;
  std::uint64_t next_order = 1;
  // Something the screen shows of a window changed since the last display pass.
  std::atomic<bool> changed{true};
  // The windows front to back as the last display pass found them, for threads other than the
  // main one: the main thread changes a window's fields without a lock.
  std::shared_ptr<const std::vector<OwnWindow>> published = std::make_shared<const std::vector<OwnWindow>>();
};
Windows& windows() {
  static Windows* w = new Windows();  // lives as long as the process
  return *w;
}
void window_changed() { windows().changed.store(true, std::memory_order_release); }

WindowFramework::~WindowFramework() {
  {
    auto& w = windows();
    std::lock_guard lock(w.mutex);
    std::erase(w.live, this);
  }
  window_changed();
  if (content != nullptr) {
    if (auto* view = dynamic_cast<InstanceObject*>(const_cast<Object*>(content))) {
      // The view may outlive the window if someone else retains it, so its back pointer is cleared
      // before the window's reference to it is dropped.
      if (auto* state = dynamic_cast<ViewFramework*>(view->framework.get())) state->window = nullptr;
    }
    release(content);
  }
}

template <class T>
T* framework_of(const void* ref) {
  auto* o = as<InstanceObject>(ref);
  return o == nullptr ? nullptr : dynamic_cast<T*>(o->framework.get());
}
WindowFramework* window_of(const void* ref) { return framework_of<WindowFramework>(ref); }
ViewFramework* view_of(const void* ref) { return framework_of<ViewFramework>(ref); }


std::string rect_text(CGRect r) {
  return fmt::format("({}, {}, {}, {})", r.origin.x, r.origin.y, r.size.width, r.size.height);
}
void record(std::string_view call, std::string args = {}) { journal_record(call, std::move(args), ""); }

// ---- NSView's and NSWindow's own methods

id view_init_with_frame(id self, SEL, NSRect frame) {
  auto* o = as<InstanceObject>(self);
  if (o == nullptr) return nil;
  auto state = std::make_unique<ViewFramework>();
  state->frame = frame;
  // A new view starts out due, so the first pass that finds it in a visible window draws it.
  state->needs_display = true;
  o->framework = std::move(state);
  return self;
}
void view_draw_rect(id, SEL, NSRect) {}
BOOL answer_no(id, SEL) { return NO; }
BOOL answer_no_to(id, SEL, id) { return NO; }
void ignore_event(id, SEL, id) {}
// Does nothing, because the framework state belongs to the object's `framework` pointer and is not
// torn down by this method.
void framework_dealloc(id, SEL) {}

// The new window is neither visible nor key, and its number comes from the model's counter. The
// defer argument has no effect.
id window_init(id self, SEL, NSRect content, NSUInteger style, NSUInteger backing, BOOL) {
  auto* o = as<InstanceObject>(self);
  if (o == nullptr) return nil;
  auto state = std::make_unique<WindowFramework>(o);
  state->frame = content;
  state->style = style;
  state->backing = backing;
  state->number = with_model([](Model& m) { return m.next_window_id++; });
  WindowFramework* listed = state.get();
  o->framework = std::move(state);
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  // Listed after the fields are filled in, so a thread that walks the list does not meet a
  // half-made window.
  w.live.push_back(listed);
  window_changed();
  return self;
}

// The class is returned unregistered, so the caller can add its methods and must then register it.
Class define_framework_class(const char* name, Class superclass) {
  Class cls = objc_allocateClassPair(superclass, name, 0);
  class_addMethod(cls, sel("dealloc"), reinterpret_cast<IMP>(&framework_dealloc), "v16@0:8");
  return cls;
}

// ---- drawing

struct ContextValue final : Object {
  // Shares its kind with AppKitValue, so the kind alone does not tell the two apart and the
  // lookups use dynamic_cast.
  static constexpr Kind kKind = Kind::appkit_value;
  ContextValue() : Object(kKind) {}
  std::vector<DrawOp> ops;
  unsigned long operation = NSCompositingOperationSourceOver;
  Rgba fill{0, 0, 0, 1};
  Rgba stroke{0, 0, 0, 1};
};

// The plain AppKit values: colours, fonts, paths, paragraph styles and attributed strings.
struct AppKitValue final : Object {
  static constexpr Kind kKind = Kind::appkit_value;
  enum class Type : std::uint8_t { colour, font, path, paragraph, text };
  explicit AppKitValue(Type t) : Object(kKind), type(t) {}
  // Tells which fields carry meaning: a path uses `rect`, `radius` and `line_width`, for example,
  // while a font uses `size` and `bold`. value_of checks it before handing out the object.
  const Type type;
  Rgba colour{};
  double size = 0;
  bool bold = false;
  CGRect rect{};
  double radius = 0;
  double line_width = 1;
  long alignment = NSTextAlignmentLeft;
  unsigned long line_break = NSLineBreakByWordWrapping;
  std::string text;
  // Keeps a text without a colour apart from one with a transparent colour; the former is drawn in
  // black.
  bool has_colour = false;
};

// Set while a view draws and not retained. On a thread that is not drawing it is null, and the
// drawing calls then do nothing.
thread_local ContextValue* current_context = nullptr;

// Returns null for nil, for a recording context and for a value of another type, so passing a font
// where a colour belongs is ignored.
AppKitValue* value_of(const void* ref, AppKitValue::Type type) {
  Object* o = object_of(ref);
  if (o == nullptr || o->kind != Kind::appkit_value) return nullptr;
  auto* v = dynamic_cast<AppKitValue*>(o);
  return v != nullptr && v->type == type ? v : nullptr;
}

id autoreleased(Object* object) { return objc_autorelease(as_id(object)); }

AppKitValue* make_colour(Rgba c) {
  auto* v = create<AppKitValue>(AppKitValue::Type::colour);
  v->colour = c;
  return v;
}

// Scalars of a UTF-8 text (continuation bytes do not count).
std::size_t scalars(std::string_view text) {
  // The top two bits of a continuation byte are 10. For the bytes C3 A9, a single accented letter,
  // C3 counts and A9 does not, which gives 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
// A fixed width for each scalar in place of real glyph metrics: at size 12 it is 6, or 6.6 in
// bold.
double advance(double size, bool bold) { return size * (bold ? 0.55 : 0.5); }

// The longest prefix that fits `width` with an ellipsis after it.
std::string truncated(const std::string& text, double size, bool bold, double width) {
  const double step = advance(size, bold);
  // The 2 stands for the next scalar plus the ellipsis. With a step of 6 and a width of 40 the
  // count ends at 5, since 7 steps need 42; five scalars and the ellipsis take 36. A width below
  // two steps leaves the ellipsis alone.
  std::size_t fit = 0;
  while (static_cast<double>(fit + 2) * step <= width) ++fit;
  std::string out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // Stops at the first byte of the scalar after the last one that fits, so a multi-byte scalar
    // is not cut in the middle.
    if (starts && taken == fit) break;
    if (starts) ++taken;
    out.push_back(text[i]);
  }
  return out + "\u2026";
}

void add_op(DrawOp op) {
  if (current_context == nullptr) return;
  // Compositing changes and drawn images carry their own operation.
  const bool own = op.type == DrawOp::Type::compositing || op.type == DrawOp::Type::image;
  if (!own) op.operation = current_context->operation;
  current_context->ops.push_back(std::move(op));
}

// Copies the geometry and the context's current colour into the operation, so changing or freeing
// the path afterwards does not alter what was recorded. A fill records a line width of 0.
void paint_path(const AppKitValue* path, bool stroke) {
  if (path == nullptr || current_context == nullptr) return;
  DrawOp op;
  op.type = stroke ? DrawOp::Type::stroke : DrawOp::Type::fill;
  op.rect = path->rect;
  op.radius = path->radius;
  op.line_width = stroke ? path->line_width : 0;
  op.colour = stroke ? current_context->stroke : current_context->fill;
  add_op(op);
}

}  // namespace

ViewFramework* view_framework(const void* view) { return view_of(view); }

// The caller owns the context and has to release it, after taking it out of use with
// swap_drawing_context.
const Object* make_recording_context() { return create<ContextValue>(); }

std::vector<DrawOp> recorded_ops(const Object* context) {
  const auto* c = dynamic_cast<const ContextValue*>(context);
  return c == nullptr ? std::vector<DrawOp>{} : c->ops;
}

// Returns the context that was current, to be passed back when drawing ends. Null, or an object
// that is not a recording context, leaves the thread without one. Nothing is retained, so the
// caller must keep the context alive meanwhile.
const Object* swap_drawing_context(const Object* context) {
  auto* c = dynamic_cast<ContextValue*>(const_cast<Object*>(context));
  return std::exchange(current_context, c);
}

void record_drawing(DrawOp op) { add_op(std::move(op)); }

std::optional<Rgba> colour_value(const void* colour) {
  const auto* c = value_of(colour, AppKitValue::Type::colour);
  return c == nullptr ? std::nullopt : std::optional(c->colour);
}

// Four characters at size 12 measure 24 by 14.4. An empty text has no height either.
CGSize text_size(std::string_view text, FontValue font) {
  return {static_cast<double>(scalars(text)) * advance(font.size, font.bold), text.empty() ? 0.0 : 1.2 * font.size};
}

std::optional<FontValue> font_value(const void* font) {
  const auto* f = value_of(font, AppKitValue::Type::font);
  return f == nullptr ? std::nullopt : std::optional(FontValue{f->size, f->bold});
}

namespace {
Class the_view_class = nullptr;
}  // namespace

Class view_class() {
  // Fills in the_view_class on the first call; the variable is null before that.
  ensure_appkit_classes();
  return the_view_class;
}

void ensure_appkit_classes() {
  static std::once_flag once;
  // Each superclass is registered before a class is derived from it. Nothing inside may call
  // view_class(), which would enter the same call_once again; that is why the_view_class is
  // assigned directly.
  std::call_once(once, [] {
    Class responder = define_framework_class("NSResponder", root_class());
    objc_registerClassPair(responder);
    Class view = define_framework_class("NSView", responder);
    class_addMethod(view, sel("initWithFrame:"), reinterpret_cast<IMP>(&view_init_with_frame),
                    "@48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
    class_addMethod(view, sel("drawRect:"), reinterpret_cast<IMP>(&view_draw_rect),
                    "v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
    // Unless a subclass answers otherwise, a view has its origin at the bottom left.
    class_addMethod(view, sel("isFlipped"), reinterpret_cast<IMP>(&answer_no), "c16@0:8");
    // Because this answers NO, press_own_window sends no mouseDown: to a view whose class does not
    // override it.
    class_addMethod(view, sel("acceptsFirstMouse:"), reinterpret_cast<IMP>(&answer_no_to), "c24@0:8@16");
    class_addMethod(view, sel("mouseDown:"), reinterpret_cast<IMP>(&ignore_event), "v24@0:8@16");
    objc_registerClassPair(view);
    the_view_class = view;
    Class window = define_framework_class("NSWindow", responder);
    class_addMethod(window, sel("initWithContentRect:styleMask:backing:defer:"), reinterpret_cast<IMP>(&window_init),
                    "@64@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16Q48Q56c64");
    // A window becomes key just when its class overrides this with YES, since
    // NSWindow_makeKeyWindow asks first.
    class_addMethod(window, sel("canBecomeKeyWindow"), reinterpret_cast<IMP>(&answer_no), "c16@0:8");
    objc_registerClassPair(window);
    objc_registerClassPair(define_framework_class("NSPanel", window));
  });
}

namespace {

OwnWindow own_window_of(const WindowFramework& state) {
  OwnWindow out;
  out.number = state.number;
  out.frame = state.frame;
  out.visible = state.visible;
  out.key = state.key;
  out.level = state.level;
  out.alpha = state.alpha;
  out.opaque = state.opaque;
  out.has_shadow = state.has_shadow;
  out.ignores_mouse = state.ignores_mouse;
  out.collection_behavior = state.collection;
  out.style = state.style;
  out.backing = state.backing;
  // Without a content view the class name and the redraw flag keep their defaults.
  if (state.content != nullptr) {
    out.view_class = class_getName(object_getClass(as_id(state.content)));
    if (const auto* v = view_of(state.content)) out.needs_display = v->needs_display;
  }
  return out;
}

// The live windows front to back (by level, then by the last ordering front), each with
// what `make` gives for it; `make` runs under the windows' lock.
template <class T, class F>
std::vector<T> windows_front_to_back(F&& make) {
  std::vector<std::pair<std::pair<long, std::uint64_t>, T>> found;
  {
    auto& w = windows();
    std::lock_guard lock(w.mutex);
    // `make` must not lock the windows again, and what it returns must stand on its own, because
    // the states may change or go once the lock is released.
    for (const WindowFramework* state : w.live) found.push_back({{state->level, state->order_seq}, make(*state)});
  }
  // Pairs compare by level first, so level 3 with order 1 comes before level 0 with order 9.
  // Windows with equal keys, such as two not yet ordered front, keep their order of creation.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<T> out;
  for (auto& [key, window] : found) out.push_back(std::move(window));
  return out;
}

}  // namespace

std::vector<OwnWindow> own_windows() {
  // The main thread reads the live states and so sees its own latest changes. Other threads get
  // the copy from the last display pass, which is empty before the first one.
  if (is_main_thread()) return windows_front_to_back<OwnWindow>(own_window_of);
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  return *w.published;
}

namespace {
// Finds hidden windows too. The returned object is not retained, and a number whose window is gone
// gives null.
const Object* live_window(CGWindowID number) {
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  for (const WindowFramework* state : w.live) {
    if (state->number == number) return state->owner;
  }
  return nullptr;
}

// Runs drawRect: of the view with its bounds against a recording context; what it drew
// becomes what the screen shows of the view.
DrawnView draw_view(const Object* view, ViewFramework& state) {
  // Drawing may drop the view from its window. This reference is declared before the pool, so the
  // pool drains while the view is still held.
  Ref keep = Ref::share(view);
  objc::AutoreleasePool pool;
  DrawnView drawn;
  drawn.view_class = class_getName(object_getClass(as_id(view)));
  drawn.bounds = {{0, 0}, state.frame.size};
  drawn.flipped = objc::msg_send<BOOL>(as_id(view), sel("isFlipped"));
  ContextValue* context = create<ContextValue>();
  // The earlier context is put back afterwards, so a view drawn while another is drawing does not
  // swallow the rest of the outer one's operations.
  ContextValue* previous = std::exchange(current_context, context);
  objc::msg_send<void>(as_id(view), sel("drawRect:"), drawn.bounds);
  current_context = previous;
  // Has to come before the release, which frees the context together with its list.
  drawn.ops = std::move(context->ops);
  release(context);
  // Cleared after drawRect: has run, so a request for display made during drawing does not make
  // the view due again.
  state.needs_display = false;
  state.drawn = std::make_shared<const DrawnView>(drawn);
  window_changed();
  return drawn;
}
}  // namespace

namespace {
bool contains(const CGRect& f, CGPoint p) {
  // The far edges are excluded: a frame from x 10 with width 100 holds 10 but not 110, so two
  // windows side by side do not both claim the shared edge.
  return p.x >= f.origin.x && p.x < f.origin.x + f.size.width && p.y >= f.origin.y && p.y < f.origin.y + f.size.height;
}
}  // namespace

std::optional<OwnWindowHit> own_window_at(CGPoint global, double primary_height) {
  // Turns a point measured from the top into one measured from the bottom, as window frames are:
  // with a height of 900, y 100 becomes 800. For a window whose frame starts at y 700, the hit is
  // then at 100 within it.
  const CGPoint point{global.x, primary_height - global.y};
  // The windows come front to back, so the first one that passes the tests is the one the user
  // would hit.
  for (const OwnWindow& w : own_windows()) {
    // A window the user cannot see (fully transparent) lets the pointer through, as one that
    // ignores mouse events does.
    if (!w.visible || w.ignores_mouse || !(w.alpha > 0) || !contains(w.frame, point)) continue;
    return OwnWindowHit{w.number, w.level, {point.x - w.frame.origin.x, point.y - w.frame.origin.y}};
  }
  return std::nullopt;
}

// False means that the window is gone, has no content view or that its view declined the first
// click; mouseDown: is not sent in any of these cases.
bool press_own_window(const OwnWindowHit& hit) {
  const Object* window = live_window(hit.number);
  const Object* view = window == nullptr ? nullptr : window_of(window)->content;
  if (view == nullptr) return false;
  // The handlers run program code that may close the window or replace its content, so the view is
  // held until both messages are done.
  Ref keep = Ref::share(view);
  auto* event = create<EventObject>();
  event->type = 1;  // left mouse down
  event->location = hit.location;
  event->window_number = hit.number;
  Ref event_ref = Ref::adopt(event);
  if (!objc::msg_send<BOOL>(as_id(view), sel("acceptsFirstMouse:"), as_id(event))) return false;
  objc::msg_send<void>(as_id(view), sel("mouseDown:"), as_id(event));
  return true;
}

bool click_own_window(CGPoint global) {
  // The first display in the model serves as the primary one for the flip; without displays the
  // height is 0.
  const double primary =
      with_model([](Model& m) { return m.displays.empty() ? 0.0 : m.displays.front().bounds.size.height; });
  const auto hit = own_window_at(global, primary);
  return hit && press_own_window(*hit);
}

// The view's class has to supply keyDown: itself, since NSView is registered here with mouseDown:
// but not with keyDown:. The window need be neither visible nor key.
bool press_key_in_own_window(long number, std::uint16_t key_code) {
  const Object* window = live_window(static_cast<CGWindowID>(number));
  const Object* view = window == nullptr ? nullptr : window_of(window)->content;
  if (view == nullptr) return false;
  Ref keep = Ref::share(view);
  auto* event = create<EventObject>();
  event->type = 10;  // key down
  event->key_code = key_code;
  event->window_number = number;
  Ref event_ref = Ref::adopt(event);
  objc::msg_send<void>(as_id(view), sel("keyDown:"), as_id(event));
  return true;
}

// Draws at once, even if the window is hidden or its view is not due, and counts as that view's
// redraw.
std::optional<DrawnView> draw_own_window(CGWindowID number) {
  const Object* window = live_window(number);
  if (window == nullptr) return std::nullopt;
  const Object* view = window_of(window)->content;
  auto* state = view_of(view);
  if (state == nullptr) return std::nullopt;
  return draw_view(view, *state);
}

std::optional<std::vector<DrawnWindow>> redisplay_own_windows(bool layers_changed) {
  auto& all = windows();
  // Lowered at the start but remembered, because a changed window list has to be reported even
  // when no view needs drawing.
  const bool changed = all.changed.exchange(false, std::memory_order_acq_rel);
  // The shown views to draw, or whose layers to look at again (retained while that runs).
  std::vector<Ref> due;
  {
    std::lock_guard lock(all.mutex);
    for (const WindowFramework* w : all.live) {
      const auto* v = !w->visible ? nullptr : view_of(w->content);
      if (v == nullptr) continue;
      // Layers are looked at again when the caller says they changed, when any window changed, or
      // when this view's layers have not been recorded yet.
      const bool layers_due = v->layer != nullptr && (layers_changed || changed || !v->shown_layers);
      if (v->needs_display || !v->drawn || layers_due) due.push_back(Ref::share(w->content));
    }
  }
  // No value means that the screen can stay as it is; an empty vector would mean that something
  // changed and no window is visible now.
  if (due.empty() && !changed) return std::nullopt;
  // Runs without the lock, since drawRect: may call functions such as NSWindow_orderFront that
  // take it. The references in `due` keep the views alive even if drawing one of them closes
  // another's window.
  for (const Ref& view : due) {
    auto* state = view_of(view.get());
    // A view that is due for its layers alone is not drawn again and keeps its earlier operations.
    if (state->needs_display || !state->drawn) draw_view(view.get(), *state);
    if (state->layer != nullptr) state->shown_layers = std::make_shared<const LayerRecord>(inspect_layer(state->layer));
  }
  all.changed.store(false, std::memory_order_release);  // what drawing the views marked is in this pass
  auto listed = windows_front_to_back<DrawnWindow>([](const WindowFramework& state) {
    DrawnWindow d{own_window_of(state), nullptr, nullptr};
    if (const auto* v = view_of(state.content)) {
      d.view = v->drawn;
      d.layers = v->shown_layers;
    }
    return d;
  });
  auto published = std::make_shared<std::vector<OwnWindow>>();
  // The published list keeps hidden windows as well, which own_window_at skips by itself. It has
  // to be built before the loop below moves the entries out.
  for (const DrawnWindow& d : listed) published->push_back(d.window);
  {
    std::lock_guard lock(all.mutex);
    all.published = std::move(published);
  }
  std::vector<DrawnWindow> out;
  // Walks the list backwards, so the result runs from back to front and can be painted in that
  // order.
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    if (it->window.visible) out.push_back(std::move(*it));
  }
  return out;
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

// ---- windows

NSWindow* NSWindow_initWithContentRect_styleMask_backing_defer(NSWindow* window, NSRect content,
                                                               NSWindowStyleMask style, NSBackingStoreType backing,
                                                               BOOL defer) {
  record("NSWindow_initWithContentRect_styleMask_backing_defer", rect_text(content));
  // Sent as a message, so a subclass's own initialiser runs, and the result may be another object
  // or nil.
  return objc::msg_send<id>(window, sel("initWithContentRect:styleMask:backing:defer:"), content, style, backing,
                            defer);
}

// Defines one NSWindow setter that journals the value, formatted with `text`, stores it in `field`
// and asks for a display pass. An object that is not a window is journalled and otherwise left
// alone.
#define LUMVIK_WINDOW_SETTER(name, field, type, text)        \
  void NSWindow_##name(NSWindow* window, type value) {      \
    record("NSWindow_" #name, fmt::format(text, value));     \
    if (auto* w = window_of(window)) w->field = value;       \
    window_changed();                                        \
  }
LUMVIK_WINDOW_SETTER(setOpaque, opaque, BOOL, "{}")
LUMVIK_WINDOW_SETTER(setIgnoresMouseEvents, ignores_mouse, BOOL, "{}")
LUMVIK_WINDOW_SETTER(setHasShadow, has_shadow, BOOL, "{}")
LUMVIK_WINDOW_SETTER(setLevel, level, NSWindowLevel, "{}")
LUMVIK_WINDOW_SETTER(setCollectionBehavior, collection, NSWindowCollectionBehavior, "{}")
LUMVIK_WINDOW_SETTER(setAlphaValue, alpha, CGFloat, "{}")
#undef LUMVIK_WINDOW_SETTER

void NSWindow_setBackgroundColor(NSWindow*, NSColor*) { record("NSWindow_setBackgroundColor"); }

CGFloat NSWindow_alphaValue(NSWindow* window) {
  const auto* w = window_of(window);
  return w == nullptr ? 0 : w->alpha;
}

void NSWindow_setContentView(NSWindow* window, NSView* view) {
  record("NSWindow_setContentView");
  auto* w = window_of(window);
  if (w == nullptr) return;
  const Object* added = object_of(view);
  // Taken before the old view is released, so installing the current view again does not free it.
  retain(added);
  const Object* old = std::exchange(w->content, added);
  if (auto* v = view_of(view)) {
    // A plain back pointer that is not retained; the window's destructor or a later change of
    // content clears it.
    v->window = w->owner;
    v->needs_display = true;
  }
  // When the same view is set again its back pointer must stay, hence the comparison with `added`.
  if (old != nullptr && old != added) {
    if (auto* v = view_of(old)) v->window = nullptr;
  }
  release(old);
  window_changed();
}

NSView* NSWindow_contentView(NSWindow* window) {
  const auto* w = window_of(window);
  return w == nullptr ? nil : as_id(w->content);
}

// The content view takes the new size and keeps its own origin. Passing YES for display marks the
// view for the next pass and does not draw it here.
void NSWindow_setFrame_display(NSWindow* window, NSRect frame, BOOL display) {
  record("NSWindow_setFrame_display", fmt::format("{}, {}", rect_text(frame), display));
  auto* w = window_of(window);
  if (w == nullptr) return;
  w->frame = frame;
  window_changed();
  if (auto* v = view_of(w->content)) {
    v->frame.size = frame.size;
    if (display) v->needs_display = true;
  }
}

NSRect NSWindow_frame(NSWindow* window) {
  const auto* w = window_of(window);
  return w == nullptr ? CGRectZero : w->frame;
}

void NSWindow_orderFront(NSWindow* window, id) {
  record("NSWindow_orderFront");
  auto* w = window_of(window);
  if (w == nullptr) return;
  w->visible = true;
  window_changed();
  auto& all = windows();
  std::lock_guard lock(all.mutex);
  // Each call takes a fresh number: if A gets 1 and B gets 2, ordering A front again gives it 3
  // and puts it before B on the same level.
  w->order_seq = all.next_order++;
}

void NSWindow_orderFrontRegardless(NSWindow* window) { NSWindow_orderFront(window, nil); }
void NSWindow_setHidesOnDeactivate(NSWindow*, BOOL) { record("NSWindow_setHidesOnDeactivate"); }
void NSWindow_setReleasedWhenClosed(NSWindow*, BOOL) { record("NSWindow_setReleasedWhenClosed"); }

void NSWindow_orderOut(NSWindow* window, id) {
  record("NSWindow_orderOut");
  // A window that is taken off the screen also gives up being key; no other window is made key in
  // its place.
  if (auto* w = window_of(window)) w->visible = w->key = false;
  window_changed();
}

void NSWindow_makeKeyWindow(NSWindow* window) {
  record("NSWindow_makeKeyWindow");
  auto* target = window_of(window);
  // Asked before the lock is taken, because the answer comes from program code that may call back
  // into the window functions.
  if (target == nullptr || !objc::msg_send<BOOL>(window, sel("canBecomeKeyWindow"))) return;
  auto& w = windows();
  std::lock_guard lock(w.mutex);
  // Clearing the flag on every live window first keeps at most one of them key.
  for (WindowFramework* state : w.live) state->key = false;
  target->key = true;
  window_changed();
}

BOOL NSWindow_isVisible(NSWindow* window) {
  const auto* w = window_of(window);
  return w != nullptr && w->visible;
}

NSInteger NSWindow_windowNumber(NSWindow* window) {
  const auto* w = window_of(window);
  return w == nullptr ? 0 : static_cast<NSInteger>(w->number);
}

CGFloat NSWindow_backingScaleFactor(NSWindow* window) { return window_of(window) == nullptr ? 0 : 2.0; }

// ---- views

NSView* NSView_initWithFrame(NSView* view, NSRect frame) {
  return objc::msg_send<id>(view, sel("initWithFrame:"), frame);
}

NSRect NSView_frame(NSView* view) {
  const auto* v = view_of(view);
  return v == nullptr ? CGRectZero : v->frame;
}

void NSView_setWantsLayer(NSView* view, BOOL wants) {
  // Turning this off keeps a layer that was already made; NSView_layer just stops handing it out.
  if (auto* v = view_of(view)) v->wants_layer = wants != NO;
}
CALayer* NSView_layer(NSView* view) {
  auto* v = view_of(view);
  // The fault check comes last, so it is consulted just for a view that wants a layer. When it
  // reports a fault the caller gets null, as if no layer could be had.
  if (v == nullptr || !v->wants_layer || check_fault("NSView_layer", {std::nullopt, std::nullopt, ""})) return nullptr;
  // The layer is made on the first request and sized to the view at that moment. NSView_setFrame
  // and NSView_setFrameSize do not resize it, so the caller has to.
  if (v->layer == nullptr) {
    v->layer = objc_retain(CALayer_layer());
    CALayer_setFrame(v->layer, CGRect{{0, 0}, v->frame.size});
  }
  return v->layer;
}

NSRect NSView_bounds(NSView* view) {
  const auto* v = view_of(view);
  return v == nullptr ? CGRectZero : CGRect{{0, 0}, v->frame.size};
}

// Stores the frame and nothing more; a redraw at the new size has to be asked for with
// NSView_setNeedsDisplay.
void NSView_setFrame(NSView* view, NSRect frame) {
  if (auto* v = view_of(view)) v->frame = frame;
}

void NSView_setFrameSize(NSView* view, NSSize size) {
  if (auto* v = view_of(view)) v->frame.size = size;
}

void NSView_setNeedsDisplay(NSView* view, BOOL flag) {
  record("NSView_setNeedsDisplay", fmt::format("{}", flag));
  // NO does not withdraw an earlier request: the flag stays up until draw_view has drawn the view.
  // The window flag is not needed here, because the display pass checks this one for each visible
  // window.
  if (auto* v = view_of(view)) v->needs_display = v->needs_display || flag;
}

BOOL NSView_needsDisplay(NSView* view) {
  const auto* v = view_of(view);
  return v != nullptr && v->needs_display;
}

BOOL NSView_isFlipped(NSView* view) { return objc::msg_send<BOOL>(view, sel("isFlipped")); }

NSWindow* NSView_window(NSView* view) {
  const auto* v = view_of(view);
  return v == nullptr ? nil : as_id(v->window);
}

// Converts from window coordinates, which is what a nil `from` means; with another view the point
// comes back unchanged.
NSPoint NSView_convertPoint_fromView(NSView* view, NSPoint point, NSView* from) {
  const auto* v = view_of(view);
  if (v == nullptr || from != nil) return point;
  // The content view fills its window, so window coordinates are the view's own up to the flip.
  const CGPoint local{point.x - 0.0, point.y - 0.0};
  if (!NSView_isFlipped(view)) return local;
  // In a flipped view of height 30, a window y of 10 becomes 20.
  return {local.x, v->frame.size.height - local.y};
}

std::uint16_t NSEvent_keyCode(id event) {
  const auto* e = as<EventObject>(event);
  return e == nullptr ? 0 : e->key_code;
}
NSPoint NSEvent_locationInWindow(id event) {
  const auto* e = as<EventObject>(event);
  return e == nullptr ? CGPoint{0, 0} : e->location;
}

// ---- colours, paths, the graphics context

NSColor* NSColor_colorWithSRGBRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  return autoreleased(make_colour({red, green, blue, alpha}));
}
NSColor* NSColor_clearColor() { return autoreleased(make_colour({0, 0, 0, 0})); }
NSColor* NSColor_whiteColor() { return autoreleased(make_colour({1, 1, 1, 1})); }

void NSColor_setFill(NSColor* colour) {
  // Without a current context the colour is dropped rather than remembered for later drawing.
  if (const auto* c = value_of(colour, AppKitValue::Type::colour); c != nullptr && current_context != nullptr) {
    current_context->fill = c->colour;
  }
}
void NSColor_setStroke(NSColor* colour) {
  if (const auto* c = value_of(colour, AppKitValue::Type::colour); c != nullptr && current_context != nullptr) {
    current_context->stroke = c->colour;
  }
}
void NSColor_set(NSColor* colour) {
  NSColor_setFill(colour);
  NSColor_setStroke(colour);
}

void NSBezierPath_fillRect(NSRect rect) {
  // The path can live on the stack because paint_path copies what it needs and takes no reference.
  AppKitValue path(AppKitValue::Type::path);
  path.rect = rect;
  paint_path(&path, false);
}

NSBezierPath* NSBezierPath_bezierPathWithRect(NSRect rect) {
  auto* v = create<AppKitValue>(AppKitValue::Type::path);
  v->rect = rect;
  return autoreleased(v);
}

// One radius is kept for both directions, the horizontal one.
NSBezierPath* NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius(NSRect rect, CGFloat x_radius, CGFloat) {
  auto* v = create<AppKitValue>(AppKitValue::Type::path);
  v->rect = rect;
  v->radius = x_radius;
  return autoreleased(v);
}

void NSBezierPath_setLineWidth(NSBezierPath* path, CGFloat width) {
  if (auto* p = value_of(path, AppKitValue::Type::path)) p->line_width = width;
}
void NSBezierPath_fill(NSBezierPath* path) { paint_path(value_of(path, AppKitValue::Type::path), false); }
void NSBezierPath_stroke(NSBezierPath* path) { paint_path(value_of(path, AppKitValue::Type::path), true); }

// Borrowed from the drawing in progress and nil outside it, so it must not be kept after drawRect:
// returns.
NSGraphicsContext* NSGraphicsContext_currentContext() { return as_id(current_context); }

void NSGraphicsContext_setCompositingOperation(NSGraphicsContext* context, NSCompositingOperation operation) {
  auto* c = dynamic_cast<ContextValue*>(object_of(context));
  if (c == nullptr) return;
  c->operation = operation;
  DrawOp op;
  op.type = DrawOp::Type::compositing;
  op.operation = operation;
  // Added straight to the given context, since add_op would write to the current one, which may be
  // another. The change is recorded as an operation as well, which keeps its place among the
  // drawing calls.
  c->ops.push_back(op);
}

NSCompositingOperation NSGraphicsContext_compositingOperation(NSGraphicsContext* context) {
  auto* c = dynamic_cast<ContextValue*>(object_of(context));
  return c == nullptr ? NSCompositingOperationSourceOver : c->operation;
}

// ---- fonts and text

NSFont* NSFont_systemFontOfSize(CGFloat size) {
  auto* v = create<AppKitValue>(AppKitValue::Type::font);
  v->size = size;
  return autoreleased(v);
}
NSFont* NSFont_boldSystemFontOfSize(CGFloat size) {
  auto* v = create<AppKitValue>(AppKitValue::Type::font);
  v->size = size;
  v->bold = true;
  return autoreleased(v);
}
// A size of 0 asks for the standard menu bar size, 14 here; other sizes pass through.
NSFont* NSFont_menuBarFontOfSize(CGFloat size) { return NSFont_systemFontOfSize(size == 0 ? 14.0 : size); }
CGFloat NSFont_pointSize(NSFont* font) {
  const auto* f = value_of(font, AppKitValue::Type::font);
  return f == nullptr ? 0 : f->size;
}

NSParagraphStyle* NSParagraphStyle_defaultParagraphStyle() {
  // One object is shared by all callers and made immortal, so unbalanced releases do not free it.
  // The setters below refuse immortal styles, which keeps the shared defaults unchanged.
  static AppKitValue* style = [] {
    auto* v = create<AppKitValue>(AppKitValue::Type::paragraph);
    make_immortal(v);
    return v;
  }();
  return as_id(style);
}
// The copy belongs to the caller at +1 and, not being immortal, can be changed. A nil style gives
// a copy with the default alignment and line breaking.
NSMutableParagraphStyle* NSParagraphStyle_mutableCopy(NSParagraphStyle* style) {
  const auto* s = value_of(style, AppKitValue::Type::paragraph);
  auto* copy = create<AppKitValue>(AppKitValue::Type::paragraph);
  if (s != nullptr) {
    copy->alignment = s->alignment;
    copy->line_break = s->line_break;
  }
  return as_id(copy);
}
void NSMutableParagraphStyle_setAlignment(NSMutableParagraphStyle* style, NSTextAlignment alignment) {
  if (auto* s = value_of(style, AppKitValue::Type::paragraph); s != nullptr && !s->immortal) s->alignment = alignment;
}
void NSMutableParagraphStyle_setLineBreakMode(NSMutableParagraphStyle* style, NSLineBreakMode mode) {
  if (auto* s = value_of(style, AppKitValue::Type::paragraph); s != nullptr && !s->immortal) s->line_break = mode;
}

// Copies the values out of the attribute objects, so these can go afterwards. The caller owns the
// result at +1.
NSAttributedString* NSAttributedString_initWithString_attributes(CFStringRef text,
                                                                 const NSStringAttributes& attributes) {
  auto* v = create<AppKitValue>(AppKitValue::Type::text);
  v->text = string_or_empty(text);
  v->size = 12;  // AppKit's default font: Helvetica 12
  if (const auto* f = value_of(attributes.font, AppKitValue::Type::font)) {
    v->size = f->size;
    v->bold = f->bold;
  }
  if (const auto* c = value_of(attributes.foreground, AppKitValue::Type::colour)) {
    v->colour = c->colour;
    v->has_colour = true;
  }
  if (const auto* p = value_of(attributes.paragraph, AppKitValue::Type::paragraph)) {
    v->alignment = p->alignment;
    v->line_break = p->line_break;
  }
  return as_id(v);
}

NSSize NSAttributedString_size(NSAttributedString* text) {
  const auto* t = value_of(text, AppKitValue::Type::text);
  if (t == nullptr) return {0, 0};
  return text_size(t->text, {t->size, t->bold});
}

void NSAttributedString_drawInRect(NSAttributedString* text, NSRect rect) {
  const auto* t = value_of(text, AppKitValue::Type::text);
  if (t == nullptr) return;
  DrawOp op;
  op.type = DrawOp::Type::text;
  op.rect = rect;
  op.colour = t->has_colour ? t->colour : Rgba{0, 0, 0, 1};
  op.text = t->text;
  op.font_size = t->size;
  op.bold = t->bold;
  op.alignment = t->alignment;
  const double width = static_cast<double>(scalars(t->text)) * advance(t->size, t->bold);
  // Ten characters at size 12 need 60; in a rectangle 40 wide a tail-truncating text shows five of
  // them and an ellipsis. `op.text` keeps the full string, and with other line break modes the
  // shown text is the full one too.
  op.shown = width > rect.size.width && t->line_break == NSLineBreakByTruncatingTail
                 ? truncated(t->text, t->size, t->bold, rect.size.width)
                 : t->text;
  add_op(std::move(op));
}

}  // namespace sys
