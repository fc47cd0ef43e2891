// The Objective-C runtime: classes defined at run time, instances, message lookup and
// autorelease pools.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "objc_objects.h"
#include "sources.h"
#include "sys/objc.h"

namespace sys::sim {
namespace {

// Keeps one process-wide table of selectors, classes, metaclasses and protocols behind a mutex,
// and hands out pointers into it as SEL, Class, Ivar, Method and Protocol handles. The handles
// stay usable because entries live in map or set nodes or behind unique_ptr, and nothing here
// removes them. A class is allocated, given its ivars and then registered; methods and protocols
// may come before or after that. Method lookup climbs the superclass chain, and an instance's last
// release finds dealloc the same way. Autorelease pools sit outside the table, one stack per
// thread, and need no lock.
struct Runtime {
  std::mutex mutex;
  std::set<std::string, std::less<>> selectors;
  std::map<std::string, std::unique_ptr<ClassRec>, std::less<>> classes;  // registered or being built
  // Not searchable by name: a metaclass shares its class's name and is reached through that
  // class's isa.
  std::vector<std::unique_ptr<ClassRec>> metaclasses;
  // The address of the held string serves as the Protocol handle; its text is what classes store
  // when they adopt it.
  std::map<std::string, std::unique_ptr<std::string>, std::less<>> protocols;
  std::set<std::string, std::less<>> hidden;
  // In order of change, which the undo relies on. The pointers survive later additions because map
  // nodes do not move.
  std::vector<std::pair<MethodRec*, std::string>> replaced_types;  // method, its original types
};

// Goes through the Object base so the id carries the base's address; class_ref keeps the ClassRec
// address instead.
id class_object_id(const ClassRec* cls) { return reinterpret_cast<id>(const_cast<Object*>(static_cast<const Object*>(cls))); }
Class class_ref(const ClassRec* cls) { return reinterpret_cast<Class>(cls); }

// A class and its metaclass under `superclass` (none for a root class). Both are immortal
// objects; the runtime owns them.
ClassRec* make_class_pair(Runtime& rt, std::string_view name, const ClassRec* superclass) {
  auto cls = std::make_unique<ClassRec>();
  auto meta = std::make_unique<ClassRec>();
  for (ClassRec* rec : {cls.get(), meta.get()}) {
    rec->name = name;
    register_object(rec);
    make_immortal(rec);
  }
  meta->is_meta = true;
  cls->superclass = superclass;
  cls->isa = meta.get();
  // For A under NSObject, A's metaclass inherits from NSObject's metaclass, which inherits from
  // NSObject itself. A "retain" sent to A therefore tries those two metaclasses and then finds the
  // root's instance method.
  meta->superclass = superclass != nullptr ? superclass->isa : cls.get();
  const ClassRec* root = cls.get();
  while (root->superclass != nullptr) root = root->superclass;
  // Needs cls->isa set above: for a new root the loop does not move, so root->isa is this very
  // metaclass and it becomes its own isa.
  meta->isa = root->isa;
  ClassRec* raw = cls.get();
  rt.metaclasses.push_back(std::move(meta));
  // The name must not be in use: emplace would then discard the new class and leave the returned
  // pointer dangling. objc_allocateClassPair checks this under the lock.
  rt.classes.emplace(std::string(name), std::move(cls));
  return raw;
}

void add_method(Runtime& rt, ClassRec& cls, const char* selector, IMP imp, const char* types) {
  // Interns the selector directly in rt, because sel_registerName would re-enter runtime() while
  // its static is still being initialised.
  cls.methods[*rt.selectors.insert(selector).first] = MethodRec{imp, types};
}

// The root class's methods: +alloc, +new and +class on the metaclass; -init, -dealloc, -class,
// -retain, -release and -autorelease on the class (classes answer these too).
id root_alloc(id self, SEL) {
  Object* o = object_of(self);
  if (o == nullptr || o->kind != Kind::objc_class) return nil;
  return class_createInstance(class_ref(static_cast<const ClassRec*>(o)), 0);
}
id root_new(id self, SEL) {
  // Sends both messages instead of calling root_alloc directly, so a subclass's own alloc or init
  // takes effect.
  return objc::msg_send<id>(objc::msg_send<id>(self, sel_registerName("alloc")), sel_registerName("init"));
}
id root_self(id self, SEL) { return self; }
// Ends the dealloc chain with nothing to do, so the lookup in InstanceObject::finalize succeeds
// for classes under this root.
void root_dealloc(id, SEL) {}
// Serves both +class and -class. A class answers with itself, where object_getClass would give its
// metaclass.
Class root_class_of(id self, SEL) {
  Object* o = object_of(self);
  if (o != nullptr && o->kind == Kind::objc_class) return class_ref(static_cast<const ClassRec*>(o));
  return object_getClass(self);
}
id root_retain(id self, SEL) { return objc_retain(self); }
void root_release(id self, SEL) { objc_release(self); }
id root_autorelease(id self, SEL) { return objc_autorelease(self); }

Runtime& runtime() {
  // The static's initialiser runs once even with several threads calling, and no other thread sees
  // the table until it returns, so filling it takes no lock.
  static Runtime* r = [] {
    auto* rt = new Runtime();  // classes live as long as the process
    ClassRec* root = make_class_pair(*rt, "NSObject", nullptr);
    root->registered = true;
    auto* meta = const_cast<ClassRec*>(root->isa);
    meta->registered = true;
    add_method(*rt, *meta, "alloc", reinterpret_cast<IMP>(&root_alloc), "@16@0:8");
    add_method(*rt, *meta, "new", reinterpret_cast<IMP>(&root_new), "@16@0:8");
    add_method(*rt, *meta, "class", reinterpret_cast<IMP>(&root_class_of), "#16@0:8");
    add_method(*rt, *root, "init", reinterpret_cast<IMP>(&root_self), "@16@0:8");
    add_method(*rt, *root, "dealloc", reinterpret_cast<IMP>(&root_dealloc), "v16@0:8");
    add_method(*rt, *root, "class", reinterpret_cast<IMP>(&root_class_of), "#16@0:8");
    add_method(*rt, *root, "retain", reinterpret_cast<IMP>(&root_retain), "@16@0:8");
    add_method(*rt, *root, "release", reinterpret_cast<IMP>(&root_release), "Vv16@0:8");
    add_method(*rt, *root, "autorelease", reinterpret_cast<IMP>(&root_autorelease), "@16@0:8");
    rt->protocols.emplace("NSObject", std::make_unique<std::string>("NSObject"));
    return rt;
  }();
  return *r;
}

// Objective-C type encoding of method arguments: "v16@0:8" -> ["v", "@", ":"].
std::vector<std::string> split_types(const std::string& types) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < types.size()) {
    // One round takes one type with its qualifiers and skips the digits after it, so "Vv16@0:8"
    // gives "Vv", "@", ":". Qualifiers with no type after them are dropped.
    std::string t;
    // Qualifiers belong to the type that follows.
    while (i < types.size() && std::strchr("rnNoORV", types[i]) != nullptr) t.push_back(types[i++]);
    if (i >= types.size()) break;
    if (types[i] == '^') {
      t.push_back(types[i++]);
      if (i < types.size()) t.push_back(types[i++]);
    } else if (types[i] == '{' || types[i] == '(') {
      const char open = types[i];
      const char close = open == '{' ? '}' : ')';
      // Counts nesting so that a struct holding structs stays one entry: in "{A={B=d}{C=d}}" the
      // depth goes 1, 2, 1, 2, 1, 0 and the copy stops at the last brace.
      int depth = 0;
      do {
        if (types[i] == open) ++depth;
        if (types[i] == close) --depth;
        t.push_back(types[i++]);
      } while (i < types.size() && depth > 0);
    } else {
      t.push_back(types[i++]);
    }
    while (i < types.size() && (types[i] >= '0' && types[i] <= '9')) ++i;  // offsets
    out.push_back(t);
  }
  return out;
}

}  // namespace

