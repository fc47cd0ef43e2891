#include "src/persist/script_state.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ecs/time.h"
#include "ecs/world.h"
#include "log/log.h"
#include "src/ecs/client_handles.h"
#include "src/ecs/events.h"
#include "tests/support/harness.h"

namespace lumvik {
namespace {
namespace script_state_test {

using persist::ScriptEntries;

ScriptValue Int(std::int64_t v) { return ScriptValue{ScriptValue::Int{v}}; }
ScriptValue Float(double v) { return ScriptValue{ScriptValue::Float{v}}; }
ScriptValue Str(std::string v) { return ScriptValue{ScriptValue::Str{std::move(v)}}; }
ScriptValue Null() { return ScriptValue{ScriptValue::Null{}}; }
ScriptValue List(std::vector<ScriptValue> items) { return ScriptValue{ScriptValue::List{std::move(items)}}; }

// `levels` lists inside one another around Int 1.
ScriptValue nested_lists(int levels) {
  ScriptValue v = Int(1);
  for (int i = 0; i < levels; ++i) v = List({std::move(v)});
  return v;
}

class ScriptDir {
 public:
  ScriptDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumvik-script-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScriptDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScriptDir(const ScriptDir&) = delete;
  ScriptDir& operator=(const ScriptDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file() const { return path_ / "script-state.json"; }
  void write(std::string_view text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::string read(const std::filesystem::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
};

ScriptStateRequest set(std::string key, std::optional<ScriptValue> value, Expected expected = {}) {
  return ScriptStateRequest{ScriptStateRequest::Write{ScriptStateWrite{std::move(key), std::move(value), expected}}};
}
ScriptStateRequest get(std::string key) { return ScriptStateRequest{ScriptStateRequest::Get{std::move(key)}}; }
Expected exactly(std::optional<ScriptValue> v) { return Expected{Expected::Exactly{std::move(v)}}; }

Response applied(bool changed) {
  return Response{Response::ScriptState{
      ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Applied{changed}}}}}};
}
Response conflict(std::optional<ScriptValue> current) {
  return Response{Response::ScriptState{
      ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Conflict{std::move(current)}}}}}};
}
Response error(std::string text) { return Response{Response::Error{std::move(text)}}; }
Response value(std::optional<ScriptValue> v) {
  return Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Value{std::move(v)}}}};
}

const ScriptEntries kExample = {{"count", Int(3)},
                                {"name", Str("x")},
                                {"none", Null()},
                                {"pos", List({Float(1.5), ScriptValue{ScriptValue::Bool{true}}})}};

TEST(ScriptStateFile, WritesTheTaggedFormPrettyAndCompact) {
  EXPECT_EQ(persist::pretty_script_state_file(kExample),
            "{\n"
            "  \"version\": 1,\n"
            "  \"state\": {\n"
            "    \"count\": {\n"
            "      \"Int\": 3\n"
            "    },\n"
            "    \"name\": {\n"
            "      \"Str\": \"x\"\n"
            "    },\n"
            "    \"none\": \"Null\",\n"
            "    \"pos\": {\n"
            "      \"List\": [\n"
            "        {\n"
            "          \"Float\": 1.5\n"
            "        },\n"
            "        {\n"
            "          \"Bool\": true\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(persist::pretty_script_state_file({}), "{\n  \"version\": 1,\n  \"state\": {}\n}");
  const auto compact = persist::compact_script_entries(kExample);
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->size(), 97U);
  EXPECT_EQ(*compact, R"({"count":{"Int":3},"name":{"Str":"x"},"none":"Null","pos":{"List":[{"Float":1.5},{"Bool":true}]}})");
}

