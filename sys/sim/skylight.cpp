// The window server (SkyLight) and the Core Graphics display, window-list and cursor calls.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "saturating.h"
#include "sys/core_graphics.h"
#include "sys/skylight.h"

namespace sys::sim {

// Answers window-server and Core Graphics calls from the shared model, so a change made by one
// call, such as a cursor warp or a new front process, is seen by later ones. Most calls check
// their pointers, ask whether a fault is set, then read or change the model under its lock, and
// many journal the outcome. Window lists follow the model's z-order. Reading window details takes
// a fixed order: make a query, copy an iterator from it, and advance before the first read. Copy
// and create calls return references that the caller must release.
std::optional<std::int64_t> integer_of(const Object* o) {
  if (o == nullptr || o->kind != Kind::number) return std::nullopt;
  const auto* n = static_cast<const NumberObject*>(o);
  if (n->rep == NumberObject::Rep::i64) return n->as_i64;
  // Values above the signed range wrap to negative but keep their bits, so the cast back to
  // unsigned in on_space_list restores the same Space id.
  if (n->rep == NumberObject::Rep::u64) return static_cast<std::int64_t>(n->as_u64);
  // A plain cast of a double outside the integer's range is undefined behaviour, hence the
  // saturating one.
  return saturating_cast<std::int64_t>(n->as_f64);
}

// Items that are not numbers are dropped, so the result can be shorter than the array and
// positions need not match. A null array gives an empty list.
std::vector<std::int64_t> integers_of(CFArrayRef array) {
  std::vector<std::int64_t> out;
  if (auto* a = as<ArrayObject>(array)) {
    for (const Object* item : a->items) {
      if (auto v = integer_of(item)) out.push_back(*v);
    }
  }
  return out;
}

namespace {

// One window's values as they were when the query was made. Iterating reads these copies and needs
// no model lock.
struct IteratorEntry {
  CGWindowID id = 0;
  std::uint64_t tags = 0;
  std::uint64_t attributes = 0;
  CGWindowID parent = 0;
  // Unset makes the getter return null, while an empty list makes it return an empty array.
  std::optional<std::vector<std::int64_t>> corner_radii;
};

// The entries are constant, so one query can yield several iterators, each with its own copy and
// position.
struct WindowQueryObject final : Object {
  static constexpr Kind kKind = Kind::window_query;
  explicit WindowQueryObject(std::vector<IteratorEntry> e) : Object(kKind), entries(std::move(e)) {}
  const std::vector<IteratorEntry> entries;
};

struct WindowIteratorObject final : Object {
  static constexpr Kind kKind = Kind::window_iterator;
  explicit WindowIteratorObject(std::vector<IteratorEntry> e) : Object(kKind), entries(std::move(e)) {}
  const std::vector<IteratorEntry> entries;
  // Starts before the first entry and ends at the size, one past the last; current() is null at
  // both ends. With two entries it goes -1, 0, 1, 2.
  std::ptrdiff_t index = -1;  // advanced by one thread at a time
  const IteratorEntry* current() const {
    // The size is cast to signed because comparing -1 with an unsigned size would turn -1 into a
    // huge number.
    return index >= 0 && index < static_cast<std::ptrdiff_t>(entries.size()) ? &entries[static_cast<std::size_t>(index)]
                                                                             : nullptr;
  }
};

std::string list_text(const std::vector<std::int64_t>& v) { return fmt::format("[{}]", fmt::join(v, ", ")); }

// True when the window is on at least one of the listed Spaces; an empty list matches nothing. The
// caller must hold the model's lock.
bool on_space_list(const Model& m, const WindowState& w, const std::vector<std::int64_t>& spaces) {
  for (std::int64_t s : spaces) {
    if (std::find(w.spaces.begin(), w.spaces.end(), static_cast<std::uint64_t>(s)) != w.spaces.end()) return true;
    // A sticky window is on every Space of its display.
    if ((w.tags & 0x800) != 0) {
      // Say a display has Spaces 3 and 4 and the window lists only 3. Asking for 4 matches if the
      // window is sticky, because Space 4 belongs to the window's display, and fails otherwise.
      auto it = m.spaces.find(static_cast<std::uint64_t>(s));
      const DisplayState* d = display_of(m, w);
      if (it != m.spaces.end() && d != nullptr && it->second.display == d->id) return true;
    }
  }
  return false;
}

// Sorts the edges first, so a negative size works: origin 100 with width -40 covers 60 up to but
// not including 100. Leaving out the far edge means two windows side by side never both claim the
// shared edge, and an empty rectangle contains nothing.
bool contains(const CGRect& r, CGPoint p) {
  const double x0 = std::min(r.origin.x, r.origin.x + r.size.width);
  const double x1 = std::max(r.origin.x, r.origin.x + r.size.width);
  const double y0 = std::min(r.origin.y, r.origin.y + r.size.height);
  const double y1 = std::max(r.origin.y, r.origin.y + r.size.height);
  return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1;
}

std::string owner_name(const Model& m, pid_t pid) {
  auto it = m.processes.find(pid);
  // A pid without a process record still gets a name, so the owner name entry is present for such
  // windows too.
  return it == m.processes.end() ? std::string("Lumvik") : it->second.state.name;
}

// Builds the description of one window, returned with a reference the caller takes over. It reads
// the window and its process, so the model's lock must be held. The keys must be spelled as in the
// kCGWindow constants below, which callers use for lookups.
CFDictionaryRef window_info(const Model& m, const WindowState& w) {
  Value::Dictionary d;
  d.emplace_back("kCGWindowNumber", Value::integer(w.id));
  d.emplace_back("kCGWindowLayer", Value::integer(w.layer));
  d.emplace_back("kCGWindowOwnerPID", Value::integer(w.pid));
  d.emplace_back("kCGWindowOwnerName", Value::string(owner_name(m, w.pid)));
  d.emplace_back("kCGWindowName", Value::string(w.title));
  d.emplace_back("kCGWindowBounds", Value::dictionary({{"X", Value::floating(w.frame.origin.x)},
                                                       {"Y", Value::floating(w.frame.origin.y)},
                                                       {"Width", Value::floating(w.frame.size.width)},
                                                       {"Height", Value::floating(w.frame.size.height)}}));
  d.emplace_back("kCGWindowIsOnscreen", Value::boolean(w.ordered_in && on_current_space(m, w)));
  d.emplace_back("kCGWindowAlpha", Value::floating(1.0));
  return static_cast<CFDictionaryRef>(Value::dictionary(std::move(d)).build());
}

// The fault of a call that answers an array: null, or a malformed tree in place of the answer.
bool faulted_array(const std::optional<Fault>& fault, CFArrayRef* out) {
  // True means the calling function must return *out at once, even when it is null. With no fault,
  // *out is left as it was.
  if (!fault) return false;
  *out = fault->effect == Fault::Effect::malformed ? static_cast<CFArrayRef>(fault->value.build()) : nullptr;
  return true;
}

}  // namespace
}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

