// Core Animation as a recorded model tree: layers with their model values, the animations
// added to them (ended on the simulated clock), and transactions whose completion blocks run
// on the main queue once their animations are over.
#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/quartz_core.h"
#include "sys/sim/images_control.h"
#include "sys/sim/quartz_control.h"
#include "sys/sim/screen_capture_control.h"
#include "sys/test_reset.h"

namespace sys::sim {
namespace {

// A boxed point, for positions and for animation end values. It cannot change after construction,
// so it is read without the model's lock.
struct ValueObject final : Object {
  static constexpr Kind kKind = Kind::ns_value;
  explicit ValueObject(CGPoint p) : Object(kKind), point(p) {}
  const CGPoint point;
};

// Components in the order red, green, blue, alpha. They are constant, so colour_of copies them
// without the model's lock.
struct ColourObject final : Object {
  static constexpr Kind kKind = Kind::cg_color;
  explicit ColourObject(std::vector<double> c) : Object(kKind), rgba(std::move(c)) {}
  const std::vector<double> rgba;
};

// The description a caller fills in before adding it to a layer. The layer copies `record`, so
// later changes here do not reach animations already added.
struct AnimationObject final : Object {
  static constexpr Kind kKind = Kind::ca_animation;
  AnimationObject(AnimationRecord r, bool basic) : Object(kKind), record(std::move(r)), basic_only(basic) {
    key_path = make_string(record.key_path);
  }
  // Gives back the string made in the constructor. destroy has let go of the registry's lock by
  // now, so object_of can take it.
  ~AnimationObject() override { release(object_of(key_path)); }
  AnimationRecord record;
  const bool basic_only;
  CFStringRef key_path = nullptr;
};

// The completion block becomes due when the transaction is committed and `pending` is empty,
// whichever happens last. The open stack and the placed animations share ownership.
struct Transaction {
  std::function<void()> block;
  // Serials of the animations added while this was the innermost open transaction and not yet
  // settled.
  std::set<std::uint64_t> pending;
  bool committed = false;
  // The model's generation at begin; settle drops the block when the model has moved on to another
  // one.
  std::uint64_t generation = 0;
};

// An animation on a layer: a copy of what was added.
struct Placed {
  // Names this one placement, so the timer of a replaced animation cannot end a newer one under
  // the same key.
  std::uint64_t serial = 0;
  AnimationRecord record;
  std::shared_ptr<Transaction> transaction;
  bool ended = false;
};

// A parent owns its sublayers through Ref, while `superlayer` is a plain pointer back, so the two
// form no ownership cycle. Both sides must change together, as detach and CALayer_addSublayer do.
struct LayerObject final : Object {
  static constexpr Kind kKind = Kind::ca_layer;
  explicit LayerObject(bool is_text) : Object(kKind) { values.text = is_text; }
  LayerRecord values;  // without animations and sublayers
  Ref contents;
  std::vector<Ref> sublayers;
  const LayerObject* superlayer = nullptr;
  std::vector<Placed> animations;
};

// Guarded by the model's mutex.
struct CoreAnimation {
  // A stack: the last entry is the innermost transaction, which new animations join and commit
  // takes off.
  std::vector<std::shared_ptr<Transaction>> open;
  // Committed transactions whose block still waits for animations: commit adds one, settle takes
  // it away.
  std::size_t waiting = 0;
  std::size_t commits = 0;
  std::size_t flushes = 0;
  std::uint64_t next_serial = 1;
};
CoreAnimation& core_animation() {
  static auto* state = new CoreAnimation();
  return *state;
}
// The comma expression runs the registration during static initialization and gives the constant
// its value. A reset drops the open transactions, clears the counts and starts the serials at 1
// again.
[[maybe_unused]] const bool registered =
    (sys::register_test_reset("sys::sim::core_animation", [] { core_animation() = CoreAnimation{}; }), true);

// Taking an Object pointer turns a derived pointer into its base address first, which is the
// address object_of expects.
id as_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }
// Seconds on the simulated clock: 2,500,000,000 ns gives 2.5.
double media_time() { return static_cast<double>(now_ns()) / 1e9; }
// Null and objects of another kind read as empty text; a dead reference aborts in object_of.
std::string text_of(CFStringRef s) {
  const auto* o = as<StringObject>(s);
  return o == nullptr ? std::string() : o->utf8;
}
// Null and objects that are not numbers give nothing, which the callers tell apart from 0.
std::optional<double> number_of(CFTypeRef value) {
  const auto* n = as<NumberObject>(value);
  if (n == nullptr) return std::nullopt;
  switch (n->rep) {
    case NumberObject::Rep::i64:
      return static_cast<double>(n->as_i64);
    case NumberObject::Rep::u64:
      return static_cast<double>(n->as_u64);
    case NumberObject::Rep::f64:
      return n->as_f64;
  }
  return std::nullopt;
}
// Null gives nothing, so setting a null colour on a layer clears it.
std::optional<std::vector<double>> colour_of(CGColorRef colour) {
  const auto* c = as<ColourObject>(colour);
  if (c == nullptr) return std::nullopt;
  return c->rgba;
}

// A layer's values or sublayers changed since the last display pass.
std::atomic<bool> layers_changed{true};

// Runs `f` inside the model and ignores null and objects that are not layers. The flag is raised
// after `f`, so whoever takes it finds the new values.
template <class F>
void with_layer(CALayer* layer, F&& f) {
  auto* l = as<LayerObject>(layer);
  if (l == nullptr) return;
  with_model([&](Model&) { f(*l); });
  layers_changed.store(true, std::memory_order_release);
}
// Does not mark the layers as changed: the animation object is a description, and layers hold
// copies of it.
template <class F>
void with_animation(CAAnimation* animation, F&& f) {
  auto* a = as<AnimationObject>(animation);
  if (a == nullptr) return;
  with_model([&](Model&) { f(*a); });
}

// The animation no longer holds its transaction back; runs the block once none does.
void settle(Model& m, Placed& placed) {
  // An ended animation may stay on its layer and be removed later, so this can be reached twice;
  // the second time must not touch the transaction.
  if (placed.ended) return;
  placed.ended = true;
  if (!placed.transaction) return;
  auto tx = std::exchange(placed.transaction, nullptr);
  tx->pending.erase(placed.serial);
  // An uncommitted transaction keeps its block, and commit will queue it. Otherwise the block
  // waits until the last pending serial is gone.
  if (!tx->committed || !tx->pending.empty() || !tx->block || tx->generation != m.generation) return;
  // Balances the increment in commit, which was made because this transaction still had pending
  // animations then.
  --core_animation().waiting;
  // Queued rather than called, because the model's lock is held here and the block may call back
  // into this layer.
  m.deliveries.push_back(Delivery{Ref{}, std::exchange(tx->block, nullptr)});
  notify_work(m);
}

// Settles before erasing, since an erased entry could no longer free its transaction. A removed
// animation therefore counts as over, and its block may run before the duration has passed.
void remove_where(Model& m, LayerObject& layer, const std::function<bool(const Placed&)>& which) {
  for (Placed& p : layer.animations) {
    if (which(p)) settle(m, p);
  }
  std::erase_if(layer.animations, which);
}

// "position" needs a boxed point and the other paths a number; a value of the wrong type, a null
// or an unknown path changes nothing. "transform.scale" with 0.5 sets both axes to 0.5.
void set_key_path(LayerObject& l, const std::string& path, CFTypeRef value) {
  LayerRecord& v = l.values;
  if (path == "position") {
    if (const auto* p = as<ValueObject>(value)) v.position = p->point;
    return;
  }
  const auto n = number_of(value);
  if (!n) return;
  if (path == "transform.scale.x")
    v.scale_x = *n;
  else if (path == "transform.scale.y")
    v.scale_y = *n;
  else if (path == "transform.scale")
    v.scale_x = v.scale_y = *n;
  else if (path == "opacity")
    v.opacity = *n;
  else if (path == "borderWidth")
    v.border_width = *n;
  else if (path == "cornerRadius")
    v.corner_radius = *n;
}

// A point fills both coordinates: {10, 20} as the start gives from 10 and from_y 20. A number
// fills the first and empties the second; anything else empties both.
void set_animation_value(AnimationObject& a, CFTypeRef value, bool from) {
  std::optional<double> x;
  std::optional<double> y;
  if (const auto* p = as<ValueObject>(value)) {
    x = p->point.x;
    y = p->point.y;
  } else {
    x = number_of(value);
  }
  (from ? a.record.from : a.record.to) = x;
  (from ? a.record.from_y : a.record.to_y) = y;
}

// Copies the layer and, by recursion, the tree below it, so the result needs no lock afterwards.
// The caller must hold the model's lock while it runs.
LayerRecord record_of(const LayerObject& l) {
  LayerRecord r = l.values;
  if (l.contents) {
    const Object* c = l.contents.get();
    r.contents = std::string(kind_name(c->kind));
    if (c->kind == Kind::cg_image) {
      const ImageRecord image = inspect_image(ref_of<CGImageRef>(c));
      // The first entry of the image's history names where it came from; a surface is named by its
      // window, such as "live window 7".
      if (!image.history.empty()) r.contents_source = image.history.front();
    } else if (c->kind == Kind::io_surface) {
      r.contents_source = "live window " + std::to_string(surface_window(ref_of<IOSurfaceRef>(c)));
    }
  }
  // Ended animations that were not removed on completion are still on the layer and are listed
  // too.
  for (const Placed& p : l.animations) r.animations.push_back(p.record);
  for (const Ref& sub : l.sublayers) r.sublayers.push_back(record_of(*static_cast<const LayerObject*>(sub.get())));
  return r;
}

// The parent's Ref may be the last one, so callers hold their own Ref to the layer across this
// call. The back pointer is cleared first, before that Ref goes.
void detach(LayerObject& l) {
  if (l.superlayer == nullptr) return;
  auto* parent = const_cast<LayerObject*>(l.superlayer);
  l.superlayer = nullptr;
  std::erase_if(parent->sublayers, [&](const Ref& r) { return r.get() == &l; });
}

// The creation's reference goes to the autorelease pool, so a caller that keeps the layer must
// retain it.
CALayer* make_layer(bool text) { return objc_autorelease(as_id(create<LayerObject>(text))); }

id make_animation(CFStringRef key_path, bool spring) {
  AnimationRecord r;
  // Set before the object is built, because its constructor makes the key path string from the
  // record.
  r.key_path = text_of(key_path);
  r.spring = spring;
  return objc_autorelease(as_id(create<AnimationObject>(std::move(r), !spring)));
}

}  // namespace

