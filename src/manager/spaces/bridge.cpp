/*
 * Reads and changes native Spaces through SkyLight and the Core Graphics window list. Queries call
 * C functions and filter the returned lists down to usable numbers. Changes go through Objective-C
 * operation objects: bridged checks the login session, opens a pool and catches exceptions, while
 * perform resolves the class, initialises the operation and sends it. The shared attempted flag
 * travels between the two, so that an error can say whether the change may already have taken
 * effect. Resolved classes are cached in classes_, failures included.
 */
#include "src/manager/spaces/bridge.h"

#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "src/util/cf.h"
#include "src/util/retained.h"
#include "sys/core_graphics.h"
#include "sys/foundation.h"
#include "sys/skylight.h"

namespace lumvik::manager::spaces {

namespace {

using util::integer_value;
using util::Retained;
using Kind = BridgeError::Kind;

// may_have_applied defaults to false, which fits errors found before an operation is sent; later
// errors must pass it explicitly.
BridgeError error(Kind kind, std::string message, bool may_have_applied = false) {
  return BridgeError{kind, std::move(message), may_have_applied};
}

// Tested as a single bit: tags 0x801 count as sticky, tags 0x401 do not.
constexpr std::uint64_t kStickyTag = 0x800;

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}
// Windows on other layers are left out by windows_on_space and windows_of_pid.
bool is_tiled_layer(std::int32_t layer) { return layer == 0 || layer == 3 || layer == 8; }

// Relies on toll-free bridging of the arrays, strings and dictionaries passed here. Ownership does
// not change, so the caller's handle must outlive the use of the result.
sys::id as_id(sys::CFTypeRef ref) { return reinterpret_cast<sys::id>(const_cast<void*>(ref)); }

// The session keys, made once for the life of the process.
struct SessionKeys {
  sys::CFStringRef on_console = sys::CFSTR("kCGSSessionOnConsoleKey");
  sys::CFStringRef login_done = sys::CFSTR("kCGSessionLoginDoneKey");
  sys::CFStringRef screen_locked = sys::CFSTR("CGSSessionScreenIsLocked");
};
const SessionKeys& session_keys() {
  static const SessionKeys k;
  return k;
}

struct WindowListKeys {
  sys::CFStringRef number = sys::CFSTR("kCGWindowNumber");
  sys::CFStringRef layer = sys::CFSTR("kCGWindowLayer");
  sys::CFStringRef owner_pid = sys::CFSTR("kCGWindowOwnerPID");
};
const WindowListKeys& window_list_keys() {
  static const WindowListKeys k;
  return k;
}

std::optional<std::int32_t> i32_member(sys::CFDictionaryRef entry, sys::CFStringRef key) {
  const auto v = integer_value(sys::CFDictionaryGetValue(entry, key));
  // A number out of range is refused instead of being narrowed: 4294967297 would otherwise turn
  // into 1 and name another window.
  if (!v || !fits_i32(*v)) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

struct WindowMetadata {
  std::int32_t number = 0;
  WindowInfo info;
};

// One entry of the Core Graphics window list: its number and layer must be integers that fit
// in signed 32 bits; the owner pid falls back to 0.
std::optional<WindowMetadata> window_metadata(sys::CFTypeRef entry) {
  if (!util::is_cf_type(entry, sys::CFDictionaryGetTypeID())) return std::nullopt;
  const auto* dict = static_cast<sys::CFDictionaryRef>(entry);
  const auto& k = window_list_keys();
  const auto number = i32_member(dict, k.number);
  const auto layer = i32_member(dict, k.layer);
  if (!number || !layer) return std::nullopt;
  // An unreadable owner does not discard the entry, because its number and layer are still of use;
  // windows_of_pid treats the 0 as unknown.
  return WindowMetadata{*number, WindowInfo{*layer, i32_member(dict, k.owner_pid).value_or(0)}};
}

// Calls `each` with every element of a window list that passes the metadata rule.
template <class F>
void for_each_metadata(sys::CFArrayRef list, F&& each) {
  const sys::CFIndex count = sys::CFArrayGetCount(list);
  for (sys::CFIndex i = 0; i < count; ++i) {
    if (auto meta = window_metadata(sys::CFArrayGetValueAtIndex(list, i))) each(*meta, sys::CFArrayGetValueAtIndex(list, i));
  }
}

// NSArray of NSNumber (autoreleased numbers, a +1 array).
template <class T, class Make>
Retained<sys::CFArrayRef> number_array(std::span<const T> values, Make make) {
  // Holds bare pointers to autoreleased numbers, so the caller needs an open pool. The array's
  // callbacks retain the numbers, which then live as long as the array.
  std::vector<const void*> numbers;
  numbers.reserve(values.size());
  for (T v : values) numbers.push_back(make(v));
  return Retained<sys::CFArrayRef>::adopt(sys::CFArrayCreate(sys::kCFAllocatorDefault, numbers.data(),
                                                             static_cast<sys::CFIndex>(numbers.size()),
                                                             &sys::kCFTypeArrayCallBacks));
}
Retained<sys::CFArrayRef> window_array(std::span<const WindowId> windows) {
  return number_array(windows, [](WindowId w) { return sys::NSNumber_numberWithInt(w); });
}
Retained<sys::CFArrayRef> space_array(std::span<const SpaceId> spaces) {
  return number_array(spaces, [](SpaceId s) { return sys::NSNumber_numberWithUnsignedLongLong(s); });
}

// The window server's query for `windows`: (id, tags) of each window it reports, in order.
std::optional<std::vector<std::pair<WindowId, std::uint64_t>>> query_tags(sys::CGSConnectionID connection,
                                                                         std::span<const WindowId> windows) {
  sys::objc::AutoreleasePool pool;
  const auto ids = window_array(windows);
  const auto query = Retained<sys::SLSWindowQueryRef>::adopt(
      sys::SLSWindowQueryWindows(connection, ids.get(), static_cast<std::int32_t>(windows.size())));
  // No answer is nullopt, whereas an answer that reports no windows is an empty vector;
  // is_window_sticky and window_stickiness build on this.
  if (!query) return std::nullopt;
  const auto iterator = Retained<sys::SLSWindowIteratorRef>::adopt(sys::SLSWindowQueryResultCopyWindows(query.get()));
  if (!iterator) return std::nullopt;
  // Ids come from the iterator and are not assumed to match the request, so a window may be
  // missing and callers look results up by id.
  std::vector<std::pair<WindowId, std::uint64_t>> out;
  while (sys::SLSWindowIteratorAdvance(iterator.get())) {
    out.emplace_back(static_cast<WindowId>(sys::SLSWindowIteratorGetWindowID(iterator.get())),
                     sys::SLSWindowIteratorGetTags(iterator.get()));
  }
  return out;
}

// A class's bridged operation: its initialiser with the argument encodings, and what
// performWithWMBridgeDelegate returns.
struct ClassRow {
  const char* name;
  const char* init;
  // Unused places stay null; arg_count keeps resolve_class from comparing them.
  std::array<const char*, 3> args;
  std::size_t arg_count;
  const char* perform_returns;
};

constexpr std::array<ClassRow, kBridgedClassCount> kClassRows = {{
    {"SLSBridgedSpaceCopyValuesOperation", "initWithSpaceID:", {"Q"}, 1, "@"},
    {"SLSBridgedShowSpacesOperation", "initWithSpaces:", {"@"}, 1, "v"},
    {"SLSBridgedHideSpacesOperation", "initWithSpaces:", {"@"}, 1, "v"},
    {"SLSBridgedManagedDisplaySetCurrentSpaceOperation", "initWithDisplayIdentifier:spaceID:", {"@", "Q"}, 2, "v"},
    {"SLSBridgedSpaceCreateOperation", "initWithOptions:values:", {"I", "@"}, 2, "@"},
    {"SLSBridgedSpaceDestroyOperation", "initWithSpaceID:", {"Q"}, 1, "v"},
    {"SLSBridgedMoveWindowsToManagedSpaceOperation", "initWithWindows:spaceID:", {"@", "Q"}, 2, "v"},
    {"SLSBridgedSpaceAddWindowsAndRemoveFromSpacesOperation", "initWithSpaceID:windows:options:", {"Q", "@", "I"}, 3,
     "v"},
    {"SLSBridgedProcessAssignToAllSpacesOperation", "initWithProcess:", {"i"}, 1, "v"},
    {"SLSBridgedProcessAssignToSpaceOperation", "initWithProcess:spaceID:", {"i", "Q"}, 2, "v"},
    {"SLSBridgedMoveManagedSpaceToDisplayIndexOperation", "initWithSpaceID:displayIdentifier:index:", {"Q", "@", "I"},
     3, "v"},
}};

const ClassRow& row_of(BridgedClass slot) { return kClassRows[static_cast<std::size_t>(slot)]; }

// Takes over the copied string and frees it whether or not it matches; a null copy counts as a
// mismatch.
bool same_text(char* copied, std::string_view wanted) {
  const bool same = copied != nullptr && wanted == copied;
  std::free(copied);  // NOLINT: the runtime's copies are freed with free()
  return same;
}

// Whether the class has `selector` taking exactly `args` and returning `returns`.
bool has_method(sys::Class cls, const char* selector, std::span<const char* const> args, std::string_view returns) {
  const sys::Method method = sys::class_getInstanceMethod(cls, sys::sel_registerName(selector));
  if (method == nullptr) return false;
  // The runtime counts the hidden self and _cmd arguments too. For
  // initWithDisplayIdentifier:spaceID: with \"@\" and \"Q\" the count must be 4, and the declared
  // arguments sit at positions 2 and 3.
  if (sys::method_getNumberOfArguments(method) != args.size() + 2) return false;
  if (!same_text(sys::method_copyReturnType(method), returns)) return false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!same_text(sys::method_copyArgumentType(method, static_cast<unsigned>(k + 2)), args[k])) return false;
  }
  return true;
}

