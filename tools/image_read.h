// Reading what users' image files hold beyond 8-bit samples: PNG of any bit
// depth, colour type and transparency (through libpng's low-level reader),
// and PNM samples with any maximum value, all brought to 8 bits per sample.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image_io.h"

namespace qrl_tools {

// Reads a PNG file: palette and low-depth gray expanded, transparency kept as
// an alpha channel, 16-bit samples rounded to 8 bits (v * 255 / 65535,
// rounded, as PNM samples are). Channels 1 (gray), 2 (gray + alpha), 3 (RGB)
// or 4 (RGBA). Returns an empty string or the reason.
std::string read_png_file(const std::string &path, Image &out);

// Reads `count` samples of a PNM file with the given maximum value (1 to
// 65535; two big-endian bytes per sample above 255) into `out`, rescaled to
// 0..255 as v * 255 / maxval rounded. False when the data are cut short.
bool read_pnm_samples(std::FILE *f, long maxval, size_t count, uint8_t *out);

} // namespace qrl_tools