// The nearest class that defines the selector wins, and a null class finds nothing. It takes no
// lock itself, since class_getInstanceMethod calls it with the non-recursive mutex held.
const MethodRec* find_method(const ClassRec* cls, SEL selector) {
  const auto* name = reinterpret_cast<const char*>(selector);
  for (const ClassRec* c = cls; c != nullptr; c = c->superclass) {
    auto it = c->methods.find(name);
    if (it != c->methods.end()) return &it->second;
  }
  return nullptr;
}

InstanceObject::InstanceObject(const ClassRec* c) : Object(kKind), cls(c) {}

void InstanceObject::finalize() {
  // Only the nearest dealloc is called from here; an override that wants the inherited one must
  // call it itself.
  if (const MethodRec* m = find_method(cls, sel_registerName("dealloc")); m != nullptr) {
    reinterpret_cast<void (*)(id, SEL)>(m->imp)(reinterpret_cast<id>(this), sel_registerName("dealloc"));
  }
  forget_center_observer(this);
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

namespace {

ClassRec* class_rec(Class cls) { return const_cast<ClassRec*>(reinterpret_cast<const ClassRec*>(cls)); }

// Autorelease pools of one thread.
struct Pools {
  // Innermost pool last. Each entry stands for one release owed, so an object autoreleased twice
  // is listed twice.
  std::vector<std::vector<const Object*>> stack;
  std::vector<const Object*> orphans;  // autoreleased with no pool: freed when the thread ends
  ~Pools() {
    while (!stack.empty()) {
      // The pool is taken off before its objects are released, because a release can run a dealloc
      // that autoreleases more. Those land in the next pool out or in orphans, not in the list
      // being walked.
      auto objects = std::move(stack.back());
      stack.pop_back();
      for (const Object* o : objects) release(o);
    }
    for (const Object* o : orphans) release(o);
  }
};
thread_local Pools pools;
// Totals across threads, unlike the pools, hence atomic; relaxed order is enough for plain
// counters.
std::atomic<std::uint64_t> pushes{0};
std::atomic<std::uint64_t> orphan_count{0};

}  // namespace

namespace objc {

Exception::Exception(std::string name, std::string reason, bool nil_object)
    : name_(std::move(name)), reason_(std::move(reason)), nil_object_(nil_object) {
  // Reads the members, since the parameters have already been moved from.
  text_ = nil_object_ ? "nil exception" : fmt::format("{}: {}", name_, reason_);
}

void raise_unrecognized_selector(id receiver, SEL selector) {
  // For a class as receiver this is its metaclass, which has the same name, so the message still
  // shows the class's name.
  const char* cls = receiver == nil ? "nil" : class_getName(object_getClass(receiver));
  throw Exception("NSInvalidArgumentException", fmt::format("-[{} {}]: unrecognized selector sent to instance",
                                                            cls == nullptr ? "?" : cls, sel_getName(selector)));
}

}  // namespace objc

id objc_retain(id object) {
  retain(object_of(object));
  return object;
}
void objc_release(id object) { release(object_of(object)); }

id objc_autorelease(id object) {
  // Takes no reference: the caller hands over one it owns, and the pool gives it up later. A null
  // object is returned without being recorded.
  const Object* o = object_of(object);
  if (o == nullptr) return object;
  if (pools.stack.empty()) {
    pools.orphans.push_back(o);
    orphan_count.fetch_add(1, std::memory_order_relaxed);
  } else {
    pools.stack.back().push_back(o);
  }
  return object;
}
CFTypeRef CFAutorelease(CFTypeRef object) { return objc_autorelease(reinterpret_cast<id>(const_cast<void*>(object))); }

void* objc_autoreleasePoolPush() {
  pools.stack.emplace_back();
  pushes.fetch_add(1, std::memory_order_relaxed);
  // The token is the new depth, so the first push gives 1 and is never mistaken for null.
  return reinterpret_cast<void*>(pools.stack.size());
}

void objc_autoreleasePoolPop(void* pool) {
  // Only the innermost pool may be popped: after two pushes the depth is 2, so popping token 1
  // aborts, as does popping with no pool open.
  if (pools.stack.empty() || reinterpret_cast<std::size_t>(pool) != pools.stack.size()) {
    std::fprintf(stderr, "sys: autorelease pool popped out of order (pool %zu, depth %zu)\n",
                 reinterpret_cast<std::size_t>(pool), pools.stack.size());
    std::abort();
  }
  // Detached before the releases, so anything autoreleased by a dealloc goes to the enclosing
  // pool, or to orphans if this was the outermost.
  auto objects = std::move(pools.stack.back());
  pools.stack.pop_back();
  for (const Object* o : objects) release(o);
}

SEL sel_registerName(const char* name) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  // insert returns the existing entry for a known name, so equal names give the same SEL pointer.
  return reinterpret_cast<SEL>(rt.selectors.insert(name).first->c_str());
}
const char* sel_getName(SEL selector) { return reinterpret_cast<const char*>(selector); }

