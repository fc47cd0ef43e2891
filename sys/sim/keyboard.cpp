// Text-input sources and key translation: a US and a German layout.
#include <cstring>
#include <map>
#include <string>

#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/keyboard.h"

namespace sys::sim {
namespace {

// Simulates reading the current keyboard layout and turning key codes into text. Copying the
// source packs a marker and the model's layout name into a data object, the property getter hands
// that object out, and UCKeyTranslate reads the name back from its bytes to pick a built-in table.
// A pending accent lives in the caller's dead_key_state between calls. Injected faults can replace
// the data or the translated text.
constexpr char kMagic[] = "LMVKLAYOUT";

struct InputSourceObject final : Object {
  static constexpr Kind kKind = Kind::input_source;
  InputSourceObject(std::string n, Ref d) : Object(kKind), name(std::move(n)), data(std::move(d)) {}
  const std::string name;
  Ref data;  // the layout data, or what a fault put in its place
};

struct Key {
  std::u16string text;
  bool dead = false;
};
using Layout = std::map<std::uint16_t, Key>;

// Keys whose text does not depend on the layout.
void add_common(Layout& l) {
  const std::pair<std::uint16_t, char16_t> controls[] = {
      {36, u'\r'}, {48, u'\t'}, {49, u' '},  {51, 0x08},  {53, 0x1B},  {71, 0x1B},
      {76, 0x03},  {114, 0x05}, {115, 0x01}, {116, 0x0B}, {117, 0x7F}, {119, 0x04},
      {121, 0x0C}, {123, 0x1C}, {124, 0x1D}, {125, 0x1F}, {126, 0x1E}, {110, 0x10}};
  for (auto [code, ch] : controls) l[code] = {std::u16string(1, ch)};
  for (std::uint16_t f : {64, 79, 80, 90, 96, 97, 98, 99, 100, 101, 103, 105, 106, 107, 109, 111, 113, 118, 120, 122}) {
    l[f] = {u"\x10"};
  }
  // Present with empty text, so with no accent pending these succeed with length 0; a code missing
  // from the table gives paramErr.
  for (std::uint16_t modifier : {54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 72, 73, 74}) l[modifier] = {u""};
  const std::pair<std::uint16_t, char16_t> keypad[] = {{67, u'*'}, {69, u'+'}, {75, u'/'}, {78, u'-'}, {81, u'='},
                                                       {82, u'0'}, {83, u'1'}, {84, u'2'}, {85, u'3'}, {86, u'4'},
                                                       {87, u'5'}, {88, u'6'}, {89, u'7'}, {91, u'8'}, {92, u'9'}};
  for (auto [code, ch] : keypad) l[code] = {std::u16string(1, ch)};
}

Layout us_layout() {
  Layout l;
  add_common(l);
  // The index is the key code: position 10 is the section sign, 22 is 6 and 23 is 5. The string
  // must keep 36 characters, as one added or dropped would shift each later key.
  const char16_t* main = u"asdfhgzxcv\u00a7bqweryt123465=97-80]ou[ip";
  for (std::uint16_t code = 0; code <= 35; ++code) l[code] = {std::u16string(1, main[code])};
  const std::pair<std::uint16_t, char16_t> rest[] = {{37, u'l'},  {38, u'j'}, {39, u'\''}, {40, u'k'}, {41, u';'},
                                                     {42, u'\\'}, {43, u','}, {44, u'/'},  {45, u'n'}, {46, u'm'},
                                                     {47, u'.'},  {50, u'`'}, {65, u'.'}};
  for (auto [code, ch] : rest) l[code] = {std::u16string(1, ch)};
  return l;
}

Layout german_layout() {
  // Starts as a copy of the US table, so only keys that differ are listed: code 6 changes from z
  // to y, 16 from y to z.
  Layout l = us_layout();
  const std::pair<std::uint16_t, char16_t> changes[] = {{6, u'y'},       {16, u'z'},      {27, u'\u00df'}, {30, u'+'},
                                                        {33, u'\u00fc'}, {39, u'\u00e4'}, {41, u'\u00f6'}, {42, u'#'},
                                                        {44, u'-'},      {50, u'<'},      {65, u','}};
  for (auto [code, ch] : changes) l[code] = {std::u16string(1, ch)};
  l[24] = {u"\u00b4", true};  // acute accent, a dead key
  l[10] = {u"^", true};
  return l;
}

// The pointers lead to static tables, so callers neither free nor copy them. Names match exactly;
// others give null.
const Layout* layout_named(const std::string& name) {
  static const Layout us = us_layout();
  static const Layout german = german_layout();
  if (name == "us") return &us;
  if (name == "german") return &german;
  return nullptr;
}

std::u16string compose(char16_t accent, const std::u16string& base) {
  if (base.size() != 1) return std::u16string(1, accent) + base;
  static const std::map<std::pair<char16_t, char16_t>, char16_t> table = {
      {{u'\u00b4', u'e'}, u'\u00e9'}, {{u'\u00b4', u'a'}, u'\u00e1'}, {{u'\u00b4', u'o'}, u'\u00f3'},
      {{u'^', u'e'}, u'\u00ea'},      {{u'^', u'a'}, u'\u00e2'},      {{u'^', u'o'}, u'\u00f4'}};
  auto it = table.find({accent, base[0]});
  if (it != table.end()) return std::u16string(1, it->second);
  if (base == u" ") return std::u16string(1, accent);
  // No composed form in the table: acute then x gives two units, the accent and x, so the caller
  // needs room for both.
  return std::u16string(1, accent) + base;
}

}  // namespace
}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

