// Core Foundation values.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "cf_objects.h"
#include "journal.h"
#include "saturating.h"
#include "sys/core_foundation.h"

namespace sys::sim {
namespace {

// Implements the Core Foundation values the program uses as reference-counted objects: numbers,
// UTF-8 strings, arrays, dictionaries, byte buffers and UUIDs. The CF functions turn a reference
// into its object with object_of or, checked for one kind, with as, and hand new objects back
// through ref_of. Containers own one reference to each element, while their getters return
// borrowed pointers. Constant strings, the two booleans and the null object are shared and marked
// immortal. Text is stored as UTF-8 and measured or converted as UTF-16 only at the API's edge.
template <class T>
T* immortal(T* object) {
  make_immortal(object);
  return object;
}

// Appends to `out` as it goes, so after a failure `out` holds the text converted so far and the
// caller must discard it.
bool utf16_to_utf8(const UniChar* units, CFIndex length, std::string& out) {
  for (CFIndex i = 0; i < length; ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate counts only together with the low one after it; at the end of the input,
      // or before any other unit, the whole conversion fails.
      if (i + 1 >= length) return false;
      const std::uint32_t low = units[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each surrogate carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // The low surrogate is used up here; without this step the loop would meet it again as an
      // unpaired one and fail.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes hold 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// UTF-16 units of a UTF-8 text (invalid bytes count as one unit each).
CFIndex utf16_length(const std::string& text) {
  // Steps by the lead byte alone and does not look at continuation bytes. A sequence cut off at
  // the end still counts, since `i` then passes the size and the loop stops.
  CFIndex n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      i += 1;
      n += 1;
    } else if ((c >> 5) == 0x6) {
      i += 2;
      n += 1;
    } else if ((c >> 4) == 0xE) {
      i += 3;
      n += 1;
    } else if ((c >> 3) == 0x1E) {
      i += 4;
      // Four-byte sequences encode code points from U+10000 up, which take a surrogate pair in
      // UTF-16.
      n += 2;
    } else {
      i += 1;
      n += 1;
    }
  }
  return n;
}

// Checks that each lead byte is followed by as many continuation bytes as it announces. Empty text
// is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c >> 5) == 0x6) {
      extra = 1;
    } else if ((c >> 4) == 0xE) {
      extra = 2;
    } else if ((c >> 3) == 0x1E) {
      extra = 3;
    } else {
      return false;
    }
    // The sequence's last byte is at i + extra and must lie inside the text: a single C3 at the
    // end gives 0 + 1 >= 1 and is refused before the loop below could read past it.
    if (extra > 0 && i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      // Continuation bytes have the form 10xxxxxx, so their top two bits are 2.
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Writes a T to `out` in every case and returns whether it is the exact value. For int8_t, 100
// gives true, while 300 (out of range) and 2.5 (its truncation is 2) give false.
template <class T>
bool store_integer(long double v, void* out) {
  // The finite test comes first because infinity equals its own truncation.
  const bool exact = std::isfinite(static_cast<double>(v)) && v == std::trunc(v) &&
                     v >= static_cast<long double>(std::numeric_limits<T>::min()) &&
                     v <= static_cast<long double>(std::numeric_limits<T>::max());
  const T result = saturating_cast<T>(v);
  // The caller's buffer is an untyped pointer with no promise of alignment, hence a byte copy
  // instead of an assignment.
  std::memcpy(out, &result, sizeof(T));
  return exact;
}

// Brings the three representations to one type, so that numbers created with different CF types
// can be compared and converted by the same code.
long double number_long_double(const NumberObject& n) {
  switch (n.rep) {
    case NumberObject::Rep::i64:
      return static_cast<long double>(n.as_i64);
    case NumberObject::Rep::u64:
      return static_cast<long double>(n.as_u64);
    case NumberObject::Rep::f64:
      return static_cast<long double>(n.as_f64);
  }
  return 0;
}

bool is_float_type(CFNumberType type) {
  return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type || type == kCFNumberFloatType ||
         type == kCFNumberDoubleType || type == kCFNumberCGFloatType;
}

// Reads as many bytes from `value` as the type calls for, so the caller's variable must match
// `type`. The signed integer types widen to i64 and the floating ones to f64, and the requested
// type is kept for CFNumberGetType. An unlisted type gives null.
NumberObject* create_number(CFNumberType type, const void* value) {
  using Rep = NumberObject::Rep;
  auto signed_number = [&](std::int64_t v) { return create<NumberObject>(Rep::i64, v, 0, 0.0, type); };
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: {
      std::int8_t v;
      std::memcpy(&v, value, sizeof v);
      return signed_number(v);
    }
    case kCFNumberSInt16Type:
    case kCFNumberShortType: {
      std::int16_t v;
      std::memcpy(&v, value, sizeof v);
      return signed_number(v);
    }
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
      std::int32_t v;
      std::memcpy(&v, value, sizeof v);
      return signed_number(v);
    }
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType: {
      std::int64_t v;
      std::memcpy(&v, value, sizeof v);
      return signed_number(v);
    }
    // Takes eight bytes as an unsigned value. make_u64 relies on this for values that do not fit
    // int64_t.
    case kCFNumberSInt128Type: {
      std::uint64_t v;
      std::memcpy(&v, value, sizeof v);
      return create<NumberObject>(Rep::u64, 0, v, 0.0, type);
    }
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
      float v;
      std::memcpy(&v, value, sizeof v);
      return create<NumberObject>(Rep::f64, 0, 0, static_cast<double>(v), type);
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: {
      double v;
      std::memcpy(&v, value, sizeof v);
      return create<NumberObject>(Rep::f64, 0, 0, v, type);
    }
  }
  return nullptr;
}

}  // namespace

