// Diagnostic text: the rendering that log lines use for a value, derived from its type.
//
// - A described record prints `Name { a: 1, b: "x" }`; a record without fields, `Name`.
// - A variant prints its name alone (unit), `Name(1, 2)` (tuple) or `Name { a: 1 }` (struct);
//   the enumeration's own name does not appear. A field-less enum class prints its name.
// - std::optional prints `None` or `Some(v)`; Box<T> prints its T; vectors and SharedList
//   print `[a, b]`; maps print `{k: v}` in their own order.
// - Texts print in double quotes with \" \\ \t \r \n \0 escaped and other unprintable
//   characters as \u{hex} (bytes that are not UTF-8 as \x{hex}); integers in decimal; floats
//   as the shortest text that reads back, "1.0", "0.25", with an exponent ("1e16", "1.5e-5")
//   from 1e16 up and below 1e-4.
// - The multi-line form puts every field, element or entry on its own line, four spaces deeper,
//   followed by ",", with the closing bracket on a line of its own.
// - A type may write its own text with a `void write_debug(DebugWriter&, const T&)` found by
//   argument-dependent lookup; types with neither a description nor a hook but with an fmt
//   formatter print through it (an ecs::Entity prints "12v3").
//
// Printing: `fmt::format("{}", value)` for a described type, `{:#}` for the multi-line form;
// `lumvik::debug(value)` for any printable value (optionals, lists, an Error's diagnostic text):
// `logging::debug(target, "skipping {}: {}", lumvik::debug(op), reason)`.
//
// A sink that refuses text stops the rendering at once: nothing more is written and the
// rendering returns false.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "src/types/container_traits.h"
#include "src/types/describe.h"
#include "src/types/text_format.h"

namespace lumvik {

class Error;

// Where diagnostic text goes. `write` returns false when the text cannot be taken.
class DebugSink {
 public:
  virtual bool write(std::string_view text) = 0;

 protected:
  ~DebugSink() = default;
};

class StringSink final : public DebugSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool write(std::string_view text) override {
    out_.append(text);
    return true;
  }

 private:
  std::string& out_;
};

class DebugWriter {
 public:
  DebugWriter(DebugSink& sink, bool multi_line) : sink_(sink), multi_line_(multi_line) {}

  // False once the sink has refused text.
  bool ok() const { return !failed_; }
  bool multi_line() const { return multi_line_; }

  // Writes `text` unchanged.
  void raw(std::string_view text);
  void boolean(bool v) { raw(v ? "true" : "false"); }
  void signed_integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void floating(double v) { raw(float_text(v)); }
  void floating(float v) { raw(float_text(v)); }
  void text(std::string_view v);
  void character(char c);

  // Writes any printable value by the rule of its type.
  template <class T>
  void value(const T& v);

  // `Name { a: 1 }`: name, then .field(...)... and .finish().
  class Record {
   public:
    template <class T>
    Record& field(std::string_view name, const T& v) {
      w_.block_item(has_items_, " { ", [&] {
        w_.raw(name);
        w_.raw(": ");
        w_.nested(v);
      });
      return *this;
    }
    void finish() {
      if (has_items_) w_.close_block(" }", "}");
    }
    // Ends with the mark of fields left out: `Name { a: 1, .. }`, `Name { .. }`; in the
    // multi-line form ".." stands on a line of its own, like a field.
    void finish_non_exhaustive() { w_.close_non_exhaustive(has_items_); }

   private:
    friend class DebugWriter;
    explicit Record(DebugWriter& w) : w_(w) {}
    DebugWriter& w_;
    bool has_items_ = false;
  };

  // `Name(1, 2)`: name, then .item(...)... and .finish().
  class Tuple {
   public:
    template <class T>
    Tuple& item(const T& v) {
      w_.block_item(has_items_, "(", [&] { w_.nested(v); });
      return *this;
    }
    void finish() {
      if (has_items_) w_.close_block(")", ")");
    }

