// The control channel's requests: arguments read by name with their types checked, and the
// dispatch of a request to the operation that its "op" names.
#include "control_request.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sys/sim/control_channel.h"

namespace sys::sim::channel {

// Answers one request: answer_control_request parses the text, answer_of finds the operation that
// "op" names and runs it with an Args over the same object, and a failure becomes an answer with
// "ok" false. Operations therefore report trouble by throwing: the readers of Args throw
// RequestError, its text started by where_. Args keeps a reference to the JSON and copies nothing,
// so the object must outlive it. For the readers of scenario parts, table turns the arguments into
// TOML, recursing through insert_toml and toml_array.
Args::Args(const Json& object, std::string where) : object_(object), where_(std::move(where)) {
  if (!object_.is_object()) fail("must be a JSON object");
}

void Args::fail(std::string_view problem) const { throw RequestError(fmt::format("{}: {}", where_, problem)); }

void Args::wrong_type(std::string_view key, std::string_view wanted) const {
  fail(fmt::format("'{}' must be {}", key, wanted));
}

// The pointer leads into the request itself, so it lasts as long as that JSON does. A member that
// is null counts as present: has says true, and the typed readers refuse it by its type.
const Json* Args::find(std::string_view key) const {
  const auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

bool Args::has(std::string_view key) const { return find(key) != nullptr; }

const Json& Args::required(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) fail(fmt::format("missing argument '{}'", key));
  return *v;
}

bool Args::boolean(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_boolean()) wrong_type(key, "true or false");
  return v.get<bool>();
}

// The fallback replaces an absent member alone; one of another type, null included, still throws.
bool Args::boolean(std::string_view key, bool fallback) const { return has(key) ? boolean(key) : fallback; }

// Integers pass as well and are widened, so 3 and 3.0 read alike.
double Args::number(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_number()) wrong_type(key, "a number");
  return v.get<double>();
}

double Args::number(std::string_view key, double fallback) const { return has(key) ? number(key) : fallback; }

std::string Args::text(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_string()) wrong_type(key, "a string");
  return v.get<std::string>();
}

// The match is exact, case included. The position is the result, so the order of `names` carries
// meaning: among "regular", "accessory", "prohibited", the text "accessory" gives 1.
std::size_t Args::choice(std::string_view key, std::span<const std::string_view> names) const {
  const std::string given = text(key);
  const auto it = std::find(names.begin(), names.end(), given);
  if (it == names.end()) fail(fmt::format("'{}' must be one of {}", key, fmt::join(names, ", ")));
  return static_cast<std::size_t>(it - names.begin());
}

namespace {

// `count` numbers, or none when the value is not such an array.
std::optional<std::vector<double>> numbers(const Json& v, std::size_t count) {
  // The length is tested before the elements: [10, 20, 30] with a count of 2 gives none, so point
  // and size may index both numbers once they have a result.
  if (!v.is_array() || v.size() != count) return std::nullopt;
  std::vector<double> out;
  for (const Json& item : v) {
    if (!item.is_number()) return std::nullopt;
    out.push_back(item.get<double>());
  }
  return out;
}

}  // namespace

CGPoint Args::point(std::string_view key) const {
  const auto n = numbers(required(key), 2);
  if (!n) wrong_type(key, "an array of 2 numbers [x, y]");
  return {(*n)[0], (*n)[1]};
}

CGSize Args::size(std::string_view key) const {
  const auto n = numbers(required(key), 2);
  if (!n) wrong_type(key, "an array of 2 numbers [width, height]");
  return {(*n)[0], (*n)[1]};
}

const Json& Args::array(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_array()) wrong_type(key, "an array");
  return v;
}

void Args::check_size(std::string_view key, const CGSize& size) const {
  // The upper limit is inclusive, 0 is not allowed: 32768 passes, 0 and 32768.5 fail.
  auto possible = [](double side) { return std::isfinite(side) && side > 0 && side <= kLongestSide; };
  if (!possible(size.width) || !possible(size.height)) {
    fail(fmt::format("'{}' is no possible size ({} x {}): each side must be above 0 and at most {} points", key,
                     size.width, size.height, kLongestSide));
  }
}

void Args::check_place(std::string_view key, const CGPoint& place) const {
  auto possible = [](double v) { return std::isfinite(v) && std::abs(v) <= kFarthestPlace; };
  if (!possible(place.x) || !possible(place.y)) {
    fail(fmt::format("'{}' is no possible place ({}, {}): each coordinate must be finite and within {} points of 0",
                     key, place.x, place.y, kFarthestPlace));
  }
}

// The place is checked first, so a frame wrong in both is reported for its place.
void Args::check_frame(std::string_view key, const CGRect& frame) const {
  check_place(key, frame.origin);
  check_size(key, frame.size);
}

CGWindowID Args::window(std::string_view key) const {
  const auto id = integer<CGWindowID>(key);
  // Qualified, because the plain name would find this member function. A closed window keeps its
  // record with alive false, hence the second half of the test below.
  const auto w = sys::sim::window(id);
  if (!w || !w->alive) fail(fmt::format("no window {}", id));
  return id;
}

// "pid" wins when both are given. A name is looked up among the running processes alone, since
// terminate takes an ended one out of that list; a pid may still find the record of an ended
// process, so only that path tests alive.
pid_t Args::process() const {
  if (!has("pid") && has("app")) {
    const std::string name = text("app");
    const auto pid = pid_of(name);
    if (!pid) fail(fmt::format("no running application named '{}'", name));
    return *pid;
  }
  const auto pid = integer<pid_t>("pid");
  const auto state = app(pid);
  if (!state || !state->alive) fail(fmt::format("no process {}", pid));
  return pid;
}