// The kind is compared first, so a boolean true never equals the number 1.
bool BooleanObject::equals(const Object& other) const {
  return other.kind == kKind && static_cast<const BooleanObject&>(other).value == value;
}

// Compares by value and not by type: an i64 of 1 equals an f64 of 1.0. A NaN is unequal even to
// itself here, though CFEqual answers true for the same object before it gets this far.
bool NumberObject::equals(const Object& other) const {
  if (other.kind != kKind) return false;
  return number_long_double(*this) == number_long_double(static_cast<const NumberObject&>(other));
}
// Hashes the same widened value that equals compares, so equal numbers hash alike whatever their
// representation.
std::size_t NumberObject::hash() const { return std::hash<long double>{}(number_long_double(*this)); }

bool StringObject::equals(const Object& other) const {
  return other.kind == kKind && static_cast<const StringObject&>(other).utf8 == utf8;
}
std::size_t StringObject::hash() const { return std::hash<std::string>{}(utf8); }

// Gives back the one reference held for each item, whether it was retained on insertion or adopted
// from the caller.
ArrayObject::~ArrayObject() {
  for (const Object* item : items) release(item);
}
// Equal means the same length and pairwise equal items in the same order; whether either array is
// mutable plays no part.
bool ArrayObject::equals(const Object& other) const {
  if (other.kind != kKind) return false;
  const auto& o = static_cast<const ArrayObject&>(other);
  if (o.items.size() != items.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i]->equals(*o.items[i])) return false;
  }
  return true;
}

DictionaryObject::~DictionaryObject() {
  for (auto [k, v] : entries) {
    release(k);
    release(v);
  }
}
// A linear search in insertion order that tries identity before the costlier equals. The value
// returned is borrowed, and null means the key is absent.
const Object* DictionaryObject::find(const Object* key) const {
  for (auto [k, v] : entries) {
    if (k == key || k->equals(*key)) return v;
  }
  return nullptr;
}
void DictionaryObject::set(const Object* key, const Object* value) {
  // Retained before the old value is released: when both are the same object, the other order
  // could destroy it while it is being stored.
  retain(value);
  for (auto& entry : entries) {
    if (entry.first == key || entry.first->equals(*key)) {
      release(entry.second);
      // The entry keeps its first key object; an equal key passed later is neither stored nor
      // retained.
      entry.second = value;
      return;
    }
  }
  retain(key);
  entries.emplace_back(key, value);
}
bool DictionaryObject::equals(const Object& other) const {
  if (other.kind != kKind) return false;
  const auto& o = static_cast<const DictionaryObject&>(other);
  // With equal sizes, and keys kept unique by set, finding each of this dictionary's entries in
  // the other proves equality. Insertion order does not matter.
  if (o.entries.size() != entries.size()) return false;
  for (auto [k, v] : entries) {
    const Object* ov = o.find(k);
    if (ov == nullptr || !v->equals(*ov)) return false;
  }
  return true;
}