const CFStringRef kTISPropertyUnicodeKeyLayoutData = constant_string("TISPropertyUnicodeKeyLayoutData");
const CFStringRef kTISPropertyInputSourceID = constant_string("TISPropertyInputSourceID");

TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource() {
  ensure_initialized();
  // Any fault returned here, whatever its effect, makes the result null; an exception fault throws
  // before the call is journaled.
  auto fault = check_fault("TISCopyCurrentASCIICapableKeyboardLayoutInputSource", {});
  const std::string name = with_model([](Model& m) { return m.keyboard_layout; });
  journal_record("TISCopyCurrentASCIICapableKeyboardLayoutInputSource", "", fault ? "null" : name);
  if (fault || layout_named(name) == nullptr) return nullptr;
  // std::end takes in the marker's closing NUL, so the name starts at byte 11, where
  // UCKeyTranslate looks for it. For us the data is 11 + 2 + 1 = 14 bytes.
  std::vector<std::uint8_t> bytes(std::begin(kMagic), std::end(kMagic));
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.push_back(0);
  Ref data = Ref::adopt(object_of(make_data(std::move(bytes))));
  // The getter's fault is settled here, when the source is made, so its nth counts source copies
  // rather than property reads.
  auto property_fault = match_fault("TISGetInputSourceProperty", {});
  if (property_fault && property_fault->effect == Fault::Effect::null) data = Ref{};
  if (property_fault && property_fault->effect == Fault::Effect::malformed) {
    data = Ref::adopt(object_of(property_fault->value.build()));
  }
  return ref_of<TISInputSourceRef>(create<InputSourceObject>(name, std::move(data)));
}

const void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef property) {
  auto* s = as<InputSourceObject>(source);
  if (s == nullptr) return nullptr;
  const std::string key = string_or_empty(property);
  // Borrowed from the source, so the caller must not release it; null if a fault removed the data.
  if (key == "TISPropertyUnicodeKeyLayoutData") return s->data.get();
  return nullptr;
}

std::uint8_t LMGetKbdType() { return 40; }  // an ANSI keyboard

OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, std::uint16_t key_code, std::uint16_t key_action,
                        std::uint32_t modifier_key_state, std::uint32_t, OptionBits options,
                        std::uint32_t* dead_key_state, UniCharCount max_length, UniCharCount* actual_length,
                        UniChar* text) {
  if (layout == nullptr || dead_key_state == nullptr || actual_length == nullptr ||
      (max_length > 0 && text == nullptr)) {
    return paramErr;
  }
  *actual_length = 0;
  const auto* bytes = reinterpret_cast<const char*>(layout);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return paramErr;
  const Layout* l = layout_named(bytes + sizeof kMagic);
  if (l == nullptr) return paramErr;
  // The detail is the key code in decimal, so a fault with detail 14 hits only that key. Calls
  // rejected above do not count towards nth.
  auto fault = match_fault("UCKeyTranslate", {std::nullopt, std::nullopt, fmt::format("{}", key_code)});
  if (fault && fault->effect == Fault::Effect::error) return static_cast<OSStatus>(fault->code);
  // Stays empty for other actions such as key up, which then succeed with length 0 and keep a
  // pending accent.
  std::u16string out;
  if (fault && fault->effect == Fault::Effect::malformed) {
    out = std::u16string(1, static_cast<char16_t>(0xD800));  // a lone surrogate
  } else if (fault && fault->effect == Fault::Effect::null) {
    out.clear();
  } else if (key_action == kUCKeyActionDown || key_action == 2 /* autokey */) {
    auto it = l->find(key_code);
    if (it == l->end()) return paramErr;
    const Key& key = it->second;
    // Shift is bit 9 in the Carbon modifier word, and bit 1 once that word is shifted right by 8,
    // as UCKeyTranslate expects; 0x200 and 0x02 both count.
    const bool shift = ((modifier_key_state >> 1) & 1) != 0 || ((modifier_key_state >> 9) & 1) != 0;
    std::u16string typed = key.text;
    // Only a to z change: shift turns a (0x61) into A (0x41), while digits and umlauts stay as
    // they are.
    if (shift && typed.size() == 1 && typed[0] >= u'a' && typed[0] <= u'z')
      typed[0] = static_cast<char16_t>(typed[0] - 32);
    if (*dead_key_state != 0) {
      const auto accent = static_cast<char16_t>(*dead_key_state);
      *dead_key_state = 0;
      // A dead key after a dead key is not held back: acute then ^ gives both characters and
      // leaves nothing pending.
      out = key.dead ? std::u16string(1, accent) + typed : compose(accent, typed);
    } else if (key.dead && (options & kUCKeyTranslateNoDeadKeysMask) == 0) {
      *dead_key_state = typed.empty() ? 0 : typed[0];
    } else {
      out = typed;  // a dead key with dead keys off types its spacing character
    }
  }
  if (out.size() > max_length) return kUCOutputBufferTooSmall;
  std::memcpy(text, out.data(), out.size() * sizeof(UniChar));
  *actual_length = out.size();
  return noErr;
}

}  // namespace sys