Class objc_getClass(const char* name) {
  // Both calls come before the lock: the mutex is not recursive, and registering a class through
  // this API takes it.
  ensure_bridged_classes();
  ensure_appkit_classes();
  Class found = nullptr;
  {
    auto& rt = runtime();
    std::lock_guard lock(rt.mutex);
    auto it = rt.classes.find(std::string_view(name));
    // A class still being built or hidden looks the same to the caller as one that does not exist.
    if (it != rt.classes.end() && it->second->registered && !rt.hidden.contains(std::string_view(name))) {
      found = reinterpret_cast<Class>(it->second.get());
    }
  }
  // Written after the block has released the mutex, for misses as well as hits.
  journal_record("objc_getClass", name, found == nullptr ? "nil" : "class");
  return found;
}

Class objc_getMetaClass(const char* name) {
  Class cls = objc_getClass(name);
  return cls == nullptr ? nullptr : reinterpret_cast<Class>(reinterpret_cast<const ClassRec*>(cls)->isa);
}

Class objc_allocateClassPair(Class superclass, const char* name, std::size_t) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  // A name is taken as soon as it is allocated, even if the class is unregistered or hidden.
  if (rt.classes.contains(std::string_view(name))) return nullptr;
  const auto* super = reinterpret_cast<const ClassRec*>(superclass);
  // A metaclass as superclass would break the parallel chains that make_class_pair builds from
  // superclass->isa. A null superclass is allowed and starts a new root.
  if (super != nullptr && super->is_meta) return nullptr;
  return reinterpret_cast<Class>(make_class_pair(rt, name, super));
}