TEST(ScriptStateFile, NumbersAndStringsRoundTrip) {
  const ScriptEntries entries = {
      {"a", Float(3.0)},  {"b", Float(1e-7)}, {"c", Float(1e20)},         {"d", Float(0.00001)},
      {"e", Int(-9)},     {"f", Str("q\"\\\b\f\n\r\t\x01 é")}, {"g", Int(std::numeric_limits<std::int64_t>::min())}};
  const auto text = persist::pretty_script_state_file(entries);
  EXPECT_NE(text.find("\"Float\": 3.0\n"), std::string::npos);
  EXPECT_NE(text.find("\"Float\": 1e-7\n"), std::string::npos);
  EXPECT_NE(text.find("\"Float\": 1e20\n"), std::string::npos);
  EXPECT_NE(text.find("\"Float\": 0.00001\n"), std::string::npos);
  EXPECT_NE(text.find(R"("Str": "q\"\\\b\f\n\r\t\u0001 é")"), std::string::npos);
  const auto parsed = persist::parse_script_state_file(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->entries, entries);
}

TEST(ScriptStateFile, ReadsWhatTheFormAllowsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<ScriptEntries> entries;  // none: refused
  };
  const Case cases[] = {
      {R"({"state": {"k": {"Float": 4}}, "version": 1, "extra": [1]})", ScriptEntries{{"k", Float(4.0)}}},
      {R"([1, {"k": "Null"}])", ScriptEntries{{"k", Null()}}},
      {R"({"version": 1, "state": {"k": {"Int": 1}, "k": {"Int": 2}}})", ScriptEntries{{"k", Int(2)}}},
      {R"({"version": 1, "state": {"k": {"Int": 9223372036854775807}}})",
       ScriptEntries{{"k", Int(std::numeric_limits<std::int64_t>::max())}}},
      {R"({"version": 1, "state": {"k": {"Int": 9223372036854775808}}})", std::nullopt},
      {R"({"version": 1, "state": {"k": {"Int": 4.0}}})", std::nullopt},
      {R"({"version": 1})", std::nullopt},
      {R"({"state": {}})", std::nullopt},
      {R"({"version": 1, "state": {"k": "Int"}})", std::nullopt},
      {R"({"version": 1, "state": {"k": {"Int": 1, "Str": "a"}}})", std::nullopt},
      {R"({"version": 1, "state": {"k": {"Float": null}}})", std::nullopt},
      {R"({"version": 1, "state": {}} x)", std::nullopt},
      {R"({"version": 1, "state": {)", std::nullopt},
      // A field given twice is refused whatever other key repeats before it, and at any depth.
      {R"({"version": 1, "x": 1, "x": 2, "state": {"a": {"Int": 1}}, "state": {"b": {"Int": 2}}})", std::nullopt},
      {R"({"version": 1, "state": {"k": {"Map": {"m": {"x": 1, "x": 2, "Int": 1, "Int": 2}}}}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = persist::parse_script_state_file(c.text);
    EXPECT_EQ(parsed.has_value(), c.entries.has_value()) << c.text;
    if (parsed && c.entries) {
      EXPECT_EQ(parsed->entries, *c.entries) << c.text;
    }
  }
  EXPECT_EQ(persist::parse_script_state_file(R"({"version": 1, "x": 1, "x": 2, "state": {}, "state": {}})").error(),
            "duplicate field `state` at line 1 column 51");
}

TEST(ScriptStateFile, NestingStopsAtTheReadersLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The outer object counts: 1 + 126 arrays is the deepest file the reader takes.
  EXPECT_TRUE(persist::parse_script_state_file("{\"version\": 1, \"state\": {}, \"x\": " + nested(126) + "}"));
  const auto refused = persist::parse_script_state_file("{\"version\": 1, \"state\": {}, \"x\": " + nested(127) + "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 160");
}

TEST(ScriptStateRequests, KeyAndStoreLimits) {
  ScriptStateStore store;
  EXPECT_EQ(answer_script_state(&store, set(std::string(512, 'k'), Int(1))), applied(true));
  EXPECT_EQ(answer_script_state(&store, set(std::string(513, 'k'), Int(1))),
            error("key is 513 bytes, over the 512 byte limit"));
  EXPECT_EQ(answer_script_state(&store, set("", Int(1))), error("key must not be empty"));
  EXPECT_EQ(answer_script_state(&store, get("")), value(std::nullopt));

  // A store measuring exactly 1 MiB is taken; one byte more is not.
  ScriptStateStore big;
  const auto base = persist::compact_script_entries({{"k", Str("")}})->size();
  const std::string fill(kMaxScriptStoreBytes - base, 'x');
  EXPECT_EQ(answer_script_state(&big, set("k", Str(fill + "y"))),
            error("store would be 1048577 bytes, over the 1048576 byte limit"));
  EXPECT_TRUE(big.entries.empty());
  EXPECT_FALSE(big.dirty);
  EXPECT_EQ(answer_script_state(&big, set("k", Str(fill))), applied(true));
  EXPECT_EQ(persist::compact_script_entries(big.entries)->size(), kMaxScriptStoreBytes);
  // A compare-and-set whose precondition holds is still refused over the limit.
  EXPECT_EQ(answer_script_state(&big, set("l", Int(1), exactly(std::nullopt))),
            error("store would be 1048590 bytes, over the 1048576 byte limit"));
  // Removal works on a full store.
  EXPECT_EQ(answer_script_state(&big, set("k", std::nullopt)), applied(true));
  EXPECT_EQ(answer_script_state(nullptr, get("k")), error("the script state store is not available"));
}

TEST(ScriptStateRequests, CompareAndSet) {
  struct Case {
    std::string_view name;
    std::optional<ScriptValue> present;
    ScriptStateRequest request;
    Response answer;
    std::optional<ScriptValue> after;
    bool dirty;
  };
  const Case cases[] = {
      {"remove absent", std::nullopt, set("k", std::nullopt), applied(false), std::nullopt, false},
      {"remove present", Int(1), set("k", std::nullopt), applied(true), std::nullopt, true},
      {"same value", Int(1), set("k", Int(1)), applied(false), Int(1), false},
      {"Int over Float", Float(1.0), set("k", Int(1)), applied(true), Int(1), true},
      {"exactly none, absent", std::nullopt, set("k", Int(2), exactly(std::nullopt)), applied(true), Int(2), true},
      {"exactly none, present", Int(1), set("k", Int(2), exactly(std::nullopt)), conflict(Int(1)), Int(1), false},
      {"exactly value, absent", std::nullopt, set("k", Int(2), exactly(Int(1))), conflict(std::nullopt), std::nullopt,
       false},
      {"exactly value, differs", Int(3), set("k", Int(2), exactly(Int(1))), conflict(Int(3)), Int(3), false},
      {"exactly value, holds", Int(1), set("k", Int(2), exactly(Int(1))), applied(true), Int(2), true},
      {"exactly 0.0 holds on -0.0", Float(-0.0), set("k", Int(2), exactly(Float(0.0))), applied(true), Int(2), true},
      {"NaN equals nothing", Float(1.0), set("k", Int(2), exactly(Float(std::nan("")))), conflict(Float(1.0)),
       Float(1.0), false},
      {"get present", Int(7), get("k"), value(Int(7)), Int(7), false},
  };
  for (const auto& c : cases) {
    ScriptStateStore store;
    if (c.present) store.entries.emplace("k", *c.present);
    EXPECT_EQ(answer_script_state(&store, c.request), c.answer) << c.name;
    const auto it = store.entries.find("k");
    EXPECT_EQ(it == store.entries.end() ? std::nullopt : std::optional(it->second), c.after) << c.name;
    EXPECT_EQ(store.dirty, c.dirty) << c.name;
  }
}

TEST(ScriptStateRequests, ValuesTheFileCannotHoldAreRefused) {
  ScriptStateStore store;
  EXPECT_EQ(answer_script_state(&store, set("k", Float(std::nan("")))),
            error("value could not be stored: the Float NaN has no JSON form"));
  EXPECT_EQ(answer_script_state(&store, set("k", List({Float(-INFINITY)}))),
            error("value could not be stored: the Float -inf has no JSON form"));
  EXPECT_EQ(answer_script_state(&store, set("deep", nested_lists(63))),
            error("value could not be stored: the value of \"deep\" nests 129 JSON levels, over the file's limit "
                  "of 127"));
  EXPECT_TRUE(store.entries.empty());
  EXPECT_EQ(answer_script_state(&store, set("deep", nested_lists(62))), applied(true));

  // What was taken reads back from the file.
  ScriptDir dir;
  store.path = dir.file();
  save_script_state(store);
  EXPECT_FALSE(store.dirty);
  EXPECT_EQ(load_script_state(dir.path()).entries, store.entries);
}

TEST(ScriptStateStoreFile, LoadsSavesAndKeepsWhatItCannotRead) {
  logging::Capture log;
  ScriptDir dir;
  {
    auto store = load_script_state(dir.path());  // missing: empty, silent
    EXPECT_TRUE(store.entries.empty());
    EXPECT_EQ(store.path, dir.file());
    save_script_state(store);  // never changed: never written
    EXPECT_FALSE(std::filesystem::exists(dir.file()));
    EXPECT_TRUE(log.records().empty());
  }
  const std::string v2 = R"({"version": 2, "state": {"k": {"Int": 1}}})";
  dir.write(v2);
  auto store = load_script_state(dir.path());
  EXPECT_TRUE(store.entries.empty());
  EXPECT_TRUE(log.contains(logging::Level::warn, "lumvik::ecs::script_state",
                           fmt::format("Ignoring script state at {}: version 2, expected 1", dir.file().string())));
  EXPECT_EQ(dir.read(dir.file()), v2);
  EXPECT_EQ(answer_script_state(&store, set("k", Int(5))), applied(true));
  save_script_state(store);
  EXPECT_EQ(dir.read(dir.path() / "script-state.json.bad"), v2);
  EXPECT_EQ(load_script_state(dir.path()).entries, (ScriptEntries{{"k", Int(5)}}));

  // A malformed file is reported and set aside beside the first one.
  dir.write("{\"version\": 1, \"state\": [");
  log.clear();
  auto broken = load_script_state(dir.path());
  const auto warnings = log.records(logging::Level::warn, "lumvik::ecs::script_state");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].message.starts_with(
      fmt::format("Ignoring unreadable script state at {}: ", dir.file().string())));
  answer_script_state(&broken, set("k", Int(6)));
  save_script_state(broken);
  EXPECT_EQ(dir.read(dir.path() / "script-state.json.bad.1"), "{\"version\": 1, \"state\": [");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "script-state.json.tmp"));
}