// Points into this record's own list, so the result is valid while the record lives and the list
// is unchanged. An unknown key gives null.
const AnimationRecord* LayerRecord::animation(const std::string& key) const {
  auto found = std::ranges::find(animations, key, &AnimationRecord::key);
  return found == animations.end() ? nullptr : &*found;
}

// The whole tree is copied in one stay inside the model, so its parts belong together. Null or
// another kind of object gives an empty record.
LayerRecord inspect_layer(CALayer* layer) {
  const auto* l = as<LayerObject>(layer);
  if (l == nullptr) return {};
  return with_model([&](Model&) { return record_of(*l); });
}

// Reads and clears in one step, so a change made meanwhile is kept for the next call. The flag
// starts true, so the first call reports a change.
bool take_layer_changes() { return layers_changed.exchange(false, std::memory_order_acq_rel); }

TransactionCounts transactions() {
  return with_model([](Model&) {
    const CoreAnimation& ca = core_animation();
    return TransactionCounts{ca.open.size(), ca.waiting, ca.commits, ca.flushes};
  });
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

const CALayerContentsGravity kCAGravityResizeAspectFill = constant_string("resizeAspectFill");
const CALayerContentsGravity kCAGravityResizeAspect = constant_string("resizeAspect");
const CALayerContentsGravity kCAGravityResize = constant_string("resize");
// CAAnimation_setFillMode compares with this text, so the two must stay the same.
const CAMediaTimingFillMode kCAFillModeForwards = constant_string("forwards");
const CAMediaTimingFillMode kCAFillModeRemoved = constant_string("removed");

CFTimeInterval CACurrentMediaTime() { return media_time(); }

// The caller owns the colour and gives it back with CGColorRelease.
CGColorRef CGColorCreateSRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  return reinterpret_cast<CGColorRef>(create<ColourObject>(std::vector<double>{red, green, blue, alpha}));
}
void CGColorRelease(CGColorRef colour) {
  if (colour != nullptr) release(object_of(colour));
}

