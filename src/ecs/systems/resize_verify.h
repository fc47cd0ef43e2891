// Resizes that may not land where they were asked: the check once a resize has ended, and the
// second look at an anchored window one second later.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/size_fit.h"

namespace lumvik {

// The rectangle spanned by a window's Position and Bounds, corners ordered.
IRect window_rect(const Position& position, const Bounds& bounds);

using VerifiedWindowQuery = ecs::Query<Window&, const Position&, ecs::Opt<const RepositionMarker&>, Bounds&,
                                      ecs::Opt<const ResizeAnchor&>, ecs::Has<FocusedMarker>>;

struct VerifyResizeParams {
  ecs::RemovedComponents<ResizeMarker> removed;
  ecs::Query<ecs::Entity, ecs::With<ResizeMarker>> resizing;
  VerifiedWindowQuery windows;
  ecs::Query<const LayoutStrip&> strips;
  ecs::Query<const SizeFit&> fits;
  ecs::Query<ecs::Entity, ecs::With<SizeAsk>> asked;
  ecs::Res<ecs::Time> time;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&VerifyResizeParams::removed), ecs::field(&VerifyResizeParams::resizing),
                      ecs::field(&VerifyResizeParams::windows), ecs::field(&VerifyResizeParams::strips),
                      ecs::field(&VerifyResizeParams::fits),    ecs::field(&VerifyResizeParams::asked),
                      ecs::field(&VerifyResizeParams::time),    ecs::field(&VerifyResizeParams::commands)};
  }
};
// For every window whose resize ended since the last run: its ResizeAnchor goes; a window
// whose last write its application has not answered yet (SizeAsk) is left to that answer, as
// is one that the read finds as the daemon last knew it (the final size may not have been
// written yet): its answer is read a second later (a SizeAsk). Otherwise, when the system
// reports a size more than a point off, the window's answer is
// taken (answer_size) into the model and its SizeFit, an anchored window is looked at again in
// one second (AwaitResize), and a window that came out two or more points wider widens the
// narrower windows of its column.
void verify_window_resize(VerifyResizeParams params);

struct ResolveResizeParams {
  ecs::Res<ecs::Time> time;
  ecs::Query<ecs::Entity, AwaitResize&, const Position&, ecs::Opt<const RepositionMarker&>> awaiting;
  VerifiedWindowQuery windows;
  ecs::Query<const LayoutStrip&> strips;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&ResolveResizeParams::time), ecs::field(&ResolveResizeParams::awaiting),
                      ecs::field(&ResolveResizeParams::windows), ecs::field(&ResolveResizeParams::strips),
                      ecs::field(&ResolveResizeParams::commands)};
  }
};
// One second after a mismatch: the frames of the window's whole column are read again, the
// model follows them and the column gets one common width (the widest); when the window is
// still off its size and the focused window of the column stands where the mismatch was seen,
// the anchor is restored there and the strip laid out again around it.
void resolve_awaited_resize(ResolveResizeParams params);

}  // namespace lumvik
