// The program's twelve plugins, in the order the app assembly adds them: the eight feature
// plugins, each by itself, then the four function plugins together.
//
// Each feature's issue fills its plugin's build with its systems, observers and resources;
// until then a build adds only what other parts already rely on.
#pragma once

#include <string>

#include "ecs/app.h"

namespace lumvik {

// Inserts WindowDrag (idle); the mouse, drag and pointer systems come with the pointer work.
struct MouseEventsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "MouseEventsPlugin"; }
};
// Trackpad scrolling and paging of the strips.
struct ScrollEventsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "ScrollEventsPlugin"; }
};
// Native desktops.
struct DesktopEventsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "DesktopEventsPlugin"; }
};
// Virtual workspaces.
struct WorkspaceEventsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "WorkspaceEventsPlugin"; }
};
// The layout chain.
struct LayoutEventsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "LayoutEventsPlugin"; }
};
// Focus.
struct FocusEventsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "FocusEventsPlugin"; }
};
// Display changes.
struct DisplayEventsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "DisplayEventsPlugin"; }
};
// Display setups.
struct DisplaySetupsPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "DisplaySetupsPlugin"; }
};

// A function plugin with a name.
struct FunctionPlugin : ecs::Plugin {
  FunctionPlugin(std::string plugin_name, void (*build_fn)(ecs::App&)) : name_(std::move(plugin_name)), fn_(build_fn) {}
  void build(ecs::App& app) override { fn_(app); }
  std::string name() const override { return name_; }

 private:
  std::string name_;
  void (*fn_)(ecs::App&);
};

// The observers of the model (filled by the event observers).
void register_triggers(ecs::App& app);
// The command handlers (filled by the commands).
void register_commands(ecs::App& app);
// The overview's systems (filled by the overview).
void register_overview(ecs::App& app);

}  // namespace lumvik