// Only the contents count: a mutable buffer equals an immutable one with the same bytes.
bool DataObject::equals(const Object& other) const {
  return other.kind == kKind && static_cast<const DataObject&>(other).bytes == bytes;
}
bool UuidObject::equals(const Object& other) const {
  return other.kind == kKind && static_cast<const UuidObject&>(other).bytes == bytes;
}

// Equal texts give the same object, so callers may compare the results by pointer. The table is
// shared by all threads, and the lock covers both the lookup and the insertion so that two threads
// cannot create the same entry twice.
CFStringRef constant_string(const char* text) {
  static std::mutex mutex;
  static auto* table = new std::map<std::string, StringObject*, std::less<>>();  // never freed
  std::lock_guard lock(mutex);
  // The transparent comparator (std::less<>) lets the lookup use a view without building a
  // std::string.
  auto it = table->find(std::string_view(text));
  if (it == table->end()) it = table->emplace(text, immortal(create<StringObject>(text))).first;
  return ref_of<CFStringRef>(it->second);
}

CFStringRef make_string(std::string text) { return ref_of<CFStringRef>(create<StringObject>(std::move(text))); }
CFNumberRef make_i64(std::int64_t value) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value); }
CFNumberRef make_i32(std::int32_t value) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value); }
// Values that fit are stored signed and report the 64-bit type, so 5 made here has the same type
// as 5 from make_i64. From 9223372036854775808 (2^63) up, the unsigned representation is used.
CFNumberRef make_u64(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return make_i64(static_cast<std::int64_t>(value));
  }
  return CFNumberCreate(nullptr, kCFNumberSInt128Type, &value);
}
CFNumberRef make_f64(double value) { return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value); }
// Returns one of the two shared objects and allocates nothing.
CFBooleanRef make_bool(bool value) { return value ? kCFBooleanTrue : kCFBooleanFalse; }

// Retains each value, so the caller keeps its own references and still has to release them.
CFArrayRef make_array(const std::vector<CFTypeRef>& values) {
  auto* array = create<ArrayObject>(false);
  for (CFTypeRef v : values) {
    const Object* o = object_of(v);
    retain(o);
    array->items.push_back(o);
  }
  return ref_of<CFArrayRef>(array);
}
// Takes over the caller's reference to each value: nothing is retained, and the caller must not
// release them afterwards.
CFArrayRef make_array_adopting(const std::vector<CFTypeRef>& values) {
  auto* array = create<ArrayObject>(false);
  for (CFTypeRef v : values) array->items.push_back(object_of(v));
  return ref_of<CFArrayRef>(array);
}
CFDictionaryRef make_dictionary_adopting(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries) {
  auto* dict = create<DictionaryObject>(false);
  for (auto [k, v] : entries) {
    // set retains what it stores, so the caller's two references are dropped right after, leaving
    // the dictionary as the owner. For a duplicate key this also drops the key that was not
    // stored, and the later value wins.
    dict->set(object_of(k), object_of(v));
    release(object_of(k));
    release(object_of(v));
  }
  return ref_of<CFDictionaryRef>(dict);
}
CFDataRef make_data(std::vector<std::uint8_t> bytes) {
  return ref_of<CFDataRef>(create<DataObject>(std::move(bytes), false, 0));
}
CFUUIDRef make_uuid(const std::array<std::uint8_t, 16>& bytes) { return ref_of<CFUUIDRef>(create<UuidObject>(bytes)); }

// Returns a copy of the text, so the result stays usable after the object is released.
std::optional<std::string> string_value(CFTypeRef ref) {
  if (auto* s = as<StringObject>(ref)) return s->utf8;
  return std::nullopt;
}
// Merges "not a string" with "an empty string"; use string_value where the difference matters.
std::string string_or_empty(CFTypeRef ref) { return string_value(ref).value_or(""); }
// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
std::optional<double> number_as_double(CFTypeRef ref) {
  if (auto* n = as<NumberObject>(ref)) return static_cast<double>(number_long_double(*n));
  return std::nullopt;
}
std::optional<bool> bool_value(CFTypeRef ref) {
  if (auto* b = as<BooleanObject>(ref)) return b->value;
  return std::nullopt;
}

