#include "src/platform/workspace.h"

#include <memory>

#include "src/util/objc_class.h"

namespace lumvik {

namespace {

constexpr char kClassName[] = "Observer";

EventSender* sender_of(sys::id self) {
  void* flag = nullptr;
  sys::object_getInstanceVariable(self, "drop_flag", &flag);
  if (flag == nullptr) return nullptr;
  void* sender = nullptr;
  sys::object_getInstanceVariable(self, "ivars", &sender);
  return static_cast<EventSender*>(sender);
}

void dealloc_observer(sys::id self, sys::SEL) {
  std::unique_ptr<EventSender> owned(sender_of(self));  // made in create_workspace_observer
  sys::object_setInstanceVariable(self, "drop_flag", nullptr);
  sys::object_setInstanceVariable(self, "ivars", nullptr);
}

sys::Class observer_class() {
  static const sys::Class cls = util::define_class(
      kClassName, {"ivars", "drop_flag"}, {{"dealloc", reinterpret_cast<sys::IMP>(&dealloc_observer), "v16@0:8"}});
  return cls;
}

}  // namespace

WorkspaceObserver create_workspace_observer(EventSender events) {
  sys::id object = sys::class_createInstance(observer_class(), 0);
  sys::object_setInstanceVariable(object, "ivars", new EventSender(std::move(events)));  // freed by dealloc
  sys::object_setInstanceVariable(object, "drop_flag", object);
  WorkspaceObserver observer(object);  // retains
  sys::objc_release(object);
  return observer;
}

const EventSender* observer_events(sys::id observer) { return sender_of(observer); }

}  // namespace lumvik