const CFStringRef kCGWindowNumber = constant_string("kCGWindowNumber");
const CFStringRef kCGWindowLayer = constant_string("kCGWindowLayer");
const CFStringRef kCGWindowOwnerPID = constant_string("kCGWindowOwnerPID");
const CFStringRef kCGWindowOwnerName = constant_string("kCGWindowOwnerName");
const CFStringRef kCGWindowName = constant_string("kCGWindowName");
const CFStringRef kCGWindowBounds = constant_string("kCGWindowBounds");
const CFStringRef kCGWindowIsOnscreen = constant_string("kCGWindowIsOnscreen");
const CFStringRef kCGWindowAlpha = constant_string("kCGWindowAlpha");

CGSConnectionID SLSMainConnectionID() {
  const std::int32_t id = with_model([](Model& m) -> std::int32_t {
    // The ids form a script: each call takes the front one until a single id is left, which then
    // repeats. With 0, 0, 5 the calls give 0, 0, 5, 5. An empty script gives 0.
    if (m.main_connection.empty()) return 0;
    const std::int32_t front = m.main_connection.front();
    if (m.main_connection.size() > 1) m.main_connection.pop_front();
    return front;
  });
  journal_record("SLSMainConnectionID", "", fmt::format("{}", id));
  return id;
}

std::int32_t SLSGetSpaceManagementMode(CGSConnectionID cid) {
  const std::int32_t mode = with_model([](Model& m) { return m.space_management_mode; });
  journal_record("SLSGetSpaceManagementMode", fmt::format("cid={}", cid), fmt::format("{}", mode));
  return mode;
}

CGError SLSGetConnectionIDForPSN(CGSConnectionID cid, const ProcessSerialNumber* psn, CGSConnectionID* out) {
  ensure_initialized();
  // Returns before the fault check and the journal, so a call with a null pointer leaves no trace
  // in either.
  if (psn == nullptr || out == nullptr) return kCGErrorIllegalArgument;
  auto fault = check_fault("SLSGetConnectionIDForPSN", {std::nullopt, std::nullopt, psn_text(psn)});
  CGError result = kCGErrorSuccess;
  // What the call wrote; the caller's variable is left alone on failure.
  std::optional<CGSConnectionID> answer;
  if (fault) {
    result = static_cast<CGError>(fault->code);
  } else {
    Model& m = model();
    // The lock ends with this block, so the journal entry below is written without holding it.
    Lock lock(m.mutex);
    ProcessRec* p = process_by_psn(m, *psn);
    // A process that has exited is treated like an unknown one, and the caller's variable keeps
    // its value.
    if (p == nullptr || !p->state.alive) {
      result = kCGErrorIllegalArgument;
    } else {
      answer = p->state.connection;
      *out = *answer;
    }
  }
  journal_record("SLSGetConnectionIDForPSN", fmt::format("cid={} psn={}", cid, psn_text(psn)),
                 answer ? fmt::format("{} out={}", result, *answer) : fmt::format("{}", result));
  return result;
}

CGError SLSConnectionGetPID(CGSConnectionID cid, pid_t* pid) {
  ensure_initialized();
  if (pid == nullptr) return kCGErrorIllegalArgument;
  if (auto fault = check_fault("SLSConnectionGetPID", {std::nullopt, static_cast<std::uint64_t>(cid), ""}))
    return static_cast<CGError>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  // The program's own connection is looked for first and answered with the model's own pid. Zero
  // is excluded here and in the loop, so it cannot match a connection that was never set.
  if (cid != 0 && cid == own_connection(m)) {
    *pid = m.self_pid;
    return kCGErrorSuccess;
  }
  // Goes through the process order, so if two processes had the same connection the earlier one
  // would be the answer.
  for (pid_t p : m.process_order) {
    if (m.processes[p].state.connection == cid && cid != 0) {
      *pid = p;
      return kCGErrorSuccess;
    }
  }
  return kCGErrorIllegalArgument;
}