// A folder where the file should be reads like any file that cannot be read (silently, an
// empty store); the saves say once that they cannot replace it and never touch it.
TEST(ScriptStateStoreFile, AFolderInPlaceOfTheFileIsNeverReplaced) {
  logging::Capture log;
  ScriptDir dir;
  std::filesystem::create_directories(dir.file() / "inside");
  auto store = load_script_state(dir.path());
  EXPECT_TRUE(store.entries.empty());
  EXPECT_TRUE(log.records().empty());
  answer_script_state(&store, set("k", Int(1)));
  save_script_state(store);
  save_script_state(store);
  const auto errors = log.records(logging::Level::error, "lumvik::ecs::script_state");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].message, fmt::format("Failed to save script state to {}: cannot replace the folder that stands there",
                                           dir.file().string()));
  EXPECT_TRUE(store.dirty);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file() / "inside"));
  // Once the folder is gone, the next save writes the store.
  std::filesystem::remove_all(dir.file());
  save_script_state(store);
  EXPECT_FALSE(store.dirty);
  EXPECT_EQ(load_script_state(dir.path()).entries, (ScriptEntries{{"k", Int(1)}}));
  EXPECT_EQ(log.records(logging::Level::error, "lumvik::ecs::script_state").size(), 1U);
}

TEST(ScriptStateStoreFile, AFailedSaveKeepsTheChanges) {
  logging::Capture log;
  ScriptDir dir;
  std::ofstream(dir.path() / "blocker") << "";
  // The state directory's place is taken by a file: nothing can be created below it.
  auto store = load_script_state(dir.path() / "blocker");
  answer_script_state(&store, set("k", Int(1)));
  save_script_state(store);
  EXPECT_TRUE(store.dirty);
  const auto errors = log.records(logging::Level::error, "lumvik::ecs::script_state");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].message.starts_with("Failed to save script state to "));
}

