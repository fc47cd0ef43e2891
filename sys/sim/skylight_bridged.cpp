// SkyLight's bridged Space operation classes: real classes of the Objective-C runtime whose
// instances are initialised with a change's arguments and hand it to the window server with
// performWithWMBridgeDelegate. The change lands later on the clock (see control.h).
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "objc_objects.h"
#include "sys/objc.h"

namespace sys::sim {
namespace {

// A new value needs a row in kRows and a case in each of landing_of, journal_text and land.
enum class Change : std::uint8_t {
  copy_values,
  show,
  hide,
  set_current,
  create,
  destroy,
  move_windows,
  add_windows,
  assign_all,
  assign_space,
  move_space,
};

// The strings of a row must agree with each other: args picks the initialiser in init_imp,
// init_types must encode that function's signature, and the first character of perform_types
// decides between perform_object and perform_void. In "@24@0:8Q16" an object is returned, the
// arguments take 24 bytes, self is at 0, the selector at 8 and an unsigned 64-bit number at 16.
struct Row {
  const char* cls;
  const char* init;
  const char* init_types;
  const char* perform_types;
  const char* args;  // one letter per argument: Q, I, i (numbers) or @ (objects)
  Change change;
};

constexpr Row kRows[] = {
    {"SLSBridgedSpaceCopyValuesOperation", "initWithSpaceID:", "@24@0:8Q16", "@16@0:8", "Q", Change::copy_values},
    {"SLSBridgedShowSpacesOperation", "initWithSpaces:", "@24@0:8@16", "v16@0:8", "@", Change::show},
    {"SLSBridgedHideSpacesOperation", "initWithSpaces:", "@24@0:8@16", "v16@0:8", "@", Change::hide},
    {"SLSBridgedManagedDisplaySetCurrentSpaceOperation", "initWithDisplayIdentifier:spaceID:", "@32@0:8@16Q24",
     "v16@0:8", "@Q", Change::set_current},
    {"SLSBridgedSpaceCreateOperation", "initWithOptions:values:", "@28@0:8I16@20", "@16@0:8", "I@", Change::create},
    {"SLSBridgedSpaceDestroyOperation", "initWithSpaceID:", "@24@0:8Q16", "v16@0:8", "Q", Change::destroy},
    {"SLSBridgedMoveWindowsToManagedSpaceOperation", "initWithWindows:spaceID:", "@32@0:8@16Q24", "v16@0:8", "@Q",
     Change::move_windows},
    {"SLSBridgedSpaceAddWindowsAndRemoveFromSpacesOperation", "initWithSpaceID:windows:options:", "@36@0:8Q16@24I32",
     "v16@0:8", "Q@I", Change::add_windows},
    {"SLSBridgedProcessAssignToAllSpacesOperation", "initWithProcess:", "@20@0:8i16", "v16@0:8", "i",
     Change::assign_all},
    {"SLSBridgedProcessAssignToSpaceOperation", "initWithProcess:spaceID:", "@28@0:8i16Q20", "v16@0:8", "iQ",
     Change::assign_space},
    {"SLSBridgedMoveManagedSpaceToDisplayIndexOperation", "initWithSpaceID:displayIdentifier:index:",
     "@36@0:8Q16@24I32", "v16@0:8", "Q@I", Change::move_space},
};

constexpr const char* kCreateResult = "SLSBridgedSpaceCreateResult";
constexpr const char* kCopyValuesResult = "SLSBridgedSpaceCopyValuesResult";
constexpr const char* kOpaqueResult = "SLSBridgedOpaqueResult";
// Letter k of Row::args lives in slot k, so an operation has room for three arguments. Result
// objects use the same layout but keep their one value in a0.
constexpr const char* kArgIvars[] = {"a0", "a1", "a2"};

// Matches the exact class name, so an instance of a subclass with another name yields nullptr, as
// do the result classes.
const Row* row_of(id self) {
  const char* name = class_getName(object_getClass(self));
  if (name == nullptr) return nullptr;
  for (const Row& row : kRows) {
    if (std::string_view(row.cls) == name) return &row;
  }
  return nullptr;
}

// Reads the raw pointer-sized slot without retaining it; number_arg takes those bits as the number
// itself, object_arg as a borrowed reference.
void* ivar(id self, const char* name) {
  void* value = nullptr;
  object_getInstanceVariable(self, name, &value);
  return value;
}
std::uint64_t number_arg(id self, std::size_t k) { return reinterpret_cast<std::uintptr_t>(ivar(self, kArgIvars[k])); }
CFTypeRef object_arg(id self, std::size_t k) { return ivar(self, kArgIvars[k]); }

// One argument as the initialiser got it: a number, or an object the instance retains.
struct Arg {
  std::uint64_t number = 0;
  id object = nil;
  bool is_object = false;
};
Arg num(std::uint64_t v) { return Arg{v, nil, false}; }
Arg obj(id o) { return Arg{0, o, true}; }

// The operation classes and the result classes derive from NSObject directly.
Class superclass_of_bridged() { return root_class(); }

// Shared body of the init_* functions: the superclass init runs first because it may return nil,
// then the arguments go into a0, a1 and a2 in selector order.
id finish_init(id self, SEL cmd, std::initializer_list<Arg> args) {
  self = objc::msg_send_super<id>(self, superclass_of_bridged(), sel_registerName("init"));
  if (self == nil) return nil;
  const Row* row = row_of(self);
  const std::string call = fmt::format("{} {}", row == nullptr ? "?" : row->cls, sel_getName(cmd));
  std::size_t k = 0;
  for (const Arg& a : args) {
    // The slots are declared as plain pointers, so the runtime does not retain for them; this
    // retain is balanced by the release in dealloc_operation.
    void* stored = a.is_object ? static_cast<void*>(objc_retain(a.object))
                               : reinterpret_cast<void*>(static_cast<std::uintptr_t>(a.number));
    object_setInstanceVariable(self, kArgIvars[k++], stored);
  }
  // Checked after the arguments are stored, so that the release runs dealloc_operation on a fully
  // filled instance and the retained objects are given back.
  if (auto fault = check_fault(call, {}); fault && fault->effect == Fault::Effect::null) {
    objc_release(self);
    return nil;
  }
  return self;
}

// There is one function per argument shape because the runtime jumps to it through a bare IMP: the
// C parameter types must be exactly those that init_types announces.
id init_q(id self, SEL cmd, std::uint64_t a) { return finish_init(self, cmd, {num(a)}); }
id init_o(id self, SEL cmd, id a) { return finish_init(self, cmd, {obj(a)}); }
id init_oq(id self, SEL cmd, id a, std::uint64_t b) { return finish_init(self, cmd, {obj(a), num(b)}); }
id init_io(id self, SEL cmd, std::uint32_t a, id b) { return finish_init(self, cmd, {num(a), obj(b)}); }
id init_qoi(id self, SEL cmd, std::uint64_t a, id b, std::uint32_t c) {
  return finish_init(self, cmd, {num(a), obj(b), num(c)});
}
id init_i(id self, SEL cmd, std::int32_t a) {
  // Going through uint32 keeps the upper half of the slot zero: pid -1 is stored as 4294967295,
  // and the int32 casts in land and journal_text turn it back into -1.
  return finish_init(self, cmd, {num(static_cast<std::uint32_t>(a))});
}
id init_iq(id self, SEL cmd, std::int32_t a, std::uint64_t b) {
  return finish_init(self, cmd, {num(static_cast<std::uint32_t>(a)), num(b)});
}

// The last return takes whatever is left, which for kRows is "iQ"; a new argument shape needs its
// own branch before it.
IMP init_imp(std::string_view args) {
  if (args == "Q") return reinterpret_cast<IMP>(&init_q);
  if (args == "@") return reinterpret_cast<IMP>(&init_o);
  if (args == "@Q") return reinterpret_cast<IMP>(&init_oq);
  if (args == "I@") return reinterpret_cast<IMP>(&init_io);
  if (args == "Q@I") return reinterpret_cast<IMP>(&init_qoi);
  if (args == "i") return reinterpret_cast<IMP>(&init_i);
  return reinterpret_cast<IMP>(&init_iq);
}

// The row's letters tell which slots hold objects; releasing a number slot would treat a space ID
// or pid as a pointer.
void dealloc_operation(id self, SEL cmd) {
  if (const Row* row = row_of(self)) {
    for (std::size_t k = 0; row->args[k] != '\0'; ++k) {
      if (row->args[k] == '@') {
        if (auto* o = static_cast<id>(const_cast<void*>(object_arg(self, k)))) objc_release(o);
      }
    }
  }
  // The superclass dealloc frees the instance, so it must come last, after the slots are read. The
  // lookup starts at the superclass, as a plain send would enter this function again.
  objc::msg_send_super<void>(self, superclass_of_bridged(), cmd);
}

std::vector<std::uint64_t> unsigned_list(CFTypeRef array) {
  std::vector<std::uint64_t> out;
  for (std::int64_t v : integers_of(static_cast<CFArrayRef>(array))) out.push_back(static_cast<std::uint64_t>(v));
  return out;
}

// The display the window server names by `identifier`: its UUID, its listed identifier, or
// "Main" for the first display.
DisplayState* display_named(Model& m, const std::string& identifier) {
  const auto wanted = parse_uuid(identifier);
  for (DisplayState& d : m.displays) {
    // UUIDs are compared in parsed form. Testing `wanted` first keeps an identifier that is no
    // UUID from matching a display whose own uuid does not parse either.
    if (d.identifier == identifier || (wanted && parse_uuid(d.uuid) == wanted)) return &d;
  }
  if (identifier == "Main" && !m.displays.empty()) return &m.displays.front();
  return nullptr;
}

// Falls back to the first display when no active menu bar is recorded or its display is not found.
DisplayState* menu_bar_display(Model& m) {
  DisplayState* d = m.active_menubar ? find_display(m, *m.active_menubar) : nullptr;
  if (d == nullptr && !m.displays.empty()) d = &m.displays.front();
  return d;
}

void membership_changed(Model& m) { post_connection_locked(m, kManagedSpaceMembershipUpdated, {}); }


// Space 0 takes back an assignment to all desktops: only sticky windows are touched, and each
// lands on its display's current space, so {1, 2, 3} becomes {2} when 2 is current. Any other
// value moves every live window of the process there.
void assign_windows_of(Model& m, pid_t pid, std::uint64_t space) {
  for (auto& [wid, w] : m.windows) {
    WindowState& s = w.state;
    if (!s.alive || s.pid != pid) continue;
    if (space == 0) {
      if ((s.tags & kStickyTag) == 0) continue;
      s.tags &= ~kStickyTag;
      const DisplayState* d = display_of(m, s);
      // Without a display the window loses its sticky tag but keeps the spaces it had.
      if (d != nullptr) s.spaces = {d->current_space};
    } else {
      s.tags &= ~kStickyTag;
      s.spaces = {space};
    }
  }
}

// The change an operation hands over, applied when it lands (under the model's lock).
struct Landing {
  Change change;
  std::vector<std::uint64_t> list;
  std::string text;
  // The space ID, except for the two process assignments, where it is the pid. For create it stays
  // 0 until perform reserves an ID.
  std::uint64_t a = 0;
  // The options, the target index or, for assign_space, the space ID, depending on the change.
  std::uint64_t b = 0;
};

// Runs from a timer, possibly long after perform, so displays, spaces and windows are looked up
// afresh here and those that have gone by then are skipped.
void land(Model& m, const Landing& l) {
  switch (l.change) {
    // These leave the model as it is; their trace is the journal entry and the result made in
    // perform.
    case Change::copy_values:
    case Change::show:
    case Change::hide:
      return;
    case Change::set_current:
      if (DisplayState* d = display_named(m, l.text)) switch_space_locked(m, *d, l.a);
      return;
    case Change::create: {
      DisplayState* d = menu_bar_display(m);
      if (d == nullptr) return;
      // perform already promised l.a to the caller, so the counter is set back to it for
      // add_space_locked and then restored. If 10 and 11 are reserved and the counter is 12,
      // landing 10 ends with max(12, 11) = 12, so later reservations are not handed out twice.
      const std::uint64_t next = m.next_space_id;
      m.next_space_id = l.a;
      add_space_locked(m, *d, SpaceSpec{});
      m.next_space_id = std::max(next, l.a + 1);
      post_space_created(m, l.a);
      return;
    }
    case Change::destroy:
      remove_space_locked(m, l.a, true);
      return;
    case Change::move_windows:
      for (std::uint64_t id : l.list) {
        WindowRec* w = find_window(m, static_cast<CGWindowID>(id));
        // Sticky windows keep their spaces here, unlike in add_windows, which does not look at the
        // tag.
        if (w != nullptr && w->state.alive && (w->state.tags & kStickyTag) == 0) w->state.spaces = {l.a};
      }
      membership_changed(m);
      return;
    case Change::add_windows:
      for (std::uint64_t id : l.list) {
        WindowRec* w = find_window(m, static_cast<CGWindowID>(id));
        if (w == nullptr || !w->state.alive) continue;
        auto& spaces = w->state.spaces;
        // Options 7 replaces the window's spaces and any other value adds to them: with {1, 2} and
        // space 3 the outcome is {3} or {1, 2, 3}. The search keeps a space from being listed
        // twice.
        if (l.b == 7) {
          spaces = {l.a};
        } else if (std::find(spaces.begin(), spaces.end(), l.a) == spaces.end()) {
          spaces.push_back(l.a);
        }
      }
      membership_changed(m);
      return;
    case Change::assign_all: {
      const auto pid = static_cast<pid_t>(static_cast<std::int32_t>(l.a));
      // The pid is remembered even if it has no windows now; assigned_to_all_spaces answers from
      // this set.
      m.assigned_to_all_spaces.insert(pid);
      for (auto& [wid, w] : m.windows) {
        if (w.state.alive && w.state.pid == pid) assign_to_all_desktops(m, w.state);
      }
      membership_changed(m);
      return;
    }
    case Change::assign_space: {
      const auto pid = static_cast<pid_t>(static_cast<std::int32_t>(l.a));
      m.assigned_to_all_spaces.erase(pid);
      assign_windows_of(m, pid, l.b);
      membership_changed(m);
      return;
    }
    case Change::move_space: {
      auto it = m.spaces.find(l.a);
      if (it == m.spaces.end()) return;
      DisplayState* d = find_display(m, it->second.display);
      if (d == nullptr) return;
      std::erase(d->spaces, l.a);
      // The index counts positions after the space has been taken out, and is capped at the end:
      // moving 4 to index 2 in [4, 5, 6] goes through [5, 6] to [5, 6, 4], and index 9 gives the
      // same.
      const std::size_t at = std::min<std::size_t>(l.b, d->spaces.size());
      d->spaces.insert(d->spaces.begin() + static_cast<std::ptrdiff_t>(at), l.a);
      membership_changed(m);
      return;
    }
  }
}

std::string list_text(const std::vector<std::uint64_t>& v) { return fmt::format("[{}]", fmt::join(v, ", ")); }

// The change of one operation object, read from its arguments, with its journal text.
Landing landing_of(id self, const Row& row) {
  // The slot numbers below must follow the order of Row::args, which differs between classes.
  // Lists and strings are copied out, so the landing does not need the operation to stay alive.
  Landing l{row.change, {}, {}, 0, 0};
  switch (row.change) {
    case Change::copy_values:
    case Change::destroy:
      l.a = number_arg(self, 0);
      break;
    case Change::show:
    case Change::hide:
      l.list = unsigned_list(object_arg(self, 0));
      break;
    case Change::set_current:
      l.text = string_or_empty(object_arg(self, 0));
      l.a = number_arg(self, 1);
      break;
    case Change::create:
      l.b = number_arg(self, 0);
      break;
    case Change::move_windows:
      l.list = unsigned_list(object_arg(self, 0));
      l.a = number_arg(self, 1);
      break;
    case Change::add_windows:
      l.a = number_arg(self, 0);
      l.list = unsigned_list(object_arg(self, 1));
      l.b = number_arg(self, 2);
      break;
    case Change::assign_all:
      l.a = number_arg(self, 0);
      break;
    case Change::assign_space:
      l.a = number_arg(self, 0);
      l.b = number_arg(self, 1);
      break;
    case Change::move_space:
      l.a = number_arg(self, 0);
      l.text = string_or_empty(object_arg(self, 1));
      l.b = number_arg(self, 2);
      break;
  }
  return l;
}

std::string journal_text(const Landing& l) {
  switch (l.change) {
    case Change::copy_values:
    case Change::destroy:
      return fmt::format("space={}", l.a);
    case Change::show:
    case Change::hide:
      return fmt::format("spaces={}", list_text(l.list));
    case Change::set_current:
      return fmt::format("display={} space={}", l.text, l.a);
    case Change::create:
      // The doubled braces are fmt's escape, so options 0 prints as "options=0 values={}".
      return fmt::format("options={} values={{}}", l.b);
    case Change::move_windows:
      return fmt::format("windows={} space={}", list_text(l.list), l.a);
    case Change::add_windows:
      return fmt::format("space={} windows={} options={}", l.a, list_text(l.list), l.b);
    case Change::assign_all:
      return fmt::format("pid={}", static_cast<std::int32_t>(l.a));
    case Change::assign_space:
      return fmt::format("pid={} space={}", static_cast<std::int32_t>(l.a), l.b);
    case Change::move_space:
      return fmt::format("space={} display={} index={}", l.a, l.text, l.b);
  }
  return {};
}

// alloc and init give an owned reference, and the autorelease hands it to the caller unowned. The
// class must already be registered by ensure_bridged_classes.
id make_result(const char* cls, std::uint64_t value) {
  id r = objc::msg_send<id>(objc::msg_send<id>(objc::class_object(objc_getClass(cls)), sel_registerName("alloc")),
                            sel_registerName("init"));
  object_setInstanceVariable(r, "a0", reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
  return objc_autorelease(r);
}

// Reads the arguments, queues the landing and returns at once, so a caller sees the result before
// the model changes. An exception from check_fault leaves neither a landing nor a journal entry; a
// null fault is journalled as "nil" and queues nothing.
id perform(id self, SEL cmd) {
  const Row* row = row_of(self);
  if (row == nullptr) return nil;
  const std::string call = fmt::format("{} {}", row->cls, sel_getName(cmd));
  Landing l = landing_of(self, *row);
  const std::string args = fmt::format("{} {}", sel_getName(cmd), journal_text(l));
  auto fault = check_fault(call, {});  // raises an injected exception
  if (fault && fault->effect == Fault::Effect::null) {
    journal_record(row->cls, args, "nil");
    return nil;
  }
  // A malformed fault changes only the returned object; the change is still queued and journalled
  // as usual.
  const bool opaque = fault && fault->effect == Fault::Effect::malformed;
  if (row->change == Change::create) {
    // The ID is taken now because the result must carry it before the space exists. It is used up
    // even if the landing never comes.
    l.a = with_model([](Model& m) { return m.next_space_id++; });
  }
  with_model([&](Model& m) {
    auto it = m.bridged_timing.find(row->cls);
    const BridgedTiming timing = it == m.bridged_timing.end() ? BridgedTiming{} : it->second;
    // The change is dropped silently: the journal and the returned object look the same as for one
    // that lands.
    if (timing.mode == BridgedTiming::Mode::never) return;
    // Seconds become nanoseconds, so 0.25 gives 250000000. Negative values are raised to 0 first,
    // since converting a negative double to an unsigned integer is undefined.
    const auto delay = timing.mode == BridgedTiming::Mode::after
                           ? static_cast<std::uint64_t>(std::max(0.0, timing.seconds) * 1e9)
                           : std::uint64_t{0};
    // The landing is captured by value because it outlives this call. Even with no delay it goes
    // through the timers instead of being applied here.
    m.timers.emplace(now_ns() + delay, [l](Model& mm) { land(mm, l); });
    notify_work(m);
  });
  journal_record(row->cls, args, row->change == Change::create ? fmt::format("space={}", l.a) : "performed");
  if (opaque) return make_result(kOpaqueResult, 0);
  if (row->change == Change::create) return make_result(kCreateResult, l.a);
  if (row->change == Change::copy_values) return make_result(kCopyValuesResult, l.a);
  return nil;
}

id perform_object(id self, SEL cmd) { return perform(self, cmd); }
void perform_void(id self, SEL cmd) { perform(self, cmd); }

std::uint64_t result_space_id(id self, SEL) {
  // Whatever its effect, a fault here replaces the ID with its code, while result_property_list
  // reacts only to the null effect.
  if (auto fault = check_fault("SLSBridgedSpaceCreateOperation spaceID", {})) {
    return static_cast<std::uint64_t>(fault->code);
  }
  return reinterpret_cast<std::uintptr_t>(ivar(self, "a0"));
}

id result_property_list(id self, SEL) {
  if (auto fault = check_fault("SLSBridgedSpaceCopyValuesOperation propertyListDictionary", {});
      fault && fault->effect == Fault::Effect::null) {
    return nil;
  }
  const auto space = reinterpret_cast<std::uintptr_t>(ivar(self, "a0"));
  // For space 42 the dictionary is {"id64": 42}; the autorelease below gives up this function's
  // reference to it.
  CFDictionaryRef d = make_dictionary_adopting({{make_string("id64"), make_u64(space)}});
  return objc_autorelease(reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(d))));
}

// Returns the class unregistered, because instance variables can only be added between allocation
// and registration; the caller adds methods and then registers it.
Class define(const char* name) {
  Class cls = objc_allocateClassPair(root_class(), name, 0);
  // The alignment is given as a power of two: 3 means 8 bytes.
  for (const char* iv : kArgIvars) class_addIvar(cls, iv, sizeof(void*), 3, "^v");
  return cls;
}

}  // namespace

