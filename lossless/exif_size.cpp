/*
 * Rewrites the PixelXDimension and PixelYDimension values of a TIFF structure in place. The
 * byte-order mark sets how Tiff reads and writes multi-byte fields. find_entry finds a tag's
 * 12-byte entry in one IFD, with its offsets checked against the size. put_value overwrites the
 * entry's inline value only when the entry holds exactly one SHORT or LONG. The public function
 * follows IFD0's Exif IFD pointer and counts how many of the two values it changed.
 */
#include "lossless/exif_size.h"

namespace qrl {
namespace {

constexpr uint16_t kExifIfdPointer = 0x8769;
constexpr uint16_t kPixelXDimension = 0xA002;
constexpr uint16_t kPixelYDimension = 0xA003;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntryBytes = 12;

struct Tiff {
    uint8_t *data;
    size_t size;
    bool big_endian;

    // Builds the value with the most significant byte first, taking bytes from the end for
    // little-endian: bytes 2A 00 at `at` read as i=0 → data[at+1]=00, i=1 → data[at]=2A, giving
    // 42.
    uint32_t get(size_t at, int32_t bytes) const {
        uint32_t v = 0;
        for (int32_t i = 0; i < bytes; ++i) {
            const uint32_t b = data[at + static_cast<size_t>(big_endian ? i : bytes - 1 - i)];
            v = v << 8 | b;
        }
        return v;
    }
    // For little-endian, byte i gets shift 8*i, so the low byte lands first; big-endian reverses
    // this.
    void put(size_t at, int32_t bytes, uint32_t v) {
        for (int32_t i = 0; i < bytes; ++i) {
            const int32_t shift = 8 * (big_endian ? bytes - 1 - i : i);
            data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
        }
    }
};

// Offset of the 12-byte entry of `tag` in the IFD at `ifd`, or 0 when none
// (an IFD never starts at 0: the header is there).
size_t find_entry(const Tiff &t, size_t ifd, uint16_t tag) {
    // The first test rejects offsets inside the 8-byte header, including 0. The second keeps the
    // subtraction below from wrapping when ifd lies past the end.
    if (ifd < 8 || ifd > t.size || t.size - ifd < 2) return 0;
    const size_t count = t.get(ifd, 2);
    // Divides instead of multiplying count, so a huge count cannot overflow, and every entry must
    // fit before any is read.
    if ((t.size - ifd - 2) / kEntryBytes < count) return 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * kEntryBytes;
        if (t.get(entry, 2) == tag) return entry;
    }
    return 0;
}

// Rewrites a one-value SHORT or LONG entry; false when it is not one.
bool put_value(Tiff &t, size_t entry, uint32_t value) {
    // The count field at entry+4 must be 1, so that the value sits inline in the four bytes at
    // entry+8.
    if (entry == 0 || t.get(entry + 4, 4) != 1) return false;
    const uint32_t type = t.get(entry + 2, 2);
    // A SHORT cannot hold more than 0xFFFF, so a larger value leaves the entry unchanged and is
    // not counted.
    if (type == kTypeShort && value <= 0xFFFF) {
        t.put(entry + 8, 2, value);
        return true;
    }
    if (type == kTypeLong) {
        t.put(entry + 8, 4, value);
        return true;
    }
    return false;
}

} // namespace

int32_t update_exif_image_size(uint8_t *tiff, size_t size, int32_t width, int32_t height) {
    if (tiff == nullptr || size < 8) return 0;
    Tiff t{tiff, size, false};
    if (tiff[0] == 'M' && tiff[1] == 'M') t.big_endian = true;
    else if (!(tiff[0] == 'I' && tiff[1] == 'I')) return 0;
    // 42 is the fixed TIFF identifier that follows the byte-order mark.
    if (t.get(2, 2) != 42) return 0;
    const size_t pointer = find_entry(t, t.get(4, 4), kExifIfdPointer);
    // The Exif IFD pointer must also have a count of 1. Its inline value is the Exif IFD's offset,
    // which find_entry checks against the size again.
    if (pointer == 0 || t.get(pointer + 4, 4) != 1) return 0;
    const size_t exif = t.get(pointer + 8, 4);
    int32_t done = 0;
    if (put_value(t, find_entry(t, exif, kPixelXDimension), static_cast<uint32_t>(width))) ++done;
    if (put_value(t, find_entry(t, exif, kPixelYDimension), static_cast<uint32_t>(height))) ++done;
    return done;
}

} // namespace qrl
