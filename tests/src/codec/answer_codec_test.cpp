/*
 * Checks the exact bytes of the daemon's answers and events and how tolerant their readers are.
 * The tests write a value, compare it with bytes spelled out in wire notation, and read it back;
 * hand-made inputs then probe left-out fields, positions used as keys, array forms and bins. In
 * that notation single quotes stand for a text with its length byte in front, and double quotes
 * for the bare letters. Refusals are compared by their full description or by their kind, so a
 * change of wording in the decoder shows up here.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "src/codec/codec.h"
#include "src/types/message_text.h"
#include "tests/src/codec/codec_helpers.h"
#include "tests/src/codec/wire_text.h"

namespace {
namespace answer_codec_test {

using namespace lumvik;
using namespace lumvik::codec;
using lumvik::testing::encoded;
using lumvik::testing::int_value;
using lumvik::testing::operator+;
using lumvik::testing::wire;

// The client's readers: a byte of a bin may fill an optional integer.
constexpr ReaderOptions kClient = kAnswerReaderOptions;

// Reads with the client's options for types that have no decode function of their own here. Whole
// responses and events mostly go through decode_response and decode_state_event.
template <class T>
std::expected<T, DecodeError> read(const Bytes& bytes) {
  return decode_message<T>(bytes, kClient);
}

// The decode failure's description, or "" when the bytes read.
template <class T>
std::string refusal(const Bytes& bytes) {
  const auto result = read<T>(bytes);
  return result ? std::string() : result.error().description;
}

// For refusals where the kind matters and not the text. If the bytes read after all, the
// expectation fails, and OutOfMemory is returned merely because no case here expects it.
template <class T>
DecodeError::Kind refusal_kind(const Bytes& bytes) {
  const auto result = read<T>(bytes);
  EXPECT_FALSE(result.has_value());
  return result ? DecodeError::Kind::OutOfMemory : result.error().kind;
}

// The shared example. Title stays empty, and role, subrole and frame stay absent, so the bytes
// below show both an empty text (a0) and nil (c0).
WindowState worked_window() {
  WindowState w;
  w.window_id = 42;
  w.bundle_id = "a";
  w.app_name = "A";
  w.focused = true;
  w.display_id = 1;
  w.visible = true;
  w.column = 0;
  w.row = 0;
  return w;
}

// The map form of worked_window(). 8e opens a map of 14 entries, a9 announces the nine letters of
// window_id, and 2a is 42. Absent optional fields are written as nil and not left out, so the
// number of entries is fixed.
constexpr const char* kWorkedWindow =
    "8e a9 77 69 6e 64 6f 77 5f 69 64 2a a9 62 75 6e 64 6c 65 5f 69 64 a1 61 a8 61 70 70 5f 6e 61 6d 65 a1 41 a5 74 "
    "69 74 6c 65 a0 a4 72 6f 6c 65 c0 a7 73 75 62 72 6f 6c 65 c0 a7 66 6f 63 75 73 65 64 c3 a8 66 6c 6f 61 74 69 6e "
    "67 c2 aa 64 69 73 70 6c 61 79 5f 69 64 01 a5 66 72 61 6d 65 c0 a7 76 69 73 69 62 6c 65 c3 a6 63 6f 6c 75 6d 6e "
    "00 a3 72 6f 77 00 a6 74 61 62 62 65 64 c2";

// The map form of a window state with these entries left out or replaced.
Bytes window_map(std::initializer_list<std::pair<const char*, const char*>> entries) {
  // Keys are quoted here, so callers pass them bare, while values are wire notation and need their
  // own quotes for text. Repeated keys are kept, which the duplicate field case relies on.
  Bytes body;
  for (const auto& [key, value] : entries) body = body + wire(std::string("'") + key + "'") + wire(value);
  // The low four bits of the header hold the count, so this works for up to 15 entries. Seven
  // entries give 87.
  return Bytes{static_cast<std::uint8_t>(0x80 | entries.size())} + body;
}

TEST(AnswerCodec, WindowStateForms) {
  const auto map_form = wire(kWorkedWindow);
  EXPECT_EQ(map_form.size(), 125u);
  EXPECT_EQ(encoded(worked_window()), map_form);
  EXPECT_EQ(read<WindowState>(map_form), worked_window());
  // The same values by position, without names: 9e opens an array of 14 elements.
  const auto array_form = wire("9e 2a a1 61 a1 41 a0 c0 c0 c3 c2 01 c0 c3 00 00 c2");
  EXPECT_EQ(encoded(worked_window(), RecordForm::Array), array_form);
  EXPECT_EQ(read<WindowState>(array_form), worked_window());
  // 13 elements: `tabbed` falls back to false.
  EXPECT_EQ(read<WindowState>(wire("9d 2a a1 61 a1 41 a0 c0 c0 c3 c2 01 c0 c3 00 00")), worked_window());

  WindowState bare;
  bare.window_id = -1;
  const auto bare_bytes = encoded(bare);
  // Index 11 follows the map header, the key's length byte and the nine letters of the key.
  EXPECT_EQ(bare_bytes[11], 0xff);  // window_id as negative fixint
  // The six are role, subrole, display_id, frame, column and row.
  EXPECT_EQ(std::count(bare_bytes.begin(), bare_bytes.end(), 0xc0), 6);
  EXPECT_EQ(read<WindowState>(bare_bytes), bare);

  // The map below leaves out seven keys. Six belong to optional fields and become absent, and
  // tabbed becomes false.
  WindowState sparse = worked_window();
  sparse.display_id.reset();
  sparse.column.reset();
  sparse.row.reset();
  EXPECT_EQ(read<WindowState>(window_map({{"window_id", "2a"},
                                          {"bundle_id", "'a'"},
                                          {"app_name", "'A'"},
                                          {"title", "a0"},
                                          {"focused", "c3"},
                                          {"floating", "c2"},
                                          {"visible", "c3"}})),
            sparse);
  // Positions in another order, and an unknown key with a nested value.
  EXPECT_EQ(read<WindowState>(wire("8f 0d c2 0c 00 0b 00 0a c3 09 c0 08 01 07 c2 06 c3 05 c0 04 c0 03 a0 02 'A' 01 'a' "
                                   "00 2a 'extra' 81 'x' 92 01 02")),
            worked_window());

  struct Case {
    Bytes bytes;
    const char* description;
  };
  // The first missing field in declared order is the one named: the second case lacks window_id
  // and title and reports window_id. Keys are case-sensitive, so "Title" is skipped as unknown. An
  // integer key has to be in unsigned form, so d0 00 is refused although it means 0. A bin is read
  // as a row of integers: 2a fills window_id, and the next byte fails as a text.
  const Case refusals[] = {
      {window_map({{"window_id", "2a"},
                   {"bundle_id", "'a'"},
                   {"app_name", "'A'"},
                   {"title", "a0"},
                   {"focused", "c3"},
                   {"floating", "c2"}}),
       "missing field `visible`"},
      {window_map(
           {{"bundle_id", "'a'"}, {"app_name", "'A'"}, {"focused", "c3"}, {"floating", "c2"}, {"visible", "c3"}}),
       "missing field `window_id`"},
      {window_map({{"window_id", "2a"},
                   {"bundle_id", "'a'"},
                   {"app_name", "'A'"},
                   {"Title", "a0"},
                   {"focused", "c3"},
                   {"floating", "c2"},
                   {"visible", "c3"}}),
       "missing field `title`"},
      {window_map({{"window_id", "2a"}, {"window_id", "2a"}}), "duplicate field `window_id`"},
      {window_map({{"window_id", "ce 80 00 00 00"}}), "invalid value: integer `2147483648`, expected i32"},
      {window_map({{"display_id", "cf 00 00 00 01 00 00 00 00"}}), "invalid value: integer `4294967296`, expected u32"},
      {window_map({{"display_id", "ff"}}), "invalid value: integer `-1`, expected u32"},
      {wire("81 d0 00 2a"), "invalid type: integer `0`, expected field identifier"},
      {wire("9c 2a a1 61 a1 41 a0 c0 c0 c3 c2 01 c0 c3 00"),
       "invalid length 12, expected struct WindowState with 14 elements"},
      {wire("c4 00"), "invalid length 0, expected struct WindowState with 14 elements"},
      {wire("c4 01 2a"), "invalid length 1, expected struct WindowState with 14 elements"},
      {wire("c4 02 2a 01"), "invalid type: integer `1`, expected a string"},
      {wire("c0"), "invalid type: unit value, expected struct WindowState"},
  };
  for (const auto& r : refusals) EXPECT_EQ(refusal<WindowState>(r.bytes), r.description);
  // One element more than the type has. The surplus is refused even though unknown keys in a map
  // are skipped.
  EXPECT_EQ(refusal_kind<WindowState>(wire("9f 2a a1 61 a1 41 a0 c0 c0 c3 c2 01 c0 c3 00 00 c2 00")),
            DecodeError::Kind::LengthMismatch);
}

TEST(AnswerCodec, VirtualWorkspaceStateForms) {
  const VirtualWorkspaceState workspace{1, 5, true, true, {}};
  const auto bytes = wire(
      "85 a6 6e 75 6d 62 65 72 01 b3 6e 61 74 69 76 65 5f 77 6f 72 6b 73 70 61 63 65 5f 69 64 05 a6 61 63 74 69 "
      "76 65 c3 a5 73 68 6f 77 6e c3 a7 77 69 6e 64 6f 77 73 90");
  EXPECT_EQ(bytes.size(), 54u);
  EXPECT_EQ(encoded(workspace), bytes);
  EXPECT_EQ(read<VirtualWorkspaceState>(bytes), workspace);
  // Without the key "shown" the field is false; the other four are required.
  EXPECT_EQ(read<VirtualWorkspaceState>(wire("84 'number' 01 'native_workspace_id' 05 'active' c3 'windows' 90")),
            (VirtualWorkspaceState{1, 5, true, false, {}}));
  // The native id is 2 to the power of 32, which needs the eight-byte form cf and must not be cut
  // to 32 bits.
  EXPECT_EQ(read<VirtualWorkspaceState>(wire("95 01 cf 00 00 00 01 00 00 00 00 c3 c2 91") + wire(kWorkedWindow)),
            (VirtualWorkspaceState{1, 4294967296u, true, false, {worked_window()}}));
  EXPECT_EQ(refusal<VirtualWorkspaceState>(wire("94 01 05 c3 c3")),
            "invalid length 4, expected struct VirtualWorkspaceState with 5 elements");
  // Three elements are reported as length 4. The fourth, shown, may be missing and is counted as
  // filled, so the reader gives up at windows. With two elements it already stops at active and
  // reports 2.
  EXPECT_EQ(refusal<VirtualWorkspaceState>(wire("93 01 05 c3")),
            "invalid length 4, expected struct VirtualWorkspaceState with 5 elements");
  EXPECT_EQ(refusal<VirtualWorkspaceState>(wire("92 01 05")),
            "invalid length 2, expected struct VirtualWorkspaceState with 5 elements");
  EXPECT_EQ(refusal<VirtualWorkspaceState>(
                wire("85 'number' 01 'native_workspace_id' 05 'active' c3 'shown' c3 'windows' 80")),
            "invalid type: map, expected a sequence");
  // The first two bytes fill the numbers, but a byte is an integer and can't stand for a boolean.
  EXPECT_EQ(refusal<VirtualWorkspaceState>(wire("c4 03 01 05 01")), "invalid type: integer `1`, expected a boolean");

  // Lists of window states.
  using Windows = std::vector<WindowState>;
  EXPECT_EQ(encoded(Windows{}), wire("90"));
  // An empty bin is a sequence without elements and so gives an empty list. With one byte, as in
  // the next case, an integer stands where a window state is needed.
  EXPECT_EQ(read<Windows>(wire("c4 00")), Windows{});
  EXPECT_EQ(refusal<Windows>(wire("c4 01 07")), "invalid type: integer `7`, expected struct WindowState");
  EXPECT_EQ(refusal<Windows>(wire("80")), "invalid type: map, expected a sequence");
}

TEST(AnswerCodec, ActiveAndQueryStateForms) {
  const auto absent = encoded(ActiveState{});
  EXPECT_EQ(absent.size(), 154u);
  EXPECT_EQ(absent[0], 0x88);
  // All eight fields are optional, and the writer still names each one with nil as its value.
  EXPECT_EQ(std::count(absent.begin(), absent.end(), 0xc0), 8);
  EXPECT_EQ(read<ActiveState>(absent), ActiveState{});
  // An empty map is therefore a complete value, equal to the one with eight nils.
  EXPECT_EQ(read<ActiveState>(wire("80")), ActiveState{});

  ActiveState focused;
  focused.focused_window_id = -1;
  EXPECT_EQ(read<ActiveState>(wire("81 'focused_window_id' ff")), focused);
  EXPECT_EQ(refusal<ActiveState>(wire("81 'focused_window_id' ce 80 00 00 00")),
            "invalid value: integer `2147483648`, expected i32");
  ActiveState native;
  native.native_workspace_id = 4294967296u;
  EXPECT_EQ(read<ActiveState>(encoded(native)), native);
  EXPECT_EQ(refusal<ActiveState>(wire("81 'display_id' cf 00 00 00 01 00 00 00 00")),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read<ActiveState>(wire("98 c0 c0 c0 c0 c0 c0 c0 c0")), ActiveState{});
  struct Length {
    const char* bytes;
    const char* description;
  };
  // The third position may be missing from an array although the others may not. Two elements thus
  // fail at the fourth position and report length 3, the same as three elements do.
  const Length lengths[] = {
      {"92 c0 c0", "invalid length 3, expected struct ActiveState with 8 elements"},
      {"93 c0 c0 c0", "invalid length 3, expected struct ActiveState with 8 elements"},
      {"97 c0 c0 c0 c0 c0 c0 c0", "invalid length 7, expected struct ActiveState with 8 elements"},
  };
  for (const auto& l : lengths) EXPECT_EQ(refusal<ActiveState>(wire(l.bytes)), l.description);
  EXPECT_EQ(refusal_kind<ActiveState>(wire("99 c0 c0 c0 c0 c0 c0 c0 c0 c0")), DecodeError::Kind::LengthMismatch);
  // A bin fills the optional numbers and fails at the first text.
  EXPECT_EQ(refusal<ActiveState>(wire("c4 06 01 02 03 04 05 06")), "invalid type: integer `6`, expected a string");

  QueryState state;
  // The value is above 65535 and so takes the four-byte form, marked by ce.
  state.timestamp = 1770000000;
  const auto state_bytes = encoded(state);
  EXPECT_EQ(state_bytes[0], 0x85);
  // The first ten bytes are the map header, the eight bytes of the key "version" and its one-byte
  // value. The next eleven are the key "timestamp" with its length byte, and the marker ce.
  EXPECT_EQ(Bytes(state_bytes.begin() + 10, state_bytes.begin() + 21), wire("'timestamp' ce"));
  EXPECT_EQ(read<QueryState>(state_bytes), state);
  // The list of desktops may be left out and is then empty. The array of four elements further
  // down gets the same treatment.
  EXPECT_EQ(read<QueryState>(wire("84 'version' 01 'timestamp' 00 'active' 80 'virtual_workspaces' 90")),
            (QueryState{1, 0, {}, {}, {}}));
  EXPECT_EQ(refusal<QueryState>(wire("83 'version' 01 'timestamp' 00 'active' 80")),
            "missing field `virtual_workspaces`");
  EXPECT_EQ(refusal<QueryState>(wire("80")), "missing field `version`");
  EXPECT_EQ(read<QueryState>(wire("94 07 00 80 90")), (QueryState{7, 0, {}, {}, {}}));
  EXPECT_EQ(refusal<QueryState>(wire("93 01 00 80")), "invalid length 3, expected struct QueryState with 5 elements");
  EXPECT_EQ(refusal_kind<QueryState>(wire("96 01 00 80 90 90 90")), DecodeError::Kind::LengthMismatch);
  EXPECT_EQ(refusal<QueryState>(wire("c0")), "invalid type: unit value, expected struct QueryState");
  // The first two bytes of the bin serve as version and timestamp; the third can't be an active
  // state.
  EXPECT_EQ(refusal<QueryState>(wire("c4 03 01 02 03")), "invalid type: integer `3`, expected struct ActiveState");
}

TEST(AnswerCodec, DesktopStateForms) {
  // The kind carries a negative number, so the bytes show a variant with a payload: a map of one
  // entry from the name to fe, which is -2.
  const DesktopState desktop{5, "", 1, std::nullopt, 0, DesktopKindState{DesktopKindState::Other{-2}}, false};
  const auto bytes = wire(
      "87 a8 73 70 61 63 65 5f 69 64 05 a4 75 75 69 64 a0 aa 64 69 73 70 6c 61 79 5f 69 64 01 a6 6e 75 6d 62 65 "
      "72 c0 ab 73 70 61 63 65 5f 69 6e 64 65 78 00 a4 6b 69 6e 64 81 a5 6f 74 68 65 72 fe a6 61 63 74 69 76 65 "
      "c2");
  EXPECT_EQ(bytes.size(), 71u);
  EXPECT_EQ(encoded(desktop), bytes);
  EXPECT_EQ(read<DesktopState>(bytes), desktop);
  // A non-negative number takes the unsigned form, so 200 is cc c8 and not a two-byte signed
  // integer.
  EXPECT_EQ(encoded(DesktopKindState{DesktopKindState::Other{200}}), wire("81 a5 \"other\" cc c8"));
  // A variant without a payload is the bare name, with no map around it.
  EXPECT_EQ(encoded(DesktopKindState{DesktopKindState::Fullscreen{}}), wire("'fullscreen'"));
  // Positions serve as keys in any order. Position 3, the optional number, is left out and stays
  // absent.
  EXPECT_EQ(read<DesktopState>(wire("86 06 c2 05 81 'other' 00 04 00 02 01 01 a0 00 05")),
            (DesktopState{5, "", 1, std::nullopt, 0, DesktopKindState{DesktopKindState::Other{0}}, false}));
  // The kind is given by its index, where 1 is fullscreen, and the unknown key "later" is skipped
  // together with its list.
  EXPECT_EQ(
      read<DesktopState>(wire("87 'space_id' cf 00 00 00 01 00 00 00 00 'uuid' 'U' 'display_id' 01 'space_index' "
                              "00 'kind' 01 'active' c3 'later' 92 01 02")),
      (DesktopState{4294967296u, "U", 1, std::nullopt, 0, DesktopKindState{DesktopKindState::Fullscreen{}}, true}));
  EXPECT_EQ(refusal<DesktopState>(wire("96 05 a0 01 c0 00 'desktop'")),
            "invalid length 6, expected struct DesktopState with 7 elements");
  // Only an optional field is given, so the report starts with the first required one. The next
  // case supplies space_id and gets as far as uuid.
  EXPECT_EQ(refusal<DesktopState>(wire("81 'number' 01")), "missing field `space_id`");
  EXPECT_EQ(refusal<DesktopState>(wire("82 'space_id' 01 'number' 01")), "missing field `uuid`");
  // A bad value is reported as soon as it is read, before the check for missing fields.
  EXPECT_EQ(refusal<DesktopState>(wire("81 'display_id' cf 00 00 00 01 00 00 00 00")),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(refusal<DesktopKindState>(wire("03")), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // A bare name can't stand for a variant that needs a payload.
  EXPECT_EQ(refusal<DesktopKindState>(wire("'other'")), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(refusal<DesktopKindState>(wire("'Desktop'")),
            "unknown variant `Desktop`, expected one of `desktop`, `fullscreen`, `other`");
  // The reverse is accepted: a variant without a payload may come as a map entry, provided its
  // value is nil.
  EXPECT_EQ(read<DesktopKindState>(wire("81 'desktop' c0")), DesktopKindState{DesktopKindState::Desktop{}});
}

TEST(AnswerCodec, WindowSetForms) {
  // A ratio of 0.5 is written as cb followed by eight bytes that begin with 3f e0.
  const ColumnSet column{ColumnKind::Tabs, 0.5, 1, {}};
  const auto column_bytes = wire(
      "84 a4 \"kind\" a4 \"tabs\" ab \"width_ratio\" cb 3f e0 00 00 00 00 00 00 a8 \"selected\" 01 a7 \"windows\" 90");
  EXPECT_EQ(column_bytes.size(), 51u);
  EXPECT_EQ(encoded(column), column_bytes);
  EXPECT_EQ(read<ColumnSet>(column_bytes), column);

  const auto empty_set = wire("82 a8 \"displays\" 90 a7 \"focused\" c0");
  EXPECT_EQ(empty_set.size(), 20u);
  EXPECT_EQ(encoded(WindowSet{}), empty_set);
  EXPECT_EQ(read<WindowSet>(empty_set), WindowSet{});
  // The chain of operations stays in memory.
  WindowSet with_ops;
  // A set with operations gives the same 20 bytes as an empty one, so what is read back has no
  // operations. Code that needs them has to keep the original value.
  with_ops.ops = Box<OpNode>(OpNode{LayoutOp{LayoutOp::Focus{3}}, std::nullopt});
  EXPECT_EQ(encoded(with_ops), empty_set);

  WindowRec rec;
  rec.id = -1;
  rec.app_name = "A";
  const auto rec_bytes = encoded(rec);
  EXPECT_EQ(rec_bytes[0], 0x8b);
  // Index 4 follows the map header, the length byte and the two letters of "id".
  EXPECT_EQ(rec_bytes[4], 0xff);
  // The three are role, subrole and frame, the optional fields of the record. The map of eight
  // keys below leaves out just these.
  EXPECT_EQ(std::count(rec_bytes.begin(), rec_bytes.end(), 0xc0), 3);
  EXPECT_EQ(read<WindowRec>(rec_bytes), rec);
  EXPECT_EQ(read<WindowRec>(wire("88 'id' ff 'app_name' 'A' 'bundle_id' a0 'title' a0 'floating' c2 'managed' c2 "
                                 "'visible' c2 'focused' c2")),
            rec);

  WindowSet focused_only;
  focused_only.focused = 7;
  // Position 2 lies past the last field and is skipped with its value, like an unknown name.
  EXPECT_EQ(read<WindowSet>(wire("83 01 07 00 90 02 92 01 02")), focused_only);
  EXPECT_EQ(read<WindowSet>(wire("81 'displays' 90")), WindowSet{});

  // The id is the largest 32-bit number. The nested column and record take the round trip through
  // four levels of types, in both record forms.
  DisplaySet display{4294967295u, Frame{0, 25, 1440, 875}, true, {WorkspaceSet{1, 9, true, {column}, {rec}}}};
  WindowSet full;
  full.displays = {display};
  full.focused = -1;
  EXPECT_EQ(read<WindowSet>(encoded(full)), full);
  EXPECT_EQ(read<WindowSet>(encoded(full, RecordForm::Array)), full);

  // The selected index is above 32 bits, so it has to survive as a 64-bit number.
  ColumnSet wide{ColumnKind::Single, 1.0, 4294967296u, {}};
  const auto wide_bytes = encoded(wide);
  EXPECT_NE(std::search(wide_bytes.begin(), wide_bytes.end(), column_bytes.begin(), column_bytes.begin() + 1),
            wide_bytes.end());
  // A whole ratio keeps the floating point form: 1.0 is cb 3f f0 and six zero bytes, not the
  // integer 01.
  const auto ratio = wire("'width_ratio' cb 3f f0 00 00 00 00 00 00 'selected' cf 00 00 00 01 00 00 00 00");
  EXPECT_NE(std::search(wide_bytes.begin(), wide_bytes.end(), ratio.begin(), ratio.end()), wide_bytes.end());
  EXPECT_EQ(read<ColumnSet>(wide_bytes), wide);
  // The reader is wider than the writer: it takes the integer 1 for the ratio, an index for the
  // kind and an empty bin for the list, and arrives at the same value.
  EXPECT_EQ(
      read<ColumnSet>(wire("84 'kind' 00 'width_ratio' 01 'selected' cf 00 00 00 01 00 00 00 00 'windows' c4 00")),
      wide);

  struct Case {
    Bytes bytes;
    std::string description;
  };
  // A map may leave out focused, but an array may not: one element is refused with length 1. The
  // optional field has to hold its place there, as nil if need be.
  const Case set_refusals[] = {
      {wire("81 'focused' 07"), "missing field `displays`"},
      {wire("82 d0 01 07 00 90"), "invalid type: integer `1`, expected field identifier"},
      {wire("91 90"), "invalid length 1, expected struct WindowSet with 2 elements"},
      {wire("c0"), "invalid type: unit value, expected struct WindowSet"},
  };
  for (const auto& r : set_refusals) EXPECT_EQ(refusal<WindowSet>(r.bytes), r.description);
  EXPECT_EQ(refusal<WorkspaceSet>(wire("84 'number' 01 'native_id' 09 'active' c3 'columns' 90")),
            "missing field `floating`");
  // The second key is refused although the first gave nil, so a duplicate is judged by the key
  // having been seen and not by its value.
  EXPECT_EQ(refusal<WindowRec>(wire("82 'frame' c0 'frame' c0")), "duplicate field `frame`");
  EXPECT_EQ(refusal<WindowRec>(wire("9a ff 'A' a0 a0 c0 c0 c0 c2 c2 c2")),
            "invalid length 10, expected struct WindowRec with 11 elements");
  EXPECT_EQ(refusal_kind<WindowRec>(wire("9c ff 'A' a0 a0 c0 c0 c0 c2 c2 c2 c2 c2")),
            DecodeError::Kind::LengthMismatch);
  EXPECT_EQ(refusal<DisplaySet>(wire("81 'id' cf 00 00 00 01 00 00 00 00")),
            "invalid value: integer `4294967296`, expected u32");
  // The index is unsigned, so -1 fails on its value. A boolean for the ratio, two cases on, fails
  // on its type.
  EXPECT_EQ(refusal<ColumnSet>(wire("81 'selected' ff")), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(refusal<ColumnSet>(wire("81 'windows' c4 01 01")), "invalid type: integer `1`, expected struct WindowRec");
  EXPECT_EQ(refusal<ColumnSet>(wire("81 'width_ratio' c3")), "invalid type: boolean `true`, expected f64");

  // ColumnKind by word, index or one-entry map.
  EXPECT_EQ(read<ColumnKind>(wire("02")), ColumnKind::Tabs);
  EXPECT_EQ(read<ColumnKind>(wire("81 'stack' c0")), ColumnKind::Stack);
  // A bin may hold the name of a variant: c4 0a announces the ten letters that follow.
  EXPECT_EQ(read<ColumnKind>(wire("c4 0a \"fullscreen\"")), ColumnKind::Fullscreen);
  EXPECT_EQ(refusal<ColumnKind>(wire("04")), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  // As with field keys, an index in signed form is refused by type, even for a number that is in
  // range.
  EXPECT_EQ(refusal<ColumnKind>(wire("d0 02")), "invalid type: integer `2`, expected variant identifier");
  EXPECT_EQ(refusal<ColumnKind>(wire("c3")), "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(refusal<ColumnKind>(wire("91 00")), "invalid type: sequence, expected enum ColumnKind");
  EXPECT_EQ(refusal<ColumnKind>(wire("'Stack'")),
            "unknown variant `Stack`, expected one of `single`, `stack`, `tabs`, `fullscreen`");
  // The byte ff is not UTF-8, so the message shows the replacement character, ef bf bd, before the
  // A. The literal is split because A is a hexadecimal digit and would otherwise join the last
  // escape.
  EXPECT_EQ(refusal<ColumnKind>(wire("c4 02 ff 41")),
            "unknown variant `\xef\xbf\xbd"
            "A`, expected one of `single`, `stack`, `tabs`, `fullscreen`");
  // The payload of such a variant has to be nil; the integer 0 is not taken for it. A map with two
  // entries, in the next case, does not say which variant is meant.
  EXPECT_EQ(refusal_kind<ColumnKind>(wire("81 'stack' 00")), DecodeError::Kind::UnitPayload);
  EXPECT_EQ(refusal_kind<ColumnKind>(wire("82 'stack' c0 'tabs' c0")), DecodeError::Kind::EnumMapLength);
}

TEST(AnswerCodec, ScriptValueForms) {
  struct Case {
    ScriptValue value;
    const char* bytes;
  };
  // The integers sit at the edges of the short forms: 127 fits in one byte and 128 needs cc, while
  // -33 is the first number below the one-byte negatives and takes d0. The float 2.0 keeps its
  // eight bytes, so it does not come back as an integer.
  const Case cases[] = {
      {ScriptValue{}, "a4 4e 75 6c 6c"},
      {int_value(-128), "81 a3 49 6e 74 d0 80"},
      {int_value(127), "81 a3 49 6e 74 7f"},
      {int_value(128), "81 a3 49 6e 74 cc 80"},
      {int_value(-33), "81 a3 49 6e 74 d0 df"},
      {ScriptValue{ScriptValue::Float{1.5}}, "81 a5 46 6c 6f 61 74 cb 3f f8 00 00 00 00 00 00"},
      {ScriptValue{ScriptValue::Float{2.0}}, "81 a5 46 6c 6f 61 74 cb 40 00 00 00 00 00 00 00"},
      {ScriptValue{ScriptValue::Bool{false}}, "81 'Bool' c2"},
      {ScriptValue{ScriptValue::Str{"s"}}, "81 'Str' 's'"},
      {ScriptValue{ScriptValue::Map{
           {{"a", int_value(1)},
            {"b", ScriptValue{ScriptValue::List{{ScriptValue{}, ScriptValue{ScriptValue::Bool{true}}}}}}}}},
       "81 a3 4d 61 70 82 a1 61 81 a3 49 6e 74 01 a1 62 81 a4 4c 69 73 74 92 a4 4e 75 6c 6c 81 a4 42 6f 6f 6c c3"},
  };
  for (const auto& c : cases) {
    // Both directions are checked on the same bytes, so an error made alike in writer and reader
    // would still show.
    EXPECT_EQ(encoded(c.value), wire(c.bytes)) << debug_string(c.value);
    EXPECT_EQ(read<ScriptValue>(wire(c.bytes)), c.value) << c.bytes;
  }
  EXPECT_EQ(read<ScriptValue>(wire("81 'Null' c0")), ScriptValue{});
  // An integer is accepted where the variant already says Float.
  EXPECT_EQ(read<ScriptValue>(wire("81 'Float' 02")), ScriptValue{ScriptValue::Float{2.0}});
  // "b" comes twice and out of order. The later entry wins, so b is 3, and the entries are held
  // sorted, which puts a first when the value is written again. Duplicate fields of a record are
  // refused instead.
  const auto reordered = read<ScriptValue>(wire("81 'Map' 83 'b' 81 'Int' 01 'a' 81 'Int' 02 'b' 81 'Int' 03"));
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(*reordered, (ScriptValue{ScriptValue::Map{{{"a", int_value(2)}, {"b", int_value(3)}}}}));
  EXPECT_EQ(encoded(*reordered), wire("81 'Map' 82 'a' 81 'Int' 02 'b' 81 'Int' 03"));

  EXPECT_EQ(refusal<ScriptValue>(wire("81 'Map' 81 01 'Null'")), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(refusal<ScriptValue>(wire("'Int'")), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(refusal_kind<ScriptValue>(wire("82 'Int' 01 'Str' 's'")), DecodeError::Kind::EnumMapLength);
  EXPECT_EQ(refusal<ScriptValue>(wire("81 'Text' 's'")),
            "unknown variant `Text`, expected one of `Null`, `Bool`, `Int`, `Float`, `Str`, `List`, `Map`");
  // There are seven variants with indexes 0 to 6, so 7 is the first one refused.
  EXPECT_EQ(refusal<ScriptValue>(wire("81 07 c0")), "invalid value: integer `7`, expected variant index 0 <= i < 7");
  // The number is 2 to the power of 63, one more than a signed 64-bit integer can hold.
  EXPECT_EQ(refusal<ScriptValue>(wire("81 'Int' cf 80 00 00 00 00 00 00 00")),
            "invalid value: integer `9223372036854775808`, expected i64");
  // The leniency goes one way: an integer may fill a Float, but a float is refused for an Int even
  // when it is whole.
  EXPECT_EQ(refusal<ScriptValue>(wire("81 'Int' cb 3f f0 00 00 00 00 00 00")),
            "invalid type: floating point `1.0`, expected i64");

  // A NaN travels unchanged, payload bits included.
  const auto nan = wire("81 'Float' cb 7f f8 00 00 00 00 00 2a");
  const auto value = read<ScriptValue>(nan);
  ASSERT_TRUE(value.has_value());
  const double d = std::get<ScriptValue::Float>(value->value).value;
  // A NaN is unequal to itself, so comparing values would fail. The test asks isnan and then
  // compares the bytes written again.
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(encoded(*value), nan);
}

TEST(AnswerCodec, ResponseForms) {
  struct Case {
    Response value;
    const char* bytes;
  };
  // The two replies without a value show how nil is placed: directly under "Value" when a key has
  // nothing stored, and under the named field "current" for a conflict. The outer names are
  // capitalized, while those of a write's outcome are in lower case.
  const Case cases[] = {
      {Response{Response::Applied{{OpOutcome{OpOutcome::Applied{}}, OpOutcome{OpOutcome::Refused{"x"}}}}},
       "81 a7 41 70 70 6c 69 65 64 92 a7 41 70 70 6c 69 65 64 81 a7 52 65 66 75 73 65 64 a1 78"},
      {Response{
           Response::ScriptState{ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Applied{true}}}}}},
       "81 ab 53 63 72 69 70 74 53 74 61 74 65 81 a5 57 72 69 74 65 81 a7 61 70 70 6c 69 65 64 81 a7 63 68 61 6e 67 65 "
       "64 c3"},
      {Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Value{std::nullopt}}}},
       "81 ab 53 63 72 69 70 74 53 74 61 74 65 81 a5 56 61 6c 75 65 c0"},
      {Response{Response::ScriptState{
           ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Conflict{std::nullopt}}}}}},
       "81 ab 53 63 72 69 70 74 53 74 61 74 65 81 a5 57 72 69 74 65 81 a8 63 6f 6e 66 6c 69 63 74 81 a7 63 75 72 72 65 "
       "6e 74 c0"},
      {Response{Response::Query{QueryAnswer{QueryAnswer::Desktops{}}}},
       "81 a5 51 75 65 72 79 81 a8 44 65 73 6b 74 6f 70 73 90"},
      {Response{Response::WindowSet{Box<WindowSet>()}},
       "81 a9 57 69 6e 64 6f 77 53 65 74 82 a8 64 69 73 70 6c 61 79 73 90 a7 66 6f 63 75 73 65 64 c0"},
      {Response{Response::Error{"oops"}}, "81 a5 45 72 72 6f 72 a4 6f 6f 70 73"},
  };
  // Total lengths in the order of the cases above; a new case needs an entry here at the same
  // place.
  const std::size_t sizes[] = {29, 39, 21, 40, 18, 31, 12};
  std::size_t i = 0;
  for (const auto& c : cases) {
    const auto bytes = wire(c.bytes);
    EXPECT_EQ(bytes.size(), sizes[i++]);
    EXPECT_EQ(encode_response(c.value), bytes) << debug_string(c.value);
    EXPECT_EQ(decode_response(bytes), c.value) << c.bytes;
  }

  const auto response_refusal = [](const Bytes& bytes) {
    const auto result = decode_response(bytes);
    return result ? std::string() : result.error().description;
  };
  EXPECT_EQ(response_refusal(wire("'Error'")), "invalid type: unit variant, expected newtype variant");
  // Index 4 is the last of the five variants and stands for Error.
  EXPECT_EQ(decode_response(wire("81 04 'oops'")), (Response{Response::Error{"oops"}}));
  EXPECT_EQ(response_refusal(wire("81 05 'oops'")), "invalid value: integer `5`, expected variant index 0 <= i < 5");
  // A negative index fails on its type, while 5 in the case before is a fitting type with a value
  // out of range.
  EXPECT_EQ(response_refusal(wire("81 ff 'oops'")), "invalid type: integer `-1`, expected variant identifier");
  EXPECT_EQ(decode_response(wire("81 c4 05 \"Error\" 'oops'")), (Response{Response::Error{"oops"}}));

  using Outcomes = std::vector<OpOutcome>;
  const OpOutcome applied{OpOutcome::Applied{}};
  // Three spellings of one variant: the bare name, a map entry with nil, and the index 0.
  EXPECT_EQ(read<Outcomes>(wire("93 'Applied' 81 'Applied' c0 00")), (Outcomes{applied, applied, applied}));
  EXPECT_EQ(read<Outcomes>(wire("91 81 01 'no'")), (Outcomes{OpOutcome{OpOutcome::Refused{"no"}}}));
  EXPECT_EQ(refusal_kind<Outcomes>(wire("91 81 'Applied' 01")), DecodeError::Kind::UnitPayload);
  EXPECT_EQ(refusal<Outcomes>(wire("91 'Refused'")), "invalid type: unit variant, expected newtype variant");
  // With two variants the message joins them by "or"; longer lists are introduced by "one of".
  EXPECT_EQ(refusal<Outcomes>(wire("91 'applied'")), "unknown variant `applied`, expected `Applied` or `Refused`");
  EXPECT_EQ(refusal<WriteOutcome>(wire("81 'Applied' 81 'changed' c3")),
            "unknown variant `Applied`, expected `applied` or `conflict`");
  // The fields of a variant may come as an array in place of a map with names.
  EXPECT_EQ(read<WriteOutcome>(wire("81 'applied' 91 c3")), WriteOutcome{WriteOutcome::Applied{true}});
  EXPECT_EQ(refusal<WriteOutcome>(wire("81 'applied' 90")),
            "invalid length 0, expected struct variant WriteOutcome::Applied with 1 element");
  EXPECT_EQ(refusal<WriteOutcome>(wire("81 'conflict' c3")),
            "invalid type: boolean `true`, expected struct variant WriteOutcome::Conflict");
  // An empty map lacks the boolean, which is required. For a conflict, in the next case, the same
  // empty map is complete because its field is optional.
  EXPECT_EQ(refusal<WriteOutcome>(wire("81 'applied' 80")), "missing field `changed`");
  EXPECT_EQ(read<WriteOutcome>(wire("81 'conflict' 80")), WriteOutcome{WriteOutcome::Conflict{std::nullopt}});
  // Nothing stored is not the stored value Null.
  EXPECT_NE(read<ScriptStateReply>(wire("81 'Value' c0")), read<ScriptStateReply>(wire("81 'Value' 'Null'")));
  // The inner value exists here and is Null, while nil in its place would mean that nothing is
  // stored.
  EXPECT_EQ(read<ScriptStateReply>(wire("81 'Value' 'Null'")),
            ScriptStateReply{ScriptStateReply::Value{ScriptValue{}}});
}

TEST(AnswerCodec, StateEventForms) {
  struct Case {
    StateEvent value;
    const char* bytes;
    std::size_t size;
  };
  // The first two cases have the same length because nil takes one byte, just as the small number
  // 1 does.
  const Case cases[] = {
      {StateEvent{StateEvent::DisplayChanged{1}},
       "81 af 64 69 73 70 6c 61 79 5f 63 68 61 6e 67 65 64 81 aa 64 69 73 70 6c 61 79 5f 69 64 01", 30},
      {StateEvent{StateEvent::DisplayChanged{std::nullopt}},
       "81 af 64 69 73 70 6c 61 79 5f 63 68 61 6e 67 65 64 81 aa 64 69 73 70 6c 61 79 5f 69 64 c0", 30},
      {StateEvent{StateEvent::WindowTitleChanged{42, ""}},
       "81 b4 77 69 6e 64 6f 77 5f 74 69 74 6c 65 5f 63 68 61 6e 67 65 64 82 a9 77 69 6e 64 6f 77 5f 69 64 2a a5 74 69 "
       "74 6c 65 a0",
       41},
  };
  for (const auto& c : cases) {
    const auto bytes = wire(c.bytes);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(encode_state_event(c.value), bytes) << debug_string(c.value);
    EXPECT_EQ(decode_state_event(bytes), c.value) << c.bytes;
  }
  const auto event_refusal = [](const Bytes& bytes) {
    const auto result = decode_state_event(bytes);
    return result ? std::string() : result.error().description;
  };
  // Events carry named fields, so a bare name or a bare index is refused before any field is
  // looked at.
  EXPECT_EQ(event_refusal(wire("'display_changed'")), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(event_refusal(wire("05")), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(decode_state_event(wire("81 04 82 'window_id' 01 'title' 't'")),
            (StateEvent{StateEvent::WindowTitleChanged{1, "t"}}));
  EXPECT_EQ(event_refusal(wire("81 07 80")), "invalid value: integer `7`, expected variant index 0 <= i < 7");
  EXPECT_EQ(event_refusal(wire("81 'moved' 80")),
            "unknown variant `moved`, expected one of `virtual_workspace_changed`, `windows_changed`, "
            "`window_focused`, `on_screen_changed`, `window_title_changed`, `display_changed`, `desktops_changed`");
  // Bundle, title and workspace may be left out and become absent; window_id alone is enough. The
  // title of a changed title is required, as the next case shows.
  EXPECT_EQ(decode_state_event(wire("81 'window_focused' 81 'window_id' 03")),
            (StateEvent{StateEvent::WindowFocused{3, std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(event_refusal(wire("81 'window_title_changed' 81 'window_id' 03")), "missing field `title`");
  EXPECT_EQ(decode_state_event(wire("81 'window_title_changed' 92 ff 'x'")),
            (StateEvent{StateEvent::WindowTitleChanged{-1, "x"}}));
  EXPECT_EQ(event_refusal(wire("81 'window_title_changed' 91 ff")),
            "invalid length 1, expected struct variant StateEvent::WindowTitleChanged with 2 elements");
  // In array form even the optional display id has to be present, if only as nil.
  EXPECT_EQ(event_refusal(wire("81 'display_changed' 90")),
            "invalid length 0, expected struct variant StateEvent::DisplayChanged with 1 element");
  EXPECT_EQ(event_refusal(wire("81 'display_changed' c3")),
            "invalid type: boolean `true`, expected struct variant StateEvent::DisplayChanged");
  EXPECT_EQ(event_refusal(wire("81 'windows_changed' 82 'virtual_workspace_number' ff 'active' 80")),
            "invalid value: integer `-1`, expected u32");
  // Numbers need not be in their shortest form: cc 05 reads the same as 05.
  EXPECT_EQ(decode_state_event(wire("81 'windows_changed' 82 'virtual_workspace_number' cc 05 'active' 80")),
            decode_state_event(wire("81 'windows_changed' 82 'virtual_workspace_number' 05 'active' 80")));
  EXPECT_EQ(decode_state_event(wire("81 'display_changed' 82 'extra' 81 01 02 'display_id' 02")),
            (StateEvent{StateEvent::DisplayChanged{2}}));
  // A bin stands for the fields: a byte fills the optional display id, but not a text.
  EXPECT_EQ(decode_state_event(wire("81 'display_changed' c4 01 07")), (StateEvent{StateEvent::DisplayChanged{7}}));
  // The byte 1 fills window_id, and the byte 2 then fails where the title is due.
  EXPECT_EQ(event_refusal(wire("81 'window_title_changed' c4 02 01 02")),
            "invalid type: integer `2`, expected a string");
  // The empty map for the active state is enough, since all of its fields are optional.
  EXPECT_EQ(decode_state_event(wire("81 'on_screen_changed' 82 'windows' 90 'active' 80")),
            (StateEvent{StateEvent::OnScreenChanged{{}, ActiveState{}}}));
  // The request reader keeps bytes out of optional fields.
  EXPECT_FALSE(decode_message<StateEvent>(wire("81 'display_changed' c4 01 07"), kRequestReaderOptions).has_value());
}

TEST(AnswerCodec, EveryVariantRoundTrips) {
  // Fills the fields that the worked example leaves absent, so the round trips also carry texts, a
  // frame with a negative origin and a tabbed window.
  WindowState window = worked_window();
  window.role = "AXWindow";
  window.subrole = "AXStandardWindow";
  window.frame = Frame{-5, 30, 800, 600};
  window.tabbed = true;
  ActiveState active{1, 2, 3, 4, -5, "b", "n", "t"};
  // One desktop of each kind. The last holds the smallest 32-bit integer, written as a subtraction
  // because 2147483648 does not fit an int.
  const std::vector<DesktopState> desktops = {
      DesktopState{1, "u", 2, 3, 4, DesktopKindState{DesktopKindState::Desktop{}}, true},
      DesktopState{5, "v", 6, std::nullopt, 7, DesktopKindState{DesktopKindState::Fullscreen{}}, false},
      DesktopState{8, "w", 9, std::nullopt, 10, DesktopKindState{DesktopKindState::Other{-2147483647 - 1}}, false}};
  const std::vector<VirtualWorkspaceState> workspaces = {VirtualWorkspaceState{1, 2, true, false, {window, window}}};
  WindowRec rec{9, "A", "b", "t", "r", std::nullopt, Frame{1, 2, 3, 4}, true, false, true, false};
  WindowSet set;
  set.displays = {DisplaySet{1,
                             Frame{0, 0, 10, 10},
                             true,
                             {WorkspaceSet{1, 2, true, {ColumnSet{ColumnKind::Stack, 0.25, 1, {rec, rec}}}, {rec}}}}};
  set.focused = 9;
  // Reaches for the edges of script values: an empty key, a key outside ASCII, a negative zero and
  // the smallest 64-bit integer.
  const ScriptValue nested{ScriptValue::List{
      {ScriptValue{ScriptValue::Map{{{"", ScriptValue{}}, {"\xc3\xa9", ScriptValue{ScriptValue::Float{-0.0}}}}}},
       int_value(std::numeric_limits<std::int64_t>::min())}}};

  // Covers the five responses, with both script replies and both write outcomes. The refusal text
  // of 70000 letters is longer than a 16-bit length can say, so it needs the four-byte length
  // form. A new variant should be added here.
  const std::vector<Response> responses = {
      Response{
          Response::Query{QueryAnswer{QueryAnswer::State{QueryState{1, 1770000000, active, workspaces, desktops}}}}},
      Response{Response::Query{QueryAnswer{QueryAnswer::VirtualWorkspaces{workspaces}}}},
      Response{Response::Query{QueryAnswer{QueryAnswer::Desktops{desktops}}}},
      Response{Response::Query{QueryAnswer{QueryAnswer::Active{active}}}},
      Response{Response::Query{QueryAnswer{QueryAnswer::OnScreen{{window}}}}},
      Response{Response::WindowSet{set}},
      Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Value{nested}}}},
      Response{
          Response::ScriptState{ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Applied{false}}}}}},
      Response{Response::ScriptState{
          ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Conflict{int_value(1)}}}}}},
      Response{Response::Applied{{OpOutcome{OpOutcome::Refused{std::string(70000, 'r')}}}}},
      Response{Response::Error{"say \"\xe2\x9c\x93\""}},
  };
  for (const auto& r : responses) {
    const auto bytes = encode_response(r);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(decode_response(*bytes), r) << debug_string(r);
    // The array form is built by the test helper; encode_response has no parameter for it. Reading
    // it has to give the same value as the map form.
    EXPECT_EQ(read<Response>(encoded(r, RecordForm::Array)), r) << debug_string(r);
  }
  // One event for each of the seven variants, with negative window ids and the largest display id
  // among them.
  const std::vector<StateEvent> events = {
      StateEvent{StateEvent::VirtualWorkspaceChanged{active}},
      StateEvent{StateEvent::WindowsChanged{4, active}},
      StateEvent{StateEvent::WindowFocused{-5, "b", "t", 4}},
      StateEvent{StateEvent::OnScreenChanged{{window}, active}},
      StateEvent{StateEvent::WindowTitleChanged{-5, "t"}},
      StateEvent{StateEvent::DisplayChanged{4294967295u}},
      StateEvent{StateEvent::DesktopsChanged{desktops, ActiveState{}}},
  };
  for (const auto& e : events) {
    const auto bytes = encode_state_event(e);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(decode_state_event(*bytes), e) << debug_string(e);
    EXPECT_EQ(read<StateEvent>(encoded(e, RecordForm::Array)), e) << debug_string(e);
  }
}

TEST(AnswerCodec, NestingBudgetOfScriptValues) {
  // Nests n lists of one element around a Null. Each level is a map entry that names the variant
  // and an array of one, yet it counts as one step of the budget.
  const auto lists = [](std::size_t n) { return lumvik::testing::repeat("81 'List' 91", n) + wire("'Null'"); };
  EXPECT_TRUE(read<ScriptValue>(lists(1023)).has_value());
  // One list more than the deepest that reads. The limit is reported as a kind of its own, not as
  // malformed bytes.
  EXPECT_EQ(refusal_kind<ScriptValue>(lists(1024)), DecodeError::Kind::DepthLimit);
  // The answer envelope's one-entry maps take nothing: a value answer holds 1023 lists too.
  EXPECT_TRUE(decode_response(wire("81 'ScriptState' 81 'Value'") + lists(1023)).has_value());
}

}  // namespace answer_codec_test
}  // namespace