void ensure_bridged_classes() {
  static std::once_flag once;
  // The runtime refuses a second class of the same name, so the definitions must run just once,
  // whichever thread comes first.
  std::call_once(once, [] {
    const SEL perform_sel = sel_registerName("performWithWMBridgeDelegate");
    for (const Row& row : kRows) {
      Class cls = define(row.cls);
      class_addMethod(cls, sel_registerName(row.init), init_imp(row.args), row.init_types);
      const bool returns_object = row.perform_types[0] == '@';
      class_addMethod(cls, perform_sel,
                      returns_object ? reinterpret_cast<IMP>(&perform_object) : reinterpret_cast<IMP>(&perform_void),
                      row.perform_types);
      class_addMethod(cls, sel_registerName("dealloc"), reinterpret_cast<IMP>(&dealloc_operation), "v16@0:8");
      objc_registerClassPair(cls);
    }
    // The result classes get no dealloc of their own, as their slot holds a number and there is
    // nothing to release.
    Class create = define(kCreateResult);
    class_addMethod(create, sel_registerName("spaceID"), reinterpret_cast<IMP>(&result_space_id), "Q16@0:8");
    objc_registerClassPair(create);
    Class copy = define(kCopyValuesResult);
    class_addMethod(copy, sel_registerName("propertyListDictionary"), reinterpret_cast<IMP>(&result_property_list),
                    "@16@0:8");
    objc_registerClassPair(copy);
    // This class has neither spaceID nor propertyListDictionary, so a caller that expects one of
    // the other results finds its selector missing.
    objc_registerClassPair(define(kOpaqueResult));
  });
}