// Sends `release` to an Objective-C object when the scope ends, exceptions included.
class Owned {
 public:
  explicit Owned(sys::id object) : object_(object) {}
  ~Owned() {
    if (object_ != sys::nil) sys::objc::msg_send<void>(object_, sys::sel_registerName("release"));
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  sys::id get() const { return object_; }

 private:
  sys::id object_;
};

// resolve_class checks a method of this same name, so the two spellings must stay equal.
sys::SEL perform_selector() { return sys::sel_registerName("performWithWMBridgeDelegate"); }

// A new, uninitialised instance of the class: +alloc sent to the class.
sys::id alloc(sys::Class cls) {
  return sys::objc::msg_send<sys::id>(sys::objc::class_object(cls), sys::sel_registerName("alloc"));
}

}  // namespace

// An exception raised with a nil object has no name or reason to print, hence the fixed text.
BridgeError objc_exception_error(const sys::objc::Exception& e, bool may_have_applied) {
  if (e.nil_object()) return error(Kind::OperationFailed, "unknown Objective-C exception in SkyLight", may_have_applied);
  return error(Kind::OperationFailed, fmt::format("Objective-C exception in SkyLight: {}: {}", e.name(), e.reason()),
               may_have_applied);
}

namespace {

// The read guard: a fresh pool, and an exception turned into an error without may_have_applied.
template <class F>
auto guarded_read(F&& body) -> decltype(body()) {
  sys::objc::AutoreleasePool pool;
  try {
    return body();
  } catch (const sys::objc::Exception& e) {
    return std::unexpected(objc_exception_error(e, false));
  }
}

}  // namespace

