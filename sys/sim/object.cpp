/*
 * Tracks which objects are alive and carries each one from registration to deletion. A created
 * object enters a process-wide set under a mutex; a raw reference becomes an object again when its
 * address is found there. The release that takes the count from 1 to 0 finalizes, unregisters and
 * frees the object. A thread inside a deferral parks such objects in its own list instead, and its
 * outermost end_deferral destroys them, so begin and end must be paired on the same thread.
 */
#include "object.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace sys::sim {
namespace {

// The mutex guards `live`; the counters are atomic because make_immortal and live_counts touch
// them without it. Immortal objects stay in `live` although they are no longer counted.
struct Registry {
  std::mutex mutex;
  std::unordered_set<const Object*> live;
  std::array<std::atomic<std::int64_t>, kKindCount> counts{};
};

Registry& registry() {
  static Registry* instance = new Registry();  // lives until the process ends: objects may outlive statics
  return *instance;
}

// Prints the reference as an address and does not follow it, since it may point to freed memory.
[[noreturn]] void die(const char* what, const void* ref) {
  std::fprintf(stderr, "sys: %s (reference %p)\n", what, ref);
  std::abort();
}

thread_local int deferral_depth = 0;
// Objects here have no references left but are still registered and counted until end_deferral
// destroys them.
thread_local std::vector<Object*> deferred;

// finalize runs before the lock is taken and while the object is still registered, so it may use
// object_of on itself. The lock ends before the delete because a destructor may release other
// objects, which takes the same non-recursive mutex.
void destroy(Object* object) {
  object->finalize();
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Must come before the delete: once the memory is free, another thread may register a new
    // object at this address, and a late erase would remove that one.
    r.live.erase(object);
    r.counts[static_cast<std::size_t>(object->kind)].fetch_sub(1, std::memory_order_relaxed);
  }
  delete object;  // the last reference is gone
}

}  // namespace

void begin_deferral() { ++deferral_depth; }
// With depth 2 the call leaves 1 and returns; from 1 it reaches 0 and empties the list, newest
// first. Each object is popped before it is destroyed, because its finalizer may release more
// objects or defer again and so come back to this list.
void end_deferral() {
  if (--deferral_depth > 0) return;
  while (!deferred.empty()) {
    Object* object = deferred.back();
    deferred.pop_back();
    destroy(object);
  }
}

// The table is indexed by the enum's value, so its order must match Kind: number is 2 and finds
// "number". A new kind needs its name at the same position; Kind::count is out of range.
std::string_view kind_name(Kind kind) {
  static constexpr std::array<std::string_view, kKindCount> names = {"null",
                                                                     "boolean",
                                                                     "number",
                                                                     "string",
                                                                     "array",
                                                                     "dictionary",
                                                                     "data",
                                                                     "uuid",
                                                                     "ax_element",
                                                                     "ax_observer",
                                                                     "ax_value",
                                                                     "run_loop",
                                                                     "run_loop_source",
                                                                     "event",
                                                                     "date",
                                                                     "running_application",
                                                                     "objc_instance",
                                                                     "objc_singleton",
                                                                     "input_source",
                                                                     "window_query",
                                                                     "window_iterator",
                                                                     "screen",
                                                                     "display_link",
                                                                     "event_handler",
                                                                     "carbon_event",
                                                                     "notification",
                                                                     "alert",
                                                                     "mach_port",
                                                                     "cg_event",
                                                                     "touch",
                                                                     "objc_class",
                                                                     "appkit_value",
                                                                     "status_item",
                                                                     "ca_layer",
                                                                     "ca_animation",
                                                                     "ns_value",
                                                                     "cg_color",
                                                                     "cg_image",
                                                                     "ci_image",
                                                                     "ci_filter",
                                                                     "ci_context",
                                                                     "ns_image",
      "sc_content",
      "sc_window",
      "sc_filter",
      "sc_configuration",
      "sc_stream",
      "cm_sample_buffer",
      "cv_pixel_buffer",
      "io_surface"};
  return names[static_cast<std::size_t>(kind)];
}

void register_object(Object* object) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.insert(object);
  r.counts[static_cast<std::size_t>(object->kind)].fetch_add(1, std::memory_order_relaxed);
}

// The early return keeps a second call from subtracting the object from its kind's count twice.
void make_immortal(Object* object) {
  if (object->immortal) return;
  object->immortal = true;
  registry().counts[static_cast<std::size_t>(object->kind)].fetch_sub(1, std::memory_order_relaxed);
}

// The address is looked up before anything reads through it. No reference is taken, so the
// caller's own reference must keep the result alive.
Object* object_of(const void* ref) {
  if (ref == nullptr) return nullptr;
  auto* object = static_cast<Object*>(const_cast<void*>(ref));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.live.contains(object)) die("use of a reference that is not alive", ref);
  return object;
}

void retain(const Object* object) {
  if (object == nullptr || object->immortal) return;
  // Relaxed order is enough: the caller already holds a reference, so the object cannot go away
  // meanwhile.
  const_cast<Object*>(object)->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(const Object* object) {
  if (object == nullptr || object->immortal) return;
  auto* mutable_object = const_cast<Object*>(object);
  // fetch_sub gives the count before the call: 2 means one reference remains, 1 means this was the
  // last. Acquire-release lets the destroying thread see what others wrote before their releases.
  const auto before = mutable_object->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 0) die("release of an object without references", object);
  if (before != 1) return;
  if (deferral_depth > 0) {
    deferred.push_back(mutable_object);
    return;
  }
  destroy(mutable_object);
}

// Each counter is read on its own, so the result is not one moment's snapshot while other threads
// create and release.
std::array<std::int64_t, kKindCount> live_counts() {
  std::array<std::int64_t, kKindCount> out{};
  auto& r = registry();
  for (std::size_t i = 0; i < kKindCount; ++i) out[i] = r.counts[i].load(std::memory_order_relaxed);
  return out;
}

}  // namespace sys::sim
