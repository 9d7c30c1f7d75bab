#include "pixel_convert.h"

namespace qrl_tools {
namespace {

// x * y / 255, rounded.
inline uint8_t scale255(uint32_t x, uint32_t y) {
    const uint32_t t = x * y + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

} // namespace

std::vector<uint8_t> cmyk_to_rgb(const std::vector<uint8_t> &cmyk, bool inverted, int out_channels, bool bgr) {
    const size_t pixels = cmyk.size() / 4;
    std::vector<uint8_t> out(pixels * static_cast<size_t>(out_channels));
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *p = &cmyk[4 * i];
        uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const uint8_t r = scale255(c, k), g = scale255(m, k), b = scale255(y, k);
        if (out_channels == 1) {
            // ITU-R BT.601 luma, as the library's own gray output.
            out[i] = static_cast<uint8_t>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
        } else {
            uint8_t *q = &out[3 * i];
            q[0] = bgr ? b : r;
            q[1] = g;
            q[2] = bgr ? r : b;
        }
    }
    return out;
}

bool cmyk_is_inverted(const JPEG_CODEC_RECORD *record) { return record->props.adobe_found != 0; }

bool rgb_component_ids(const JPEG_CODEC_RECORD *record) {
    const JPEG_PROPERTIES &p = record->props;
    if (record->jpeg_channels != 3 || p.adobe_found != 0 || p.jfif_found != 0 || p.frame_components == nullptr ||
        p.frame_component_count != 3)
        return false;
    return p.frame_components[0].id == 'R' && p.frame_components[1].id == 'G' && p.frame_components[2].id == 'B';
}

} // namespace qrl_tools
