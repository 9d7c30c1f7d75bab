// Reading the TIFF structure that an Exif APP1 segment carries: its byte
// order, the chain of IFDs (IFD0, IFD1, ...) and the Exif sub-IFD, and the
// orientation tag of IFD0. Every offset is checked against the data; an IFD
// outside it or met twice (a loop) makes the whole structure unreadable.
#pragma once

#include <cstdint>

namespace qrl {

// TIFF tags the readers and writers of the EXIF block look at.
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagPixelXDimension = 0xA002; // in the Exif sub-IFD
constexpr uint16_t kTagPixelYDimension = 0xA003;

// Most IFDs followed in the chain; a longer chain is read no further.
constexpr int32_t kMaxExifIfds = 8;

struct ExifFacts {
    bool big_endian = false;
    int32_t orientation = 0;      // 1..8; 0 = no usable tag
    uint32_t orientation_at = 0;  // offset of the tag's 2-byte value; 0 = none
    uint32_t ifd[kMaxExifIfds] = {}; // offsets of IFD0, IFD1, ... in the chain
    int32_t ifd_count = 0;
    uint32_t exif_ifd = 0;        // offset of the Exif sub-IFD; 0 = none
    uint32_t next_ifd_at = 0;     // offset of IFD0's 4-byte link to IFD1 (0 there: no IFD1)
    // The image size the Exif sub-IFD states: offsets of the inline values
    // (0 = no tag) and their TIFF types (3 SHORT, 4 LONG).
    uint32_t width_at = 0, height_at = 0;
    uint16_t width_type = 0, height_type = 0;
};

// What exif_update changes in place; 0 (false) leaves a field as it is.
struct ExifUpdate {
    int32_t orientation = 0;  // 1..8
    uint32_t width = 0;       // PixelXDimension
    uint32_t height = 0;      // PixelYDimension
    bool drop_ifd1 = false;   // unlink IFD1 (the thumbnail) from IFD0
};

// Rewrites the fields of `update` in a TIFF structure that read_exif accepts
// (the values are inline, so the structure keeps its size). A field the
// structure does not carry is left out; a size above 65535 for a SHORT tag
// is JPEG_DATA_ERROR and nothing is changed. Errors of read_exif as they are.
[[nodiscard]] int32_t exif_update(uint8_t *tiff, uint32_t size, const ExifUpdate &update);

// Reads the structure of `size` bytes at `tiff` (the bytes after
// "Exif\0\0"). JPEG_OK, or JPEG_DATA_ERROR when the header, an IFD or the
// Exif sub-IFD pointer is unreadable (then facts holds nothing usable).
[[nodiscard]] int32_t read_exif(const uint8_t *tiff, uint32_t size, ExifFacts *facts);

// 16- and 32-bit values in the structure's byte order.
[[nodiscard]] uint16_t exif_u16(const uint8_t *p, bool big_endian);
[[nodiscard]] uint32_t exif_u32(const uint8_t *p, bool big_endian);
void exif_put_u16(uint8_t *p, bool big_endian, uint16_t value);
void exif_put_u32(uint8_t *p, bool big_endian, uint32_t value);

} // namespace qrl
