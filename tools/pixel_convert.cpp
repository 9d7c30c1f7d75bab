/*
 * Pixel conversions used after a decode and before a write. cmyk_to_rgb turns four-channel CMYK
 * samples into RGB, BGR or gray. Two tests on the header fields of a codec record decide how a
 * JPEG's components are coded. parse_background turns the user's colour text into three bytes, and
 * composite_on_background blends each pixel with alpha over them. has_alpha decides whether that
 * blend runs: it treats four channels as RGBA unless the PAM tuple type is CMYK.
 */
#include "pixel_convert.h"

#include <cstdlib>
#include <cstring>

#include "image_io.h"

namespace qrl_tools {
namespace {

// x * y / 255, rounded.
inline uint8_t scale255(uint32_t x, uint32_t y) {
    // Adding 128, then adding t >> 8 before the final shift, divides by 255 with rounding and no
    // division: 255 * 255 = 65025, t = 65153, (65153 + 254) >> 8 = 255.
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
        // Samples not marked inverted are flipped so that 255 means no ink; for example c = 0, k =
        // 0 become 255 and 255, and r = 255.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const uint8_t r = scale255(c, k), g = scale255(m, k), b = scale255(y, k);
        // The three weights sum to 65536, so white (255, 255, 255) maps to exactly 255.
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

// The presence of an Adobe segment alone decides that the CMYK samples are stored inverted.
bool cmyk_is_inverted(const JPEG_CODEC_RECORD *record) { return record->props.adobe_found != 0; }

bool rgb_component_ids(const JPEG_CODEC_RECORD *record) {
    const JPEG_PROPERTIES &p = record->props;
    // The ids R, G, B mean RGB coding only when there are exactly three components and no Adobe or
    // JFIF segment; the count and null checks keep the three index reads in range.
    if (record->jpeg_channels != 3 || p.adobe_found != 0 || p.jfif_found != 0 || p.frame_components == nullptr ||
        p.frame_component_count != 3)
        return false;
    return p.frame_components[0].id == 'R' && p.frame_components[1].id == 'G' && p.frame_components[2].id == 'B';
}

} // namespace qrl_tools

namespace qrl_tools {

bool parse_background(const char *text, uint8_t rgb[3]) {
    if (text == nullptr) return false;
    // Accepts white, black, a decimal "R,G,B" triple with each value from 0 to 255, or six hex
    // digits with an optional #; on false, rgb may be partly written.
    if (std::strcmp(text, "white") == 0 || std::strcmp(text, "black") == 0) {
        rgb[0] = rgb[1] = rgb[2] = text[0] == 'w' ? 255 : 0;
        return true;
    }
    if (std::strchr(text, ',') != nullptr) {
        const char *p = text;
        for (int i = 0; i < 3; ++i) {
            char *end = nullptr;
            const long v = std::strtol(p, &end, 10);
            if (end == p || v < 0 || v > 255) return false;
            rgb[i] = static_cast<uint8_t>(v);
            // The first two numbers must each end at a comma and the last at the end of the text:
            // "10,20,30" passes, while "10,20" and "10,20,30x" fail.
            if (i < 2 && *end != ',') return false;
            if (i == 2 && *end != '\0') return false;
            p = end + 1;
        }
        return true;
    }
    const char *hex = text[0] == '#' ? text + 1 : text;
    if (std::strlen(hex) != 6) return false;
    // Each of the six characters is checked first, because strtoul alone would accept leading
    // spaces or a sign and stop early at a bad digit.
    for (int i = 0; i < 6; ++i)
        if (std::strchr("0123456789abcdefABCDEF", hex[i]) == nullptr) return false;
    const unsigned long v = std::strtoul(hex, nullptr, 16);
    rgb[0] = static_cast<uint8_t>(v >> 16);
    rgb[1] = static_cast<uint8_t>(v >> 8);
    rgb[2] = static_cast<uint8_t>(v);
    return true;
}

bool has_alpha(const Image &image) {
    return image.channels == 2 || (image.channels == 4 && image.pam_tuple_type != "CMYK");
}

void composite_on_background(Image &image, const uint8_t rgb[3]) {
    if (!has_alpha(image)) return;
    // Gray with alpha stays one channel only over a gray background; every other case gives three
    // channels, with a gray value repeated into each of them.
    const bool gray_out = image.channels == 2 && rgb[0] == rgb[1] && rgb[1] == rgb[2];
    const int colors = image.channels - 1;
    const int out_channels = gray_out ? 1 : 3;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> out(pixels * out_channels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *p = &image.pixels[i * image.channels];
        const uint32_t a = p[colors];
        for (int c = 0; c < out_channels; ++c) {
            const uint32_t v = p[colors == 1 ? 0 : c];
            // (v*a + bg*(255-a) + 127) / 255; for example v = 200, a = 128, bg = 255 gives (25600
            // + 32385 + 127) / 255 = 227.
            out[i * out_channels + c] = static_cast<uint8_t>((v * a + rgb[c] * (255 - a) + 127) / 255);
        }
    }
    image.pixels.swap(out);
    image.channels = out_channels;
    // The result is plain gray or RGB without alpha, so no tuple type such as CMYK may carry over.
    image.pam_tuple_type.clear();
}

} // namespace qrl_tools
