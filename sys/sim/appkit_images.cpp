// Images of the simulated desktop and the views that compose them: stack views, image views and
// labels laid out side by side, drawn into bitmaps, and the colour fills drawn over them.
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/appkit_images.h"

namespace sys::sim {
namespace {

// Models image composition as data instead of pixels. Stacks, image views and labels carry a state
// object that is measured and laid out recursively into a list of parts, which a bitmap stores
// when a view is cached into it. Drawing calls add operations to a recording context instead.
// image_state joins both sources into one description of an image, which is how the rest of the
// program sees what was drawn.
id as_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }
id autoreleased(const Object* object) { return objc_autorelease(as_id(object)); }
void record(std::string_view call, std::string args = {}) { journal_record(call, std::move(args), ""); }

struct KnownSymbol {
  std::string_view name;
  CGSize size;
};
// The symbols that exist here, with their sizes in points. Looking up any other name gives nil.
constexpr std::array kSymbols{KnownSymbol{"fish.fill", {20, 10}}, KnownSymbol{"exclamationmark.triangle", {16, 14}},
                              KnownSymbol{"square.grid.2x2", {14, 14}}, KnownSymbol{"circle", {12, 12}}};

// A bitmap: what was composed into it and the context drawn into it.
struct BitmapValue final : Object {
  static constexpr Kind kKind = Kind::appkit_value;
  BitmapValue() : Object(kKind) {}
  long wide = 0, high = 0;
  // In points and independent of the pixel counts; it starts equal to them until setSize changes
  // it.
  CGSize size{};
  // Filled by caching a view; drawing through the context doesn't add to it.
  std::vector<ImagePart> parts;
  Ref context;  // the recording context of graphicsContextWithBitmapImageRep:
};

struct ImageValue final : Object {
  static constexpr Kind kKind = Kind::appkit_value;
  ImageValue() : Object(kKind) {}
  std::string symbol;  // a symbol's image; empty for an image made with a size
  CGSize size{};
  bool is_template = false;
  std::vector<Ref> representations;
};

struct GradientValue final : Object {
  static constexpr Kind kKind = Kind::appkit_value;
  GradientValue() : Object(kKind) {}
  std::vector<Rgba> colours;
};

// Bitmaps, images and gradients share one Kind, so the tag can't tell them apart and the dynamic
// type decides. A different type gives null, which callers treat as a call with no effect.
template <class T>
T* value(const void* ref) {
  return dynamic_cast<T*>(object_of(ref));
}

// The state of the composing views: a stack, an image view or a label.
struct ComposedView final : ViewFramework {
  enum class Type : std::uint8_t { stack, image, label };
  explicit ComposedView(Type t) : type(t) {}
  const Type type;
  double spacing = 0;
  long orientation = 0;
  long alignment = 0;
  // Kept in the order of adding, which is the order from left to right.
  std::vector<Ref> arranged;
  Ref image;
  unsigned long scaling = 0;
  bool tinted = false;
  std::string text;
  FontValue font{13, false};
};

ComposedView* composed(const void* view) { return dynamic_cast<ComposedView*>(view_framework(view)); }

Class composing_class(const char* name) {
  // Built once, on first use, because a class name can be registered with the runtime only once.
  // Initialisation of a local static is also safe when several threads arrive together.
  static const std::map<std::string, Class, std::less<>> classes = [] {
    std::map<std::string, Class, std::less<>> made;
    for (const char* n : {"NSStackView", "NSImageView", "NSTextField"}) {
      Class c = objc_allocateClassPair(view_class(), n, 0);
      objc_registerClassPair(c);
      made.emplace(n, c);
    }
    return made;
  }();
  // Throws for a name outside the list above, so a new view type has to be added there too.
  return classes.at(name);
}

// A new view of `class_name` (+1).
ComposedView* make_view(const char* class_name, ComposedView::Type type, id& out) {
  out = class_createInstance(composing_class(class_name), 0);
  auto* o = as<InstanceObject>(out);
  auto state = std::make_unique<ComposedView>(type);
  // Taken before the move, which empties `state`. The instance owns the object, so this pointer is
  // good only as long as the view lives.
  ComposedView* raw = state.get();
  o->framework = std::move(state);
  return raw;
}

CGSize label_size(const ComposedView& label) { return text_size(label.text, label.font); }

// The size a view wants. Plain views and image views answer with their frame, so an image view
// without a frame takes no room whatever its image measures; labels are measured from text and
// font.
CGSize fitting(const void* view) {
  const ComposedView* v = composed(view);
  if (v == nullptr) {
    const ViewFramework* plain = view_framework(view);
    return plain == nullptr ? CGSize{0, 0} : plain->frame.size;
  }
  switch (v->type) {
    case ComposedView::Type::image: return v->frame.size;
    case ComposedView::Type::label: return label_size(*v);
    case ComposedView::Type::stack: break;
  }
  CGSize size{0, 0};
  for (std::size_t i = 0; i < v->arranged.size(); ++i) {
    const CGSize part = fitting(v->arranged[i].get());
    // Spacing goes between children only: parts of 20 x 10 and 30 x 14 with spacing 4 give 54 x
    // 14. Nested stacks are measured by the same recursion.
    size.width += part.width + (i == 0 ? 0 : v->spacing);
    size.height = std::max(size.height, part.height);
  }
  return size;
}

// Lays the view out at `frame` (image points, y upwards) and collects what it shows.
void compose(const void* view, CGRect frame, std::vector<ImagePart>& parts) {
  const ComposedView* v = composed(view);
  // A plain view shows nothing, though its parent has still set aside room for it.
  if (v == nullptr) return;
  if (v->type == ComposedView::Type::label) {
    parts.push_back(ImagePart{ImagePart::Type::text, v->text, frame, v->font.size, v->font.bold, false});
    return;
  }
  if (v->type == ComposedView::Type::image) {
    // An image view with no image adds no part.
    if (const auto* image = value<ImageValue>(v->image.get())) {
      parts.push_back(ImagePart{ImagePart::Type::symbol, image->symbol, frame, 0, false, v->tinted});
    }
    return;
  }
  double x = frame.origin.x;
  for (const Ref& child : v->arranged) {
    const CGSize size = fitting(child.get());
    // Each child gets its fitting size and is centred vertically: a child 10 high in a frame 22
    // high that starts at 0 lands at y 6. The child's own frame origin plays no role.
    compose(child.get(), {{x, frame.origin.y + (frame.size.height - size.height) / 2}, size}, parts);
    x += size.width + v->spacing;
  }
}

}  // namespace