CGError SLSGetWindowOwner(CGSConnectionID, CGWindowID window, CGSConnectionID* owner) {
  ensure_initialized();
  if (owner == nullptr) return kCGErrorIllegalArgument;
  if (auto fault = check_fault("SLSGetWindowOwner", {std::nullopt, window, ""}))
    return static_cast<CGError>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  WindowRec* w = find_window(m, window);
  // Unknown and closed windows give the same error, and *owner is not written.
  if (w == nullptr || !w->state.alive) return kCGErrorIllegalArgument;
  *owner = w->state.owner_connection;
  return kCGErrorSuccess;
}

// Lists the ids of windows on the given Spaces, in z-order. The options and the two tag masks are
// journaled but play no part in the choice.
CFArrayRef SLSCopyWindowsWithOptionsAndTags(CGSConnectionID cid, CGSConnectionID owner, CFArrayRef spaces,
                                            std::uint32_t options, std::uint64_t* set_tags, std::uint64_t* clear_tags) {
  ensure_initialized();
  const auto space_ids = integers_of(spaces);
  const std::string args =
      fmt::format("cid={} owner={} spaces={} options={} set_tags={} clear_tags={}", cid, owner, list_text(space_ids),
                  options, set_tags == nullptr ? 0 : *set_tags, clear_tags == nullptr ? 0 : *clear_tags);
  CFArrayRef out = nullptr;
  // The fault check comes before the model is read, so a fault replaces the whole answer and the
  // journal says "fault" in place of ids.
  if (faulted_array(check_fault("SLSCopyWindowsWithOptionsAndTags", {std::nullopt, std::nullopt, ""}), &out)) {
    journal_record("SLSCopyWindowsWithOptionsAndTags", args, "fault");
    return out;
  }
  std::vector<std::int64_t> ids;
  {
    Model& m = model();
    Lock lock(m.mutex);
    for (CGWindowID id : m.z_order) {
      // The index operator would add a blank record for an unknown id, so z_order must hold only
      // ids that have a record in windows.
      const WindowState& w = m.windows[id].state;
      if (!w.alive || !w.in_window_list) continue;
      // Owner 0 stands for windows of any connection.
      if (owner != 0 && w.owner_connection != owner) continue;
      if (on_space_list(m, w, space_ids)) ids.push_back(id);
    }
  }
  journal_record("SLSCopyWindowsWithOptionsAndTags", args, list_text(ids));
  std::vector<CFTypeRef> items;
  // Each number is created with its own reference, and make_array_adopting takes these over, so
  // nothing is released here.
  for (std::int64_t id : ids) items.push_back(make_i32(static_cast<std::int32_t>(id)));
  return make_array_adopting(items);
}

SLSWindowQueryRef SLSWindowQueryWindows(CGSConnectionID cid, CFArrayRef windows, std::int32_t count) {
  ensure_initialized();
  auto ids = integers_of(windows);
  // The count can shorten the list but not extend it: three ids with count 2 leave the first two,
  // while a negative count or 5 leaves all three. It applies after items that are not numbers have
  // been dropped.
  if (count >= 0 && static_cast<std::size_t>(count) < ids.size()) ids.resize(static_cast<std::size_t>(count));
  auto fault = check_fault("SLSWindowQueryWindows", {});
  journal_record("SLSWindowQueryWindows", fmt::format("cid={} windows={} count={}", cid, list_text(ids), count),
                 fault ? "null" : "query");
  if (fault) return nullptr;
  std::vector<IteratorEntry> entries;
  Model& m = model();
  Lock lock(m.mutex);
  for (std::int64_t id : ids) {
    WindowRec* w = find_window(m, static_cast<CGWindowID>(id));
    // Unknown and closed windows are skipped, so a caller must match entries by window id, not by
    // position in the request.
    if (w == nullptr || !w->state.alive) continue;
    // Copies the values while the lock is held. The tags go through reported_tags, so they need
    // not equal the raw tags that on_space_list tests.
    entries.push_back(
        {w->state.id, reported_tags(w->state), w->state.attributes, w->state.parent, w->state.corner_radii});
  }
  return ref_of<SLSWindowQueryRef>(create<WindowQueryObject>(std::move(entries)));
}

SLSWindowIteratorRef SLSWindowQueryResultCopyWindows(SLSWindowQueryRef query) {
  auto* q = as<WindowQueryObject>(query);
  if (q == nullptr) return nullptr;
  if (check_fault("SLSWindowQueryResultCopyWindows", {})) return nullptr;
  // The iterator gets its own copy of the entries, so it does not depend on the query staying
  // alive, and it starts before the first one.
  return ref_of<SLSWindowIteratorRef>(create<WindowIteratorObject>(q->entries));
}

