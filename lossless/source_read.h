// Reading the source's quantized coefficients into a coefficient image.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "lossless/coefficient_image.h"
#include "lossless/source_stream.h"

namespace qrl {

// Decodes the coefficients of the stream in `bytes` on the source record
// (whose public fields are restored afterwards) and fills `image`: size,
// components, color, per-component quantization tables and blocks.
[[nodiscard]] int32_t read_source_coefficients(JPEG_CODEC_RECORD *source, const StreamBytes &bytes,
                                               CoefficientImage *image);

} // namespace qrl