NSValue* NSValue_valueWithPoint(CGPoint point) { return objc_autorelease(as_id(create<ValueObject>(point))); }

CALayer* CALayer_layer() { return make_layer(false); }
CATextLayer* CATextLayer_layer() { return make_layer(true); }

// Stored as a size and a centre. A frame at (10, 20) of 100 by 40 gives bounds (0, 0, 100, 40) and
// position (60, 40).
void CALayer_setFrame(CALayer* layer, CGRect frame) {
  with_layer(layer, [&](LayerObject& l) {
    l.values.bounds = {{0, 0}, frame.size};
    l.values.position = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  });
}
// The position stays, so a new size grows or shrinks the layer around its centre.
void CALayer_setBounds(CALayer* layer, CGRect bounds) {
  with_layer(layer, [&](LayerObject& l) { l.values.bounds = bounds; });
}
void CALayer_setPosition(CALayer* layer, CGPoint position) {
  with_layer(layer, [&](LayerObject& l) { l.values.position = position; });
}
// Gives (0, 0) for a null layer.
CGPoint CALayer_position(CALayer* layer) {
  CGPoint p{0, 0};
  with_layer(layer, [&](LayerObject& l) { p = l.values.position; });
  return p;
}
void CALayer_setValue_forKeyPath(CALayer* layer, CFTypeRef value, CFStringRef key_path) {
  const std::string path = text_of(key_path);
  with_layer(layer, [&](LayerObject& l) { set_key_path(l, path, value); });
}
void CALayer_setOpacity(CALayer* layer, float opacity) {
  with_layer(layer, [&](LayerObject& l) { l.values.opacity = opacity; });
}
float CALayer_opacity(CALayer* layer) {
  float o = 0;
  with_layer(layer, [&](LayerObject& l) { o = static_cast<float>(l.values.opacity); });
  return o;
}
void CALayer_setBorderWidth(CALayer* layer, CGFloat width) {
  with_layer(layer, [&](LayerObject& l) { l.values.border_width = width; });
}
// The components are copied, so the caller may release the colour right after the call.
void CALayer_setBorderColor(CALayer* layer, CGColorRef colour) {
  with_layer(layer, [&](LayerObject& l) { l.values.border_colour = colour_of(colour); });
}
void CALayer_setCornerRadius(CALayer* layer, CGFloat radius) {
  with_layer(layer, [&](LayerObject& l) { l.values.corner_radius = radius; });
}
void CALayer_setBackgroundColor(CALayer* layer, CGColorRef colour) {
  with_layer(layer, [&](LayerObject& l) { l.values.background = colour_of(colour); });
}
// The swap leaves the old contents in `held`, which goes when the function returns, after the
// model has been left. Null empties the contents.
void CALayer_setContents(CALayer* layer, CFTypeRef contents) {
  Ref held = contents == nullptr ? Ref{} : Ref::share(object_of(contents));
  with_layer(layer, [&](LayerObject& l) { std::swap(l.contents, held); });
}
void CALayer_setContentsGravity(CALayer* layer, CALayerContentsGravity gravity) {
  const std::string g = text_of(gravity);
  with_layer(layer, [&](LayerObject& l) { l.values.gravity = g; });
}
void CALayer_setContentsScale(CALayer* layer, CGFloat scale) {
  with_layer(layer, [&](LayerObject& l) { l.values.contents_scale = scale; });
}
void CALayer_setMasksToBounds(CALayer* layer, BOOL masks) {
  with_layer(layer, [&](LayerObject& l) { l.values.masks_to_bounds = masks != NO; });
}
void CALayer_setGeometryFlipped(CALayer* layer, BOOL flipped) {
  with_layer(layer, [&](LayerObject& l) { l.values.geometry_flipped = flipped != NO; });
}
// Puts the sublayer last in the list, taking it from its former parent first; adding it again to
// the same parent moves it to the end. A layer is not added to itself.
void CALayer_addSublayer(CALayer* layer, CALayer* sublayer) {
  auto* child = as<LayerObject>(sublayer);
  if (child == nullptr || child == as<LayerObject>(layer)) return;
  with_layer(layer, [&](LayerObject& parent) {
    // Keeps the child alive while detach drops the old parent's Ref, which may be the last.
    Ref held = Ref::share(child);
    detach(*child);
    // Set after detach, which clears it.
    child->superlayer = &parent;
    parent.sublayers.push_back(std::move(held));
  });
}
void CALayer_removeFromSuperlayer(CALayer* layer) {
  Ref held;
  with_layer(layer, [&](LayerObject& l) {
    if (l.superlayer == nullptr) return;
    held = Ref::share(&l);  // freed after the lock
    detach(l);
  });
}
void CATextLayer_setString(CATextLayer* layer, CFStringRef text) {
  const std::string t = text_of(text);
  with_layer(layer, [&](LayerObject& l) { l.values.string = t; });
}
void CATextLayer_setFontSize(CATextLayer* layer, CGFloat size) {
  with_layer(layer, [&](LayerObject& l) { l.values.font_size = size; });
}
void CATextLayer_setForegroundColor(CATextLayer* layer, CGColorRef colour) {
  with_layer(layer, [&](LayerObject& l) { l.values.foreground = colour_of(colour); });
}