// Moves on one entry and tells whether there is one to read. With two entries the calls give true,
// true, false, and further calls stay false because the index stops at the size.
bool SLSWindowIteratorAdvance(SLSWindowIteratorRef iterator) {
  auto* it = as<WindowIteratorObject>(iterator);
  if (it == nullptr) return false;
  if (it->index < static_cast<std::ptrdiff_t>(it->entries.size())) ++it->index;
  return it->current() != nullptr;
}
CGWindowID SLSWindowIteratorGetWindowID(SLSWindowIteratorRef iterator) {
  // Gives 0 before the first advance and after the last entry, as the tags, attributes and parent
  // getters do.
  auto* it = as<WindowIteratorObject>(iterator);
  return it == nullptr || it->current() == nullptr ? 0 : it->current()->id;
}
std::uint64_t SLSWindowIteratorGetTags(SLSWindowIteratorRef iterator) {
  auto* it = as<WindowIteratorObject>(iterator);
  return it == nullptr || it->current() == nullptr ? 0 : it->current()->tags;
}
std::uint64_t SLSWindowIteratorGetAttributes(SLSWindowIteratorRef iterator) {
  auto* it = as<WindowIteratorObject>(iterator);
  return it == nullptr || it->current() == nullptr ? 0 : it->current()->attributes;
}
CGWindowID SLSWindowIteratorGetParentID(SLSWindowIteratorRef iterator) {
  auto* it = as<WindowIteratorObject>(iterator);
  // A 0 here can mean a window whose parent is 0 as well as no current entry, so go by the result
  // of the advance call.
  return it == nullptr || it->current() == nullptr ? 0 : it->current()->parent;
}
CFArrayRef SLSWindowIteratorGetCornerRadii(SLSWindowIteratorRef iterator) {
  auto* it = as<WindowIteratorObject>(iterator);
  // Null covers three cases: no iterator, no current entry, and a window without recorded radii.
  // The caller must be ready for it even in the middle of a valid iteration.
  if (it == nullptr || it->current() == nullptr || !it->current()->corner_radii) return nullptr;
  std::vector<CFTypeRef> items;
  for (std::int64_t r : *it->current()->corner_radii) items.push_back(make_i64(r));
  return make_array_adopting(items);
}

CFArrayRef SLSCopyAssociatedWindows(CGSConnectionID cid, CGWindowID window) {
  ensure_initialized();
  CFArrayRef out = nullptr;
  if (faulted_array(check_fault("SLSCopyAssociatedWindows", {std::nullopt, window, ""}), &out)) {
    journal_record("SLSCopyAssociatedWindows", fmt::format("cid={} window={}", cid, window), "fault");
    return out;
  }
  std::vector<CFTypeRef> items;
  Model& m = model();
  Lock lock(m.mutex);
  // An unknown or closed window gives an empty array; null is left to the fault path above.
  if (WindowRec* w = find_window(m, window); w != nullptr && w->state.alive) {
    for (CGWindowID a : w->state.associated) items.push_back(make_i32(static_cast<std::int32_t>(a)));
  }
  return make_array_adopting(items);
}

CGError SLSWindowIsOrderedIn(CGSConnectionID, CGWindowID window, bool* ordered_in) {
  ensure_initialized();
  if (ordered_in == nullptr) return kCGErrorIllegalArgument;
  if (auto fault = check_fault("SLSWindowIsOrderedIn", {std::nullopt, window, ""}))
    return static_cast<CGError>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  WindowRec* w = find_window(m, window);
  // Only an unknown window is an error. A closed one that still has its record succeeds and
  // reports false.
  if (w == nullptr) return kCGErrorIllegalArgument;
  *ordered_in = w->state.alive && w->state.ordered_in;
  return kCGErrorSuccess;
}

CFArrayRef SLSCopySpacesForWindows(CGSConnectionID cid, std::int32_t selector, CFArrayRef windows) {
  ensure_initialized();
  const auto ids = integers_of(windows);
  CFArrayRef out = nullptr;
  if (faulted_array(check_fault("SLSCopySpacesForWindows", {}), &out)) {
    journal_record("SLSCopySpacesForWindows",
                   fmt::format("cid={} selector={} windows={}", cid, selector, list_text(ids)), "fault");
    return out;
  }
  // Gathers the union of the windows' Spaces in the order first met: windows on 3, 4 and on 4, 5
  // give 3, 4, 5. The result does not tell which window is on which Space, so a caller who needs
  // that asks for one window at a time. The selector is journaled but does not change the answer.
  std::vector<std::uint64_t> spaces;
  {
    Model& m = model();
    Lock lock(m.mutex);
    for (std::int64_t id : ids) {
      WindowRec* w = find_window(m, static_cast<CGWindowID>(id));
      if (w == nullptr || !w->state.alive) continue;
      for (std::uint64_t s : w->state.spaces) {
        if (std::find(spaces.begin(), spaces.end(), s) == spaces.end()) spaces.push_back(s);
      }
    }
  }
  journal_record("SLSCopySpacesForWindows", fmt::format("cid={} selector={} windows={}", cid, selector, list_text(ids)),
                 fmt::format("[{}]", fmt::join(spaces, ", ")));
  std::vector<CFTypeRef> items;
  // Space ids are 64-bit, so they are made as unsigned 64-bit numbers, where window ids are made
  // as 32-bit ones.
  for (std::uint64_t s : spaces) items.push_back(make_u64(s));
  return make_array_adopting(items);
}

