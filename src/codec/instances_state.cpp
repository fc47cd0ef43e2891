// The codec's reading and writing of the types listed in LUMVIK_STATE_TYPES.
#include "src/codec/instances.h"

namespace lumvik::codec {

LUMVIK_STATE_TYPES(LUMVIK_CODEC_INSTANCE)

}  // namespace lumvik::codec