// The connection id is fetched once and kept for the later window server queries; 0 means there is
// no session to talk to, and no bridge is made.
BridgeResult<std::unique_ptr<SkyLightDesktopBridge>> SkyLightDesktopBridge::create() {
  const ConnectionId connection = sys::SLSMainConnectionID();
  if (connection == 0) return std::unexpected(error(Kind::NoGuiSession, "SLSMainConnectionID returned 0"));
  return std::unique_ptr<SkyLightDesktopBridge>(new SkyLightDesktopBridge(connection));
}

BridgeResult<Census> SkyLightDesktopBridge::display_spaces() {
  return guarded_read([&] {
    const auto active = active_display_ids();
    return read_skylight_census(connection_, active);
  });
}

// Requires a console session that has completed login and is not locked. The lock is checked last,
// so a session that is off the console reports NoGuiSession even when it is also locked.
BridgeResult<void> SkyLightDesktopBridge::ensure_session_active() {
  const auto session = Retained<sys::CFDictionaryRef>::adopt(sys::CGSessionCopyCurrentDictionary());
  if (!session) return std::unexpected(error(Kind::NoGuiSession, "CGSessionCopyCurrentDictionary returned null"));
  const auto& k = session_keys();
  const auto on_console = read_session_flag(session.get(), k.on_console);
  if (!on_console) return std::unexpected(on_console.error());
  const auto login_done = read_session_flag(session.get(), k.login_done);
  if (!login_done) return std::unexpected(login_done.error());
  // A flag without a value counts as false, so these two must be positively set. The same default
  // further down means that a lock flag without a value reads as unlocked.
  if (!on_console->value_or(false) || !login_done->value_or(false)) {
    return std::unexpected(error(Kind::NoGuiSession, "current session is not an active console login"));
  }
  const auto locked = read_session_flag(session.get(), k.screen_locked);
  if (!locked) return std::unexpected(locked.error());
  if (locked->value_or(false)) return std::unexpected(error(Kind::SessionLocked, "screen is locked"));
  return {};
}