// Finds the first window in z-order under a point, and its owner. Hitting nothing is still a
// success, with window 0, owner 0 and the point handed back as it came. The flags are journaled
// only.
CGError SLSFindWindowAndOwner(CGSConnectionID cid, CGWindowID below, std::int32_t direction, std::int32_t flags,
                              CGPoint point, CGPoint* out_point, CGWindowID* out_window, CGSConnectionID* out_owner) {
  ensure_initialized();
  auto fault = check_fault("SLSFindWindowAndOwner", {std::nullopt, below, ""});
  CGError result = kCGErrorSuccess;
  CGWindowID found = 0;
  CGSConnectionID owner = 0;
  CGPoint local = point;
  if (fault) {
    result = static_cast<CGError>(fault->code);
  } else {
    Model& m = model();
    Lock lock(m.mutex);
    // The search starts with the first window unless a window is named and the direction is -1;
    // then it starts just after that one.
    bool searching = below == 0 || direction != -1;
    for (CGWindowID id : m.z_order) {
      if (!searching) {
        // The named window turns the search on but is itself skipped. With order 9, 7, 5 and below
        // 7, window 5 is the first one tested. If the named window is not in the order, the search
        // never starts and nothing is found.
        searching = id == below;
        continue;
      }
      const WindowState& w = m.windows[id].state;
      // A window must be open, ordered in, not minimized, on a current Space and under the point.
      // The others are passed over, so the window behind them can be hit.
      if (!w.alive || !w.ordered_in || w.minimized || !on_current_space(m, w) || !contains(w.frame, point)) continue;
      found = id;
      owner = w.owner_connection;
      // Relative to the window's origin: the point (130, 80) in a window at (100, 50) becomes (30,
      // 30).
      local = {point.x - w.frame.origin.x, point.y - w.frame.origin.y};
      break;
    }
  }
  // The outputs are written on success only, and each may be null if the caller does not want it.
  if (result == kCGErrorSuccess) {
    if (out_point != nullptr) *out_point = local;
    if (out_window != nullptr) *out_window = found;
    if (out_owner != nullptr) *out_owner = owner;
  }
  journal_record("SLSFindWindowAndOwner",
                 fmt::format("cid={} below={} direction={} flags={} point=({}, {})", cid, below, direction, flags,
                             point.x, point.y),
                 fmt::format("{} window={} owner={}", result, found, owner));
  return result;
}

CGError SLSSetWindowListBrightness(CGSConnectionID cid, const CGWindowID* windows, const float* levels,
                                   std::int32_t count) {
  ensure_initialized();
  auto fault = check_fault("SLSSetWindowListBrightness", {});
  CGError result = kCGErrorSuccess;
  std::vector<std::string> pairs;
  // Null arrays are accepted when the count is 0, since nothing is read from them. Bad arguments
  // take precedence over a fault's code.
  if (count < 0 || (count > 0 && (windows == nullptr || levels == nullptr))) {
    result = kCGErrorIllegalArgument;
  } else if (fault) {
    result = static_cast<CGError>(fault->code);
  } else {
    Model& m = model();
    Lock lock(m.mutex);
    for (std::int32_t i = 0; i < count; ++i) {
      // Noted before the lookup, so the journal shows the full request even for windows the model
      // does not know. Such windows are skipped without an error, and the rest are still set.
      pairs.push_back(fmt::format("{}:{}", windows[i], levels[i]));
      if (WindowRec* w = find_window(m, windows[i])) w->state.brightness = levels[i];
    }
  }
  journal_record("SLSSetWindowListBrightness", fmt::format("cid={} count={} [{}]", cid, count, fmt::join(pairs, ", ")),
                 fmt::format("{}", result));
  return result;
}

CGError SLSGetDisplayMenubarHeight(CGDirectDisplayID display, std::uint32_t* height) {
  ensure_initialized();
  if (height == nullptr) return kCGErrorIllegalArgument;
  if (auto fault = check_fault("SLSGetDisplayMenubarHeight", {std::nullopt, display, ""}))
    return static_cast<CGError>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  const DisplayState* d = find_display(m, display);
  if (d == nullptr) return kCGErrorIllegalArgument;
  const double h = d->menubar_height;
  *height = std::isfinite(h) ? saturating_cast<std::uint32_t>(std::round(h)) : 0;
  return kCGErrorSuccess;
}

CFStringRef SLSCopyActiveMenuBarDisplayIdentifier(CGSConnectionID cid) {
  ensure_initialized();
  auto fault = check_fault("SLSCopyActiveMenuBarDisplayIdentifier", {});
  std::optional<std::string> uuid;
  if (!fault) {
    Model& m = model();
    Lock lock(m.mutex);
    const DisplayState* d = m.active_menubar ? find_display(m, *m.active_menubar) : nullptr;
    // Falls back to the first display when no active menu bar is set or its display is no longer
    // there. With no displays at all the result is null.
    if (d == nullptr && !m.displays.empty()) d = &m.displays.front();
    // The text is copied so that the string can be built after the lock is gone and the display
    // may have changed.
    if (d != nullptr) uuid = d->uuid;
  }
  journal_record("SLSCopyActiveMenuBarDisplayIdentifier", fmt::format("cid={}", cid), uuid.value_or("null"));
  if (fault && fault->effect == Fault::Effect::malformed) return static_cast<CFStringRef>(fault->value.build());
  return uuid ? make_string(*uuid) : nullptr;
}

