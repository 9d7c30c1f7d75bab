/*
 * Reads and patches the TIFF structure of an Exif block in place. read_exif checks the byte-order
 * mark and the value 42, then walks the IFD chain from the header's offset. Each IFD is tested
 * with ifd_fits and seen_before before it is recorded. Only IFD0's entries are read: they give the
 * orientation, the link to IFD1 and, through the Exif sub-IFD pointer, the offsets and types of
 * the image size values. exif_update runs read_exif again and writes only at those recorded
 * offsets, so every write lands inside an IFD already checked to fit.
 */
#include "decode/exif.h"

#include "codec/codec.h"

namespace qrl {
namespace {

// The 8-byte header holds the byte order, 42 and IFD0's offset, so no IFD may start inside it.
constexpr uint32_t kTiffHeader = 8;
constexpr uint32_t kEntryBytes = 12;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// An IFD at `at` lies whole inside the data: its count, its entries and the
// 4-byte pointer to the next IFD. All sums in 64 bits.
bool ifd_fits(uint32_t at, uint32_t size, const uint8_t *tiff, bool big_endian, uint32_t *count) {
    // Example: with size 100 and at 8, a count of 7 needs 8 + 2 + 84 + 4 = 98 bytes and fits. A
    // count of 8 needs 110 and is refused. The count is written even when the check fails.
    if (at < kTiffHeader || uint64_t{at} + 2 > size) return false;
    *count = exif_u16(tiff + at, big_endian);
    return uint64_t{at} + 2 + uint64_t{*count} * kEntryBytes + 4 <= size;
}

// An offset already in the chain, or equal to the Exif sub-IFD, means a loop or a shared IFD. The
// sub-IFD comparison is skipped while none is known.
bool seen_before(const ExifFacts &facts, uint32_t at) {
    for (int32_t i = 0; i < facts.ifd_count; ++i)
        if (facts.ifd[i] == at) return true;
    return facts.exif_ifd != 0 && facts.exif_ifd == at;
}

// The Exif sub-IFD's image size tags, SHORT or LONG with one inline value.
void read_image_size(const uint8_t *tiff, uint32_t at, uint32_t count, ExifFacts *facts) {
    const bool be = facts->big_endian;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *entry = tiff + at + 2 + k * kEntryBytes;
        const uint16_t tag = exif_u16(entry, be);
        const uint16_t type = exif_u16(entry + 2, be);
        // Only a single SHORT or LONG value sits inline in the entry's last 4 bytes, so any other
        // form is passed over. A later duplicate tag replaces an earlier one.
        if ((tag != kTagPixelXDimension && tag != kTagPixelYDimension) || exif_u32(entry + 4, be) != 1 ||
            (type != kTypeShort && type != kTypeLong))
            continue;
        const auto value_at = static_cast<uint32_t>(entry + 8 - tiff);
        if (tag == kTagPixelXDimension) {
            facts->width_at = value_at;
            facts->width_type = type;
        } else {
            facts->height_at = value_at;
            facts->height_type = type;
        }
    }
}

// IFD0's entries: the orientation and the Exif sub-IFD pointer.
int32_t read_ifd0_entries(const uint8_t *tiff, uint32_t size, uint32_t at, uint32_t count,
                          ExifFacts *facts) {
    const bool be = facts->big_endian;
    uint32_t exif_at = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *entry = tiff + at + 2 + k * kEntryBytes;
        const uint16_t tag = exif_u16(entry, be);
        const uint16_t type = exif_u16(entry + 2, be);
        const uint32_t values = exif_u32(entry + 4, be);
        // An orientation outside 1..8 still records its offset but leaves orientation at 0.
        if (tag == kTagOrientation && type == kTypeShort && values == 1) {
            const uint16_t value = exif_u16(entry + 8, be);
            facts->orientation_at = static_cast<uint32_t>(entry + 8 - tiff);
            facts->orientation = value >= 1 && value <= 8 ? value : 0;
        } else if (tag == kTagExifIfd && (type == kTypeLong || type == 13) && values == 1) {
            exif_at = exif_u32(entry + 8, be);
        }
    }
    // The link to IFD1 follows IFD0's entries. It is recorded even without an Exif sub-IFD, so
    // that drop_ifd1 can still work.
    facts->next_ifd_at = at + 2 + count * kEntryBytes;
    if (exif_at == 0) return JPEG_OK;
    uint32_t exif_count = 0;
    // A bad or looping sub-IFD pointer fails the whole read, not just the size tags.
    if (!ifd_fits(exif_at, size, tiff, be, &exif_count) || seen_before(*facts, exif_at))
        return JPEG_DATA_ERROR;
    facts->exif_ifd = exif_at;
    read_image_size(tiff, exif_at, exif_count, facts);
    return JPEG_OK;
}

} // namespace