BridgeResult<std::vector<SpaceId>> SkyLightDesktopBridge::spaces_for_windows(WindowId window) {
  return guarded_read([&]() -> BridgeResult<std::vector<SpaceId>> {
    const WindowId one[] = {window};
    const auto ids = window_array(one);
    const auto spaces = Retained<sys::CFArrayRef>::adopt(sys::SLSCopySpacesForWindows(connection_, 7, ids.get()));
    if (!spaces) return std::unexpected(error(Kind::QueryFailed, "SLSCopySpacesForWindows returned null"));
    std::vector<SpaceId> out;
    const sys::CFIndex count = sys::CFArrayGetCount(spaces.get());
    for (sys::CFIndex i = 0; i < count; ++i) {
      const auto v = integer_value(sys::CFArrayGetValueAtIndex(spaces.get(), i));
      // Entries that are not positive integers are dropped without an error, so the result can be
      // empty although the query succeeded.
      if (v && *v > 0) out.push_back(static_cast<SpaceId>(*v));
    }
    return out;
  });
}

// Takes the Space's window ids and keeps those that the Core Graphics list places on a tiled
// layer. Suppose the ids are 12, 34 and 56, with 12 on layer 0, 34 on layer 25 and 56 not in the
// list: the lenient mode returns just 12, while the strict mode fails because 56 has no metadata.
// A window on another layer is skipped in both modes.
BridgeResult<std::vector<WindowId>> SkyLightDesktopBridge::windows_on_space(SpaceId space, bool strict) {
  return guarded_read([&]() -> BridgeResult<std::vector<WindowId>> {
    const SpaceId one[] = {space};
    const auto spaces = space_array(one);
    std::uint64_t set_tags = 0;
    std::uint64_t clear_tags = 0;
    const auto listed = Retained<sys::CFArrayRef>::adopt(sys::SLSCopyWindowsWithOptionsAndTags(
        connection_, 0, spaces.get(), strict ? 7 : 2, &set_tags, &clear_tags));
    if (!listed) return std::unexpected(error(Kind::QueryFailed, "SLSCopyWindowsWithOptionsAndTags returned null"));
    const sys::CFIndex count = sys::CFArrayGetCount(listed.get());
    // An empty Space is a valid answer and needs no metadata, so it succeeds without copying the
    // window list.
    if (count == 0) return std::vector<WindowId>{};
    const auto list = Retained<sys::CFArrayRef>::adopt(sys::CGWindowListCopyWindowInfo(0, 0));
    if (!list) return std::unexpected(error(Kind::QueryFailed, "CGWindowListCopyWindowInfo returned null"));
    // Indexed by window number, so that each listed id is looked up without scanning the whole
    // window list again.
    std::unordered_map<std::int32_t, WindowInfo> known;
    for_each_metadata(list.get(), [&](const WindowMetadata& meta, sys::CFTypeRef) { known[meta.number] = meta.info; });
    std::vector<WindowId> out;
    for (sys::CFIndex i = 0; i < count; ++i) {
      const auto v = integer_value(sys::CFArrayGetValueAtIndex(listed.get(), i));
      // The range is checked on the 64-bit value, before the cast to WindowId could change it.
      if (!v || *v < 1 || !fits_i32(*v)) {
        if (strict) {
          return std::unexpected(error(Kind::QueryFailed, "unparseable window id in SLSCopyWindowsWithOptionsAndTags"));
        }
        continue;
      }
      const auto id = static_cast<WindowId>(*v);
      auto it = known.find(id);
      if (it == known.end()) {
        if (strict) return std::unexpected(error(Kind::QueryFailed, fmt::format("missing CGWindow metadata for window {}", id)));
        continue;
      }
      if (is_tiled_layer(it->second.layer)) out.push_back(id);
    }
    return out;
  });
}

