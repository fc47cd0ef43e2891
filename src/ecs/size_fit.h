// What an application makes of the sizes the daemon writes to its window, learnt from its
// answers, so that the layout asks for a size the window can take and never writes a refused
// one again and again.
//
// An answer is what the window is once its application has had the chance to answer a write:
// the read right after the write when it shows the window changed, else a resize report that
// shows the window at the size written, else a read one second after the write (an
// application may carry a write out late; the read right after it then still shows the window
// as it was). The model holds the size written until the answer comes.
#pragma once

#include <cstdint>
#include <optional>

#include "ecs/time.h"
#include "src/geometry.h"

namespace lumvik {

// On a window whose application did not take a size the layout asked for: per axis, the
// layout's length `asked` is written as `allowed`, so the model holds what the window is. A
// window that came out taller than its row is asked for shorter heights one answer at a time
// (`cut` under the layout's height, doubling), until it fits, until it keeps its height through
// two shorter asks (then its known minimum), or until the next ask would go under half the
// row's height.
struct SizeFit {
  struct Axis {
    std::int32_t asked = 0;
    std::int32_t allowed = 0;
    std::int32_t taken = 0;  // the length of the window at its last answer
    std::int32_t cut = 0;    // a shorter height under way: how far under `asked` it is; else 0
    std::uint8_t kept = 0;   // shorter asks in a row that the window answered at `taken`
    // Learnt from the window not taking the layout's own length (rather than from the shorter
    // heights asked of it): the layout asks for its length again once the memory lapses.
    bool refused = false;
    bool operator==(const Axis&) const = default;
  };
  std::optional<Axis> width;
  std::optional<Axis> height;
  // A height the window was found not to go below: none under it is written.
  std::optional<std::int32_t> min_height;
  // When the last answer was taken (the frame clock's elapsed time).
  ecs::Duration answered{};
  bool operator==(const SizeFit&) const = default;
};

// A size written to a window, and its answer: in hand (a read right after the write that
// showed the window changed, or a resize report at the size written), or, for a window that
// showed no change, the read at `due`.
struct SizeAsk {
  ISize written;
  std::optional<ISize> answer;
  ecs::Duration due{};
  bool operator==(const SizeAsk&) const = default;
};

// How long after a write a window that showed no change is read for its answer.
inline constexpr ecs::Duration kSizeAnswerWait = ecs::Duration::seconds(1);
// How long a refused length is written in the form the window took: a layout pass after that
// asks for the layout's own length again, once, as an application may take it by then. (A
// height found by shorter asks is kept: asking again would make the window jump.)
inline constexpr ecs::Duration kRefusalMemory = ecs::Duration::seconds(5);

// The size the layout writes for a window it lays out `wanted` at `now`: each length the fit
// knows for it as the window allows it (a refused one only when answered less than
// kRefusalMemory ago), and no height under the window's known minimum.
ISize fitted_size(const SizeFit* fit, ISize wanted, ecs::Duration now);

// The memory ends where the layout wants another length than the one refused; true when the
// fit changed.
bool forget_other_lengths(SizeFit& fit, ISize wanted);

// The memory ends where the window, on its own, reported a length other than what it was
// answering with (the application took the layout's length, or resized the window itself);
// a height under the known minimum ends that too. True when the fit changed.
bool forget_left_lengths(SizeFit& fit, ISize reported);

// What a read right after a size write says: the window took it (within a point), showed no
// change (the application may not have answered yet), or answered with another size.
enum class WriteRead : std::uint8_t { Taken, Unchanged, Answered };
WriteRead read_after_write(ISize before, ISize written, ISize after);

// A size counts as taken within one point on each axis.
bool size_matches(ISize a, ISize b);

// What the window made of a size the daemon wrote.
struct SizeAnswer {
  ISize size;  // what the window is: the model's Bounds
  SizeFit fit;
};

// The answer `taken` of the window to the size `written` (the layout's size, maybe fitted
// through `fit`), at `now`. A length taken as written ends what the fit knew of it, unless it
// was a fitted one; another is learnt. A height taller than the layout's is followed by the next
// shorter ask (never under half the layout's height nor the known minimum), which the layout
// writes for its height (fitted_size); at the end of the asks the window's height is what it
// takes. A width is never asked again: the column takes the window's.
SizeAnswer answer_size(const SizeFit* fit, ISize written, ISize taken, ecs::Duration now);

}  // namespace lumvik
