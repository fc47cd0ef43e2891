#include "src/config/nesting.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace lumvik::config::reader {
namespace {

enum class Tok : std::uint8_t {
  End,
  Newline,
  Word,  // a bare key, or a piece of a number, date or literal
  String,
  Open,  // [
  Close,
  OpenBrace,  // {
  CloseBrace,
  Equals,
  Comma,
  Dot,
  Bad,  // a string that does not end
};

struct Token {
  Tok kind = Tok::End;
  toml::source_position at{};
};

// The tokens of a TOML text, with their line and column (from 1, counted in characters).
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token next() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        advance();
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') advance();
      } else {
        break;
      }
    }
    Token token{Tok::End, {line_, column_}};
    if (pos_ == text_.size()) return token;
    const char c = text_[pos_];
    token.kind = single(c);
    if (token.kind == Tok::String) {
      if (!skip_string(c)) token.kind = Tok::Bad;
    } else if (token.kind == Tok::Word) {
      while (pos_ < text_.size() && single(text_[pos_]) == Tok::Word) advance();
    } else {
      advance();
    }
    return token;
  }

 private:
  static Tok single(char c) {
    switch (c) {
      case '\n':
        return Tok::Newline;
      case '[':
        return Tok::Open;
      case ']':
        return Tok::Close;
      case '{':
        return Tok::OpenBrace;
      case '}':
        return Tok::CloseBrace;
      case '=':
        return Tok::Equals;
      case ',':
        return Tok::Comma;
      case '.':
        return Tok::Dot;
      case '"':
      case '\'':
        return Tok::String;
      case ' ':
      case '\t':
      case '\r':
      case '#':
        return Tok::End;  // ends a word
      default:
        return Tok::Word;
    }
  }

  char at(std::size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  void advance() {
    const auto byte = static_cast<unsigned char>(text_[pos_++]);
    if (byte == '\n') {
      ++line_;
      column_ = 1;
    } else if ((byte & 0xc0) != 0x80) {
      ++column_;
    }
  }

  // A basic ("...", """...""") or literal ('...', '''...''') string; false when it does not end.
  bool skip_string(char quote) {
    const bool multi_line = at(1) == quote && at(2) == quote;
    for (int i = 0; i < (multi_line ? 3 : 1); ++i) advance();
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\' && quote == '"') {
        advance();
        if (pos_ < text_.size()) advance();
      } else if (c == '\n' && !multi_line) {
        return false;
      } else if (c == quote && (!multi_line || (at(1) == quote && at(2) == quote))) {
        for (int i = 0; i < (multi_line ? 3 : 1); ++i) advance();
        // Up to two quotes of the content may stand right before the closing three.
        for (int i = 0; multi_line && i < 2 && at(0) == quote; ++i) advance();
        return true;
      } else {
        advance();
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

// Walks the text without recursion, keeping the depth of every table and array still open.
class Scan {
 public:
  explicit Scan(std::string_view text) : lexer_(text) { token_ = lexer_.next(); }

  std::optional<ReadError> run() {
    while (!fault_ && !stopped_) {
      switch (state_) {
        case State::Statement:
          statement();
          break;
        case State::LineEnd:
          while (token_.kind != Tok::Newline && token_.kind != Tok::End) advance();
          state_ = State::Statement;
          break;
        case State::InlineKey:
          inline_key();
          break;
        case State::Element:
          element();
          break;
        case State::AfterValue:
          after_value();
          break;
      }
    }
    return fault_;
  }

 private:
  enum class State : std::uint8_t { Statement, LineEnd, InlineKey, Element, AfterValue };
  struct Container {
    bool table;
    std::size_t depth;  // of the table or array itself
  };

  void advance() { token_ = lexer_.next(); }
  void skip_newlines() {
    while (token_.kind == Tok::Newline) advance();
  }
  // The text is no TOML here: the reader reports it.
  void stop() { stopped_ = true; }

  void fail(const Token& at, std::string message) {
    fault_ = ReadError{std::move(message), {at.at, at.at, nullptr}, {}};
  }

  // Counts the parts of the key that begins at the current token; leaves the token after it.
  // False when the key breaks off or has too many parts (reported at `at`: the key, or the
  // header that holds it).
  bool key(const Token& at, std::size_t& parts) {
    parts = 0;
    while (true) {
      if (token_.kind != Tok::Word && token_.kind != Tok::String) {
        stop();
        return false;
      }
      if (++parts > kMaxKeyParts) {
        fail(at, fmt::format("a key of more than {} dotted parts", kMaxKeyParts));
        return false;
      }
      advance();
      if (token_.kind != Tok::Dot) return true;
      advance();
    }
  }

  bool within_depth(const Token& at, std::size_t depth) {
    if (depth <= kMaxNesting) return true;
    fail(at, fmt::format("tables and arrays nested more than {} levels deep", kMaxNesting));
    return false;
  }

  // "key = value" at a depth below `base`, the current token being the key's first.
  void key_value(std::size_t base) {
    const Token first = token_;
    std::size_t parts = 0;
    if (!key(first, parts)) return;
    if (token_.kind != Tok::Equals) return stop();
    advance();
    if (within_depth(first, base + parts)) value(base + parts);
  }

  // A value whose table or array (if it is one) lies at `depth`.
  void value(std::size_t depth) {
    const Token first = token_;
    switch (token_.kind) {
      case Tok::OpenBrace:
        open_.push_back({true, depth});
        advance();
        state_ = State::InlineKey;
        return;
      case Tok::Open:
        if (!within_depth(first, depth + 1)) return;
        open_.push_back({false, depth});
        advance();
        state_ = State::Element;
        return;
      case Tok::Word:
      case Tok::String:
      case Tok::Dot:
        while (token_.kind == Tok::Word || token_.kind == Tok::String || token_.kind == Tok::Dot) advance();
        state_ = State::AfterValue;
        return;
      default:
        return stop();
    }
  }

  void statement() {
    skip_newlines();
    if (token_.kind == Tok::End) return stop();
    if (token_.kind != Tok::Open) return key_value(table_depth_);
    // A table header, "[a.b]", or an array of tables, "[[a.b]]".
    const Token first = token_;
    advance();
    const bool array = token_.kind == Tok::Open;
    if (array) advance();
    std::size_t parts = 0;
    if (!key(first, parts)) return;
    table_depth_ = parts + (array ? 1 : 0);
    if (within_depth(first, table_depth_)) state_ = State::LineEnd;
  }

  void inline_key() {
    skip_newlines();
    if (token_.kind == Tok::CloseBrace) return close();
    key_value(open_.back().depth);
  }

  void element() {
    skip_newlines();
    if (token_.kind == Tok::Close) return close();
    value(open_.back().depth + 1);
  }

  void close() {
    open_.pop_back();
    advance();
    state_ = State::AfterValue;
  }

  void after_value() {
    if (open_.empty()) {
      state_ = State::LineEnd;
      return;
    }
    skip_newlines();
    const bool table = open_.back().table;
    if (token_.kind == Tok::Comma) {
      advance();
      state_ = table ? State::InlineKey : State::Element;
    } else if (token_.kind == (table ? Tok::CloseBrace : Tok::Close)) {
      close();
    } else {
      stop();
    }
  }

  Lexer lexer_;
  Token token_;
  State state_ = State::Statement;
  std::vector<Container> open_;
  std::size_t table_depth_ = 0;
  std::optional<ReadError> fault_;
  bool stopped_ = false;
};

}  // namespace

std::optional<ReadError> nesting_fault(std::string_view text) { return Scan(text).run(); }

}  // namespace lumvik::config::reader