// Returns nullopt when the query fails or does not report the window, so that unknown stays
// distinct from not sticky.
std::optional<bool> SkyLightDesktopBridge::is_window_sticky(WindowId window) {
  const WindowId one[] = {window};
  const auto answer = query_tags(connection_, one);
  if (!answer) return std::nullopt;
  for (const auto& [id, tags] : *answer) {
    if (id == window) return (tags & kStickyTag) != 0;
  }
  return std::nullopt;
}

// One query serves all the windows. A window that the server does not report has no entry in the
// map, and a failed query gives an empty map, so a missing key means unknown and not false.
std::map<WindowId, bool> SkyLightDesktopBridge::window_stickiness(std::span<const WindowId> windows) {
  std::map<WindowId, bool> out;
  if (windows.empty()) return out;
  const auto answer = query_tags(connection_, windows);
  if (!answer) return out;
  for (const auto& [id, tags] : *answer) out[id] = (tags & kStickyTag) != 0;
  return out;
}

BridgeResult<std::vector<WindowId>> SkyLightDesktopBridge::associated_windows(WindowId window) {
  const auto list =
      Retained<sys::CFArrayRef>::adopt(sys::SLSCopyAssociatedWindows(connection_, static_cast<sys::CGWindowID>(window)));
  if (!list) {
    return std::unexpected(error(Kind::QueryFailed, fmt::format("SLSCopyAssociatedWindows returned null for window {}", window)));
  }
  std::vector<WindowId> out;
  const sys::CFIndex count = sys::CFArrayGetCount(list.get());
  for (sys::CFIndex i = 0; i < count; ++i) {
    const auto v = integer_value(sys::CFArrayGetValueAtIndex(list.get(), i));
    // The upper bound guards the narrowing: 3000000000 is positive but above 2147483647, so it is
    // dropped.
    if (v && *v >= 1 && *v <= std::numeric_limits<std::int32_t>::max()) out.push_back(static_cast<WindowId>(*v));
  }
  return out;
}

std::optional<WindowInfo> SkyLightDesktopBridge::window_info(WindowId window) {
  // Must come before the cast to the unsigned window id, where -1 would become 4294967295.
  if (window < 0) return std::nullopt;
  const auto list = Retained<sys::CFArrayRef>::adopt(
      sys::CGWindowListCopyWindowInfo(sys::kCGWindowListOptionIncludingWindow, static_cast<sys::CGWindowID>(window)));
  if (!list) return std::nullopt;
  std::optional<WindowInfo> found;
  for_each_metadata(list.get(), [&](const WindowMetadata& meta, sys::CFTypeRef) {
    // The number is compared again, so an entry for another window is never taken; the first match
    // wins.
    if (!found && meta.number == window) found = meta.info;
  });
  return found;
}

