/*
 * Maps every 8x8 coefficient block of a source coefficient image into an output image as a
 * lossless transform plan says. map_blocks copies the component descriptions and quantization
 * tables, swapping the sampling factors and transposing the tables when the plan transposes. It
 * then allocates the output grids through allocate_blocks and calls map_component for each
 * component. map_component walks the output blocks, finds each one's source block by undoing crop,
 * mirror and transpose, and rewrites its 64 coefficients with a BlockRule that reorders them and
 * flips their signs.
 */
#include "lossless/block_mapping.h"

namespace qrl {
namespace {

// Index of the source coefficient for each output coefficient, and whether it
// changes sign: a mirror negates the odd frequencies along its axis.
struct BlockRule {
    int8_t from[64];
    bool negate[64];
};

// For a transpose with u = 1, v = 0, so k = 1, the coefficient comes from index 8, the (u = 0, v =
// 1) frequency. The sign flips on an XOR, so a block mirrored on both axes keeps the sign of a
// coefficient whose u and v are both odd.
BlockRule make_rule(bool transpose, bool mirror_x, bool mirror_y) {
    BlockRule rule{};
    for (int32_t v = 0; v < 8; ++v)
        for (int32_t u = 0; u < 8; ++u) {
            const int32_t k = v * 8 + u;
            rule.from[k] = static_cast<int8_t>(transpose ? u * 8 + v : k);
            rule.negate[k] = ((mirror_x && (u & 1) != 0) != (mirror_y && (v & 1) != 0));
        }
    return rule;
}

// The coefficient is negated in 32 bits and then narrowed back to 16.
void apply_rule(const BlockRule &rule, const int16_t *in, int16_t *out) {
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t x = in[rule.from[k]];
        out[k] = static_cast<int16_t>(rule.negate[k] ? -x : x);
    }
}

// Only pairs above the diagonal, where u > v, are swapped, so each pair is swapped once. Swapping
// over all u would undo itself.
void transpose_table(uint16_t *table) {
    for (int32_t v = 0; v < 8; ++v)
        for (int32_t u = v + 1; u < 8; ++u) {
            const uint16_t t = table[v * 8 + u];
            table[v * 8 + u] = table[u * 8 + v];
            table[u * 8 + v] = t;
        }
}

// One component: each output block (x, y) is found at (x, y) plus the crop
// in the transformed image; inside the mirrored extent its place is mirrored;
// then the transpose swaps the axes back to the source's.
void map_component(const BlockGrid &in, const TransformPlan &plan, int32_t h, int32_t v, const BlockGrid &out) {
    const TransformSteps &st = plan.steps;
    // The crop and the mirrored extent are given in iMCUs and scaled to this component's blocks by
    // its sampling factor. For example, 2 iMCUs with h = 2 gives 4 blocks.
    const int32_t crop_x = plan.crop_x_imcus * h;
    const int32_t crop_y = plan.crop_y_imcus * v;
    const int32_t mirror_w = plan.mirror_x_imcus * h;
    const int32_t mirror_h = plan.mirror_y_imcus * v;
    BlockRule rules[2][2];
    for (int32_t fy = 0; fy < 2; ++fy)
        for (int32_t fx = 0; fx < 2; ++fx) rules[fy][fx] = make_rule(st.transpose, fx != 0, fy != 0);
    for (int32_t y = 0; y < out.rows; ++y) {
        const int32_t ty = y + crop_y;
        // Only blocks inside the mirrored extent move. With mirror_h = 6, ty = 1 reads from row 4,
        // while rows from 6 on stay in place.
        const bool flip_y = st.mirror_y && ty < mirror_h;
        const int32_t my = flip_y ? mirror_h - 1 - ty : ty;
        for (int32_t x = 0; x < out.columns; ++x) {
            const int32_t tx = x + crop_x;
            const bool flip_x = st.mirror_x && tx < mirror_w;
            const int32_t mx = flip_x ? mirror_w - 1 - tx : tx;
            // After a transpose the output axes are swapped, so the row and column found so far
            // are exchanged to reach the source.
            const int32_t sx = st.transpose ? my : mx;
            const int32_t sy = st.transpose ? mx : my;
            // Blocks with no source keep the zeros that allocate_blocks gave them.
            if (sx >= in.columns || sy >= in.rows) continue;
            // The two flip flags pick one of the four prebuilt rules, so no rule is rebuilt per
            // block.
            apply_rule(rules[flip_y][flip_x], block_at(in, sx, sy), block_at(out, x, y));
        }
    }
}

} // namespace

int32_t map_blocks(const CoefficientImage &source, const TransformPlan &plan, int64_t max_bytes,
                   CoefficientImage *out) {
    const bool t = plan.steps.transpose;
    out->width = plan.width;
    out->height = plan.height;
    out->component_count = source.component_count;
    out->color = source.color;
    for (int32_t c = 0; c < source.component_count; ++c) {
        COMPONENT_INFO info = source.components[c];
        if (t) {
            info.h_sampling = source.components[c].v_sampling;
            info.v_sampling = source.components[c].h_sampling;
        }
        out->components[c] = info;
        for (int32_t k = 0; k < 64; ++k) out->quant[c][k] = source.quant[c][k];
        // The table is transposed along with the coefficients, so each coefficient still meets its
        // own quantizer.
        if (t) transpose_table(out->quant[c]);
    }
    // Allocation needs the size, the count and the swapped sampling factors set above. If it
    // fails, no block has been mapped.
    const int32_t r = allocate_blocks(out, max_bytes);
    if (r != JPEG_OK) return r;
    for (int32_t c = 0; c < out->component_count; ++c)
        map_component(source.grid[c], plan, out->components[c].h_sampling, out->components[c].v_sampling,
                      out->grid[c]);
    return JPEG_OK;
}

} // namespace qrl
