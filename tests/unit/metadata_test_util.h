// Building metadata segments for the tests: APP1 Exif blocks (either byte
// order, with a chosen orientation and damage), APP1 XMP, APP2 ICC chunks and
// COM, spliced into a JPEG stream after its SOI (and APP0, when there is one).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrl_test {

using Bytes = std::vector<uint8_t>;

inline Bytes marker_segment(uint8_t marker, const Bytes &payload) {
    const size_t length = payload.size() + 2;
    Bytes s = {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Inserts the segments after SOI and a leading APP0.
inline Bytes splice_segments(const Bytes &jpeg, const std::vector<Bytes> &segments) {
    size_t at = 2;
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + (jpeg[4] << 8 | jpeg[5]);
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    for (const Bytes &s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

// Ways to damage an Exif block.
enum class ExifDamage {
    none,
    ifd0_outside,   // IFD0 offset past the end of the data
    ifd1_outside,   // IFD0's next-IFD pointer past the end
    entries_cut,    // IFD0 announces more entries than the data holds
    loop_to_ifd0,   // IFD1's next pointer leads back to IFD0
    self_loop,      // IFD0's next pointer is IFD0 itself
    exif_ifd_loop,  // the Exif sub-IFD pointer is IFD0
    bad_order,      // neither "II" nor "MM"
};

struct TiffWriter {
    bool big_endian;
    Bytes bytes;
    void u16(uint32_t v) {
        if (big_endian) {
            bytes.push_back(static_cast<uint8_t>(v >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        } else {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    void u32(uint32_t v) {
        if (big_endian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    }
};

// The TIFF structure of an Exif block: IFD0 (an image-description pointer,
// the orientation when nonzero, the Exif sub-IFD pointer), then IFD1 (one
// entry), then the Exif sub-IFD (version, PixelXDimension as LONG 640,
// PixelYDimension as SHORT 480).
inline Bytes exif_tiff(bool big_endian, int orientation, ExifDamage damage = ExifDamage::none) {
    TiffWriter w{big_endian, {}};
    if (damage == ExifDamage::bad_order) {
        w.bytes = {'I', 'M'};
    } else {
        w.bytes = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    }
    w.u16(42);
    const uint32_t ifd0 = 8;
    const uint32_t entries0 = orientation != 0 ? 3 : 2;
    const uint32_t ifd1 = ifd0 + 2 + 12 * entries0 + 4;
    const uint32_t exif_ifd = ifd1 + 2 + 12 + 4;
    const uint32_t end = exif_ifd + 2 + 3 * 12 + 4;
    w.u32(damage == ExifDamage::ifd0_outside ? end + 100 : ifd0);
    w.u16(damage == ExifDamage::entries_cut ? 400 : entries0);
    w.entry(0x010E, 2, 4, end); // ImageDescription, value outside (never followed)
    if (orientation != 0) w.entry(0x0112, 3, 1, static_cast<uint32_t>(orientation));
    w.entry(0x8769, 4, 1, damage == ExifDamage::exif_ifd_loop ? ifd0 : exif_ifd);
    uint32_t next0 = ifd1;
    if (damage == ExifDamage::ifd1_outside) next0 = 0x7FFFFFF0u;
    if (damage == ExifDamage::self_loop) next0 = ifd0;
    w.u32(next0);
    w.u16(1);
    w.entry(0x0103, 3, 1, 6); // IFD1: compression
    w.u32(damage == ExifDamage::loop_to_ifd0 ? ifd0 : 0);
    w.u16(3);
    w.entry(0x9000, 7, 4, 0x30323230); // Exif version
    w.entry(0xA002, 4, 1, 640);
    w.entry(0xA003, 3, 1, 480);
    w.u32(0);
    return w.bytes;
}

inline Bytes exif_app1(const Bytes &tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return marker_segment(0xE1, payload);
}

inline Bytes xmp_app1(const std::string &packet) {
    const std::string id = "http://ns.adobe.com/xap/1.0/";
    Bytes payload(id.begin(), id.end());
    payload.push_back(0);
    payload.insert(payload.end(), packet.begin(), packet.end());
    return marker_segment(0xE1, payload);
}

inline Bytes com_segment(const std::string &text) { return marker_segment(0xFE, Bytes(text.begin(), text.end())); }

// One APP2 chunk: sequence number and count as given.
inline Bytes icc_chunk(const Bytes &data, int sequence, int count) {
    const std::string id = "ICC_PROFILE";
    Bytes payload(id.begin(), id.end());
    payload.push_back(0);
    payload.push_back(static_cast<uint8_t>(sequence));
    payload.push_back(static_cast<uint8_t>(count));
    payload.insert(payload.end(), data.begin(), data.end());
    return marker_segment(0xE2, payload);
}

// A profile split into chunks of at most `piece` bytes, in sequence order.
inline std::vector<Bytes> icc_chunks(const Bytes &profile, size_t piece = 65519) {
    std::vector<Bytes> out;
    const size_t count = (profile.size() + piece - 1) / piece;
    for (size_t i = 0; i < count; ++i) {
        const size_t from = i * piece;
        const size_t to = std::min(profile.size(), from + piece);
        out.push_back(icc_chunk(Bytes(profile.begin() + static_cast<std::ptrdiff_t>(from),
                                      profile.begin() + static_cast<std::ptrdiff_t>(to)),
                                static_cast<int>(i + 1), static_cast<int>(count)));
    }
    return out;
}

inline Bytes pattern_bytes(size_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

inline void put_be32(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// A profile of `size` bytes (at least 200) whose tag table holds one 'desc'
// tag: v2 textDescription (ASCII) or v4 multiLocalizedUnicode (UTF-16BE).
inline Bytes icc_profile_with_description(const std::string &text, bool unicode, size_t size = 400) {
    Bytes p = pattern_bytes(size, 7);
    // A header PNG writers accept: version 2.1, display class, RGB data,
    // XYZ connection space, 'acsp', perceptual intent, D50 illuminant.
    std::fill(p.begin(), p.begin() + 128, uint8_t{0});
    put_be32(p, 0, static_cast<uint32_t>(size));
    put_be32(p, 8, 0x02100000u);
    const char *const kSignatures[4] = {"mntr", "RGB ", "XYZ ", "acsp"};
    const size_t kAt[4] = {12, 16, 20, 36};
    for (int i = 0; i < 4; ++i) std::copy(kSignatures[i], kSignatures[i] + 4, p.begin() + kAt[i]);
    put_be32(p, 68, 0x0000F6D6u);
    put_be32(p, 72, 0x00010000u);
    put_be32(p, 76, 0x0000D32Du);
    put_be32(p, 128, 1);
    const uint32_t at = 144;
    p[132] = 'd';
    p[133] = 'e';
    p[134] = 's';
    p[135] = 'c';
    Bytes tag;
    if (!unicode) {
        tag = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 0};
        put_be32(tag, 8, static_cast<uint32_t>(text.size() + 1));
        tag.insert(tag.end(), text.begin(), text.end());
        tag.push_back(0);
    } else {
        tag = Bytes(28, 0);
        tag[0] = 'm';
        tag[1] = 'l';
        tag[2] = 'u';
        tag[3] = 'c';
        put_be32(tag, 8, 1);
        put_be32(tag, 12, 12);
        tag[16] = 'e';
        tag[17] = 'n';
        tag[18] = 'U';
        tag[19] = 'S';
        put_be32(tag, 20, static_cast<uint32_t>(2 * text.size()));
        put_be32(tag, 24, 28);
        for (char c : text) {
            tag.push_back(0);
            tag.push_back(static_cast<uint8_t>(c));
        }
    }
    put_be32(p, 136, at);
    put_be32(p, 140, static_cast<uint32_t>(tag.size()));
    std::copy(tag.begin(), tag.end(), p.begin() + at);
    return p;
}

} // namespace qrl_test