void CATextLayer_setFont(CATextLayer*, id) {}
void CATextLayer_setAlignmentMode(CATextLayer* layer, CFStringRef mode) {
  const std::string m = text_of(mode);
  with_layer(layer, [&](LayerObject& l) { l.values.alignment = m; });
}
void CATextLayer_setTruncationMode(CATextLayer*, CFStringRef) {}
const CFStringRef kCAAlignmentLeft = constant_string("left");
const CFStringRef kCAAlignmentCenter = constant_string("center");
const CFStringRef kCATruncationEnd = constant_string("end");

CABasicAnimation* CABasicAnimation_animationWithKeyPath(CFStringRef key_path) {
  return make_animation(key_path, false);
}
CASpringAnimation* CASpringAnimation_animationWithKeyPath(CFStringRef key_path) {
  return make_animation(key_path, true);
}
void CASpringAnimation_setMass(CASpringAnimation* animation, CGFloat mass) {
  with_animation(animation, [&](AnimationObject& a) { a.record.mass = mass; });
}
void CASpringAnimation_setStiffness(CASpringAnimation* animation, CGFloat stiffness) {
  with_animation(animation, [&](AnimationObject& a) { a.record.stiffness = stiffness; });
}
void CASpringAnimation_setDamping(CASpringAnimation* animation, CGFloat damping) {
  with_animation(animation, [&](AnimationObject& a) { a.record.damping = damping; });
}
void CASpringAnimation_setInitialVelocity(CASpringAnimation* animation, CGFloat velocity) {
  with_animation(animation, [&](AnimationObject& a) { a.record.initial_velocity = velocity; });
}
void CABasicAnimation_setFromValue(CABasicAnimation* animation, CFTypeRef value) {
  with_animation(animation, [&](AnimationObject& a) { set_animation_value(a, value, true); });
}
void CABasicAnimation_setToValue(CABasicAnimation* animation, CFTypeRef value) {
  with_animation(animation, [&](AnimationObject& a) { set_animation_value(a, value, false); });
}
// The string belongs to the animation, so a caller that keeps it longer must retain it.
CFStringRef CABasicAnimation_keyPath(CABasicAnimation* animation) {
  const auto* a = as<AnimationObject>(animation);
  return a == nullptr ? nullptr : a->key_path;
}
void CAAnimation_setDuration(CAAnimation* animation, CFTimeInterval duration) {
  with_animation(animation, [&](AnimationObject& a) { a.record.duration = duration; });
}
void CAAnimation_setBeginTime(CAAnimation* animation, CFTimeInterval begin) {
  with_animation(animation, [&](AnimationObject& a) { a.record.begin_time = begin; });
}
// A mode other than "forwards", null included, turns the flag off.
void CAAnimation_setFillMode(CAAnimation* animation, CAMediaTimingFillMode mode) {
  const bool forwards = text_of(mode) == "forwards";
  with_animation(animation, [&](AnimationObject& a) { a.record.fill_forwards = forwards; });
}
void CAAnimation_setRemovedOnCompletion(CAAnimation* animation, BOOL removed) {
  with_animation(animation, [&](AnimationObject& a) { a.record.removed_on_completion = removed != NO; });
}
void CAAnimation_setAdditive(CAAnimation* animation, BOOL additive) {
  with_animation(animation, [&](AnimationObject& a) { a.record.additive = additive != NO; });
}

