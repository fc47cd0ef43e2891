#include "src/ecs/systems/commit.h"

#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/ecs/systems/resize_verify.h"
#include "src/manager/enhanced_ui.h"
#include "src/types/debug_span.h"
#include "src/types/debug_text.h"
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
  ISize before;  // what the window layer knew of the window before the write
  ecs::Entity entity;
  bool fitted = false;    // the window has a SizeFit
  bool asked = false;     // and a SizeAsk
  bool resizing = false;  // within an animated resize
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
                        ecs::Res<ecs::ComputeTaskPool> pool, ecs::Res<ecs::Time> time, ecs::Commands commands) {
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
  std::vector<SizeVisit> visits;
  for (auto [entity, window, bounds, ratio, fitted, asked, resizing] : windows) {
    if (carried(drag, entity)) continue;  // the drag moves it; this change is dropped
    // A display that reads as having no width keeps the ratio the window had.
    if (const std::int32_t display = display_width(entity); display > 0) {
      *ratio = WidthRatio{static_cast<double>(bounds.width) / static_cast<double>(display)};
    }
    visits.push_back(
        {window.api.get(), {bounds.width, bounds.height}, window->frame().size(), entity, fitted, asked, resizing});
  }
  visit_on_pool(*pool, visits, [](const SizeVisit& v) { v.window->resize(v.size); });

  // What the read right after each write says.
  const ecs::Duration now = time->elapsed();
  for (const SizeVisit& v : visits) {
    if (!commands.contains(v.entity)) continue;
    if (v.before == v.size) {
      // Nothing was written: the window is at that size (often the answer just taken).
      if (v.asked) commands.entity(v.entity).remove<SizeAsk>();
      continue;
    }
    const ISize after = v.window->frame().size();
    switch (read_after_write(v.before, v.size, after)) {
      case WriteRead::Unchanged:
        commands.entity(v.entity).insert(SizeAsk{v.size, std::nullopt, now + kSizeAnswerWait});
        break;
      case WriteRead::Taken:
        // A fitted size taken settles the fit; otherwise there is nothing to learn.
        if (v.fitted && !v.resizing) {
          commands.entity(v.entity).insert(SizeAsk{v.size, after, now});
        } else if (v.asked) {
          commands.entity(v.entity).remove<SizeAsk>();
        }
        break;
      case WriteRead::Answered:
        if (!v.resizing) {
          commands.entity(v.entity).insert(SizeAsk{v.size, after, now});
        } else if (v.asked) {
          commands.entity(v.entity).remove<SizeAsk>();
        }
        break;
    }
  }
}

void answer_size_asks(AskedSizeQuery windows, ecs::Res<ecs::ComputeTaskPool> pool, ecs::Res<ecs::Time> time,
                      ecs::Commands commands) {
  if (windows.is_empty()) return;
  DebugSpan span(logging::Level::trace, kCommitTarget, "answer_size_asks");
  const ecs::Duration now = time->elapsed();
  struct Due {
    ecs::Entity entity;
    manager::WindowApi* window;
    std::optional<ISize> answer;
  };
  std::vector<Due> due;
  for (auto [entity, window, bounds, ask, fit, resizing] : windows) {
    if (ask.answer == std::nullopt && ask.due > now) continue;
    // Resized again (its end is verified on its own), or laid out anew since the write.
    const bool moved_on = resizing || ISize{bounds.get().width, bounds.get().height} != ask.written;
    if (moved_on) {
      commands.entity(entity).remove<SizeAsk>();
      continue;
    }
    due.push_back({entity, window.api.get(), ask.answer});
  }
  // The reads of the windows that showed no change, one task per window.
  std::vector<Due*> unread;
  for (Due& d : due) {
    if (!d.answer) unread.push_back(&d);
  }
  visit_on_pool(*pool, unread, [](Due* d) {
    if (const auto frame = d->window->update_frame()) d->answer = frame->size();
  });
  for (const Due& d : due) {
    commands.entity(d.entity).remove<SizeAsk>();
    auto item = windows.get(d.entity);
    if (!item || !d.answer) continue;  // unreadable: the model keeps the size written
    auto [entity, window, bounds, ask, fit, resizing] = *item;
    const SizeAnswer answer = answer_size(fit, ask.written, *d.answer, now);
    if (!size_matches(answer.size, ask.written) || fit != nullptr) {
      logging::debug(kCommitTarget, "window {} answered {} for {}; the model holds {}", window->id(),
                     debug_string(*d.answer), debug_string(ask.written), debug_string(answer.size));
    }
    bounds.set_if_neq(Bounds{answer.size.width, answer.size.height});
    if (fit == nullptr || *fit != answer.fit) commands.entity(entity).insert(answer.fit);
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
