// The MessagePack writer of the client-daemon messages: every value in its shortest form,
// every 64-bit float as float 64, texts as str, never bin, ext or float 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <msgpack/pack.hpp>

namespace lumvik::codec {

// How records are written: maps keyed by field name (every writer of the messages), or
// arrays of the values in declaration order (accepted by the readers, written only on request).
enum class RecordForm : std::uint8_t { Map, Array };

// Appends to a byte vector. Fails only by throwing: std::bad_alloc when the buffer cannot
// grow, std::length_error for a container or text of more than 4 294 967 295 entries or bytes.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out, RecordForm form = RecordForm::Map)
      : buffer_{out}, packer_(buffer_), form_(form) {}

  RecordForm record_form() const { return form_; }

  void nil() { packer_.pack_nil(); }
  void boolean(bool v) { v ? packer_.pack_true() : packer_.pack_false(); }
  void unsigned_integer(std::uint64_t v) { packer_.pack_uint64(v); }
  // Non-negative values take the unsigned forms.
  void signed_integer(std::int64_t v) { packer_.pack_int64(v); }
  // Always float 64 (msgpack::packer::pack_double narrows whole numbers to integers).
  void float64(double v);
  void text(std::string_view v);
  void array_header(std::size_t count);
  void map_header(std::size_t count);

 private:
  struct Buffer {
    std::vector<std::uint8_t>& out;
    void write(const char* data, std::size_t size) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      out.insert(out.end(), bytes, bytes + size);
    }
  };

  Buffer buffer_;
  msgpack::packer<Buffer> packer_;
  RecordForm form_;
};

}  // namespace lumvik::codec
