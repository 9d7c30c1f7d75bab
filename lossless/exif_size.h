// The image size an EXIF block records (PixelXDimension and PixelYDimension
// of its Exif IFD), rewritten for a transformed image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrl {

// tiff: the TIFF structure of an APP1 EXIF segment (after "Exif\0\0"),
// modified in place. Either byte order; every offset is checked against
// `size`, and only IFD0 and the Exif IFD it points at are visited. A value
// that is missing or malformed is left alone. Returns how many of the two
// values were rewritten.
int32_t update_exif_image_size(uint8_t *tiff, size_t size, int32_t width, int32_t height);

} // namespace qrl