// Lists the process's windows on tiled layers in the order of the window list. A list that cannot
// be copied gives the same empty result as a process without windows.
std::vector<WindowId> SkyLightDesktopBridge::windows_of_pid(std::int32_t pid) {
  const auto list = Retained<sys::CFArrayRef>::adopt(sys::CGWindowListCopyWindowInfo(0, 0));
  std::vector<WindowId> out;
  if (!list) return out;
  for_each_metadata(list.get(), [&](const WindowMetadata& meta, sys::CFTypeRef) {
    // A pid of 0 matches nothing, because window_metadata also stores 0 for an owner it could not
    // read.
    if (meta.info.owner_pid == pid && pid != 0 && meta.number > 0 && is_tiled_layer(meta.info.layer)) {
      out.push_back(meta.number);
    }
  });
  return out;
}

// Finds the class and checks its initialiser and perform method against the table before any
// message is sent. The messages are sent with fixed argument types, so a method with another
// signature would misread its arguments.
BridgeResult<sys::Class> SkyLightDesktopBridge::resolve_class(BridgedClass slot) {
  // A reference into the cache, so the assignments below fill it. A failure is stored as well: a
  // class once found unsupported is not looked up again.
  auto& cached = classes_[static_cast<std::size_t>(slot)];
  if (cached) return *cached;
  const ClassRow& row = row_of(slot);
  const sys::Class cls = sys::objc_getClass(row.name);
  if (cls == nullptr) {
    cached = std::unexpected(error(Kind::Unsupported, fmt::format("missing SkyLight class {}", row.name)));
  } else if (!has_method(cls, row.init, std::span(row.args.data(), row.arg_count), "@") ||
             !has_method(cls, "performWithWMBridgeDelegate", {}, row.perform_returns)) {
    cached = std::unexpected(error(Kind::Unsupported, fmt::format("SkyLight ABI mismatch on {}", row.name)));
  } else {
    cached = cls;
  }
  return *cached;
}

// Runs a change inside the session check, an autorelease pool and the exception handler. With no
// active session the body never runs, so nothing has been sent.
template <class T, class F>
BridgeResult<T> SkyLightDesktopBridge::bridged(F&& body) {
  if (auto session = ensure_session_active(); !session) return std::unexpected(session.error());
  // Declared outside the try so that the handler can read it. An exception while an operation is
  // being built leaves it false; one raised after perform has set it reports may_have_applied.
  bool attempted = false;
  sys::objc::AutoreleasePool pool;
  try {
    return body(attempted);
  } catch (const sys::objc::Exception& e) {
    return std::unexpected(objc_exception_error(e, attempted));
  }
}

BridgeResult<void> SkyLightDesktopBridge::perform(BridgedClass slot, bool& attempted,
                                                  const std::function<sys::id(sys::id)>& init) {
  auto cls = resolve_class(slot);
  if (!cls) return std::unexpected(cls.error());
  // The initialiser consumes the allocated object and may return a different one or nil, so
  // ownership is taken of its result and not of the allocation.
  Owned operation(init(alloc(*cls)));
  if (operation.get() == sys::nil) {
    return std::unexpected(
        error(Kind::OperationFailed, fmt::format("{} initializer returned nil", row_of(slot).name), attempted));
  }
  // Set before the send, since an exception out of the send does not tell whether the change took
  // effect.
  attempted = true;
  sys::objc::msg_send<void>(operation.get(), perform_selector());
  return {};
}

namespace {

// Binds the selector and its arguments for perform to use on the allocated object. The argument
// types decide how the message is sent, so they must agree with the slot's row in kClassRows, as
// SpaceId does with \"Q\". Object arguments are captured as bare pointers without a retain; the
// caller's handles must live until perform returns.
template <class... A>
std::function<sys::id(sys::id)> initialiser(const char* selector, A... args) {
  return [selector, args...](sys::id allocated) {
    return sys::objc::msg_send<sys::id>(allocated, sys::sel_registerName(selector), args...);
  };
}

}  // namespace

