// Reference-counted objects behind every opaque reference of the platform layer.
//
// A reference handed out (CFStringRef, AXUIElementRef, NSEvent*, ...) is the address of an
// Object reinterpreted as the opaque type; `object_of` turns it back after checking that
// the object is alive, so a reference that was released too often aborts the process with
// a clear message instead of corrupting memory.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace sys::sim {

enum class Kind : std::uint8_t {
  null,
  boolean,
  number,
  string,
  array,
  dictionary,
  data,
  uuid,
  ax_element,
  ax_observer,
  ax_value,
  run_loop,
  run_loop_source,
  event,
  date,
  running_application,
  objc_instance,
  objc_singleton,
  input_source,
  window_query,
  window_iterator,
  screen,
  display_link,
  event_handler,
  carbon_event,
  notification,
  alert,
  mach_port,
  cg_event,
  touch,
  objc_class,
  appkit_value,
  status_item,
  ca_layer,
  ca_animation,
  ns_value,
  cg_color,
  cg_image,
  ci_image,
  ci_filter,
  ci_context,
  ns_image,
  sc_content,
  sc_window,
  sc_filter,
  sc_configuration,
  sc_stream,
  cm_sample_buffer,
  cv_pixel_buffer,
  io_surface,
  count,
};
inline constexpr std::size_t kKindCount = static_cast<std::size_t>(Kind::count);
std::string_view kind_name(Kind kind);

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  // Runs once when the last reference goes, while the object is still alive.
  virtual void finalize() {}
  virtual bool equals(const Object& other) const { return this == &other; }
  virtual std::size_t hash() const { return reinterpret_cast<std::uintptr_t>(this); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const Kind kind;
  std::atomic<std::int64_t> refs{1};
  // Immortal objects (constants, singletons) ignore retain and release and are not counted.
  bool immortal = false;
};

// Registers a new object (+1) and counts it as live.
void register_object(Object* object);
// Creates a T (+1). The only place where objects are allocated; `release` frees them.
template <class T, class... A>
T* create(A&&... args) {
  T* object = new T(std::forward<A>(args)...);  // owned by its reference count
  register_object(object);
  return object;
}
// Marks an object immortal and takes it out of the live counts.
void make_immortal(Object* object);

void retain(const Object* object);
void release(const Object* object);

// The live object behind a reference; aborts on a reference that is not alive. Null stays null.
Object* object_of(const void* ref);
// The object when it is of `kind`, otherwise null (a null reference gives null too).
template <class T>
T* as(const void* ref) {
  Object* object = object_of(ref);
  if (object == nullptr || object->kind != T::kKind) return nullptr;
  return static_cast<T*>(object);
}
template <class R>
R ref_of(const Object* object) {
  return reinterpret_cast<R>(const_cast<Object*>(object));
}

// While a thread defers, objects whose last reference it releases are finalized and freed
// only when its outermost deferral ends (the model lock defers, so finalizers never run
// under it). Nestable.
void begin_deferral();
void end_deferral();

// Live (non-immortal) objects per kind.
std::array<std::int64_t, kKindCount> live_counts();

}  // namespace sys::sim
