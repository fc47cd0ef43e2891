/*
 * Parses JSON text into a document that remembers where each value ended and which object keys
 * were repeated, and words syntax errors in the program's own terms. The nlohmann parser pulls
 * characters through ReadHead, which records how far it has read, and reports each value to
 * Builder, which builds the tree and notes offsets from that record. When parsing fails, the
 * parser's message is taken apart and mapped to a short text with a position. Positions are kept
 * as byte offsets and turned into line and column through the table of line starts, which must
 * therefore be filled before parsing begins.
 */
#include "src/util/json_text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumvik::util {

using Json = nlohmann::json;

struct JsonDocument::Impl {
  // The maps below use addresses of nodes in this tree as keys. Moving a document passes on the
  // pointer to Impl, so those addresses stay valid.
  std::unique_ptr<Json> root = std::make_unique<Json>();
  // Byte offsets of the line starts after the first, to turn offsets into positions.
  std::vector<std::size_t> line_starts;
  std::size_t text_size = 0;
  // Offset just past the last character of each value.
  std::unordered_map<const Json*, std::size_t> ends;
  // Keyed by the object's member storage, which does not move with the node.
  std::unordered_map<const void*, std::vector<RepeatedKey>> repeated;

  TextPosition position(std::size_t offset) const {
    offset = std::min(offset, text_size);
    const auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    const std::size_t line_start = after == line_starts.begin() ? 0 : *std::prev(after);
    return {static_cast<std::size_t>(after - line_starts.begin()) + 1, offset - line_start};
  }
};

