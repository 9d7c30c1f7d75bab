// codec_transform: reads the source's coefficients, moves them as the
// request says and writes the new stream, all under the fault guard.
#include <cstring>

#include "codec/codec.h"
#include "dispatch/platform.h"
#include "lossless/block_mapping.h"
#include "lossless/coefficient_image.h"
#include "lossless/entropy_write.h"
#include "lossless/geometry.h"
#include "lossless/source_read.h"
#include "lossless/source_stream.h"
#include "lossless/stream_write.h"

namespace qrl {
namespace {

// Everything one call owns, kept together so run can fill bytes, in and out, and codec_transform
// can release all three afterwards, whether run returned, failed or was stopped by the guard.
struct TransformCall {
    JPEG_CODEC_RECORD *source;
    JPEG_CODEC_RECORD *destination;
    int32_t io_mode;
    const JPEG_TRANSFORM *request;
    StreamBytes bytes;
    CoefficientImage in;
    CoefficientImage out;
};

// Classifies the output's sampling factors. All 1x1 (a single component included) gives
// SUBSAMPLING_NONE. Component 0 at 2x2 with components 1 and 2 at 1x1 gives SUBSAMPLING_2X2, or
// SUBSAMPLING_2X2_4 when a fourth component matches component 0; component 0 at 2x1 gives the 2X1
// codes the same way. Anything else, such as component 0 at 1x2 or chroma not at 1x1, is
// SUBSAMPLING_OTHER.
int32_t subsampling_code(const CoefficientImage &image) {
    const COMPONENT_INFO *c = image.components;
    const int32_t n = image.component_count;
    bool all_one = true;
    for (int32_t i = 0; i < n; ++i)
        if (c[i].h_sampling != 1 || c[i].v_sampling != 1) all_one = false;
    if (all_one) return SUBSAMPLING_NONE;
    if ((n == 3 || n == 4) && c[1].h_sampling == 1 && c[1].v_sampling == 1 && c[2].h_sampling == 1 &&
        c[2].v_sampling == 1 && c[0].h_sampling == 2 &&
        (n == 3 || (c[3].h_sampling == 2 && c[3].v_sampling == c[0].v_sampling))) {
        if (c[0].v_sampling == 2) return n == 3 ? SUBSAMPLING_2X2 : SUBSAMPLING_2X2_4;
        if (c[0].v_sampling == 1) return n == 3 ? SUBSAMPLING_2X1 : SUBSAMPLING_2X1_4;
    }
    return SUBSAMPLING_OTHER;
}

int32_t run(TransformCall *call) {
    const JPEG_TRANSFORM &request = *call->request;
    int32_t r = load_stream_bytes(call->source, &call->bytes);
    if (r != JPEG_OK) return r;
    r = read_source_coefficients(call->source, call->bytes, &call->in);
    if (r != JPEG_OK) return r;
    const SourceGeometry geometry{call->in.width, call->in.height, call->in.max_h, call->in.max_v};
    TransformPlan plan;
    r = plan_transform(geometry, request, &plan);
    if (r != JPEG_OK) return r;
    r = map_blocks(call->in, plan, call->source->props.max_coefficient_bytes, &call->out);
    // The source blocks are freed right after mapping, before its result is checked, so they are
    // not held while the new stream is written.
    release_blocks(&call->in);
    if (r != JPEG_OK) return r;
    r = check_codable(call->out);
    if (r != JPEG_OK) return r;

    StreamOptions options{};
    options.progressive = request.progressive != 0;
    options.optimize = request.optimize != 0;
    options.copy.copy_segments = request.copy_segments;
    options.copy.transpose = plan.steps.transpose;
    options.copy.width = plan.width;
    options.copy.height = plan.height;
    // A crop alone also counts: transform NONE cutting 640x480 to 320x240 sets it, so the copied
    // segments are treated as describing a changed geometry.
    options.copy.geometry_changed = request.transform != JPEG_TRANSFORM_NONE || plan.width != call->in.width ||
                                    plan.height != call->in.height;
    r = write_transformed_stream(call->destination, call->io_mode, call->out, call->bytes, options);
    if (r != JPEG_OK) return r;

    // The destination's description is filled only after the stream was written without error.
    JPEG_CODEC_RECORD *d = call->destination;
    d->jpeg_width = call->out.width;
    d->jpeg_height = call->out.height;
    d->jpeg_channels = call->out.component_count;
    d->jpeg_color = call->out.color;
    d->jpeg_subsampling = subsampling_code(call->out);
    return JPEG_OK;
}

// Adapts run to the guard's untyped context argument.
int32_t run_guarded_call(void *context) { return run(static_cast<TransformCall *>(context)); }

} // namespace
} // namespace qrl

extern "C" int32_t codec_transform(JPEG_CODEC_RECORD *source, JPEG_CODEC_RECORD *destination, int32_t io_mode,
                                   const JPEG_TRANSFORM *transform) {
    if (source == nullptr || destination == nullptr || transform == nullptr || source == destination)
        return JPEG_INVALID_PROPERTIES;
    if (io_mode != JPEG_IO_ENCODE_FILE && io_mode != JPEG_IO_ENCODE_MEM) return JPEG_INVALID_PROPERTIES;
    // Transform codes outside 0..7 and copy modes other than none and all are rejected before any
    // work starts.
    if (transform->transform < 0 || transform->transform > 7) return JPEG_INVALID_PROPERTIES;
    if (transform->copy_segments != JPEG_COPY_NONE && transform->copy_segments != JPEG_COPY_ALL)
        return JPEG_INVALID_PROPERTIES;
    qrl::TransformCall call{};
    call.source = source;
    call.destination = destination;
    call.io_mode = io_mode;
    call.request = transform;
    const int32_t r = qrl::run_guarded(qrl::run_guarded_call, &call, JPEG_EXCEPTION_DETECTED);
    // Cleanup runs on every path, including after a fault cut run short; call{} zero-initializes
    // every member before the guarded run.
    qrl::release_blocks(&call.in);
    qrl::release_blocks(&call.out);
    qrl::release_stream_bytes(&call.bytes);
    return r;
}