// The daemon: requests through the event queue, saves every 300 s of frame time and at exit.
TEST(ScriptStateDaemon, AnswersAndSavesOnSchedule) {
  auto h = test::Harness::start();
  h.settle();
  const auto path = *h.world().resource<ScriptStateStore>().path;
  const auto ask = [&](ScriptStateRequest request) {
    auto [sender, receiver] = make_reply_channel();
    h.send(Event{Event::ScriptState{std::move(request), sender}});
    h.frames(2);
    return receiver.try_receive();
  };
  const auto frame_time = [&] { return h.world().resource<ecs::Time>().elapsed(); };
  const auto saved = [&] { return load_script_state(path.parent_path()).entries; };
  EXPECT_EQ(ask(set("k", Int(1))), applied(true));
  EXPECT_EQ(ask(get("k")), value(Int(1)));
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(h.run_until([&] { return std::filesystem::exists(path); }, ecs::Duration::seconds(3000)));
  EXPECT_GE(frame_time(), ecs::Duration::seconds(300));
  EXPECT_LT(frame_time(), ecs::Duration::seconds(301));
  EXPECT_EQ(saved(), (ScriptEntries{{"k", Int(1)}}));

  EXPECT_EQ(ask(set("k", Int(2))), applied(true));
  ASSERT_TRUE(
      h.run_until([&] { return saved() == ScriptEntries{{"k", Int(2)}}; }, ecs::Duration::seconds(3000)));
  EXPECT_GE(frame_time(), ecs::Duration::seconds(600));
  EXPECT_LT(frame_time(), ecs::Duration::seconds(601));

  EXPECT_EQ(ask(set("k", Int(3))), applied(true));
  h.stop();
  EXPECT_EQ(load_script_state(path.parent_path()).entries, (ScriptEntries{{"k", Int(3)}}));
}

}  // namespace script_state_test
}  // namespace
}  // namespace lumvik