// Returns the current Space of a display named by its identifier or its UUID, or 0 if none
// matches. A fault's code is returned as the Space id itself, as there is no separate error value.
CGSSpaceID SLSManagedDisplayGetCurrentSpace(CGSConnectionID cid, CFStringRef display_identifier) {
  ensure_initialized();
  const std::string id = string_or_empty(display_identifier);
  auto fault = check_fault("SLSManagedDisplayGetCurrentSpace", {std::nullopt, std::nullopt, id});
  CGSSpaceID space = 0;
  if (fault) {
    space = static_cast<CGSSpaceID>(fault->code);
  } else {
    Model& m = model();
    Lock lock(m.mutex);
    auto wanted = parse_uuid(id);
    for (const auto& d : m.displays) {
      // The test of wanted matters: two texts that are not UUIDs both parse to an empty optional,
      // and those compare equal, so without it an unknown name would match a display whose UUID
      // cannot be read.
      if (d.identifier == id || (wanted && parse_uuid(d.uuid) == wanted)) {
        space = d.current_space;
        break;
      }
    }
  }
  journal_record("SLSManagedDisplayGetCurrentSpace", fmt::format("cid={} display={}", cid, id),
                 fmt::format("{}", space));
  return space;
}

std::int32_t SLSSpaceGetType(CGSConnectionID cid, CGSSpaceID space) {
  ensure_initialized();
  auto fault = check_fault("SLSSpaceGetType", {std::nullopt, space, ""});
  std::int32_t type = 0;
  if (fault) {
    type = static_cast<std::int32_t>(fault->code);
  } else {
    Model& m = model();
    Lock lock(m.mutex);
    auto it = m.spaces.find(space);
    // An unknown Space leaves the type at 0, which cannot be told apart from a Space whose type is
    // 0.
    if (it != m.spaces.end()) type = it->second.type;
  }
  journal_record("SLSSpaceGetType", fmt::format("cid={} space={}", cid, space), fmt::format("{}", type));
  return type;
}

// Describes each display with its current Space and its list of Spaces. The tree is put together
// as plain values under the lock, then journaled and turned into Core Foundation objects after the
// lock is released.
CFArrayRef SLSCopyManagedDisplaySpaces(CGSConnectionID cid) {
  ensure_initialized();
  CFArrayRef out = nullptr;
  if (faulted_array(check_fault("SLSCopyManagedDisplaySpaces", {}), &out)) {
    journal_record("SLSCopyManagedDisplaySpaces", fmt::format("cid={}", cid), "fault");
    return out;
  }
  Value::Array displays;
  {
    Model& m = model();
    Lock lock(m.mutex);
    for (const DisplayState& d : m.displays) {
      Value::Array spaces;
      for (std::uint64_t sid : d.spaces) {
        // Throws if a display lists a Space that has no record, so the two must be changed
        // together when Spaces are added or removed.
        const SpaceState& s = m.spaces.at(sid);
        Value::Dictionary entry = {
            {"id64", Value::unsigned_integer(s.id)}, {"type", Value::integer(s.type)}, {"uuid", Value::string(s.uuid)}};
        // Spaces of this type get extra entries: the full-screen window if one is set, and a tile
        // list that is present even when empty. Each tile gives the same window id under both of
        // its keys.
        if (s.type == 4) {
          if (s.fullscreen_window) entry.emplace_back("fs_wid", Value::integer(*s.fullscreen_window));
          Value::Array tiles;
          for (CGWindowID t : s.tiles) {
            tiles.push_back(Value::dictionary({{"fs_wid", Value::integer(t)}, {"TileWindowID", Value::integer(t)}}));
          }
          entry.emplace_back("TileLayoutManager", Value::dictionary({{"TileSpaces", Value::array(std::move(tiles))}}));
        }
        spaces.push_back(Value::dictionary(std::move(entry)));
      }
      displays.push_back(
          Value::dictionary({{"Display Identifier", Value::string(d.identifier)},
                             {"Current Space", Value::dictionary({{"id64", Value::unsigned_integer(d.current_space)}})},
                             {"Spaces", Value::array(std::move(spaces))}}));
    }
  }
  Value tree = Value::array(std::move(displays));
  journal_record("SLSCopyManagedDisplaySpaces", fmt::format("cid={}", cid), tree.debug());
  return static_cast<CFArrayRef>(tree.build());
}

CGError SLSGetCurrentCursorLocation(CGSConnectionID, CGPoint* point) {
  ensure_initialized();
  if (point == nullptr) return kCGErrorIllegalArgument;
  if (auto fault = check_fault("SLSGetCurrentCursorLocation", {})) return static_cast<CGError>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  *point = m.cursor;
  return kCGErrorSuccess;
}

// Brings a process to the front and, if the window is an open one of that process, moves its focus
// there. The whole change is made under one lock, so other threads do not see the new front
// process with the old focus. The options are journaled only.
CGError _SLPSSetFrontProcessWithOptions(const ProcessSerialNumber* psn, CGWindowID window, std::uint32_t options) {
  ensure_initialized();
  if (psn == nullptr) return kCGErrorIllegalArgument;
  auto fault = check_fault("_SLPSSetFrontProcessWithOptions", {std::nullopt, window, psn_text(psn)});
  CGError result = kCGErrorSuccess;
  if (fault) {
    result = static_cast<CGError>(fault->code);
  } else {
    Model& m = model();
    Lock lock(m.mutex);
    ProcessRec* p = process_by_psn(m, *psn);
    if (p == nullptr || !p->state.alive) {
      result = kCGErrorIllegalArgument;
    } else if (!p->state.behaviour.refuses_focus) {
      // Compared before the front process is set, or the test would see the new value. Asking for
      // the process already in front does not count as a switch.
      if (m.front != p->state.pid) ++m.front_switches;
      set_front_locked(m, p->state.pid);
      WindowRec* w = find_window(m, window);
      // With window 0, a closed window or another process's window, the process still comes to the
      // front and this focus step is skipped.
      if (w != nullptr && w->state.alive && w->state.pid == p->state.pid) {
        // The application may put the focus on another of its windows.
        const CGWindowID chosen = focus_target(*p, window);
        WindowRec* c = find_window(m, chosen);
        // Uses the application's own choice if that window is open, and the requested window
        // otherwise, so focus does not land on a closed window.
        set_focused_window(m, *p, c != nullptr && c->state.alive ? chosen : window, true);
      }
      // Runs last, once the front process and the focused window are both settled, and also when
      // no window was focused.
      follow_focus(m);
    }
  }
  journal_record("_SLPSSetFrontProcessWithOptions",
                 fmt::format("psn={} window={} options={:#x}", psn_text(psn), window, options),
                 fmt::format("{}", result));
  return result;
}

