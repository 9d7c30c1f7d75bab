// Geometry of a lossless transform: which of the eight turns and flips, the
// output size, the crop position in iMCUs and the extent that can be
// mirrored. Everything is worked out once from the source frame and the
// caller's request; the block mapping only reads it.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qrl {

// A turn or flip as three steps applied in this order: transpose, mirror
// left-right, mirror top-bottom (the mirrors in the transposed image).
struct TransformSteps {
    bool transpose;
    bool mirror_x;
    bool mirror_y;
};

// Steps of a JPEG_TRANSFORM_* code (0..7).
[[nodiscard]] TransformSteps steps_of(int32_t code);
// The code of the steps.
[[nodiscard]] int32_t code_of(TransformSteps steps);

// What the transform needs to know about the source frame.
struct SourceGeometry {
    int32_t width;
    int32_t height;
    int32_t max_h; // largest sampling factors; 1 and 1 for a one-component frame
    int32_t max_v;
};

struct TransformPlan {
    TransformSteps steps;
    int32_t full_width;   // the whole image once transformed
    int32_t full_height;
    int32_t width;        // the output image
    int32_t height;
    int32_t imcu_width;   // output iMCU in pixels
    int32_t imcu_height;
    int32_t crop_x_imcus; // output's top-left corner in the transformed image, in iMCUs
    int32_t crop_y_imcus;
    int32_t mirror_x_imcus; // whole iMCUs that a left-right mirror moves
    int32_t mirror_y_imcus;
};

// JPEG_INVALID_PROPERTIES for an unknown code or a crop outside the image,
// JPEG_NOT_SUPPORTED when `perfect` is asked and the transform would leave
// partial edge iMCUs unmoved.
[[nodiscard]] int32_t plan_transform(const SourceGeometry &source, const JPEG_TRANSFORM &request,
                                     TransformPlan *plan);

} // namespace qrl
