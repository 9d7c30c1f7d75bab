#include "lossless/geometry.h"

namespace qrl {
namespace {

constexpr TransformSteps kSteps[8] = {
    {false, false, false}, // none
    {false, true, false},  // flip horizontal
    {false, false, true},  // flip vertical
    {true, false, false},  // transpose
    {true, true, true},    // transverse
    {true, true, false},   // rotate 90 (clockwise): transpose, then mirror left-right
    {false, true, true},   // rotate 180
    {true, false, true},   // rotate 270: transpose, then mirror top-bottom
};

// One axis of a crop request: start snapped down to the iMCU grid, the length
// growing by what the snap adds. False when the span leaves the image.
bool crop_axis(int32_t full, int32_t imcu, int32_t start, int32_t length, int32_t *out_length,
               int32_t *out_imcus) {
    if (start < 0 || start >= full || length < 0) return false;
    if (length == 0) length = full - start;
    if (length > full - start) return false;
    *out_length = length + start % imcu;
    *out_imcus = start / imcu;
    return true;
}

// Drops the partial iMCU at the far edge when the output reaches that edge.
void trim_axis(int32_t full, int32_t imcu, int32_t crop_imcus, int32_t *length) {
    const int32_t whole = *length / imcu;
    if (whole > 0 && crop_imcus + whole == full / imcu) *length = whole * imcu;
}

} // namespace

TransformSteps steps_of(int32_t code) { return kSteps[code & 7]; }

int32_t code_of(TransformSteps steps) {
    for (int32_t i = 0; i < 8; ++i)
        if (kSteps[i].transpose == steps.transpose && kSteps[i].mirror_x == steps.mirror_x &&
            kSteps[i].mirror_y == steps.mirror_y)
            return i;
    return 0;
}

int32_t plan_transform(const SourceGeometry &source, const JPEG_TRANSFORM &request, TransformPlan *plan) {
    if (request.transform < 0 || request.transform > 7) return JPEG_INVALID_PROPERTIES;
    if (source.width < 1 || source.height < 1 || source.max_h < 1 || source.max_v < 1)
        return JPEG_INVALID_PROPERTIES;
    TransformPlan p{};
    p.steps = steps_of(request.transform);
    const bool t = p.steps.transpose;
    p.full_width = t ? source.height : source.width;
    p.full_height = t ? source.width : source.height;
    p.imcu_width = 8 * (t ? source.max_v : source.max_h);
    p.imcu_height = 8 * (t ? source.max_h : source.max_v);
    p.mirror_x_imcus = p.full_width / p.imcu_width;
    p.mirror_y_imcus = p.full_height / p.imcu_height;
    if (request.perfect != 0 && ((p.steps.mirror_x && p.full_width % p.imcu_width != 0) ||
                                 (p.steps.mirror_y && p.full_height % p.imcu_height != 0)))
        return JPEG_NOT_SUPPORTED;
    p.width = p.full_width;
    p.height = p.full_height;
    if (request.crop != 0) {
        if (!crop_axis(p.full_width, p.imcu_width, request.crop_x, request.crop_width, &p.width,
                       &p.crop_x_imcus) ||
            !crop_axis(p.full_height, p.imcu_height, request.crop_y, request.crop_height, &p.height,
                       &p.crop_y_imcus))
            return JPEG_INVALID_PROPERTIES;
    }
    if (request.trim != 0) {
        if (p.steps.mirror_x) trim_axis(p.full_width, p.imcu_width, p.crop_x_imcus, &p.width);
        if (p.steps.mirror_y) trim_axis(p.full_height, p.imcu_height, p.crop_y_imcus, &p.height);
    }
    *plan = p;
    return JPEG_OK;
}

} // namespace qrl

extern "C" int32_t codec_transform_compose(int32_t first, int32_t then) {
    if (first < 0 || first > 7 || then < 0 || then > 7) return -1;
    const qrl::TransformSteps a = qrl::steps_of(first);
    const qrl::TransformSteps b = qrl::steps_of(then);
    // A mirror followed by a transpose is the transpose followed by the
    // mirror of the other axis.
    qrl::TransformSteps c;
    c.transpose = a.transpose != b.transpose;
    c.mirror_x = (b.transpose ? a.mirror_y : a.mirror_x) != b.mirror_x;
    c.mirror_y = (b.transpose ? a.mirror_x : a.mirror_y) != b.mirror_y;
    return qrl::code_of(c);
}