// Replaces the animation under the same key, copies the description, joins the innermost open
// transaction and sets a timer for the end, all in one stay inside the model.
void CALayer_addAnimation_forKey(CALayer* layer, CAAnimation* animation, CFStringRef key) {
  const auto* a = as<AnimationObject>(animation);
  auto* l = as<LayerObject>(layer);
  if (a == nullptr || l == nullptr) return;
  const std::string name = text_of(key);
  with_model([&](Model& m) {
    CoreAnimation& ca = core_animation();
    remove_where(m, *l, [&](const Placed& p) { return p.record.key == name; });
    Placed placed;
    placed.serial = ca.next_serial++;
    placed.record = a->record;
    placed.record.key = name;
    // A begin time of 0 or less means now. Added at 2.5 s with a duration of 0.25, the animation
    // ends at 2.75 s, which is 2,750,000,000 ns.
    if (placed.record.begin_time <= 0.0) placed.record.begin_time = media_time();
    // Without an open transaction no completion block waits for this animation.
    if (!ca.open.empty()) {
      placed.transaction = ca.open.back();
      placed.transaction->pending.insert(placed.serial);
    }
    const double end = placed.record.begin_time + std::max(placed.record.duration, 0.0);
    const auto end_ns = static_cast<std::uint64_t>(std::max(end, 0.0) * 1e9);
    const std::uint64_t serial = placed.serial;
    l->animations.push_back(std::move(placed));
    // Keeps the layer alive until the timer has fired, even if the caller has released it.
    Ref held = Ref::share(l);
    // An end in the past is moved up to now. The timer carries the serial, not a pointer, because
    // the animations move in memory as the list changes.
    m.timers.emplace(std::max(end_ns, now_ns()), [held, serial](Model& model_locked) {
      auto* owner = static_cast<LayerObject*>(const_cast<Object*>(held.get()));
      auto found = std::ranges::find(owner->animations, serial, &Placed::serial);
      // The animation was removed or replaced before its end, and that removal has settled it
      // already.
      if (found == owner->animations.end()) return;
      settle(model_locked, *found);
      // Otherwise the animation stays on the layer, marked as ended.
      if (found->record.removed_on_completion) owner->animations.erase(found);
    });
  });
}
// Each removed animation is settled, so completion blocks that waited for them can become due.
void CALayer_removeAllAnimations(CALayer* layer) {
  auto* l = as<LayerObject>(layer);
  if (l == nullptr) return;
  with_model([&](Model& m) { remove_where(m, *l, [](const Placed&) { return true; }); });
}
void CALayer_removeAnimationForKey(CALayer* layer, CFStringRef key) {
  auto* l = as<LayerObject>(layer);
  if (l == nullptr) return;
  const std::string name = text_of(key);
  with_model([&](Model& m) { remove_where(m, *l, [&](const Placed& p) { return p.record.key == name; }); });
}