// Answers whether the system has values for the Space: false when the operation yields nil or its
// result has no property list dictionary. It goes through guarded_read and not bridged, as it
// changes nothing and its errors need no may_have_applied.
BridgeResult<bool> SkyLightDesktopBridge::copy_space_values(SpaceId space) {
  // guarded_read does not look at the session, so it is checked separately.
  if (auto session = ensure_session_active(); !session) return std::unexpected(session.error());
  return guarded_read([&]() -> BridgeResult<bool> {
    auto cls = resolve_class(BridgedClass::CopyValues);
    if (!cls) return std::unexpected(cls.error());
    Owned operation(initialiser("initWithSpaceID:", space)(alloc(*cls)));
    if (operation.get() == sys::nil) {
      return std::unexpected(error(Kind::OperationFailed, "SLSBridgedSpaceCopyValuesOperation returned nil"));
    }
    const auto result = sys::objc::msg_send<sys::id>(operation.get(), perform_selector());
    if (result == sys::nil) return false;
    static constexpr std::array<const char*, 0> kNone{};
    // The result's class has no row in the table, so its method is verified on the object itself
    // before it is called.
    if (!has_method(sys::object_getClass(result), "propertyListDictionary", kNone, "@")) {
      return std::unexpected(
          error(Kind::Unsupported, "space copy values result missing -propertyListDictionary:@"));
    }
    return sys::objc::msg_send<sys::id>(result, sys::sel_registerName("propertyListDictionary")) != sys::nil;
  });
}

// Sends up to three operations in a fixed order. Showing Space 5 and hiding Space 3 sends
// ShowSpaces with 5, HideSpaces with 3, then SetCurrentSpace with the display and 5. The first
// failure ends the sequence, and steps already performed are not undone.
BridgeResult<void> SkyLightDesktopBridge::show_space(const std::string& display, SpaceId space,
                                                     std::span<const SpaceId> hide) {
  return bridged<void>([&](bool& attempted) -> BridgeResult<void> {
    // All three classes are resolved before the first send, so an unsupported one fails the call
    // while nothing has changed. HideSpaces is required even when there is nothing to hide.
    for (BridgedClass slot : {BridgedClass::ShowSpaces, BridgedClass::HideSpaces, BridgedClass::SetCurrentSpace}) {
      if (auto cls = resolve_class(slot); !cls) return std::unexpected(cls.error());
    }
    const SpaceId one[] = {space};
    const auto shown = space_array(one);
    if (auto done = perform(BridgedClass::ShowSpaces, attempted, initialiser("initWithSpaces:", as_id(shown.get())));
        !done) {
      return done;
    }
    if (!hide.empty()) {
      const auto hidden = space_array(hide);
      if (auto done =
              perform(BridgedClass::HideSpaces, attempted, initialiser("initWithSpaces:", as_id(hidden.get())));
          !done) {
        return done;
      }
    }
    const auto identifier = util::make_string(display);
    return perform(BridgedClass::SetCurrentSpace, attempted,
                   initialiser("initWithDisplayIdentifier:spaceID:", as_id(identifier.get()), space));
  });
}

