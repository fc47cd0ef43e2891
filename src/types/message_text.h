// The diagnostic text of the messages and of every type they carry (src/types/message_types.h)
// is instantiated once, in src/types/message_text.cpp: a file that prints one of them and
// includes this header only calls it.
#pragma once

#include "src/types/debug_text.h"
#include "src/types/message_types.h"

#define LUMVIK_TEXT_EXTERN_INSTANCE(T) extern template void DebugWriter::value<::lumvik::T>(const ::lumvik::T&);
#define LUMVIK_TEXT_INSTANCE(T) template void DebugWriter::value<::lumvik::T>(const ::lumvik::T&);

namespace lumvik {

LUMVIK_REQUEST_TYPES(LUMVIK_TEXT_EXTERN_INSTANCE)
LUMVIK_ANSWER_TYPES(LUMVIK_TEXT_EXTERN_INSTANCE)
LUMVIK_STATE_TYPES(LUMVIK_TEXT_EXTERN_INSTANCE)

}  // namespace lumvik
