// Pixel conversions the program makes after a decode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.h"

namespace qrl_tools {

// Four-channel CMYK samples (as the library outputs them for CMYK and YCCK
// files) to RGB with the usual naive formula: R = C * K / 255 (and so on)
// for inverted data, as Adobe applications write them; R = (255 - C) *
// (255 - K) / 255 for plain data. `out_channels` 3 gives R, G, B (B, G, R
// with `bgr`), 1 gives gray from that RGB. Returns the converted pixels.
std::vector<uint8_t> cmyk_to_rgb(const std::vector<uint8_t> &cmyk, bool inverted, int out_channels, bool bgr);

// Whether the four-channel samples of the file just read are inverted: the
// file has an Adobe segment.
bool cmyk_is_inverted(const JPEG_CODEC_RECORD *record);

// Three-component data coded as RGB without saying so in an Adobe segment:
// no JFIF and no Adobe segment, and the component ids 'R', 'G', 'B'. The
// header read cannot tell such data from YCbCr; the caller sets jpeg_color
// to COLOR_RGB before the decode.
bool rgb_component_ids(const JPEG_CODEC_RECORD *record);

} // namespace qrl_tools

namespace qrl_tools {

struct Image;

// "#RRGGBB", "RRGGBB", "R,G,B" (0..255 each), "white" or "black". False when
// the text is none of these.
bool parse_background(const char *text, uint8_t rgb[3]);

// Whether the image carries an alpha channel: gray + alpha, or four channels
// that are not CMYK.
bool has_alpha(const Image &image);

// Composites an image with alpha on the background colour and drops the
// alpha: gray + alpha on a gray background stays gray, otherwise the result
// is RGB. out = (c * a + b * (255 - a)) / 255, rounded.
void composite_on_background(Image &image, const uint8_t rgb[3]);

} // namespace qrl_tools