   private:
    friend class DebugWriter;
    explicit Tuple(DebugWriter& w) : w_(w) {}
    DebugWriter& w_;
    bool has_items_ = false;
  };

  // `[a, b]` or `{k: v}`.
  class Sequence {
   public:
    template <class T>
    Sequence& item(const T& v) {
      w_.block_item(has_items_, "", [&] { w_.nested(v); });
      return *this;
    }
    template <class K, class V>
    Sequence& entry(const K& key, const V& v) {
      w_.block_item(has_items_, "", [&] {
        w_.nested(key);
        w_.raw(": ");
        w_.nested(v);
      });
      return *this;
    }
    void finish() {
      if (has_items_) {
        w_.close_block(close_, close_);
      } else {
        w_.raw(close_);
      }
    }

   private:
    friend class DebugWriter;
    Sequence(DebugWriter& w, std::string_view close) : w_(w), close_(close) {}
    DebugWriter& w_;
    std::string_view close_;
    bool has_items_ = false;
  };

  // The text of one alternative of a described variant type: its name, then its values in
  // parentheses or its fields in braces.
  template <class Alt, class P>
  void alternative(const Alt& alt, const P& payload);

  Record record(std::string_view name) {
    raw(name);
    return Record(*this);
  }
  Tuple tuple(std::string_view name) {
    raw(name);
    return Tuple(*this);
  }
  Sequence list() {
    raw("[");
    return Sequence(*this, "]");
  }
  Sequence map() {
    raw("{");
    return Sequence(*this, "}");
  }

 private:
  // One item of a block, written by `body()`. Before it: `first` (single-line) or " {"/"("/""
  // and a line break (multi-line) for the first item, ", " (single-line) for the others; then
  // the item's indentation. After it, in the multi-line form: "," and a line break.
  template <class F>
  void block_item(bool& has_items, std::string_view first, F&& body) {
    open_item(has_items, first);
    body();
    close_item();
    has_items = true;
  }
  void open_item(bool has_items, std::string_view first);
  void close_item();
  // After the last item: `single` (single-line), or `multi` on a line of its own.
  void close_block(std::string_view single, std::string_view multi);
  void close_non_exhaustive(bool has_items);
  template <class T>
  void nested(const T& v) {
    ++depth_;
    value(v);
    --depth_;
  }
  void indent(int depth);

  template <class T>
  void described(const T& v);

  DebugSink& sink_;
  bool multi_line_;
  int depth_ = 0;
  bool failed_ = false;
};

// The diagnostic text of an error: the variant name, and the quoted payload in parentheses
// for every variant but InvalidWindow.
void write_debug(DebugWriter& w, const Error& error);

namespace debug_detail {

template <class T>
concept HasHook = requires(DebugWriter& w, const T& v) {
  write_debug(w, v);
};

}  // namespace debug_detail