// Accepts just the 36-character form with dashes, in either letter case and without braces.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    // The dashes split the digits into groups of 8, 4, 4, 4 and 12. As each group has an even
    // length, a pair never straddles a dash, the last one starts at 34, and exactly 16 bytes are
    // written.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte: "4F" gives 4 * 16 + 15 = 79.
    out[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which puts them at characters 8, 13, 18 and 23, where
    // parse_uuid expects them. Letters come out in upper case, whatever case was parsed.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

namespace {
// Shifted by one, so that a kind numbered 0 still gets a nonzero type ID.
CFTypeID type_id(Kind kind) { return static_cast<CFTypeID>(kind) + 1; }
}  // namespace

// These exist for callers to pass. The creation functions below ignore their callback arguments:
// their containers always retain their elements and compare them with equals.
const CFArrayCallBacks kCFTypeArrayCallBacks{0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};

const CFNullRef kCFNull = ref_of<CFNullRef>(immortal(create<NullObject>()));
const CFBooleanRef kCFBooleanTrue = ref_of<CFBooleanRef>(immortal(create<BooleanObject>(true)));
const CFBooleanRef kCFBooleanFalse = ref_of<CFBooleanRef>(immortal(create<BooleanObject>(false)));

CFTypeRef CFRetain(CFTypeRef cf) {
  retain(object_of(cf));
  return cf;
}
void CFRelease(CFTypeRef cf) {
  // A null reference ends the process with a message, so that a mistake in the program's ownership
  // shows up at once.
  if (cf == nullptr) {
    std::fprintf(stderr, "sys: CFRelease(NULL)\n");
    std::abort();
  }
  release(object_of(cf));
}
CFIndex CFGetRetainCount(CFTypeRef cf) {
  const Object* o = object_of(cf);
  // An immortal object has no meaningful count and reports the largest one. For the others the
  // number is a snapshot that another thread may change at any moment.
  return o->immortal ? std::numeric_limits<CFIndex>::max() : static_cast<CFIndex>(o->refs.load());
}
CFTypeID CFGetTypeID(CFTypeRef cf) { return type_id(object_of(cf)->kind); }
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  const Object* x = object_of(a);
  const Object* y = object_of(b);
  // Identity settles the common case and also makes two nulls equal; after it, a single null means
  // unequal.
  if (x == y) return true;
  if (x == nullptr || y == nullptr) return false;
  return x->equals(*y);
}
CFHashCode CFHash(CFTypeRef cf) { return object_of(cf)->hash(); }

CFTypeID CFNullGetTypeID() { return type_id(Kind::null); }
CFTypeID CFBooleanGetTypeID() { return type_id(Kind::boolean); }
CFTypeID CFNumberGetTypeID() { return type_id(Kind::number); }
CFTypeID CFStringGetTypeID() { return type_id(Kind::string); }
CFTypeID CFArrayGetTypeID() { return type_id(Kind::array); }
CFTypeID CFDictionaryGetTypeID() { return type_id(Kind::dictionary); }
CFTypeID CFDataGetTypeID() { return type_id(Kind::data); }
CFTypeID CFUUIDGetTypeID() { return type_id(Kind::uuid); }

// Anything that is not a boolean object reads as false, numbers included.
Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  auto* b = as<BooleanObject>(boolean);
  return b != nullptr && b->value;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  if (value == nullptr) return nullptr;
  return ref_of<CFNumberRef>(create_number(type, value));
}

// Converts to the requested type and returns whether the value survived unchanged. The buffer is
// written even when the answer is false for a lossy conversion; it stays untouched when the number
// or the buffer is missing.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  auto* n = as<NumberObject>(number);
  if (n == nullptr || value == nullptr) return false;
  if (is_float_type(type)) {
    const double d = static_cast<double>(number_long_double(*n));
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
      const auto f = static_cast<float>(d);
      std::memcpy(value, &f, sizeof f);
      // 16777217 becomes 16777216 as a float, so the answer is false. NaN needs its own test
      // because it never compares equal to itself.
      return static_cast<double>(f) == d || std::isnan(d);
    }
    std::memcpy(value, &d, sizeof d);
    return n->rep == NumberObject::Rep::f64 || static_cast<long double>(d) == number_long_double(*n);
  }
  const long double v = number_long_double(*n);
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
      return store_integer<std::int8_t>(v, value);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
      return store_integer<std::int16_t>(v, value);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
      return store_integer<std::int32_t>(v, value);
    case kCFNumberSInt128Type:
      // An unsigned value is copied bit for bit, since those from 2^63 up would not fit the
      // int64_t used below.
      if (n->rep == NumberObject::Rep::u64) {
        std::memcpy(value, &n->as_u64, sizeof n->as_u64);
        return true;
      }
      return store_integer<std::int64_t>(v, value);
    // The remaining types are the 64-bit integer ones.
    default:
      return store_integer<std::int64_t>(v, value);
  }
}

