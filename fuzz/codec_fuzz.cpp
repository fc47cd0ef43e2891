// Fuzz target: every input is read as a request (as the daemon reads requests) and as an
// answer and a state event (as the client reads them). A message that reads must write back,
// and its written form must read back and write the same bytes again.
//
// Every read also keeps to the reservation budget: the room it reserves for lists stays
// within the message's own size and 1 MiB, and all it allocates (counted through the
// sanitizer's allocation hook) stays within that budget plus what the message's bytes can
// really make, so that no count a message only announces turns into memory.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/codec/wire.h"

namespace {

using lumvik::codec::Reader;
using lumvik::codec::Writer;

// What a read may allocate beyond its reservation: for each byte of the message, a list
// element of the largest type (a window record, about 240 bytes) with the copies a growing
// list makes; and once, the description of a failure and the like.
constexpr std::size_t kBytesPerInputByte = 1024;
constexpr std::size_t kFixedBytes = 64 * 1024;

// Bytes allocated while a read runs (libFuzzer runs one input at a time on one thread).
bool counting = false;
std::size_t allocated = 0;

void on_malloc(const volatile void*, std::size_t size) {
  if (counting) allocated += size;
}
void on_free(const volatile void*) {}

template <class T, class Read>
bool read_within_budget(std::span<const std::uint8_t> input, lumvik::codec::ReaderOptions options, Read read,
                        T& value) {
  Reader reader(input, options);
  allocated = 0;
  counting = true;
  const bool ok = read(reader, value);
  counting = false;
  if (reader.reserved() > std::min(input.size(), Reader::kReserveBudget)) __builtin_trap();
  if (allocated > Reader::kReserveBudget + kFixedBytes + kBytesPerInputByte * input.size()) __builtin_trap();
  return ok;
}

template <class T, class Read, class Write>
void round_trip(std::span<const std::uint8_t> input, lumvik::codec::ReaderOptions options, Read read, Write write) {
  T value{};
  if (!read_within_budget(input, options, read, value)) return;
  std::vector<std::uint8_t> first;
  Writer w1(first);
  write(w1, value);
  T reread{};
  if (!read_within_budget(first, options, read, reread)) __builtin_trap();
  std::vector<std::uint8_t> second;
  Writer w2(second);
  write(w2, reread);
  if (first != second) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  round_trip<lumvik::Request>(input, lumvik::codec::kRequestReaderOptions, lumvik::codec::read_request,
                              lumvik::codec::write_request);
  round_trip<lumvik::Response>(input, lumvik::codec::kAnswerReaderOptions, lumvik::codec::read_response,
                               lumvik::codec::write_response);
  round_trip<lumvik::StateEvent>(input, lumvik::codec::kAnswerReaderOptions, lumvik::codec::read_state_event,
                                 lumvik::codec::write_state_event);
  return 0;
}
