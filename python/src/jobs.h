// The work behind the Python module, in plain C++ with no Python in it: each
// step runs on a codec record of its own (initialised for the one image and
// freed after it), so any number of threads may run steps at once and a file
// decodes exactly as it does alone. The bindings release the GIL around these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace qrl_py {

enum class OutColor { rgb, bgr, gray, cmyk, ycbcr };

// Why a step failed: the library's code (0 when the refusal is the module's
// own, e.g. a region outside the image) and the text shown to the caller.
struct Failure {
    int32_t code = 0;
    std::string message;
    int os_error = 0; // errno of a file that could not be read
    bool failed() const { return !message.empty(); }
};

// JPEG bytes of one image: memory the caller keeps alive (a buffer-protocol
// view), or a file read here (path non-empty).
struct Source {
    const uint8_t *data = nullptr;
    size_t size = 0;
    std::string path;
    std::vector<uint8_t> owned; // the file's bytes once read
};

// Reads `source.path` into `source.owned` when a path was given; a failure
// carries errno.
Failure load_source(Source &source);

struct DecodeOptions {
    OutColor color = OutColor::rgb;
    int scale = 1; // 1, 2, 4 or 8
    bool region = false;
    int region_x = 0, region_y = 0, region_w = 0, region_h = 0;
    bool smooth = false;
    bool fast = false;
    bool strict = true;
    bool orient = true; // pixels upright as the EXIF orientation says
};

// Output buffers larger than this are refused unless the caller supplies
// the buffer (a damaged header may claim 65535 x 65535 pixels).
constexpr uint64_t kMaxOutputBytes = uint64_t{1} << 30;

// Where a decode writes: the caller's C-contiguous buffer, or (when
// `pixels` is null) memory that decode_image allocates with std::malloc and
// hands over in `allocated`.
struct DecodeTarget {
    uint8_t *pixels = nullptr;
    int64_t shape[3] = {0, 0, 0}; // rows, columns, channels of the caller's buffer
    int ndim = 0;
    uint8_t *allocated = nullptr;
    int width = 0, height = 0, channels = 0; // of the decoded image
    bool zero_fill = false;                  // clear allocated memory first (partial images)
};

// Decodes one image. A damaged stream fails; with options.strict false the
// pixels the library wrote are kept and `warning` holds the failure instead.
// `storage`, when given, is the record to use (initialised for this image
// and freed after it, so it decodes exactly as it does alone).
Failure decode_image(const Source &source, const DecodeOptions &options, DecodeTarget &target,
                     Failure &warning, JPEG_CODEC_RECORD *storage = nullptr);

// Header facts of a stream.
struct ImageInfo {
    int width = 0, height = 0, components = 0;
    int32_t color = 0, subsampling = 0;
    int frame_marker = -1; // 0xC0, 0xC1, 0xC2, ... of the first frame header
    int restart_interval = 0;
    int thumbnail_width = 0, thumbnail_height = 0;
    int sampling[QRL_MAX_COMPONENTS][2] = {};
    int component_ids[QRL_MAX_COMPONENTS] = {};
    int quant_tables[QRL_MAX_COMPONENTS] = {};
    bool has_comment = false;
    std::vector<uint8_t> comment;
    int orientation = 0; // EXIF orientation 1..8, 0 for none
    int icc_profile_size = 0, exif_size = 0, xmp_size = 0;
};
Failure read_info(const Source &source, ImageInfo &info);

// The ICC profile, assembled from its chunks; empty when there is none.
Failure read_icc_profile(const Source &source, std::vector<uint8_t> &profile);

// The JFIF or JFXX thumbnail as RGB (or BGR). `pixels` is std::malloc'ed
// and handed over; width 0 when the stream has none.
Failure decode_thumbnail(const Source &source, bool bgr, uint8_t *&pixels, int &width, int &height);

// Quantized coefficients of every component, as the library lays them out
// in coefficient planes (see docs/cli.md, coefficients).
struct CoefficientPlane {
    int id = 0, h = 1, v = 1, table = 0;
    int plane_width = 0, plane_height = 0;
    int16_t *values = nullptr; // std::malloc'ed, handed over
};
struct Coefficients {
    int width = 0, height = 0;
    int32_t color = 0;
    std::vector<CoefficientPlane> planes;
    std::vector<std::pair<int, std::vector<uint16_t>>> tables; // id, 64 entries in natural order
};
Failure decode_coefficients(const Source &source, Coefficients &out);

// Encoder input: rows of `width` pixels of `channels` bytes, `row_stride`
// bytes apart (negative: the rows run backwards in memory).
struct EncodeSource {
    const uint8_t *pixels = nullptr;
    int width = 0, height = 0, channels = 0;
    int64_t row_stride = 0;
    int32_t color = COLOR_RGB; // COLOR_RGB, COLOR_BGR, COLOR_GRAY or COLOR_CMYK
};
struct EncodeOptions {
    int quality = 75;
    int32_t subsampling = SUBSAMPLING_2X2;
    bool progressive = false;
    bool fast = false;
    int restart = 0;
    bool has_comment = false;
    std::string comment;
    std::string icc_profile; // written when not empty
    std::string exif;        // a TIFF structure, written when not empty
};
// Encodes into `stream` (std::malloc'ed, handed over; `size` bytes).
Failure encode_image(const EncodeSource &source, const EncodeOptions &options, uint8_t *&stream, size_t &size);

// The stream turned, flipped or cropped without decoding it to pixels
// (codec_transform into memory): `out` holds the new stream.
Failure transform_stream(const Source &source, const JPEG_TRANSFORM &request, std::vector<uint8_t> &out);

} // namespace qrl_py
