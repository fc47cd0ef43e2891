// Clicks and scrolling over the open overview: a click picks the window or row to close
// into; scrolling pans one row or scrolls the rows of one display and redraws that display.
#pragma once

#include <utility>

#include "src/overview/close.h"
#include "src/overview/phase.h"
#include "src/overview/view.h"
#include "sys/core_graphics.h"

namespace lumvik {

// The range [lower, upper] of a row's pan: the content may move left only as far as its right
// edge reaches the usable right edge (when it is wider than the usable range), and right only
// until its left edge reaches the usable left edge.
std::pair<double, double> overview_pan_limits(const OverviewDisplay& display, const OverviewRow& row);

// Scrolls the display's rows by `amount`, kept between the first row's and the last row's
// limits; answers whether the scroll changed.
bool scroll_panel_rows(OverviewDisplay& display, double amount);

// Hit-tests a click (global point, y down), chooses the rows to close into and springs the
// overview closed.
void overview_click(sys::CGPoint point, OverviewPhase& phase, OverviewSession::Open& session, OverviewViewState& view,
                    CloseWorld world);

// Pans the row or scrolls the rows under the point and redraws that display at once; answers
// whether anything moved.
bool overview_scroll(sys::CGPoint point, double dx, double dy, OverviewSession::Open& session, OverviewViewState& view);

}  // namespace lumvik
