// Display links: a timer on the simulated clock per running link, delivering through the
// link's run-loop source.
#include <fmt/format.h>

#include <cmath>

#include "appkit_objects.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/clock.h"
#include "sys/quartz_core.h"
#include "sys/sim/control.h"

namespace sys::sim {
namespace {

// Simulates display links on the model's clock. Creating a link for a screen only records it;
// adding it to the main run loop or unpausing it calls arm, which puts one timer in the model.
// When the timer goes off it queues a delivery that sends the link's selector to its target, then
// arms the next refresh, so the chain runs until one of its checks fails. Both arm and running
// expect the model's mutex to be held.
struct DisplayLinkObject;
// Every link not yet freed; guarded by the model's mutex.
std::vector<const DisplayLinkObject*>& live_links() {
  static auto* links = new std::vector<const DisplayLinkObject*>();
  return *links;
}

struct DisplayLinkObject final : Object {
  static constexpr Kind kKind = Kind::display_link;
  DisplayLinkObject(CGDirectDisplayID d, std::uint64_t g, id t, SEL s, std::uint64_t period)
      : Object(kKind),
        display(d),
        generation(g),
        target(t),
        selector(s),
        period_ns(period),
        source(create<RunLoopSourceObject>()) {
    objc_retain(target);
  }
  ~DisplayLinkObject() override {
    objc_release(target);
    release(source);
  }
  // Takes the link off live_links under the mutex, since that list holds plain pointers and
  // display_links would otherwise read a stale one.
  void finalize() override {
    Model& m = model();
    Lock lock(m.mutex);
    source_invalidate(m, *source);
    std::erase(live_links(), this);
  }
  const CGDirectDisplayID display;
  const std::uint64_t generation;
  id target;
  const SEL selector;
  const std::uint64_t period_ns;
  RunLoopSourceObject* source;  // owned; in the run loop modes the link was added for
  // Guarded by the model's mutex.
  bool paused = false;
  bool valid = true;
  bool armed = false;  // a timer for the next refresh is set
};

id as_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }

// A link runs only once it has been added for some mode, and only in the model generation it was
// made in; after the generation changes, older links stop re-arming.
bool running(const Model& m, const DisplayLinkObject& link) {
  return link.valid && !link.paused && !link.source->modes.empty() && link.generation == m.generation;
}

bool fires(const Model& m, const DisplayLinkObject& link) {
  const DisplayState* d = find_display(m, link.display);
  return d != nullptr && d->link_fires;
}

// Sets the timer of the next refresh: the next multiple of the period, as a display's
// refreshes keep their own beat whatever the program does.
void arm(Model& m, DisplayLinkObject& link) {
  // With armed already set, a pause and resume within one period keeps the existing timer instead
  // of adding a second, which would double the callbacks.
  if (link.armed || !running(m, link) || !fires(m, link)) return;
  link.armed = true;
  // The division rounds down, so the result is strictly later than now: with a period of 16666667
  // and now at 20000000, the quotient is 1 and the timer is set for 33333334.
  const std::uint64_t at = (now_ns() / link.period_ns + 1) * link.period_ns;
  Ref held = Ref::share(&link);
  m.timers.emplace(at, [held](Model& model_locked) {
    auto* l = static_cast<DisplayLinkObject*>(const_cast<Object*>(held.get()));
    // Cleared before the checks, so that a link found paused here can be armed again when it is
    // resumed.
    l->armed = false;
    if (!running(model_locked, *l) || !fires(model_locked, *l)) return;
    const id target = l->target;
    const SEL selector = l->selector;
    model_locked.deliveries.push_back(Delivery{Ref::share(l->source), [held, target, selector] {
                                                 objc::msg_send<void>(target, selector, as_id(held.get()));
                                               }});
    notify_work(model_locked);
    arm(model_locked, *l);
  });
}

}  // namespace

void set_screen_present(CGDirectDisplayID id, bool present) {
  with_model([&](Model& m) {
    if (DisplayState* d = find_display(m, id)) d->has_screen = present;
  });
}

void set_display_link_fires(CGDirectDisplayID id, bool fires_now) {
  with_model([&](Model& m) {
    if (DisplayState* d = find_display(m, id)) d->link_fires = fires_now;
  });
}

