// The codec's reading and writing of the types listed in LUMVIK_ANSWER_TYPES.
#include "src/codec/instances.h"

namespace lumvik::codec {

LUMVIK_ANSWER_TYPES(LUMVIK_CODEC_INSTANCE)

}  // namespace lumvik::codec