// Follows the steps of perform but sends the operation itself, because perform discards the result
// and the new Space's id has to be read from it.
BridgeResult<SpaceId> SkyLightDesktopBridge::create_space() {
  return bridged<SpaceId>([&](bool& attempted) -> BridgeResult<SpaceId> {
    auto cls = resolve_class(BridgedClass::SpaceCreate);
    if (!cls) return std::unexpected(cls.error());
    const auto values = Retained<sys::CFDictionaryRef>::adopt(
        sys::CFDictionaryCreate(sys::kCFAllocatorDefault, nullptr, nullptr, 0, &sys::kCFTypeDictionaryKeyCallBacks,
                                &sys::kCFTypeDictionaryValueCallBacks));
    Owned operation(initialiser("initWithOptions:values:", std::uint32_t{0},
                                as_id(values.get()))(alloc(*cls)));
    if (operation.get() == sys::nil) {
      return std::unexpected(error(Kind::OperationFailed, "SLSBridgedSpaceCreateOperation returned nil"));
    }
    attempted = true;
    const auto result = sys::objc::msg_send<sys::id>(operation.get(), perform_selector());
    if (result == sys::nil) {
      // From this point on the errors pass true themselves: bridged adds the attempted flag only
      // to exceptions, and the Space may exist although its id cannot be returned.
      return std::unexpected(error(Kind::OperationFailed, "SLSBridgedSpaceCreateOperation result was nil", true));
    }
    static constexpr std::array<const char*, 0> kNone{};
    if (!has_method(sys::object_getClass(result), "spaceID", kNone, "Q")) {
      return std::unexpected(error(Kind::Unsupported, "space create result missing -spaceID:Q", true));
    }
    const auto id = sys::objc::msg_send<std::uint64_t>(result, sys::sel_registerName("spaceID"));
    if (id == 0) return std::unexpected(error(Kind::OperationFailed, "created spaceID was 0", true));
    return SpaceId{id};
  });
}

BridgeResult<void> SkyLightDesktopBridge::destroy_space(SpaceId space) {
  return bridged<void>([&](bool& attempted) {
    return perform(BridgedClass::SpaceDestroy, attempted, initialiser("initWithSpaceID:", space));
  });
}

BridgeResult<void> SkyLightDesktopBridge::move_windows_to_space(std::span<const WindowId> windows, SpaceId space) {
  // Nothing to move is a success even without an active session, because this comes before the
  // check in bridged.
  if (windows.empty()) return {};
  return bridged<void>([&](bool& attempted) {
    // Named so that the array outlives perform; the initialiser keeps just a pointer to it.
    const auto ids = window_array(windows);
    return perform(BridgedClass::MoveWindows, attempted,
                   initialiser("initWithWindows:spaceID:", as_id(ids.get()), space));
  });
}

BridgeResult<void> SkyLightDesktopBridge::add_windows_to_space(std::span<const WindowId> windows, SpaceId space,
                                                               bool remove_from_others) {
  if (windows.empty()) return {};
  return bridged<void>([&](bool& attempted) {
    const auto ids = window_array(windows);
    return perform(BridgedClass::AddWindows, attempted,
                   initialiser("initWithSpaceID:windows:options:", space, as_id(ids.get()),
                               std::uint32_t{remove_from_others ? 7u : 0u}));
  });
}

BridgeResult<void> SkyLightDesktopBridge::assign_process_to_space(std::int32_t pid, ProcessSpaceAssignment target) {
  return bridged<void>([&](bool& attempted) {
    // The two kinds of target use different operation classes, so a system that lacks one of them
    // can still support the other.
    if (std::holds_alternative<ProcessSpaceAssignment::AllSpaces>(target.value)) {
      return perform(BridgedClass::AssignToAllSpaces, attempted, initialiser("initWithProcess:", pid));
    }
    const auto* one = std::get_if<ProcessSpaceAssignment::Space>(&target.value);
    const SpaceId space = one == nullptr ? 0 : one->space;
    return perform(BridgedClass::AssignToSpace, attempted, initialiser("initWithProcess:spaceID:", pid, space));
  });
}

BridgeResult<void> SkyLightDesktopBridge::move_space_to_display_index(SpaceId space, const std::string& display,
                                                                      std::uint32_t index) {
  return bridged<void>([&](bool& attempted) {
    const auto identifier = util::make_string(display);
    // The Space, display and index follow the order \"Q\", \"@\", \"I\" of the table row; swapping
    // them would break the match that resolve_class verified.
    return perform(BridgedClass::MoveSpaceToIndex, attempted,
                   initialiser("initWithSpaceID:displayIdentifier:index:", space, as_id(identifier.get()), index));
  });
}

}  // namespace lumvik::manager::spaces