// Transactions nest, and an animation holds back just the innermost one open when it is added, not
// those around it.
void CATransaction_begin() {
  with_model([](Model& m) {
    auto tx = std::make_shared<Transaction>();
    tx->generation = m.generation;
    core_animation().open.push_back(std::move(tx));
  });
}
// Closes the innermost transaction. Without an open one the call does nothing and is not counted.
void CATransaction_commit() {
  with_model([](Model& m) {
    CoreAnimation& ca = core_animation();
    if (ca.open.empty()) return;
    auto tx = std::move(ca.open.back());
    ca.open.pop_back();
    ++ca.commits;
    tx->committed = true;
    if (!tx->block) return;
    // The placed animations keep the transaction alive from here on, and settle queues the block
    // when the last of them ends.
    if (!tx->pending.empty()) {
      ++ca.waiting;
      return;
    }
    // No animation is left to wait for, so the block is due at once, again through the queue and
    // not under the lock.
    m.deliveries.push_back(Delivery{Ref{}, std::exchange(tx->block, nullptr)});
    notify_work(m);
  });
}
// Counts and journals the call; open transactions stay open.
void CATransaction_flush() {
  with_model([](Model&) { ++core_animation().flushes; });
  journal_record("CATransaction flush", "", "");
}
// Has no effect here: the layer setters change values at once and add no implicit animations.
void CATransaction_setDisableActions(BOOL) {}
void CATransaction_setAnimationDuration(CFTimeInterval) {}
// Belongs to the innermost open transaction and replaces a block set earlier; it also covers
// animations added before this call. With no transaction open the block is dropped.
void CATransaction_setCompletionBlock(std::function<void()> block) {
  with_model([&](Model&) {
    CoreAnimation& ca = core_animation();
    if (!ca.open.empty()) ca.open.back()->block = std::move(block);
  });
}

}  // namespace sys