void objc_registerClassPair(Class cls) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  if (cls == nullptr) return;
  ClassRec* c = class_rec(cls);
  // Both halves are published together; from here on class_addIvar refuses the class.
  c->registered = true;
  const_cast<ClassRec*>(c->isa)->registered = true;
}

BOOL class_addIvar(Class cls, const char* name, std::size_t, std::uint8_t, const char*) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  ClassRec* c = class_rec(cls);
  if (c == nullptr || c->registered) return NO;
  // Only the class's own ivars are compared, so a name used by a superclass is accepted.
  for (const auto& ivar : c->ivars) {
    if (*ivar == name) return NO;
  }
  c->ivars.push_back(std::make_unique<std::string>(name));
  return YES;
}

BOOL class_addMethod(Class cls, SEL selector, IMP implementation, const char* types) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  ClassRec* c = class_rec(cls);
  if (c == nullptr) return NO;
  const auto* name = reinterpret_cast<const char*>(selector);
  // Looks at this class alone: an inherited method can be overridden, but one defined here is not
  // replaced.
  if (c->methods.contains(name)) return NO;
  // With null types the encoding is empty, so the method later reports 0 arguments and no return
  // type.
  c->methods[name] = MethodRec{implementation, types == nullptr ? "" : types};
  return YES;
}

