// What an application makes of the sizes the daemon writes to its window, learnt from its
// answers, so that the layout asks for a size the window can take and never writes a refused
// one again and again.
#pragma once

#include <cstdint>
#include <optional>

#include "src/geometry.h"
#include "src/manager/window_api.h"

namespace lumvik {

// On a window whose application did not take a size the layout asked for: per axis, the
// layout's length `asked` makes a window `allowed` long. The layout asks for `allowed` in
// its place from then on, so the model holds what the window is.
struct SizeFit {
  struct Axis {
    std::int32_t asked = 0;
    std::int32_t allowed = 0;
    bool operator==(const Axis&) const = default;
  };
  std::optional<Axis> width;
  std::optional<Axis> height;
  bool operator==(const SizeFit&) const = default;
};

// The size the layout writes for a window it lays out `size`: each length the fit knows is
// asked for as the window allows it.
ISize fitted_size(const SizeFit* fit, ISize size);

// What the window made of a size the daemon wrote.
struct SizeAnswer {
  ISize size;  // what the window is now: the model's Bounds
  SizeFit fit;
};

// The answer of the window's application to the size `written` (the layout's size, maybe
// fitted through `fit`) when the window took `taken`. A length within a point of the written
// one keeps what the fit knew of that axis; another is learnt. A window that came out taller
// is asked at once for shorter heights (a cut that starts at the overshoot and doubles, a
// bounded number of times) until it fits: an application that rounds up to steps then takes
// the tallest step that fits, which it keeps; one that does not stays at its last answer.
// Nothing is written for a width: the column takes the window's.
SizeAnswer answer_size(manager::WindowApi& window, const SizeFit* fit, ISize written, ISize taken);

}  // namespace lumvik