// Sorts a posted event record by its bytes and keeps it in the model. Once the pointers are
// checked it returns success, even for records it does not recognize or that break the version
// rule below.
CGError SLPSPostEventRecordTo(const ProcessSerialNumber* psn, const std::uint8_t* record) {
  ensure_initialized();
  if (psn == nullptr || record == nullptr) return kCGErrorIllegalArgument;
  EventRecord r;
  r.psn_high = psn->highLongOfPSN;
  r.psn_low = psn->lowLongOfPSN;
  // Reads 248 bytes, so the caller's buffer must be at least that long; the length cannot be
  // checked from here.
  r.bytes.assign(record, record + 248);
  // Copied with memcpy because the byte buffer need not be aligned for a 32-bit read. The id is
  // taken in the machine's own byte order.
  std::memcpy(&r.window, record + 0x3C, 4);
  // Covers the 16 bytes from 0x20 through 0x2F; the end of the range is not included.
  const bool all_ff = std::all_of(record + 0x20, record + 0x30, [](std::uint8_t b) { return b == 0xFF; });
  // Byte 0x04 is the same for both kinds, and byte 0x08 tells them apart: 0x0D for focus, 1 or 2
  // for a key window, which must also have the filled range and the byte at 0x3A. The sequence
  // comes from 0x8A for focus and from 0x08 for a key window. Records that fit neither keep the
  // default kind.
  if (record[0x04] == 0xF8 && record[0x08] == 0x0D) {
    r.kind = EventRecord::Kind::focus;
    r.sequence = record[0x8A];
  } else if (record[0x04] == 0xF8 && (record[0x08] == 1 || record[0x08] == 2) && all_ff && record[0x3A] == 0x10) {
    r.kind = EventRecord::Kind::key_window;
    r.sequence = record[0x08];
  }
  r.time_ns = now_ns();
  with_model([&](Model& m) {
    // The violation is noted in addition to keeping the record, so the posting itself can still be
    // inspected.
    if (r.kind == EventRecord::Kind::key_window && m.os_major == 14) {
      record_violation(m, fmt::format("key-window record posted for window {} on macOS 14", r.window));
    }
    keep_record(m.event_records, r);
  });
  journal_record("SLPSPostEventRecordTo",
                 fmt::format("psn={} kind={} sequence={} window={}", psn_text(psn), static_cast<int>(r.kind),
                             r.sequence, r.window),
                 "0");
  return kCGErrorSuccess;
}

CGError _SLPSGetFrontProcess(ProcessSerialNumber* psn) {
  ensure_initialized();
  if (psn == nullptr) return kCGErrorIllegalArgument;
  if (auto fault = check_fault("_SLPSGetFrontProcess", {})) return static_cast<CGError>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  ProcessRec* p = m.front ? find_process(m, *m.front) : nullptr;
  // Covers both no front process and a front pid without a process record; *psn is not written.
  if (p == nullptr) return kCGErrorNoneAvailable;
  *psn = {p->state.psn_high, p->state.psn_low};
  return kCGErrorSuccess;
}

// Looks up functions that callers fetch by name at run time. The result has a generic type and
// must be cast back to the function's real type before it is called. A name not listed here gives
// null, as does a null name.
GenericFunction dynamic_symbol(const char* name) {
  ensure_initialized();
  const std::string wanted = name == nullptr ? "" : name;
  {
    Model& m = model();
    Lock lock(m.mutex);
    // Checked before the table, so a symbol the model marks as missing is null even though it is
    // implemented here. That lets callers be run as if the system lacked it.
    if (m.missing_symbols.contains(wanted)) return nullptr;
  }
  if (wanted == "SLSWindowIteratorGetCornerRadii")
    return reinterpret_cast<GenericFunction>(&SLSWindowIteratorGetCornerRadii);
  if (wanted == "_AXUIElementGetWindow") return reinterpret_cast<GenericFunction>(&_AXUIElementGetWindow);
  if (wanted == "_AXUIElementCreateWithRemoteToken") {
    return reinterpret_cast<GenericFunction>(&_AXUIElementCreateWithRemoteToken);
  }
  if (wanted == "_SLPSSetFrontProcessWithOptions")
    return reinterpret_cast<GenericFunction>(&_SLPSSetFrontProcessWithOptions);
  if (wanted == "SLPSPostEventRecordTo") return reinterpret_cast<GenericFunction>(&SLPSPostEventRecordTo);
  if (wanted == "_SLPSGetFrontProcess") return reinterpret_cast<GenericFunction>(&_SLPSGetFrontProcess);
  return nullptr;
}

// Core Graphics.