namespace {

// A character iterator that tells how far the parser has read.
class ReadHead {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ReadHead() = default;
  ReadHead(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  // Copies of an iterator share the same furthest_, so the record follows the parser whichever
  // copy it advances.
  ReadHead& operator++() {
    ++at_;
    *furthest_ = at_;
    return *this;
  }
  ReadHead operator++(int) {
    ReadHead before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ReadHead& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

// Gives nothing when `open` is absent. When `close` is absent, find returns npos and the rest of
// the text is taken, which suits a part that ends the message.
std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
  const auto start = text.find(open);
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start + open.size());
  return text.substr(0, text.find(close));
}

// Where a failure happened, as far as the program's messages tell apart.
struct FailurePlace {
  std::string_view context;     // the parser's: "value", "array", "object", "object key", "object separator"
  std::string_view lexer;       // the lexer's message, empty for a misplaced token
  std::string_view unexpected;  // the misplaced token
  // What the parser would have accepted; empty when its message does not say.
  std::string_view expected;
  std::string_view last_token;  // the characters of the token read last
  bool at_eof = false;
  bool in_array = false;  // the innermost open container is an array
};

// The order of the tests decides the message: a control character or bad UTF-8 is named even at
// the end of the text, while an unfinished escape there counts as the end of input.
std::string string_failure(const FailurePlace& p) {
  const std::string_view m = p.lexer;
  if (m.find("control character") != std::string_view::npos) {
    return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  if (m.find("ill-formed UTF-8") != std::string_view::npos) return "invalid unicode code point";
  if (p.at_eof) return "EOF while parsing a string";
  if (m.find("must be followed by U+DC00") != std::string_view::npos) {
    const std::string_view t = p.last_token;
    if (t.size() >= 2 && t[t.size() - 2] == '\\' && t.back() != 'u') return "unexpected end of hex escape";
    return "lone leading surrogate in hex escape";
  }
  if (m.find("must follow U+D800") != std::string_view::npos) return "lone leading surrogate in hex escape";
  return "invalid escape";
}

std::string lexer_failure(const FailurePlace& p) {
  if (p.context == "array") return "expected `,` or `]`";
  if (p.context == "object") return "expected `,` or `}`";
  if (p.context == "object separator") return "expected `:`";
  const bool in_string = p.lexer.starts_with("invalid string");
  // Tested before the object key, so that a broken string used as a key reports what is wrong with
  // the string.
  if (in_string) return string_failure(p);
  if (p.context == "object key") return "key must be a string";
  if (p.at_eof) return "EOF while parsing a value";
  if (p.lexer.starts_with("invalid number")) return "invalid number";
  // The token read last ends with the literal's letters and the character that broke it.
  std::string_view token = p.last_token;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // For "nul]" the bracket is dropped, the letters "nul" remain and their n means a literal was
  // begun: "expected ident". For "a" the first letter starts no literal, so the answer is
  // "expected value".
  if (!token.empty() && !letter(token.back())) token.remove_suffix(1);
  std::size_t start = token.size();
  while (start > 0 && letter(token[start - 1])) --start;
  if (start < token.size() && std::string_view("tfn").find(token[start]) != std::string_view::npos) {
    return "expected ident";
  }
  return "expected value";
}

std::string token_failure(const FailurePlace& p) {
  const bool eof = p.unexpected == "end of input";
  if (p.context == "array") return eof ? "EOF while parsing a list" : "expected `,` or `]`";
  if (p.context == "object") return eof ? "EOF while parsing an object" : "expected `,` or `}`";
  if (p.context == "object separator") return eof ? "EOF while parsing an object" : "expected `:`";
  if (p.context == "object key") {
    if (eof) return "EOF while parsing an object";
    // The parser accepts a brace right after the opening one, so a closing brace where a key is
    // due can only follow a comma, as in {"a":1,}.
    return p.unexpected == "'}'" ? "trailing comma" : "key must be a string";
  }
  if (eof) return p.in_array ? "EOF while parsing a list" : "EOF while parsing a value";
  // Likewise for [1,]: an empty array is accepted earlier, so a bracket in place of a value comes
  // after a comma.
  if (p.in_array && p.unexpected == "']'") return "trailing comma";
  return "expected value";
}

// The program's message for one of the parser's syntax errors.
std::string syntax_failure(FailurePlace p, std::string_view what) {
  // Drops the exception's prefix. If the phrase is absent, find gives npos, which min turns into
  // the length, leaving an empty detail instead of an exception from substr.
  const std::string_view detail = what.substr(std::min(what.size(), what.find("syntax error")));
  p.context = between(detail, "while parsing ", " - ");
  p.expected = between(detail, "; expected ", "\n");
  // Tested before the lexer's message, so anything after the complete value gets the same answer,
  // whether or not it is a valid token.
  if (p.expected == "end of input") return "trailing characters";
  if (detail.find("; last read: '") != std::string_view::npos) {
    p.lexer = between(detail, " - ", "; last read: '");
    return lexer_failure(p);
  }
  p.unexpected = between(detail, "unexpected ", "; expected");
  return token_failure(p);
}

// Builds the document while the parser reads, refusing what the program does not accept.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  Builder(JsonDocument::Impl& doc, std::string_view text, const char** furthest, int nesting_limit)
      : doc_(doc), text_(text), furthest_(furthest), limit_(nesting_limit) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  // Required by the interface; JSON text has no binary values.
  bool binary(binary_t&) override { return fail("expected value", read_offset()); }
  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Json& object = *open_.back().node;
    auto& members = object.get_ref<Json::object_t&>();
    if (members.contains(k)) doc_.repeated[&members].push_back({k, doc_.position(read_offset())});
    // Creates the member or finds the earlier one, so the last value of a repeated key wins. The
    // pointer stays good because the object's map does not move its members.
    member_ = &members[k];
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& e) override {
    FailurePlace place;
    place.last_token = last_token;
    // The parser counts the end of input as one more character read: for the three bytes "[1," it
    // reports position 4.
    place.at_eof = position > text_.size();
    place.in_array = !open_.empty() && open_.back().node->is_array();
    const std::string message = e.id == 406 ? "number out of range" : syntax_failure(place, e.what());
    return fail(message, position);
  }

  std::optional<JsonReadError>& failure() { return failure_; }

 private:
  struct Open {
    // Stays valid while the container is open, because a parent array cannot grow until this child
    // is closed.
    Json* node;
    std::vector<std::size_t> element_ends;  // of an array's elements, kept until it is complete
  };

  std::size_t read_offset() const { return static_cast<std::size_t>(*furthest_ - text_.data()); }

  bool fail(std::string message, std::size_t offset) {
    // The first failure is kept; returning false tells the parser to stop.
    if (!failure_) failure_ = JsonReadError{std::move(message), doc_.position(offset)};
    return false;
  }

