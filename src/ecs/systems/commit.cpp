#include "src/ecs/systems/commit.h"

#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/ecs/systems/resize_verify.h"
#include "src/manager/enhanced_ui.h"
#include "src/types/debug_span.h"
#include "sys/objc.h"

namespace lumvik {

namespace {

constexpr std::string_view kCommitTarget = "lumvik::ecs::systems";

struct PositionVisit {
  manager::WindowApi* window;
  IVec2 origin;
};

struct SizeVisit {
  manager::WindowApi* window;
  ISize size;
  ecs::Entity entity;
  bool verify = false;  // not within an animated resize
};

// Runs `visit` on every item, one task per item on the compute pool, and returns when all
// have finished; with fewer than two pool threads, all on the calling thread in order. Each
// visit has its own autorelease pool: the pool threads have none.
template <class Item, class Visit>
void visit_on_pool(const ecs::TaskPool& pool, const std::vector<Item>& items, const Visit& visit) {
  const auto in_pool = [&visit](const Item& item) {
    sys::objc::AutoreleasePool autorelease;
    visit(item);
  };
  if (pool.thread_count() < 2) {
    for (const Item& item : items) in_pool(item);
    return;
  }
  pool.scope([&](ecs::Scope& scope) {
    for (const Item& item : items) scope.spawn([&in_pool, &item] { in_pool(item); });
  });
}

bool carried(const std::optional<ecs::Res<WindowDrag>>& drag, ecs::Entity window) {
  return drag && (*drag)->carries(window);
}

}  // namespace

void commit_window_position(
    std::optional<ecs::Res<WindowDrag>> drag,
    ecs::Query<ecs::Entity, const Window&, const Position&, ecs::Changed<Position>> windows,
    ecs::Res<ecs::ComputeTaskPool> pool) {
  if (windows.is_empty()) return;
  DebugSpan span(logging::Level::trace, kCommitTarget, "commit_window_position");
  std::vector<PositionVisit> visits;
  for (auto [entity, window, position] : windows) {
    if (carried(drag, entity)) continue;  // the drag moves it; this change is dropped
    visits.push_back({window.api.get(), {position.x, position.y}});
  }
  visit_on_pool(*pool, visits, [](const PositionVisit& v) { v.window->reposition(v.origin); });
}

void commit_window_size(std::optional<ecs::Res<WindowDrag>> drag, ActiveWorkspace active,
                        ecs::Query<const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>> strips,
                        ecs::Query<const manager::Display&> displays, CommittedSizeQuery windows,
                        ecs::Res<ecs::ComputeTaskPool> pool, ecs::Commands commands) {
  if (windows.is_empty()) return;
  DebugSpan span(logging::Level::trace, kCommitTarget, "commit_window_size");
  const std::int32_t default_width = active.active_display().bounds.width();
  // The width of the display of the first strip that holds the window, else the default.
  const auto display_width = [&](ecs::Entity window) {
    for (auto [strip, parent] : strips) {
      if (!strip.contains(window)) continue;
      if (parent == nullptr) return default_width;
      auto display = displays.get(parent->parent);
      return display ? (*display).bounds.width() : default_width;
    }
    return default_width;
  };
  // A display that reads as having no width keeps the ratio the window had.
  const auto refresh_ratio = [&](ecs::Entity entity, ecs::Mut<WidthRatio>& ratio, std::int32_t width) {
    if (const std::int32_t display = display_width(entity); display > 0) {
      *ratio = WidthRatio{static_cast<double>(width) / static_cast<double>(display)};
    }
  };
  std::vector<SizeVisit> visits;
  for (auto [entity, window, bounds, ratio, fit, resizing] : windows) {
    if (carried(drag, entity)) continue;  // the drag moves it; this change is dropped
    refresh_ratio(entity, ratio, bounds.get().width);
    visits.push_back({window.api.get(), {bounds.get().width, bounds.get().height}, entity, !resizing});
  }
  visit_on_pool(*pool, visits, [](const SizeVisit& v) { v.window->resize(v.size); });

  // The sizes the windows did not take (the resize read them back).
  for (const SizeVisit& v : visits) {
    const IRect frame = v.window->frame();
    const ISize taken{frame.width(), frame.height()};
    if (!v.verify || size_matches(taken, v.size)) continue;
    auto item = windows.get(v.entity);
    if (!item) continue;
    auto [entity, window, bounds, ratio, fit, resizing] = *item;
    const SizeAnswer answer = answer_size(*v.window, fit, v.size, taken);
    *bounds = Bounds{answer.size.width, answer.size.height};
    refresh_ratio(entity, ratio, answer.size.width);
    if (commands.contains(entity)) commands.entity(entity).insert(answer.fit);
  }
}

void verify_window_position(ecs::Query<ecs::Entity, const Window&, const Position&, VerifyWindowPosition&> windows,
                            ecs::Commands commands) {
  if (windows.is_empty()) return;
  DebugSpan span(logging::Level::trace, kCommitTarget, "verify_window_position");
  for (auto [entity, window, position, verify] : windows) {
    const IVec2 origin{position.x, position.y};
    const auto frame = window->update_frame();
    if (frame && frame->min == origin) {
      commands.entity(entity).remove<VerifyWindowPosition>();
      continue;
    }
    // Ignored, or unreadable: write again (a fresh read lets the write through).
    window->reposition(origin);
    const std::uint8_t left = verify->passes_left;
    verify->passes_left = left > 0 ? left - 1 : 0;
    if (left <= 1) commands.entity(entity).remove<VerifyWindowPosition>();
  }
}

bool uptime_registry_sweep() { return manager::enhanced_ui_restoration_due(); }

void run_deferred_ui_restore() { manager::restore_enhanced_ui(false); }

}  // namespace lumvik