// perform reads the timing when it queues a change, so changes already queued keep their landing
// time.
void set_bridged_timing(std::string class_name, BridgedTiming timing) {
  with_model([&](Model& m) { m.bridged_timing[std::move(class_name)] = timing; });
}

// Overwrites the entry of every operation class, so a timing meant for a single class has to be
// set after this call.
void set_bridged_timing_all(BridgedTiming timing) {
  with_model([&](Model& m) {
    for (const Row& row : kRows) m.bridged_timing[row.cls] = timing;
  });
}

void set_class_present(std::string class_name, bool present) { set_class_hidden(class_name, !present); }

void set_method_types(std::string class_name, std::string selector, std::string types) {
  ensure_bridged_classes();
  override_method_types(class_name, selector, std::move(types));
}

// Keeps only spaces of type 0, in the display's order: with 1 and 2 of type 0 and 5 of another
// type, [1, 5, 2] gives {1, 2}. If no display is found the window ends up sticky with no spaces.
void assign_to_all_desktops(Model& m, WindowState& w) {
  std::vector<std::uint64_t> desktops;
  if (const DisplayState* d = display_of(m, w)) {
    for (std::uint64_t s : d->spaces) {
      // at() throws for an unknown key, so each ID in a display's list must also be in m.spaces.
      if (m.spaces.at(s).type == 0) desktops.push_back(s);
    }
  }
  w.tags |= kStickyTag;
  w.spaces = std::move(desktops);
}

bool assigned_to_all_spaces(pid_t pid) {
  return with_model([&](Model& m) { return m.assigned_to_all_spaces.contains(pid); });
}

}  // namespace sys::sim