  // Stores a value as the root, as the next array element or under the latest key, and gives its
  // address. In an array that address holds only until the next element is added.
  Json* place(Json value) {
    if (open_.empty()) {
      *doc_.root = std::move(value);
      return doc_.root.get();
    }
    Json& parent = *open_.back().node;
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  // Array elements move while their array grows; their ends are recorded when it is complete.
  void finished(const Json* node, std::size_t end) {
    if (!open_.empty() && open_.back().node->is_array()) {
      open_.back().element_ends.push_back(end);
    } else {
      doc_.ends[node] = end;
    }
  }

  bool scalar(Json value) {
    // Strings and literals end exactly where reading stopped, so no correction is needed as it is
    // for numbers.
    finished(place(std::move(value)), read_offset());
    return true;
  }

  // The parser reads one character past a number to find its end.
  template <class N>
  bool number(N value) {
    std::size_t end = read_offset();
    // In "[12,5]" the comma has been read when 12 is reported: the offset is 4 and steps back to
    // 3. A number at the very end of the text has a digit last and keeps its offset.
    if (end > 0 && end <= text_.size() && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    finished(place(Json(value)), end);
    return true;
  }

  bool open(Json::value_t kind) {
    // Checked before the container is added: with a limit of 2, [[1]] is accepted and a third
    // nested bracket fails.
    if (std::ssize(open_) >= limit_) return fail("recursion limit exceeded", read_offset());
    // place runs before the push, while the back of open_ is still the parent.
    open_.push_back(Open{place(Json(kind)), {}});
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    // Removed before finished is called, so that the container's own end is recorded with its
    // parent.
    open_.pop_back();
    if (done.node->is_array()) {
      const auto& items = done.node->get_ref<const Json::array_t&>();
      // The array no longer grows, so its element addresses are final. Should the array itself
      // move within its parent, its storage goes along and the elements stay put.
      for (std::size_t i = 0; i < items.size(); ++i) doc_.ends[&items[i]] = done.element_ends[i];
    }
    finished(done.node, read_offset());
    return true;
  }

  JsonDocument::Impl& doc_;
  std::string_view text_;
  const char** furthest_;
  int limit_;
  std::vector<Open> open_;
  // Where the next value of the open object goes. A nested object may overwrite it, because by
  // then its own place has been taken.
  Json* member_ = nullptr;
  std::optional<JsonReadError> failure_;
};

}  // namespace

std::string positioned(std::string_view message, TextPosition at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

std::string JsonReadError::text() const { return positioned(message, at); }

JsonDocument::JsonDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations and the destructor are defaulted here, where Impl is complete, as the
// unique_ptr needs.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

const Json& JsonDocument::root() const { return *impl_->root; }

TextPosition JsonDocument::end_of(const Json& node) const {
  const auto it = impl_->ends.find(&node);
  // Nodes are known by address, so a copy of a node is not found and gets the end of the text.
  return impl_->position(it == impl_->ends.end() ? impl_->text_size : it->second);
}

std::span<const JsonDocument::RepeatedKey> JsonDocument::repeated_keys(const Json& object) const {
  if (!object.is_object()) return {};
  const auto it = impl_->repeated.find(&object.get_ref<const Json::object_t&>());
  if (it == impl_->repeated.end()) return {};
  // The span refers to the document's own list and must not outlive it.
  return it->second;
}

const JsonDocument::RepeatedKey* JsonDocument::repeated_field(const Json& object,
                                                              std::span<const std::string_view> fields) const {
  // Repeats are kept in reading order, so the first one in the text that is among `fields` is
  // returned.
  for (const RepeatedKey& repeated : repeated_keys(object)) {
    if (std::ranges::find(fields, repeated.key) != fields.end()) return &repeated;
  }
  return nullptr;
}

JsonReadError JsonDocument::error_at(const Json& node, std::string message) const {
  return JsonReadError{std::move(message), end_of(node)};
}

std::expected<JsonDocument, JsonReadError> read_json_text(std::string_view text, int nesting_limit) {
  auto impl = std::make_unique<JsonDocument::Impl>();
  impl->text_size = text.size();
  // For "a\nb" the only entry is 2, the offset of b.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') impl->line_starts.push_back(i + 1);
  }
  // The parser would skip a byte-order mark; the program's texts never start with one.
  if (text.starts_with("\xef\xbb\xbf")) return std::unexpected(JsonReadError{"expected value", impl->position(1)});

  const char* furthest = text.data();
  Builder builder(*impl, text, &furthest, nesting_limit);
  const ReadHead first(text.data(), &furthest);
  const ReadHead last(text.data() + text.size(), &furthest);
  // The final true makes the parser refuse anything but whitespace after the value.
  if (!Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true)) {
    if (auto& failure = builder.failure()) return std::unexpected(std::move(*failure));
    // Covers a refusal for which the builder recorded no failure.
    return std::unexpected(JsonReadError{"expected value", impl->position(furthest - text.data())});
  }
  return JsonDocument(std::move(impl));
}

}  // namespace lumvik::util