template <class T>
void DebugWriter::value(const T& v) {
  if (failed_) return;
  if constexpr (debug_detail::HasHook<T>) {
    write_debug(*this, v);
  } else if constexpr (desc::Described<T>) {
    described(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(v);
  } else if constexpr (std::is_same_v<T, char>) {
    character(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    signed_integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    unsigned_integer(v);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    floating(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    text(v);
  } else if constexpr (traits::is_optional<T>) {
    if (v) {
      tuple("Some").item(*v).finish();
    } else {
      raw("None");
    }
  } else if constexpr (traits::is_box<T>) {
    value(*v);
  } else if constexpr (traits::is_map<T>) {
    auto m = map();
    for (const auto& [key, item] : v) m.entry(key, item);
    m.finish();
  } else if constexpr (traits::is_list<T>) {
    auto l = list();
    for (const auto& item : v) l.item(item);
    l.finish();
  } else if constexpr (fmt::is_formattable<T>::value) {
    raw(fmt::format("{}", v));
  } else {
    static_assert(traits::always_false<T>, "the type has no diagnostic text");
  }
}

template <class T>
void DebugWriter::described(const T& v) {
  constexpr const auto& d = desc::description<T>;
  using D = desc::description_t<T>;
  if constexpr (D::kind == desc::Kind::Record) {
    auto r = record(d.name);
    desc::for_each_field(d, [&](const auto& f) { r.field(f.name, f.get(v)); });
    r.finish();
  } else if constexpr (D::kind == desc::Kind::Enumeration) {
    const std::size_t i = d.index_of(v);
    if (i < D::count) {
      raw(d.values[i].name);
    } else {
      raw(fmt::format("{}({})", d.name, static_cast<std::underlying_type_t<T>>(v)));
    }
  } else {
    desc::visit_alternative(d, v, [&](const auto& alt, const auto& payload) { alternative(alt, payload); });
  }
}

template <class Alt, class P>
void DebugWriter::alternative(const Alt& alt, const P& payload) {
  if constexpr (Alt::shape == desc::Shape::Unit) {
    raw(alt.name);
  } else if constexpr (Alt::shape == desc::Shape::Tuple) {
    auto t = tuple(alt.name);
    desc::for_each_field(alt, [&](const auto& f) { t.item(f.get(payload)); });
    t.finish();
  } else {
    auto r = record(alt.name);
    desc::for_each_field(alt, [&](const auto& f) { r.field(f.name, f.get(payload)); });
    r.finish();
  }
}

// The text of a described variant value that holds one of the alternatives First..Last-1
// (nothing for another): a type of very many alternatives writes its text in parts, each
// compiled in a file of its own.
template <std::size_t First, std::size_t Last, class T>
void write_alternatives(DebugWriter& w, const T& v) {
  constexpr const auto& d = desc::description<T>;
  const auto& held = v.*(d.member);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((held.index() == First + I
                ? (w.alternative(std::get<First + I>(d.alternatives), std::get<First + I>(held)), true)
                : false) ||
           ...);
  }
  (std::make_index_sequence<Last - First>{});
}

// Writes the diagnostic text of `v` to `sink`; false when the sink refused text.
template <class T>
bool write_debug_text(DebugSink& sink, const T& v, bool multi_line = false) {
  DebugWriter w(sink, multi_line);
  w.value(v);
  return w.ok();
}

template <class T>
std::string debug_string(const T& v, bool multi_line = false) {
  std::string out;
  StringSink sink(out);
  (void)write_debug_text(sink, v, multi_line);
  return out;
}

// Formats `value` by its diagnostic text in fmt calls: "{}" single-line, "{:#}" multi-line.
template <class T>
struct DebugView {
  const T& value;
};

template <class T>
DebugView<T> debug(const T& v) {
  return {v};
}

namespace debug_detail {

template <class It>
class IteratorSink final : public DebugSink {
 public:
  explicit IteratorSink(It it) : it_(it) {}
  bool write(std::string_view text) override {
    it_ = std::copy(text.begin(), text.end(), it_);
    return true;
  }
  It position() const { return it_; }

 private:
  It it_;
};

// "{}" or "{:#}".
struct DebugFormatOptions {
  bool multi_line = false;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      multi_line = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("diagnostic text takes only {} or {:#}");
    return it;
  }

  template <class T, class FormatContext>
  auto write(const T& v, FormatContext& ctx) const {
    IteratorSink<decltype(ctx.out())> sink(ctx.out());
    (void)write_debug_text(sink, v, multi_line);
    return sink.position();
  }
};

}  // namespace debug_detail

}  // namespace lumvik

template <class T>
struct fmt::formatter<lumvik::DebugView<T>, char> : lumvik::debug_detail::DebugFormatOptions {
  template <class FormatContext>
  auto format(const lumvik::DebugView<T>& view, FormatContext& ctx) const {
    return write(view.value, ctx);
  }
};

template <lumvik::desc::Described T>
struct fmt::formatter<T, char> : lumvik::debug_detail::DebugFormatOptions {
  template <class FormatContext>
  auto format(const T& v, FormatContext& ctx) const {
    return write(v, ctx);
  }
};