// Reports the type given at creation, not the smallest that would fit. Anything but a number
// reports the 32-bit integer type.
CFNumberType CFNumberGetType(CFNumberRef number) {
  auto* n = as<NumberObject>(number);
  return n == nullptr ? kCFNumberSInt32Type : n->type;
}
Boolean CFNumberIsFloatType(CFNumberRef number) {
  auto* n = as<NumberObject>(number);
  return n != nullptr && is_float_type(n->type);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr) return nullptr;
  // ASCII is a subset of UTF-8, so once the high bit is ruled out the bytes can be stored as they
  // are. Any other encoding value is handled as UTF-8.
  if (encoding == kCFStringEncodingASCII) {
    for (const char* p = text; *p != 0; ++p) {
      if (static_cast<unsigned char>(*p) >= 0x80) return nullptr;
    }
  } else if (!valid_utf8(text)) {
    return nullptr;
  }
  return make_string(text);
}
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const std::uint8_t* bytes, CFIndex length, CFStringEncoding,
                                    Boolean) {
  if (bytes == nullptr && length != 0) return nullptr;
  // The explicit length keeps zero bytes inside the text, where the C string variant above would
  // stop.
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  if (!valid_utf8(text)) return nullptr;
  return make_string(std::move(text));
}
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* characters, CFIndex length) {
  std::string text;
  // A length of zero gives an empty string even with a null pointer. An unpaired surrogate gives
  // null instead of a replacement character.
  if (length > 0 && (characters == nullptr || !utf16_to_utf8(characters, length, text))) return nullptr;
  return make_string(std::move(text));
}
// Counts UTF-16 units and not bytes: a two-byte "é" counts 1, a four-byte emoji counts 2.
CFIndex CFStringGetLength(CFStringRef string) {
  auto* s = as<StringObject>(string);
  return s == nullptr ? 0 : utf16_length(s->utf8);
}
// One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
// units. The terminating zero is not included, so a buffer for CFStringGetCString needs one byte
// more.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding) { return length * 3; }
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding) {
  auto* s = as<StringObject>(string);
  if (s == nullptr || buffer == nullptr || size <= 0) return false;
  // The size must cover the terminating zero: "abc" needs 4. The checks all precede the copy, so a
  // failed call leaves the buffer unwritten.
  if (static_cast<CFIndex>(s->utf8.size()) + 1 > size) return false;
  if (encoding == kCFStringEncodingASCII) {
    for (char c : s->utf8) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  std::memcpy(buffer, s->utf8.c_str(), s->utf8.size() + 1);
  return true;
}
// The pointer leads into the string object and is valid only as long as that object lives.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding) {
  auto* s = as<StringObject>(string);
  return s == nullptr ? nullptr : s->utf8.c_str();
}
CFStringRef CFSTR(const char* text) { return constant_string(text); }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*) {
  if (count < 0 || (count > 0 && values == nullptr)) return nullptr;
  std::vector<CFTypeRef> items(values, values + count);
  for (CFTypeRef item : items) {
    // Nulls are refused before the array is made, because equals and the destructor use the items
    // without checking them.
    if (item == nullptr) return nullptr;
  }
  return make_array(items);
}
// The capacity argument is ignored; the array grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) {
  return ref_of<CFMutableArrayRef>(create<ArrayObject>(true));
}
void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  auto* a = as<ArrayObject>(array);
  const Object* v = object_of(value);
  // Appending to an immutable array, or appending null, does nothing and reports nothing.
  if (a == nullptr || !a->mutable_ || v == nullptr) return;
  retain(v);
  a->items.push_back(v);
}
CFIndex CFArrayGetCount(CFArrayRef array) {
  auto* a = as<ArrayObject>(array);
  return a == nullptr ? 0 : static_cast<CFIndex>(a->items.size());
}
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  auto* a = as<ArrayObject>(array);
  // A bad index, or an object that is not an array, ends the process instead of returning null.
  // The result of a good call is borrowed: retain it to keep it beyond the array.
  if (a == nullptr || index < 0 || index >= static_cast<CFIndex>(a->items.size())) {
    std::fprintf(stderr, "sys: CFArrayGetValueAtIndex out of bounds\n");
    std::abort();
  }
  return a->items[static_cast<std::size_t>(index)];
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
  if (count < 0 || (count > 0 && (keys == nullptr || values == nullptr))) return nullptr;
  auto* dict = create<DictionaryObject>(false);
  // Goes through set, so a repeated key keeps its first key object and takes the last value, and
  // the resulting count can be lower than `count`.
  for (CFIndex i = 0; i < count; ++i) dict->set(object_of(keys[i]), object_of(values[i]));
  return ref_of<CFDictionaryRef>(dict);
}
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return ref_of<CFMutableDictionaryRef>(create<DictionaryObject>(true));
}
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  auto* d = as<DictionaryObject>(dictionary);
  // As with arrays, writes to an immutable dictionary and null arguments are dropped silently.
  if (d == nullptr || !d->mutable_ || key == nullptr || value == nullptr) return;
  d->set(object_of(key), object_of(value));
}
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  auto* d = as<DictionaryObject>(dictionary);
  if (d == nullptr || key == nullptr) return nullptr;
  return d->find(object_of(key));
}
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key, const void** value) {
  const void* v = CFDictionaryGetValue(dictionary, key);
  // The output is overwritten even when the key is absent; it is then null.
  if (value != nullptr) *value = v;
  return v != nullptr;
}
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  auto* d = as<DictionaryObject>(dictionary);
  return d == nullptr ? 0 : static_cast<CFIndex>(d->entries.size());
}
// Fills both arrays in insertion order, so keys[i] belongs to values[i]. Each given array needs
// room for CFDictionaryGetCount entries, either may be null, and the pointers are borrowed.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values) {
  auto* d = as<DictionaryObject>(dictionary);
  if (d == nullptr) return;
  for (std::size_t i = 0; i < d->entries.size(); ++i) {
    if (keys != nullptr) keys[i] = d->entries[i].first;
    if (values != nullptr) values[i] = d->entries[i].second;
  }
}

