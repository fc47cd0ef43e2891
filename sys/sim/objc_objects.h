// Runtime classes and their instances.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "object.h"
#include "sys/objc.h"

namespace sys::sim {

struct MethodRec {
  IMP imp = nullptr;
  std::string types;
};

// A class or a metaclass. Classes are objects too (immortal): a message sent to a class is
// looked up in its metaclass, whose methods are the class methods. A metaclass's superclass
// is its class's superclass's metaclass; the root metaclass's superclass is the root class, so
// classes answer the root class's instance methods; every metaclass's class is the root
// metaclass.
struct ClassRec final : Object {
  static constexpr Kind kKind = Kind::objc_class;
  ClassRec() : Object(kKind) {}
  std::string name;
  const ClassRec* superclass = nullptr;
  const ClassRec* isa = nullptr;  // a class's metaclass; a metaclass's root metaclass
  bool is_meta = false;
  bool registered = false;
  std::vector<std::unique_ptr<std::string>> ivars;        // stable addresses serve as Ivar
  std::map<std::string, MethodRec, std::less<>> methods;  // by selector name
  std::set<std::string> protocols;
};

const MethodRec* find_method(const ClassRec* cls, SEL selector);

// Test overrides of the runtime, undone by reset_runtime_overrides: classes objc_getClass
// does not find, and methods with other type encodings.
void set_class_hidden(const std::string& name, bool hidden);
void override_method_types(const std::string& class_name, const std::string& selector, std::string types);
void reset_runtime_overrides();

// NSObject, found without the journal.
Class root_class();
// Registers SkyLight's bridged Space operation classes once (skylight_bridged.cpp).
void ensure_bridged_classes();

// What a framework class keeps for one of its instances (a window's frame, a view's bounds).
struct FrameworkState {
  virtual ~FrameworkState() = default;
};

// An instance of a runtime class. Its "dealloc" runs when the last reference goes.
struct InstanceObject final : Object {
  static constexpr Kind kKind = Kind::objc_instance;
  explicit InstanceObject(const ClassRec* c);
  void finalize() override;
  const ClassRec* cls;
  std::map<std::string, void*, std::less<>> ivars;
  std::unique_ptr<FrameworkState> framework;  // set by the framework class's initialiser
};

// Registers AppKit's NSResponder, NSView, NSWindow and NSPanel once (appkit_views.cpp).
void ensure_appkit_classes();
// NSView, found without the journal.
Class view_class();

}  // namespace sys::sim