CGError CGGetActiveDisplayList(std::uint32_t max_displays, CGDirectDisplayID* displays, std::uint32_t* count) {
  ensure_initialized();
  if (count == nullptr) return kCGErrorIllegalArgument;
  // The extra text separates the two usual steps, asking for the count and filling the array, so a
  // fault can be aimed at one of them.
  if (auto fault =
          check_fault("CGGetActiveDisplayList", {std::nullopt, std::nullopt, displays == nullptr ? "count" : "fill"}))
    return static_cast<CGError>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  if (displays == nullptr) {
    *count = static_cast<std::uint32_t>(m.displays.size());
    return kCGErrorSuccess;
  }
  std::uint32_t n = 0;
  for (const auto& d : m.displays) {
    // Stops at the caller's capacity. With two displays and room for one, one id is written and
    // the count is 1, not 2.
    if (n >= max_displays) break;
    displays[n++] = d.id;
  }
  *count = n;
  return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID() {
  ensure_initialized();
  if (auto fault = match_fault("CGMainDisplayID", {})) return static_cast<CGDirectDisplayID>(fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  // The first display in the model is the main one, so the order of that list matters. Without
  // displays the result is 0.
  return m.displays.empty() ? 0 : m.displays.front().id;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
  return with_model([&](Model& m) {
    const DisplayState* d = find_display(m, display);
    // An unknown display gives an empty rectangle instead of an error, so the caller must treat a
    // zero size as no display.
    return d == nullptr ? CGRectZero : d->bounds;
  });
}

CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display) {
  ensure_initialized();
  if (check_fault("CGDisplayCreateUUIDFromDisplayID", {std::nullopt, display, ""})) return nullptr;
  Model& m = model();
  Lock lock(m.mutex);
  const DisplayState* d = find_display(m, display);
  if (d == nullptr) return nullptr;
  auto bytes = parse_uuid(d->uuid);
  // A UUID text that cannot be parsed gives null, the same as an unknown display.
  return bytes ? make_uuid(*bytes) : nullptr;
}

CGDirectDisplayID CGDisplayGetDisplayIDFromUUID(CFUUIDRef uuid) {
  ensure_initialized();
  auto* u = as<UuidObject>(uuid);
  if (u == nullptr) return 0;
  Model& m = model();
  Lock lock(m.mutex);
  for (const auto& d : m.displays) {
    // Compares parsed bytes, not text. A display whose UUID cannot be parsed has no value here and
    // so matches nothing, and the search goes on.
    if (parse_uuid(d.uuid) == u->bytes) return d.id;
  }
  return 0;
}

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to) {
  ensure_initialized();
  CFArrayRef out = nullptr;
  // The option is passed as decimal text, so a fault can be aimed at one combination: on-screen
  // only (1) with desktop elements excluded (16) is "17".
  if (faulted_array(check_fault("CGWindowListCopyWindowInfo", {std::nullopt, relative_to, fmt::format("{}", option)}),
                    &out)) {
    journal_record("CGWindowListCopyWindowInfo", fmt::format("option={} relative_to={}", option, relative_to), "fault");
    return out;
  }
  std::vector<CFTypeRef> items;
  std::vector<CGWindowID> ids;
  {
    Model& m = model();
    Lock lock(m.mutex);
    for (CGWindowID id : m.z_order) {
      const WindowState& w = m.windows[id].state;
      if (!w.alive || !w.in_window_list) continue;
      // Each option bit narrows the list on its own, and bits combine. With this bit only the
      // named window can remain; without it relative_to has no effect on the list. With no bits
      // set, every open window in the window list is returned.
      if ((option & kCGWindowListOptionIncludingWindow) != 0 && id != relative_to) continue;
      if ((option & kCGWindowListOptionOnScreenOnly) != 0 && !(w.ordered_in && on_current_space(m, w))) continue;
      // Layers below 0 count as desktop elements.
      if ((option & kCGWindowListExcludeDesktopElements) != 0 && w.layer < 0) continue;
      // Must be built while the lock is held, since it reads the window and its process. The array
      // made at the end takes over the reference.
      items.push_back(window_info(m, w));
      ids.push_back(id);
    }
  }
  journal_record("CGWindowListCopyWindowInfo", fmt::format("option={} relative_to={}", option, relative_to),
                 fmt::format("[{}]", fmt::join(ids, ", ")));
  return make_array_adopting(items);
}

CGError CGWarpMouseCursorPosition(CGPoint point) {
  ensure_initialized();
  if (auto fault = match_fault("CGWarpMouseCursorPosition", {})) return static_cast<CGError>(fault->code);
  with_model([&](Model& m) {
    // Moves the cursor that SLSGetCurrentCursorLocation reports, and the warp is also kept in a
    // record. A fault returns earlier, leaving both as they were.
    m.cursor = point;
    keep_record(m.cursor_record.warps, point);
  });
  journal_record("CGWarpMouseCursorPosition", fmt::format("({}, {})", point.x, point.y), "0");
  return kCGErrorSuccess;
}

CGError CGSetLocalEventsSuppressionInterval(double seconds) {
  // Stored for later inspection; the warp call above does not consult it.
  with_model([&](Model& m) { m.cursor_record.suppression_interval = seconds; });
  return kCGErrorSuccess;
}

CGError CGAssociateMouseAndMouseCursorPosition(bool connected) {
  // Recorded in the same way. Warping moves the cursor whether or not the two are associated.
  with_model([&](Model& m) { m.cursor_record.associated = connected; });
  return kCGErrorSuccess;
}

}  // namespace sys
