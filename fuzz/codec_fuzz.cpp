// Fuzz target: every input is read as a request (as the daemon reads requests) and as an
// answer and a state event (as the client reads them). A message that reads must write back,
// and its written form must read back and write the same bytes again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/codec/wire.h"

namespace {

using lumvik::codec::Reader;
using lumvik::codec::Writer;

template <class T, class Read, class Write>
void round_trip(std::span<const std::uint8_t> input, lumvik::codec::ReaderOptions options, Read read, Write write) {
  Reader reader(input, options);
  T value{};
  if (!read(reader, value)) return;
  std::vector<std::uint8_t> first;
  Writer w1(first);
  write(w1, value);
  Reader again(first, options);
  T reread{};
  if (!read(again, reread)) __builtin_trap();
  std::vector<std::uint8_t> second;
  Writer w2(second);
  write(w2, reread);
  if (first != second) __builtin_trap();
}

}  // namespace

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
