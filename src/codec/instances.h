// The codec's reading and writing of the messages and of every type they carry
// (src/types/message_types.h) are instantiated once, in the library: the types of
// LUMVIK_REQUEST_TYPES in src/codec/instances_request.cpp, and so on. A file that includes this
// header only calls them.
#pragma once

#include <string_view>

#include "src/codec/decode.h"
#include "src/codec/encode.h"
#include "src/types/message_types.h"

// In namespace lumvik::codec: the declaration that a type's reading and writing are
// instantiated elsewhere, and that instantiation.
#define LUMVIK_CODEC_EXTERN_INSTANCE(T)                                        \
  extern template void encode_value<::lumvik::T>(Writer&, const ::lumvik::T&); \
  extern template bool decode_value<::lumvik::T>(Reader&, ::lumvik::T&, std::string_view);
#define LUMVIK_CODEC_INSTANCE(T)                                        \
  template void encode_value<::lumvik::T>(Writer&, const ::lumvik::T&); \
  template bool decode_value<::lumvik::T>(Reader&, ::lumvik::T&, std::string_view);

namespace lumvik::codec {

LUMVIK_REQUEST_TYPES(LUMVIK_CODEC_EXTERN_INSTANCE)
LUMVIK_ANSWER_TYPES(LUMVIK_CODEC_EXTERN_INSTANCE)
LUMVIK_STATE_TYPES(LUMVIK_CODEC_EXTERN_INSTANCE)

}  // namespace lumvik::codec