CFDataRef CFDataCreate(CFAllocatorRef, const std::uint8_t* bytes, CFIndex length) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  // Copies the bytes, so the caller's buffer may be reused at once.
  return make_data(std::vector<std::uint8_t>(bytes, bytes + length));
}
// The capacity is a limit that CFDataSetLength enforces, and 0 means no limit. The buffer starts
// empty in either case.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
  if (capacity < 0) return nullptr;
  return ref_of<CFMutableDataRef>(create<DataObject>(std::vector<std::uint8_t>{}, true, capacity));
}
void CFDataSetLength(CFMutableDataRef data, CFIndex length) {
  auto* d = as<DataObject>(data);
  if (d == nullptr || !d->mutable_ || length < 0) return;
  // A length over the limit is ignored: with a capacity of 16, asking for 20 leaves the data as it
  // was.
  if (d->capacity != 0 && length > d->capacity) return;
  // New bytes are zero and a shorter length cuts off the end. Growing can move the storage, so
  // byte pointers fetched earlier must be fetched again.
  d->bytes.resize(static_cast<std::size_t>(length), 0);
}
CFIndex CFDataGetLength(CFDataRef data) {
  auto* d = as<DataObject>(data);
  return d == nullptr ? 0 : static_cast<CFIndex>(d->bytes.size());
}
const std::uint8_t* CFDataGetBytePtr(CFDataRef data) {
  auto* d = as<DataObject>(data);
  return d == nullptr ? nullptr : d->bytes.data();
}
// Immutable data gives null here, so only buffers from CFDataCreateMutable can be written through
// this pointer.
std::uint8_t* CFDataGetMutableBytePtr(CFMutableDataRef data) {
  auto* d = as<DataObject>(data);
  return d == nullptr || !d->mutable_ ? nullptr : d->bytes.data();
}

// Null covers both an argument that is not a string and text that parse_uuid refuses.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef text) {
  auto s = string_value(text);
  if (!s) return nullptr;
  auto bytes = parse_uuid(*s);
  if (!bytes) return nullptr;
  return make_uuid(*bytes);
}
CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
  auto* u = as<UuidObject>(uuid);
  if (u == nullptr) return nullptr;
  return make_string(format_uuid(u->bytes));
}
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  // Starts as zeros, which is also the answer for anything that is not a UUID object.
  CFUUIDBytes out{};
  if (auto* u = as<UuidObject>(uuid)) std::memcpy(out.byte, u->bytes.data(), 16);
  return out;
}

}  // namespace sys