Protocol* objc_getProtocol(const char* name) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  auto it = rt.protocols.find(std::string_view(name));
  if (it == rt.protocols.end()) return nullptr;
  return reinterpret_cast<Protocol*>(it->second.get());
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
  if (cls == nullptr || protocol == nullptr) return NO;
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  // Stores a copy of the name; adopting the same protocol again returns NO. A superclass's
  // adoption does not count here, though class_conformsToProtocol does follow the chain.
  return class_rec(cls)->protocols.insert(*reinterpret_cast<const std::string*>(protocol)).second ? YES : NO;
}

BOOL class_conformsToProtocol(Class cls, Protocol* protocol) {
  if (cls == nullptr || protocol == nullptr) return NO;
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  const auto& name = *reinterpret_cast<const std::string*>(protocol);
  for (const ClassRec* c = reinterpret_cast<const ClassRec*>(cls); c != nullptr; c = c->superclass) {
    if (c->protocols.contains(name)) return YES;
  }
  return NO;
}

const char* class_getName(Class cls) {
  return cls == nullptr ? nullptr : reinterpret_cast<const ClassRec*>(cls)->name.c_str();
}
Class class_getSuperclass(Class cls) {
  return cls == nullptr ? nullptr : reinterpret_cast<Class>(reinterpret_cast<const ClassRec*>(cls)->superclass);
}
BOOL class_isMetaClass(Class cls) { return cls != nullptr && reinterpret_cast<const ClassRec*>(cls)->is_meta; }

Ivar class_getInstanceVariable(Class cls, const char* name) {
  for (const ClassRec* c = reinterpret_cast<const ClassRec*>(cls); c != nullptr; c = c->superclass) {
    for (const auto& ivar : c->ivars) {
      if (*ivar == name) return reinterpret_cast<Ivar>(ivar.get());
    }
  }
  return nullptr;
}

Method class_getInstanceMethod(Class cls, SEL selector) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  return reinterpret_cast<Method>(find_method(reinterpret_cast<const ClassRec*>(cls), selector));
}
Method class_getClassMethod(Class cls, SEL selector) {
  if (cls == nullptr) return nullptr;
  const auto* c = reinterpret_cast<const ClassRec*>(cls);
  // A metaclass is searched as it is. The search can end in the root class, so asking NSObject for
  // the class method "init" finds its instance method.
  return class_getInstanceMethod(reinterpret_cast<Class>(c->is_meta ? c : c->isa), selector);
}
IMP class_getMethodImplementation(Class cls, SEL selector) {
  const MethodRec* m = reinterpret_cast<const MethodRec*>(class_getInstanceMethod(cls, selector));
  return m == nullptr ? nullptr : m->imp;
}
unsigned method_getNumberOfArguments(Method method) {
  if (method == nullptr) return 0;
  const auto types = split_types(reinterpret_cast<const MethodRec*>(method)->types);
  // Entry 0 is the return type; self and the selector count as arguments, so "v16@0:8" gives 3 - 1
  // = 2. The empty check keeps the subtraction from wrapping.
  return types.empty() ? 0 : static_cast<unsigned>(types.size() - 1);
}
namespace {
char* copy_text(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));  // freed by the caller with free()
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}
}  // namespace
char* method_copyReturnType(Method method) {
  if (method == nullptr) return nullptr;
  const auto types = split_types(reinterpret_cast<const MethodRec*>(method)->types);
  return types.empty() ? nullptr : copy_text(types[0]);
}
char* method_copyArgumentType(Method method, unsigned index) {
  if (method == nullptr) return nullptr;
  const auto types = split_types(reinterpret_cast<const MethodRec*>(method)->types);
  // Shifts past the return type: with "v16@0:8", index 0 gives "@", index 1 gives ":" and index 2
  // gives null.
  if (index + 1 >= types.size()) return nullptr;
  return copy_text(types[index + 1]);
}
IMP method_getImplementation(Method method) {
  return method == nullptr ? nullptr : reinterpret_cast<const MethodRec*>(method)->imp;
}

