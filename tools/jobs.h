// The decode and encode steps shared by the commands that work on one file
// (decode, encode) and on many (batch): each runs on a codec record the
// caller owns and has just initialised for this one file (a record keeps the
// tables of the streams it has read, and a file must decode as it does alone).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "image_io.h"

namespace qrl_tools {

enum class OutColor { rgb, bgr, gray, cmyk, ycbcr };

struct DecodeRequest {
    OutColor color = OutColor::rgb;
    bool fast = false;
    bool bottom_up = false;
    int pad = 0;
    int scale = 1; // 1, 2, 4 or 8
    bool region = false;
    int region_x = 0, region_y = 0, region_w = 0, region_h = 0;
    bool smooth = false;
    bool incremental = false;
    bool orient = true; // turn the pixels as the EXIF orientation says
};

struct EncodeRequest {
    int quality = 75;
    int subsampling = SUBSAMPLING_2X2;
    bool gray = false, progressive = false, fast = false;
    int restart = 0;
    bool has_comment = false;
    std::string comment;
    int mode = JPEG_IO_ENCODE_FILE;
    // Metadata written after the JFIF or Adobe segment (empty: none).
    std::vector<uint8_t> icc_profile, exif, xmp;
    bool optimize = false; // Huffman tables optimised for the image (sequential)
    bool choose_scans = false; // progressive: the smallest of several scan scripts
};

// "STEP failed with error CODE: MESSAGE".
std::string codec_failure(const char *step, int32_t code);

// Channels of the image a decode request produces (3 for packed YCbCr too).
int planned_channels(OutColor color);

// Decodes `jpeg` into `out` (rows top first, without padding). `tuple_type`
// is set for PAM outputs that are not plain gray/RGB; `calls` counts the
// codec_read calls of the image decode. Returns an empty string or the reason.
// With `damage`, a decode that fails after the scans were reached (data cut
// short or damaged) still fills `out` (the rows not reached hold what the
// library decoded from zero bits) and describes the damage in *damage;
// without it such a decode fails. A four-component file decodes to RGB or
// gray through the naive CMYK formula unless `request.color` is cmyk.
struct DamageReport;
std::string decode_jpeg(JPEG_CODEC_RECORD *record, std::vector<uint8_t> &jpeg, const DecodeRequest &request,
                        Image &out, const char *&tuple_type, uint64_t &calls, DamageReport *damage = nullptr);

// Encodes `image` the way `quorrel encode` does (1 to 4 channels; gray+alpha
// drops the alpha; four channels are RGBA, or CMYK from a PAM of TUPLTYPE CMYK)
// into the JPEG file `output`. Returns an empty string or the reason.
std::string encode_to_file(JPEG_CODEC_RECORD *record, Image &image, const EncodeRequest &request,
                           const std::string &output);

bool read_whole_file(const std::string &path, std::vector<uint8_t> &data);

// Runs `step(record)` on a record of its own, initialised for it and freed
// after it. Returns what the step returns (an empty string or the reason), or
// why the record could not be set up.
template <typename Step>
std::string on_fresh_record(Step step) {
    auto *record = static_cast<JPEG_CODEC_RECORD *>(std::calloc(1, sizeof(JPEG_CODEC_RECORD)));
    if (record == nullptr) return "out of memory";
    const int32_t init = codec_init(record);
    std::string why = init == JPEG_OK ? step(record) : codec_failure("codec_init", init);
    (void)codec_free(record);
    std::free(record);
    return why;
}

} // namespace qrl_tools
