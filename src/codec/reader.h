// The MessagePack pull reader of the client-daemon messages.
//
// The reader walks one message front to back, one value head at a time, keeping the
// encoding form of every number (a non-negative value in a signed form is not an unsigned
// value here, because the variant and field identifiers accept only the unsigned forms). It
// keeps the nesting budget: every array, map and ext value entered, to read or to skip it,
// spends one unit of 1024 and leaving gives it back, so at most 1023 lie inside one another.
// It also keeps the reservation budget: room reserved for lists before their elements arrive
// comes from one budget for the whole message, as many bytes as the message has and at most
// 1 MiB, so a forged count (or many of them, nested) reserves little.
// The first failure is kept with its description; everything after it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumvik::codec {

// Why a message did not decode. The channel shows only "the message did not decode as the
// expected type"; the description is for the log and the tests.
struct DecodeError {
  enum class Kind : std::uint8_t {
    InvalidType,     // "invalid type: {found}, expected {expected}"
    InvalidValue,    // "invalid value: {found}, expected {expected}"
    InvalidLength,   // "invalid length {n}, expected {type} with {count} elements"
    MissingField,    // "missing field `{name}`"
    DuplicateField,  // "duplicate field `{name}`"
    UnknownVariant,  // "unknown variant `{word}`, expected {words}"
    EndOfInput,      // the value runs past the end of the message
    ReservedByte,    // 0xc1 where a value begins
    EnumMapLength,   // an enum given as a map of other than one entry
    UnitPayload,     // a value other than nil for a variant without payload
    LengthMismatch,  // an array with more elements than the record or tuple has
    InvalidUtf8,     // a string whose bytes are not UTF-8 where a text is due
    DepthLimit,      // the nesting budget is spent
    OutOfMemory,
  };

  Kind kind = Kind::InvalidType;
  std::string description;

  bool operator==(const DecodeError&) const = default;
};

// What a head is.
enum class Family : std::uint8_t { Nil, Bool, Uint, Int, Float32, Float64, Str, Bin, Array, Map, Ext };

// One value's head. Scalars carry their value; str, bin and ext their bytes; arrays and maps
// their count. `Int` is every signed form (negative fixint, int 8 to 64), whatever the value.
struct Head {
  Family family = Family::Nil;
  bool boolean = false;
  std::uint64_t uint = 0;
  std::int64_t sint = 0;
  double real = 0.0;
  std::uint32_t count = 0;
  std::int8_t ext_type = 0;
  std::span<const std::uint8_t> bytes;

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

struct ReaderOptions {
  // Reads a `Direction` in its human-readable form (a word or a 1-based number). No reader
  // of the client-daemon messages sets it.
  bool human_readable = false;
  // Lets a byte of a bin value read as an array fill an optional integer or float field as
  // well as a required one. The readers of the daemon's answers and events set it; the
  // request reader does not.
  bool bytes_fill_optionals = false;
};

class Reader {
 public:
  static constexpr int kNestingBudget = 1024;
  // The most room reserved for lists in one message, in bytes of elements.
  static constexpr std::size_t kReserveBudget = std::size_t{1} << 20;

  explicit Reader(std::span<const std::uint8_t> input, ReaderOptions options = {}) : input_(input), options_(options) {}

  const ReaderOptions& options() const { return options_; }
  std::size_t remaining() const { return input_.size() - pos_; }

  // Reads the next head; str, bin and ext bytes are consumed with it.
  [[nodiscard]] bool next(Head& head);
  // The next value's first byte, not consumed.
  [[nodiscard]] bool peek_byte(std::uint8_t& byte);
  // Spends one unit of the nesting budget; fails when it stands at 1.
  [[nodiscard]] bool enter();
  void leave() { ++budget_; }
  // Skips one whole value (containers and their contents, without recursion).
  [[nodiscard]] bool skip();

  // How many elements of `element_size` bytes to reserve for a list that announces `count`:
  // no more than the bytes left in the message could hold, nor than the reservation budget
  // has left, which this spends.
  std::size_t reserve_room(std::size_t count, std::size_t element_size);
  // The bytes reserved so far.
  std::size_t reserved() const { return reserved_; }

  // Records the failure (the first one is kept) and returns false.
  bool fail(DecodeError::Kind kind, std::string description = {});
  bool failed() const { return failed_; }
  const DecodeError& error() const { return error_; }

 private:
  [[nodiscard]] bool take(std::size_t n, std::span<const std::uint8_t>& out);
  template <class U>
  [[nodiscard]] bool load(U& out);

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  int budget_ = kNestingBudget;
  std::size_t reserved_ = 0;
  ReaderOptions options_;
  bool failed_ = false;
  DecodeError error_;
};

// The failures that carry a description; each records it on the reader and returns false.
// "invalid type: {found}, expected {expected}"
bool invalid_type(Reader& r, const Head& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
bool invalid_value(Reader& r, const Head& found, std::string_view expected);
// "invalid length {position}, expected {expected} with {count} element(s)"
bool invalid_length(Reader& r, std::size_t position, std::string_view expected, std::size_t count);
// "unknown variant `{word}`, expected {words}", the word met shown with every ill-formed
// UTF-8 sequence replaced by U+FFFD.
bool unknown_variant(Reader& r, std::string_view word, std::span<const std::string_view> words);
// An array with more elements than the record or tuple holds.
bool length_mismatch(Reader& r, std::size_t count);

// What a head is called in "invalid type: {}, expected {}": "unit value", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "byte array", "sequence", "map",
// "newtype struct".
std::string found_text(const Head& head);

}  // namespace lumvik::codec
