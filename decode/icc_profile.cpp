/*
 * Extracts the description text of an ICC profile. icc_description bounds the tag count by the
 * profile size and finds the first 'desc' entry in the tag table. It checks that the entry's data
 * lies inside the profile and passes it, by its type signature, to the v2 ASCII reader or the v4
 * Unicode reader. Both readers keep printable ASCII, turn other characters into '?' and
 * zero-terminate within capacity.
 */
#include "decode/icc_profile.h"

#include "codec/codec.h"

namespace qrl {
namespace {

constexpr uint32_t kProfileHeader = 128; // then the tag count and 12-byte tag entries
constexpr uint32_t kTagEntry = 12;

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool is_signature(const uint8_t *p, const char (&sig)[5]) {
    return p[0] == sig[0] && p[1] == sig[1] && p[2] == sig[2] && p[3] == sig[3];
}

// v2 textDescriptionType: 'desc', 4 reserved bytes, ASCII count (with its
// terminating zero), the characters.
int32_t ascii_description(const uint8_t *tag, uint32_t length, char *text, uint32_t capacity) {
    if (length < 12) return JPEG_DATA_ERROR;
    const uint32_t count = be32(tag + 8);
    if (count > length - 12) return JPEG_DATA_ERROR;
    uint32_t n = 0;
    // The n + 1 < capacity test leaves room for the terminator, so a capacity of 1 yields empty
    // text. Copying also stops at a zero byte or after count characters.
    for (uint32_t i = 0; i < count && n + 1 < capacity; ++i) {
        const uint8_t c = tag[12 + i];
        if (c == 0) break;
        text[n++] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
    }
    text[n] = 0;
    return JPEG_OK;
}

// v4 multiLocalizedUnicodeType: 'mluc', 4 reserved bytes, record count,
// record size, then records of language, country, length and offset (from
// the tag's start) of UTF-16BE text. The first record is taken.
int32_t unicode_description(const uint8_t *tag, uint32_t length, char *text, uint32_t capacity) {
    // 28 bytes cover the 16-byte header and the first record's 12 bytes. record_size is only
    // checked, because no record after the first is read.
    if (length < 28) return JPEG_DATA_ERROR;
    const uint32_t records = be32(tag + 8);
    const uint32_t record_size = be32(tag + 12);
    if (records == 0 || record_size < 12) return JPEG_DATA_ERROR;
    const uint32_t bytes = be32(tag + 16 + 4);
    const uint32_t at = be32(tag + 16 + 8);
    if (uint64_t{at} + bytes > length) return JPEG_DATA_ERROR;
    uint32_t n = 0;
    // Text is read in two-byte UTF-16BE units, and an odd last byte is left out. Units above 0x7E,
    // surrogates included, become '?'.
    for (uint32_t i = 0; i + 1 < bytes && n + 1 < capacity; i += 2) {
        const uint32_t c = static_cast<uint32_t>(tag[at + i]) << 8 | tag[at + i + 1];
        if (c == 0) break;
        text[n++] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
    }
    text[n] = 0;
    return JPEG_OK;
}

} // namespace

int32_t icc_description(const uint8_t *profile, uint32_t size, char *text, uint32_t capacity) {
    if (text == nullptr || capacity == 0) return JPEG_INVALID_PROPERTIES;
    text[0] = 0;
    if (profile == nullptr || size < kProfileHeader + 4) return JPEG_DATA_ERROR;
    const uint32_t tags = be32(profile + kProfileHeader);
    // Dividing rather than multiplying keeps a large tag count from overflowing. The header check
    // above keeps the subtraction from wrapping. Example: a size of 200 leaves 68 bytes, room for
    // 5 entries.
    if (tags > (size - kProfileHeader - 4) / kTagEntry) return JPEG_DATA_ERROR;
    for (uint32_t k = 0; k < tags; ++k) {
        const uint8_t *entry = profile + kProfileHeader + 4 + k * kTagEntry;
        if (!is_signature(entry, "desc")) continue;
        const uint32_t at = be32(entry + 4);
        const uint32_t length = be32(entry + 8);
        if (uint64_t{at} + length > size || length < 12) return JPEG_DATA_ERROR;
        const uint8_t *tag = profile + at;
        // Only the first 'desc' entry is tried. An unknown type signature ends the search with an
        // error.
        if (is_signature(tag, "desc")) return ascii_description(tag, length, text, capacity);
        if (is_signature(tag, "mluc")) return unicode_description(tag, length, text, capacity);
        return JPEG_DATA_ERROR;
    }
    return JPEG_DATA_ERROR;
}

} // namespace qrl

extern "C" int32_t codec_icc_description(const uint8_t *profile, int32_t size, char *text,
                                         int32_t capacity) {
    if (text == nullptr || capacity <= 0) return JPEG_INVALID_PROPERTIES;
    // A negative size still leaves the text empty, as every later failure does.
    if (size < 0) {
        text[0] = 0;
        return JPEG_DATA_ERROR;
    }
    return qrl::icc_description(profile, static_cast<uint32_t>(size), text,
                                static_cast<uint32_t>(capacity));
}