uint16_t exif_u16(const uint8_t *p, bool big_endian) {
    return big_endian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t exif_u32(const uint8_t *p, bool big_endian) {
    if (big_endian)
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

void exif_put_u16(uint8_t *p, bool big_endian, uint16_t value) {
    p[big_endian ? 0 : 1] = static_cast<uint8_t>(value >> 8);
    p[big_endian ? 1 : 0] = static_cast<uint8_t>(value);
}

void exif_put_u32(uint8_t *p, bool big_endian, uint32_t value) {
    exif_put_u16(p + (big_endian ? 0 : 2), big_endian, static_cast<uint16_t>(value >> 16));
    exif_put_u16(p + (big_endian ? 2 : 0), big_endian, static_cast<uint16_t>(value));
}

int32_t exif_update(uint8_t *tiff, uint32_t size, const ExifUpdate &update) {
    ExifFacts facts;
    const int32_t result = read_exif(tiff, size, &facts);
    if (result != JPEG_OK) return result;
    const bool be = facts.big_endian;
    // A LONG holds any value and a SHORT holds at most 65535. All checks run before the first
    // write, so a refused update changes no byte.
    const auto fits = [](uint16_t type, uint32_t value) { return type == kTypeLong || value <= 0xFFFF; };
    if ((update.width != 0 && facts.width_at != 0 && !fits(facts.width_type, update.width)) ||
        (update.height != 0 && facts.height_at != 0 && !fits(facts.height_type, update.height)) ||
        update.orientation < 0 || update.orientation > 8)
        return JPEG_DATA_ERROR;
    // The value field holds a SHORT in its first two bytes; a LONG fills it.
    const auto put = [&](uint32_t at, uint16_t type, uint32_t value) {
        if (type == kTypeLong) {
            exif_put_u32(tiff + at, be, value);
        } else {
            exif_put_u16(tiff + at, be, static_cast<uint16_t>(value));
        }
    };
    if (update.orientation != 0 && facts.orientation_at != 0)
        put(facts.orientation_at, kTypeShort, static_cast<uint32_t>(update.orientation));
    if (update.width != 0 && facts.width_at != 0) put(facts.width_at, facts.width_type, update.width);
    if (update.height != 0 && facts.height_at != 0) put(facts.height_at, facts.height_type, update.height);
    // Zeroing IFD0's link ends the chain there. IFD1 and every IFD after it are no longer reached,
    // though their bytes remain.
    if (update.drop_ifd1 && facts.next_ifd_at != 0) exif_put_u32(tiff + facts.next_ifd_at, be, 0);
    return JPEG_OK;
}

int32_t read_exif(const uint8_t *tiff, uint32_t size, ExifFacts *facts) {
    *facts = ExifFacts{};
    if (tiff == nullptr || size < kTiffHeader) return JPEG_DATA_ERROR;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        facts->big_endian = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        facts->big_endian = true;
    else
        return JPEG_DATA_ERROR;
    const bool be = facts->big_endian;
    if (exif_u16(tiff + 2, be) != 42) return JPEG_DATA_ERROR;

    uint32_t at = exif_u32(tiff + 4, be);
    int32_t result = JPEG_OK;
    // After kMaxExifIfds IFDs the loop stops with JPEG_OK and keeps what it has read.
    while (at != 0 && facts->ifd_count < kMaxExifIfds) {
        uint32_t count = 0;
        if (!ifd_fits(at, size, tiff, be, &count) || seen_before(*facts, at)) {
            result = JPEG_DATA_ERROR;
            break;
        }
        facts->ifd[facts->ifd_count++] = at;
        if (facts->ifd_count == 1) {
            result = read_ifd0_entries(tiff, size, at, count, facts);
            if (result != JPEG_OK) break;
        }
        at = exif_u32(tiff + at + 2 + count * kEntryBytes, be);
    }
    // An IFD0 offset of 0 gives an empty chain, which counts as unreadable.
    if (facts->ifd_count == 0 && result == JPEG_OK) result = JPEG_DATA_ERROR;
    // On failure every fact is reset except the byte order taken from the header.
    if (result != JPEG_OK) {
        const bool order = facts->big_endian;
        *facts = ExifFacts{};
        facts->big_endian = order;
    }
    return result;
}

} // namespace qrl

// A negative size is refused before the unsigned conversion. The orientation stays 0 on failure,
// and also on success when IFD0 has no usable tag.
extern "C" int32_t codec_exif_orientation(const uint8_t *tiff, int32_t size, int32_t *orientation) {
    if (orientation == nullptr) return JPEG_INVALID_PROPERTIES;
    *orientation = 0;
    if (tiff == nullptr || size < 0) return JPEG_DATA_ERROR;
    qrl::ExifFacts facts;
    const int32_t result = qrl::read_exif(tiff, static_cast<uint32_t>(size), &facts);
    if (result == JPEG_OK) *orientation = facts.orientation;
    return result;
}
