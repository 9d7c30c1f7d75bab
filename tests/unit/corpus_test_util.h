// Shared by the tests that decode the shared corpus at full and reduced size:
// the header facts of a file, the output layout both decoders are asked for,
// and the decode of an exact-size copy (on the poisoned records of
// decode_test_util.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "decode_test_util.h"
#include "support/oracle.h"

namespace qrl_test {

// Files larger than this are not decoded: the pixel buffers of the
// 280-megapixel corpus image alone would take more memory and time than a CI
// run should spend. They are counted and listed as skipped.
constexpr uint64_t kMaxCorpusPixels = 40'000'000;

// "category/file.jpg".
inline std::string short_name(const std::string &path) {
    const std::filesystem::path p(path);
    return p.parent_path().filename().string() + "/" + p.filename().string();
}

// True when the first frame header is SOF2, found by walking the segments.
inline bool is_progressive(const std::vector<uint8_t> &data) {
    size_t i = 2;
    while (i + 4 <= data.size()) {
        if (data[i] != 0xFF) return false;
        const uint8_t code = data[i + 1];
        if (code == 0xFF) {
            ++i;
            continue;
        }
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return code == 0xC2;
        i += 2 + ((static_cast<size_t>(data[i + 2]) << 8) | data[i + 3]);
    }
    return false;
}

struct Header {
    int32_t result = 0;
    int width = 0, height = 0, channels = 0;
    int32_t jpeg_color = 0;
    bool rgb_ids = false; // component identifiers 'R', 'G', 'B'
    bool adobe = false, jfif = false;
};

// The header read of an exact-size copy of `data`.
inline Header read_header(const std::vector<uint8_t> &data) {
    Header h;
    Record rec = make_record();
    std::vector<uint8_t> copy(data);
    rec->jpeg_buffer = copy.data();
    rec->jpeg_buffer_size = static_cast<int32_t>(copy.size());
    h.result = codec_read(rec.get(), JPEG_IO_READ_HEADER_MEM);
    if (h.result != JPEG_OK) return h;
    h.width = rec->jpeg_width;
    h.height = rec->jpeg_height;
    h.channels = rec->jpeg_channels;
    h.jpeg_color = rec->jpeg_color;
    h.adobe = rec->props.adobe_found != 0;
    h.jfif = rec->props.jfif_found != 0;
    const COMPONENT_INFO *c = rec->props.frame_components;
    h.rgb_ids = h.channels == 3 && c != nullptr && c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B';
    return h;
}

// What both decoders are asked for: gray to one channel, four components to
// CMYK, the rest to RGB.
struct OutputLayout {
    int32_t image_color = COLOR_RGB;
    int32_t jpeg_color = 0; // the JPEG color the caller passes on
    int channels = 3;
    int tj_format = TJPF_RGB;
};

inline OutputLayout output_layout(const Header &h) {
    OutputLayout o;
    o.jpeg_color = h.jpeg_color;
    if (h.channels == 1) {
        o.image_color = COLOR_GRAY;
        o.channels = 1;
        o.tj_format = TJPF_GRAY;
    } else if (h.channels == 4) {
        o.image_color = COLOR_CMYK;
        o.channels = 4;
        o.tj_format = TJPF_CMYK;
        // Without an Adobe segment four components are taken as CMYK.
        if (!h.adobe) o.jpeg_color = COLOR_CMYK;
    } else if (h.channels == 3 && h.rgb_ids && !h.adobe && !h.jfif) {
        // The stream does not say; the component names do, and the caller
        // passes that on as its assumption.
        o.jpeg_color = COLOR_RGB;
    }
    return o;
}

struct OurDecode {
    int32_t result = 0;
    std::vector<uint8_t> pixels;
};

// Decodes on `rec` an exact-size copy of `data` (so that a read past the end
// is a read past an allocation) with I/O mode `mode` into a tightly packed
// buffer of width x height pixels of `layout`.
inline OurDecode decode_copy(JPEG_CODEC_RECORD *rec, const std::vector<uint8_t> &data, const Header &h,
                             const OutputLayout &layout, int width, int height, int32_t mode) {
    OurDecode d;
    std::vector<uint8_t> copy(data);
    d.pixels.assign(static_cast<size_t>(width) * height * layout.channels, 0);
    rec->jpeg_buffer = copy.data();
    rec->jpeg_buffer_size = static_cast<int32_t>(copy.size());
    rec->image_pixels = d.pixels.data();
    rec->image_width = width;
    rec->image_height = height;
    rec->image_channels = layout.channels;
    rec->image_color = layout.image_color;
    rec->jpeg_color = layout.jpeg_color;
    rec->jpeg_channels = h.channels; // as a header read on this record would leave it
    d.result = codec_read(rec, mode);
    return d;
}

} // namespace qrl_test