CGDirectDisplayID Args::display(std::string_view key) const {
  const auto id = integer<CGDirectDisplayID>(key);
  for (const DisplayState& d : displays()) {
    if (d.id == id) return id;
  }
  fail(fmt::format("no display {}", id));
}

std::uint64_t Args::space(std::string_view key) const {
  const auto id = integer<std::uint64_t>(key);
  if (!sys::sim::space(id)) fail(fmt::format("no Space {}", id));
  return id;
}

namespace {

// Declared ahead because it and insert_toml call each other.
toml::array toml_array(const Args& args, std::string_view key, const Json& items);

// One JSON value as the TOML node a scenario file would hold. Arrays and objects recurse: as
// deep as the request nests them, which its reading bounds (kNestingLimit).
template <class Insert>
void insert_toml(const Args& args, std::string_view key, const Json& v, Insert&& insert) {
  // The caller's `insert` decides where the value lands, so one switch serves table members and
  // array elements alike.
  switch (v.type()) {
    case Json::value_t::boolean:
      insert(v.get<bool>());
      return;
    case Json::value_t::number_integer:
      insert(v.get<std::int64_t>());
      return;
    // The parser gives integers without a minus sign this type, so 5 comes here and -5 to the case
    // above. TOML integers are signed 64-bit: 9223372036854775807 still fits, one more is refused.
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (!std::in_range<std::int64_t>(u)) args.fail(fmt::format("'{}' is out of range", key));
      insert(static_cast<std::int64_t>(u));
      return;
    }
    case Json::value_t::number_float:
      insert(v.get<double>());
      return;
    case Json::value_t::string:
      insert(v.get<std::string>());
      return;
    case Json::value_t::array:
      insert(toml_array(args, key, v));
      return;
    case Json::value_t::object:
      // The path grows with each level, so a failure inside "frame" of "launch" starts with
      // "launch.frame". Nothing is left out at inner levels.
      insert(Args(v, fmt::format("{}.{}", args.where(), key)).table({}));
      return;
    default:
      // TOML has no null. An operation that accepts a null argument must read it through find or
      // leave its key out of the table.
      args.fail(fmt::format("'{}' must not be null", key));
  }
}

toml::array toml_array(const Args& args, std::string_view key, const Json& items) {
  toml::array out;
  // Elements are reported under the array's key, without their index.
  for (const Json& item : items) insert_toml(args, key, item, [&](auto&& value) { out.push_back(std::move(value)); });
  return out;
}

}  // namespace

toml::table Args::table(std::initializer_list<std::string_view> leave_out) const {
  toml::table out;
  for (const auto& [key, value] : object_.items()) {
    if (std::find(leave_out.begin(), leave_out.end(), key) != leave_out.end()) continue;
    insert_toml(*this, key, value, [&](auto&& v) { out.insert(key, std::move(v)); });
  }
  return out;
}

Json frame_json(const CGRect& r) { return Json::array({r.origin.x, r.origin.y, r.size.width, r.size.height}); }
Json point_json(const CGPoint& p) { return Json::array({p.x, p.y}); }

namespace {

using OpTable = std::map<std::string_view, Json (*)(const Args&)>;

const OpTable& op_table() {
  // Built on the first request and kept. The keys are views, so the names in the operation tables
  // must live as long as the program. emplace keeps the entry that came first when two tables
  // share a name.
  static const OpTable table = [] {
    OpTable t;
    for (const auto ops : {display_ops(), window_ops(), input_ops(), system_ops(), inspection_ops()}) {
      for (const Op& op : ops) t.emplace(op.name, op.run);
    }
    return t;
  }();
  return table;
}

Json answer_of(const Json& request) {
  if (!request.is_object()) throw RequestError("a request is a JSON object with its \"op\"");
  const std::string op = Args(request, "request").text("op");
  const auto it = op_table().find(op);
  if (it == op_table().end()) throw RequestError(fmt::format("unknown op '{}'", op));
  Json answer = it->second(Args(request, op));
  // An operation with nothing to add returns null and is answered {"ok": true}; open_window adds
  // its member to the same object. Any other kind of answer, such as an array, would make the next
  // line throw.
  if (answer.is_null()) answer = Json::object();
  answer["ok"] = true;
  return answer;
}

Json error_answer(std::string_view text) { return Json{{"ok", false}, {"error", text}}; }

// The deepest nesting of arrays and objects a request may have: every request of the channel
// needs a few levels; a deeper one is refused while it is read, before anything walks it.
constexpr int kNestingLimit = 32;

Json parse_request(std::string_view line) {
  // The outermost object starts at depth 0, so 32 levels (depths 0 to 31) pass and the start of
  // the 33rd throws.
  const Json::parser_callback_t bounded = [](int depth, Json::parse_event_t event, Json&) {
    // `depth` counts the arrays and objects around the one that starts.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kNestingLimit) {
      throw RequestError(fmt::format("the request nests arrays and objects deeper than {} levels", kNestingLimit));
    }
    // False would drop the value from the result without an error.
    return true;
  };
  return Json::parse(line, bounded);
}

}  // namespace

}  // namespace sys::sim::channel

namespace sys::sim {

std::string answer_control_request(std::string_view line) {
  using channel::Json;
  Json answer;
  try {
    answer = channel::answer_of(channel::parse_request(line));
  } catch (const Json::parse_error& e) {
    // Caught ahead of std::exception, its base, which would otherwise take it without saying that
    // the text is not JSON.
    answer = channel::error_answer(fmt::format("the request is not JSON: {}", e.what()));
  } catch (const std::exception& e) {
    answer = channel::error_answer(e.what());
  }
  // Titles and names are the applications' own: text that is not UTF-8 is replaced, not refused.
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace sys::sim
