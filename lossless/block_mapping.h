// Moving the blocks: fills the output coefficient image from the source one
// as a transform plan says.
#pragma once

#include <cstdint>

#include "lossless/coefficient_image.h"
#include "lossless/geometry.h"

namespace qrl {

// Sets out's size, components (sampling swapped by a transpose) and
// quantization tables (transposed likewise), allocates its blocks and fills
// them. Output blocks that fall outside the source grid stay zero; they lie
// past the image's edge.
[[nodiscard]] int32_t map_blocks(const CoefficientImage &source, const TransformPlan &plan,
                                 int64_t max_bytes, CoefficientImage *out);

} // namespace qrl