id class_createInstance(Class cls, std::size_t) {
  if (cls == nullptr) return nil;
  return reinterpret_cast<id>(create<InstanceObject>(reinterpret_cast<const ClassRec*>(cls)));
}

Class object_getClass(id object) {
  Object* o = object_of(object);
  if (o == nullptr) return nullptr;
  if (o->kind == Kind::objc_instance) return reinterpret_cast<Class>(static_cast<InstanceObject*>(o)->cls);
  if (o->kind == Kind::objc_class) return reinterpret_cast<Class>(static_cast<ClassRec*>(o)->isa);
  // Objects of other kinds report NSObject. This goes through objc_getClass, so it is journaled
  // and gives null while NSObject is hidden.
  return objc_getClass("NSObject");
}

namespace objc {
id class_object(Class cls) { return cls == nullptr ? nil : class_object_id(reinterpret_cast<const ClassRec*>(cls)); }
}  // namespace objc

Ivar object_setInstanceVariable(id object, const char* name, void* value) {
  auto* o = as<InstanceObject>(object);
  if (o == nullptr) return nullptr;
  Ivar ivar = class_getInstanceVariable(reinterpret_cast<Class>(o->cls), name);
  // Stored only if the class or a superclass declares the name. The pointer is kept as it is, with
  // no retain here.
  if (ivar != nullptr) o->ivars[name] = value;
  return ivar;
}

Ivar object_getInstanceVariable(id object, const char* name, void** value) {
  auto* o = as<InstanceObject>(object);
  if (o == nullptr) return nullptr;
  Ivar ivar = class_getInstanceVariable(reinterpret_cast<Class>(o->cls), name);
  if (ivar != nullptr && value != nullptr) {
    // A declared ivar that was never set reads as null; for an undeclared name *value is left
    // untouched.
    auto it = o->ivars.find(name);
    *value = it == o->ivars.end() ? nullptr : it->second;
  }
  return ivar;
}

}  // namespace sys

namespace sys::sim {
// Affects lookups through objc_getClass only: Class handles already held keep working and the name
// stays taken.
void set_class_hidden(const std::string& name, bool hidden) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  if (hidden) {
    rt.hidden.insert(name);
  } else {
    rt.hidden.erase(name);
  }
}

void override_method_types(const std::string& class_name, const std::string& selector, std::string types) {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  // Reaches methods the named class defines itself, not inherited ones or class methods, which sit
  // in the metaclass. An unknown class or selector is ignored.
  auto it = rt.classes.find(class_name);
  if (it == rt.classes.end()) return;
  auto m = it->second->methods.find(selector);
  if (m == it->second->methods.end()) return;
  // Saved before the overwrite. Changing A to B and then to C leaves entries A and B; undoing B
  // first and A last restores A.
  rt.replaced_types.emplace_back(&m->second, m->second.types);
  m->second.types = std::move(types);
}

Class root_class() {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  // Reads the table directly, so hiding NSObject has no effect; at() finds it because runtime()
  // adds it first.
  return reinterpret_cast<Class>(rt.classes.at("NSObject").get());
}

void reset_runtime_overrides() {
  auto& rt = runtime();
  std::lock_guard lock(rt.mutex);
  rt.hidden.clear();
  // Newest first, so a method changed twice gets its first types back.
  for (auto it = rt.replaced_types.rbegin(); it != rt.replaced_types.rend(); ++it) it->first->types = it->second;
  // Emptied so that a later reset does not write these old types over newer ones.
  rt.replaced_types.clear();
}

// Depth for the calling thread only, while the two counters below cover the whole process.
std::size_t autorelease_pool_depth() { return pools.stack.size(); }
std::uint64_t autorelease_pool_pushes() { return pushes.load(); }
std::uint64_t autoreleased_without_pool() { return orphan_count.load(); }
}  // namespace sys::sim