std::optional<ImageState> image_state(const void* image) {
  const auto* i = value<ImageValue>(image);
  if (i == nullptr) return std::nullopt;
  ImageState out;
  out.size = i->size;
  out.is_template = i->is_template;
  // A symbol's image describes itself as one part at its own size; a bitmap representation found
  // below replaces this.
  if (!i->symbol.empty()) out.parts.push_back(ImagePart{ImagePart::Type::symbol, i->symbol, {{0, 0}, i->size}});
  // Only the first representation is read; later ones don't change the result.
  if (!i->representations.empty()) {
    if (const auto* bitmap = value<BitmapValue>(i->representations.front().get())) {
      out.pixels_wide = bitmap->wide;
      out.pixels_high = bitmap->high;
      out.parts = bitmap->parts;
      if (bitmap->context) out.drawing = recorded_ops(bitmap->context.get());
      for (const DrawOp& op : out.drawing) {
        // When no view was cached into the bitmap, the parts come from the first drawn image that
        // has some. The condition turns false from then on, so later images are found only in
        // `drawing`.
        if (out.parts.empty() && op.type == DrawOp::Type::image) out.parts = op.parts;
      }
    }
  }
  return out;
}

void set_drawn_image_size(const void* image, CGSize size) {
  record("NSImage_setSize", fmt::format("{} x {}", size.width, size.height));
  // Changes the size in points only; the representations keep their pixels.
  if (auto* i = value<ImageValue>(image)) i->size = size;
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

// ---- stack views

NSStackView* NSStackView_new() {
  // The new view is returned with the creation reference, which the caller has to release; labels,
  // by contrast, come back autoreleased.
  id out = nil;
  make_view("NSStackView", ComposedView::Type::stack, out);
  record("NSStackView_new");
  return out;
}

void NSStackView_setSpacing(NSStackView* stack, CGFloat spacing) {
  record("NSStackView_setSpacing", fmt::format("{}", spacing));
  if (auto* v = composed(stack)) v->spacing = spacing;
}

void NSStackView_setOrientation(NSStackView* stack, NSUserInterfaceLayoutOrientation orientation) {
  record("NSStackView_setOrientation", fmt::format("{}", orientation));
  if (auto* v = composed(stack)) v->orientation = orientation;
}

void NSStackView_setAlignment(NSStackView* stack, NSLayoutAttribute alignment) {
  record("NSStackView_setAlignment", fmt::format("{}", alignment));
  if (auto* v = composed(stack)) v->alignment = alignment;
}

void NSStackView_addArrangedSubview(NSStackView* stack, NSView* view) {
  record("NSStackView_addArrangedSubview");
  auto* v = composed(stack);
  if (v == nullptr || view == nil) return;
  // The stack shares ownership, so the caller may release the view. Adding a view twice lists it
  // twice and it is laid out twice.
  v->arranged.push_back(Ref::share(object_of(view)));
}

NSUInteger NSStackView_arrangedSubviewCount(NSStackView* stack) {
  const auto* v = composed(stack);
  return v == nullptr ? 0 : v->arranged.size();
}

NSSize NSView_fittingSize(NSView* view) { return fitting(view); }

void NSView_layoutSubtreeIfNeeded(NSView*) { record("NSView_layoutSubtreeIfNeeded"); }

void NSView_cacheDisplayInRect_toBitmapImageRep(NSView* view, NSRect rect, NSBitmapImageRep* bitmap) {
  record("NSView_cacheDisplayInRect_toBitmapImageRep",
         fmt::format("({}, {}, {}, {})", rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
  auto* b = value<BitmapValue>(bitmap);
  if (b == nullptr) return;
  // Emptied first, so caching again replaces the earlier content instead of adding to it.
  b->parts.clear();
  // The rectangle is the outer frame for the layout, so its origin carries over to the parts.
  compose(view, rect, b->parts);
}

// ---- image views and labels

NSImageView* NSImageView_new() {
  id out = nil;
  make_view("NSImageView", ComposedView::Type::image, out);
  record("NSImageView_new");
  return out;
}

void NSImageView_setImage(NSImageView* view, NSImage* image) {
  record("NSImageView_setImage");
  // Nil drops the reference to the previous image.
  if (auto* v = composed(view)) v->image = image == nil ? Ref() : Ref::share(object_of(image));
}

void NSImageView_setImageScaling(NSImageView* view, NSImageScaling scaling) {
  record("NSImageView_setImageScaling", fmt::format("{}", scaling));
  if (auto* v = composed(view)) v->scaling = scaling;
}

void NSImageView_setContentTintColor(NSImageView* view, NSColor* colour) {
  record("NSImageView_setContentTintColor");
  // Only whether a colour is set is kept, not which one.
  if (auto* v = composed(view)) v->tinted = colour != nil;
}

NSTextField* NSTextField_labelWithString(CFStringRef text) {
  id out = nil;
  ComposedView* v = make_view("NSTextField", ComposedView::Type::label, out);
  v->text = string_or_empty(text);
  record("NSTextField_labelWithString", v->text);
  return objc_autorelease(out);
}

void NSTextField_setFont(NSTextField* field, NSFont* font) {
  const auto f = font_value(font);
  record("NSTextField_setFont", f ? fmt::format("{}{}", f->size, f->bold ? " bold" : "") : "nil");
  // A value that isn't a font leaves the current font in place. The frame keeps its old size until
  // sizeToFit, while the fitting size follows the new font at once.
  if (auto* v = composed(field); v != nullptr && f) v->font = *f;
}

void NSControl_sizeToFit(NSTextField* field) {
  record("NSControl_sizeToFit");
  if (auto* v = composed(field)) v->frame.size = label_size(*v);
}

// ---- images

NSImage* NSImage_imageWithSystemSymbolName_accessibilityDescription(CFStringRef name, CFStringRef) {
  const std::string symbol = string_or_empty(name);
  record("NSImage_imageWithSystemSymbolName_accessibilityDescription", symbol);
  // The call is journalled before the lookup, so requests for unknown names show up there as well.
  const auto known = std::ranges::find(kSymbols, std::string_view(symbol), &KnownSymbol::name);
  if (known == kSymbols.end()) return nil;
  auto* image = create<ImageValue>();
  image->symbol = symbol;
  image->size = known->size;
  return autoreleased(image);
}

NSImage* NSImage_initWithSize(NSSize size) {
  record("NSImage_initWithSize", fmt::format("{} x {}", size.width, size.height));
  auto* image = create<ImageValue>();
  image->size = size;
  // Returned with the creation reference, as an init method does, while a symbol's image is
  // autoreleased.
  return as_id(image);
}

NSSize NSImage_size(NSImage* image) {
  const auto* i = value<ImageValue>(image);
  return i == nullptr ? CGSize{0, 0} : i->size;
}


void NSImage_setTemplate(NSImage* image, BOOL is_template) {
  record("NSImage_setTemplate", fmt::format("{}", is_template));
  if (auto* i = value<ImageValue>(image)) i->is_template = is_template;
}

BOOL NSImage_isTemplate(NSImage* image) {
  const auto* i = value<ImageValue>(image);
  return i != nullptr && i->is_template;
}

void NSImage_addRepresentation(NSImage* image, NSBitmapImageRep* representation) {
  record("NSImage_addRepresentation");
  auto* i = value<ImageValue>(image);
  if (i == nullptr || representation == nil) return;
  i->representations.push_back(Ref::share(object_of(representation)));
}

void NSImage_drawInRect_fromRect_operation_fraction(NSImage* image, NSRect rect, NSRect,
                                                    NSCompositingOperation operation, CGFloat fraction) {
  record("NSImage_drawInRect_fromRect_operation_fraction", fmt::format("{}, {}", operation, fraction));
  const auto drawn = image_state(image);
  if (!drawn) return;
  DrawOp op;
  op.type = DrawOp::Type::image;
  op.rect = rect;
  op.operation = operation;
  op.fraction = fraction;
  // The parts are copied at this moment, so later changes to the source image don't reach what was
  // drawn.
  op.parts = drawn->parts;
  record_drawing(std::move(op));
}

// ---- bitmaps, contexts and gradients

NSBitmapImageRep* NSBitmapImageRep_initWithBitmapDataPlanes(unsigned char** planes, NSInteger pixels_wide,
                                                            NSInteger pixels_high, NSInteger bits_per_sample,
                                                            NSInteger samples_per_pixel, BOOL has_alpha,
                                                            BOOL is_planar, const char* colour_space_name,
                                                            NSInteger bytes_per_row, NSInteger bits_per_pixel) {
  record("NSBitmapImageRep_initWithBitmapDataPlanes", fmt::format("{} x {}", pixels_wide, pixels_high));
  // Just one layout is accepted: self-allocated, interleaved 8-bit RGBA in device RGB with row and
  // pixel sizes left at 0. The name is tested for null before it becomes a string_view, which
  // can't be built from null.
  const bool supported = planes == nullptr && pixels_wide > 0 && pixels_high > 0 && bits_per_sample == 8 &&
                         samples_per_pixel == 4 && has_alpha && !is_planar && colour_space_name != nullptr &&
                         std::string_view(colour_space_name) == NSDeviceRGBColorSpace && bytes_per_row == 0 &&
                         bits_per_pixel == 0;
  if (!supported) return nil;
  auto* bitmap = create<BitmapValue>();
  bitmap->wide = pixels_wide;
  bitmap->high = pixels_high;
  // One point per pixel at first: 40 x 20 pixels measure 40 x 20 points, and setting the size to
  // 20 x 10 afterwards makes that a bitmap at scale 2.
  bitmap->size = {static_cast<double>(pixels_wide), static_cast<double>(pixels_high)};
  return as_id(bitmap);
}

void NSBitmapImageRep_setSize(NSBitmapImageRep* bitmap, NSSize size) {
  record("NSBitmapImageRep_setSize", fmt::format("{} x {}", size.width, size.height));
  if (auto* b = value<BitmapValue>(bitmap)) b->size = size;
}

NSInteger NSBitmapImageRep_pixelsWide(NSBitmapImageRep* bitmap) {
  const auto* b = value<BitmapValue>(bitmap);
  return b == nullptr ? 0 : b->wide;
}

NSInteger NSBitmapImageRep_pixelsHigh(NSBitmapImageRep* bitmap) {
  const auto* b = value<BitmapValue>(bitmap);
  return b == nullptr ? 0 : b->high;
}

namespace {
// One stack per thread, so saves on one thread can't be restored by another.
thread_local std::vector<const Object*> saved_contexts;
}  // namespace

NSGraphicsContext* NSGraphicsContext_graphicsContextWithBitmapImageRep(NSBitmapImageRep* bitmap) {
  record("NSGraphicsContext_graphicsContextWithBitmapImageRep");
  auto* b = value<BitmapValue>(bitmap);
  if (b == nullptr) return nil;
  const Object* context = make_recording_context();
  // The bitmap shares the context, so the drawing can be read after the caller's autoreleased
  // reference is gone. A second context for the same bitmap replaces the first, and its recorded
  // drawing no longer shows in the image.
  b->context = Ref::share(context);
  return autoreleased(context);
}

void NSGraphicsContext_saveGraphicsState() {
  record("NSGraphicsContext_saveGraphicsState");
  // The current context is read by swapping in null, which returns the old one, and then putting
  // that back.
  const Object* current = swap_drawing_context(nullptr);
  swap_drawing_context(current);
  // A plain pointer without a reference: the context has to stay alive until the matching restore.
  saved_contexts.push_back(current);
}

void NSGraphicsContext_restoreGraphicsState() {
  record("NSGraphicsContext_restoreGraphicsState");
  // A restore without a save leaves the current context as it is.
  if (saved_contexts.empty()) return;
  swap_drawing_context(saved_contexts.back());
  saved_contexts.pop_back();
}

void NSGraphicsContext_setCurrentContext(NSGraphicsContext* context) {
  record("NSGraphicsContext_setCurrentContext");
  swap_drawing_context(object_of(context));
}

NSGradient* NSGradient_initWithColors(CFArrayRef colours) {
  std::vector<Rgba> read;
  const CFIndex count = colours == nullptr ? 0 : CFArrayGetCount(colours);
  for (CFIndex i = 0; i < count; ++i) {
    // Entries that aren't colours are skipped, and the count in the journal is of those read.
    if (auto c = colour_value(CFArrayGetValueAtIndex(colours, i))) read.push_back(*c);
  }
  record("NSGradient_initWithColors", fmt::format("{}", read.size()));
  // A gradient needs two readable colours: three entries with one unreadable still work, two with
  // one unreadable give nil.
  if (read.size() < 2) return nil;
  auto* gradient = create<GradientValue>();
  gradient->colours = std::move(read);
  return as_id(gradient);
}

void NSGradient_drawInRect_angle(NSGradient* gradient, NSRect rect, CGFloat angle) {
  record("NSGradient_drawInRect_angle", fmt::format("{}", angle));
  const auto* g = value<GradientValue>(gradient);
  if (g == nullptr) return;
  DrawOp op;
  op.type = DrawOp::Type::gradient;
  op.rect = rect;
  // The colours are copied, so the recorded operation doesn't depend on the gradient staying
  // alive.
  op.colours = g->colours;
  op.angle = angle;
  record_drawing(std::move(op));
}

// Every simulated screen is a Retina screen.
CGFloat NSScreen_backingScaleFactor(NSScreen* screen) { return screen == nil ? 0 : 2.0; }

}  // namespace sys