DisplayLinkCounts display_links() {
  return with_model([](Model& m) {
    DisplayLinkCounts counts;
    for (const DisplayLinkObject* link : live_links()) {
      if (!link->valid) continue;
      ++counts.alive;
      // A link on a display whose link_fires is false can still count as running, as fires is not
      // asked here.
      if (running(m, *link)) ++counts.running;
    }
    return counts;
  });
}

MainThreadWork pending_main_work() {
  return with_model([](Model& m) {
    MainThreadWork work;
    work.deliveries = m.deliveries.size();
    work.app_events = m.app_events.size();
    work.tokens = sys::live_background_work();
    return work;
  });
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

NSRunLoop* NSRunLoop_mainRunLoop() {
  ensure_initialized();
  return as_id(singleton("NSRunLoop.main"));
}

CADisplayLink* NSScreen_displayLinkWithTarget_selector(NSScreen* screen, id target, SEL selector) {
  ensure_initialized();
  auto* s = as<ScreenObject>(screen);
  DisplayLinkObject* link = nullptr;
  {
    Model& m = model();
    Lock lock(m.mutex);
    const DisplayState* d = s == nullptr || s->generation != m.generation ? nullptr : find_display(m, s->display);
    if (d != nullptr) {
      const double fps = d->max_fps > 0 ? d->max_fps : 60;
      const auto period = static_cast<std::uint64_t>(std::llround(1e9 / fps));
      // At 120 frames a second the period is 8333333 ns. The floor of 1 keeps arm from dividing by
      // zero when a very high rate rounds to 0.
      link = create<DisplayLinkObject>(d->id, m.generation, target, selector, std::max<std::uint64_t>(period, 1));
      live_links().push_back(link);
    }
  }
  journal_record("NSScreen_displayLinkWithTarget_selector",
                 fmt::format("display={} selector={}", s == nullptr ? 0 : s->display, sel_getName(selector)),
                 link == nullptr ? "nil" : "link");
  if (link == nullptr) return nullptr;
  return objc_autorelease(as_id(link));
}

void CADisplayLink_setPaused(CADisplayLink* link, BOOL paused) {
  auto* l = as<DisplayLinkObject>(link);
  journal_record("CADisplayLink_setPaused", fmt::format("{}", paused ? "YES" : "NO"), "");
  if (l == nullptr) return;
  Model& m = model();
  Lock lock(m.mutex);
  l->paused = paused;
  // Pausing needs no timer removal: arm returns at once, and a timer already set finds the link
  // not running and lapses.
  arm(m, *l);
}

BOOL CADisplayLink_isPaused(CADisplayLink* link) {
  auto* l = as<DisplayLinkObject>(link);
  if (l == nullptr) return NO;
  Model& m = model();
  Lock lock(m.mutex);
  return l->paused;
}

void CADisplayLink_addToRunLoop_forMode(CADisplayLink* link, NSRunLoop* loop, CFStringRef mode) {
  auto* l = as<DisplayLinkObject>(link);
  const std::string mode_name = string_or_empty(mode);
  journal_record("CADisplayLink_addToRunLoop_forMode", fmt::format("mode={}", mode_name), "");
  if (l == nullptr || loop != NSRunLoop_mainRunLoop()) return;
  Model& m = model();
  Lock lock(m.mutex);
  source_add(m, *l->source, mode_name);
  arm(m, *l);
}

void CADisplayLink_invalidate(CADisplayLink* link) {
  auto* l = as<DisplayLinkObject>(link);
  journal_record("CADisplayLink_invalidate", "", "");
  if (l == nullptr) return;
  id target = nil;
  {
    Model& m = model();
    Lock lock(m.mutex);
    if (!l->valid) return;
    l->valid = false;
    source_invalidate(m, *l->source);
    // Leaves nil in the link so that its destructor does not release the target a second time.
    target = std::exchange(l->target, nil);
  }
  // Done after the lock is dropped, because the last release can run the target's dealloc, which
  // may call functions here that take the mutex.
  objc_release(target);
}

}  // namespace sys
