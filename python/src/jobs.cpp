/*
 * Carries out the module's jobs on JPEG bytes through the codec library. A Source, either caller
 * memory or a file read by load_source, is opened by open_stream, which reads the header into a
 * Record. Each job then points that same record at its own output and calls codec_read,
 * codec_write or codec_transform. Record ties one initialise-use-free cycle to a scope, in storage
 * the caller keeps or in memory it allocates. Results come back as Failure values, where a
 * non-empty message marks failure and the code is the library's, or 0 for the module's own
 * refusals. Encode and transform retry with a doubled buffer when the library reports it full.
 */
#include "jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qrl_py {
namespace {

// A codec record initialised for one step and freed after it: in the
// caller's storage (a worker thread's record, reused image after image), or
// allocated here.
class Record {
public:
    // With no storage the record is calloc'ed, so it starts zeroed and owned_ makes the destructor
    // free it. A failed calloc leaves r_ null and init_ at JPEG_MEMORY_ERROR.
    explicit Record(JPEG_CODEC_RECORD *storage = nullptr)
        : r_(storage != nullptr ? storage
                                : static_cast<JPEG_CODEC_RECORD *>(std::calloc(1, sizeof(JPEG_CODEC_RECORD)))),
          owned_(storage == nullptr) {
        // codec_init runs on every construction, reused worker storage included, so each image
        // starts from a freshly initialised record. Callers check init_result before using it.
        init_ = r_ != nullptr ? codec_init(r_) : JPEG_MEMORY_ERROR;
    }
    // codec_free runs only after a successful codec_init. The memory is freed only when this
    // object allocated it, so caller storage survives for the next image.
    ~Record() {
        if (r_ == nullptr) return;
        if (init_ == JPEG_OK) (void)codec_free(r_);
        if (owned_) std::free(r_);
    }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    int32_t init_result() const { return init_; }
    JPEG_CODEC_RECORD *operator->() const { return r_; }
    JPEG_CODEC_RECORD *get() const { return r_; }

private:
    JPEG_CODEC_RECORD *r_;
    bool owned_;
    int32_t init_ = JPEG_MEMORY_ERROR;
};

// Keeps the library code and builds text from the step, the code and the library's wording, e.g.
// "decode failed with error N: ...".
Failure library_failure(const char *step, int32_t code) {
    return {code, std::string(step) + " failed with error " + std::to_string(code) + ": " + codec_error_text(code)};
}

// Code 0 marks a refusal made by this module. The message must not be empty, because failed()
// looks only at the message.
Failure own_failure(std::string message) { return {0, std::move(message)}; }

// A Source with a path is served from owned, so load_source must have run first. Otherwise the
// caller's memory is read in place.
const uint8_t *bytes_of(const Source &s) { return s.path.empty() ? s.data : s.owned.data(); }
size_t size_of(const Source &s) { return s.path.empty() ? s.size : s.owned.size(); }

// Sets up `r` for a memory stream and reads the header.
Failure open_stream(const Source &source, Record &r) {
    // A record whose initialisation failed is reported before the data is looked at.
    if (r.init_result() != JPEG_OK) return library_failure("codec_init", r.init_result());
    const size_t size = size_of(source);
    if (size == 0) return own_failure("the data is empty");
    // jpeg_buffer_size is an int32_t, so larger data is refused before the cast below.
    if (size > 0x7FFFFFFFu) return own_failure("the data is larger than 2 GiB");
    // The library reads a memory stream in place and never writes it.
    r->jpeg_buffer = const_cast<uint8_t *>(bytes_of(source));
    r->jpeg_buffer_size = static_cast<int32_t>(size);
    // Only the header is read here. Callers then set the output fields and call codec_read again
    // on the same record with a decode mode.
    const int32_t rc = codec_read(r.get(), JPEG_IO_READ_HEADER_MEM);
    if (rc != JPEG_OK) return library_failure("header read", rc);
    return {};
}

// Any scale other than 2, 4 or 8, 1 included, selects the full-size decode.
int32_t scaled_mode(int scale) {
    switch (scale) {
    case 2: return JPEG_IO_DECODE_HALF_MEM;
    case 4: return JPEG_IO_DECODE_QUARTER_MEM;
    case 8: return JPEG_IO_DECODE_EIGHTH_MEM;
    default: return JPEG_IO_DECODE_MEM;
    }
}

// Entry k is the row-major index within the 8x8 block of the k-th coefficient in zigzag order.
// scan_segments uses it to store tables in natural order.
constexpr uint8_t kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Walks the segments before the first scan: the frame marker and the
// quantization tables (in natural order) as the stream defines them.
void scan_segments(const uint8_t *s, size_t size, int &frame_marker,
                   std::vector<std::pair<int, std::vector<uint16_t>>> *tables) {
    // frame_marker stays -1 unless a frame header comes before the first scan. Data not starting
    // with 0xFF 0xD8 yields nothing.
    frame_marker = -1;
    if (size < 4 || s[0] != 0xFF || s[1] != 0xD8) return;
    size_t i = 2;
    // Each pass needs the marker pair plus a two-byte length inside the data, so a truncated tail
    // simply ends the walk.
    while (i + 4 <= size) {
        if (s[i] != 0xFF) return;
        const uint8_t m = s[i + 1];
        // A run of 0xFF fill bytes is skipped one byte at a time.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        // SOI, TEM and RST0 to RST7 carry no length field, so only their two marker bytes are
        // skipped.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        // The start of a scan or the end of the image stops the walk, so tables defined after the
        // first scan are not collected.
        if (m == 0xDA || m == 0xD9) return;
        const size_t length = static_cast<size_t>(s[i + 2]) << 8 | s[i + 3];
        // The length counts its own two bytes but not the marker, hence i + 2 + length. A length
        // reaching past the data stops the walk instead of reading beyond it.
        if (length < 2 || i + 2 + length > size) return;
        // Only the first frame marker is kept. 0xC4, 0xC8 and 0xCC lie in the same range but are
        // not frame headers.
        if (frame_marker < 0 && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) frame_marker = m;
        if (m == 0xDB && tables != nullptr) {
            size_t p = i + 4;
            const size_t end = i + 2 + length;
            while (p < end) {
                // The high nibble is the precision (nonzero means 16-bit entries, 128 bytes) and
                // the low nibble the id. One segment may hold several tables: length 132 holds two
                // 8-bit tables of 65 bytes each.
                const int precision = s[p] >> 4, id = s[p] & 15;
                const size_t bytes = precision != 0 ? 128 : 64;
                // A table cut short by the segment end is dropped, together with anything after it
                // in that segment.
                if (p + 1 + bytes > end) break;
                std::vector<uint16_t> t(64);
                // 16-bit entries are read high byte first.
                for (size_t k = 0; k < 64; ++k)
                    t[kZigzagToNatural[k]] = static_cast<uint16_t>(
                        precision != 0 ? (s[p + 1 + 2 * k] << 8 | s[p + 2 + 2 * k]) : s[p + 1 + k]);
                // A later table with the same id replaces the earlier one in place, so the vector
                // keeps the order in which ids were first seen.
                auto same = std::find_if(tables->begin(), tables->end(), [&](const auto &e) { return e.first == id; });
                if (same != tables->end()) same->second = t;
                else tables->emplace_back(id, t);
                p += 1 + bytes;
            }
        }
        i += 2 + length;
    }
}

} // namespace

// Memory sources return at once. A file is read whole into owned in 64 KiB chunks, replacing
// anything from an earlier load.
Failure load_source(Source &source) {
    if (source.path.empty()) return {};
    std::FILE *f = std::fopen(source.path.c_str(), "rb");
    if (f == nullptr) {
        Failure failure = own_failure(std::strerror(errno));
        failure.os_error = errno;
        return failure;
    }
    source.owned.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) source.owned.insert(source.owned.end(), chunk, chunk + got);
    // A read error with errno unset is reported as EIO, so os_error is nonzero on every read
    // failure. Reaching the end of the file is not an error.
    const int error = std::ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(f);
    if (error != 0) {
        Failure failure = own_failure(std::strerror(error));
        failure.os_error = error;
        return failure;
    }
    return {};
}

Failure decode_image(const Source &source, const DecodeOptions &o, DecodeTarget &t, Failure &warning,
                     JPEG_CODEC_RECORD *storage) {
    // Cleared first, so a Failure reused from an earlier image carries nothing into this one.
    warning = {};
    Record r(storage);
    Failure f = open_stream(source, r);
    if (f.failed()) return f;

    // rgb, bgr and ycbcr all give three bytes per pixel; only the library color and the channel
    // count depend on the option.
    int channels = 3;
    int32_t color = COLOR_RGB;
    bool packed = false; // 2x1 frames give YCbCr as packed Y Cb Y Cr pairs
    switch (o.color) {
    case OutColor::rgb: break;
    case OutColor::bgr: color = COLOR_BGR; break;
    case OutColor::gray: color = COLOR_GRAY; channels = 1; break;
    case OutColor::cmyk: color = COLOR_CMYK; channels = 4; break;
    case OutColor::ycbcr:
        color = COLOR_YCBCR;
        // A 2x1 frame is accepted for YCbCr with no further check. Any other frame must be 1x1
        // with three components.
        if (r->jpeg_subsampling == SUBSAMPLING_2X1) packed = true;
        else if (!(r->jpeg_subsampling == SUBSAMPLING_NONE && r->jpeg_channels == 3))
            return own_failure("YCbCr output needs a three-component frame sampled 1x1 or 2x1");
        break;
    }

    // Upright output turns orientations 5 to 8 by a quarter: width and
    // height swap, and a region counts in upright pixels.
    const int32_t orientation = o.orient ? r->metadata.orientation : 0;
    r->apply_orientation = o.orient ? 1 : 0;
    if (orientation >= 2 && orientation <= 8 && packed)
        return own_failure("EXIF orientation " + std::to_string(orientation) +
                           ": YCbCr output of a 2x1 frame keeps the stored order only (pass orient=False)");
    const bool swap = orientation >= 5 && orientation <= 8;
    // Sides round up: a 1001x667 image at scale 8 stores 126x84, and orientation 6 makes the
    // output 84x126.
    const int stored_w = (r->jpeg_width + o.scale - 1) / o.scale;
    const int stored_h = (r->jpeg_height + o.scale - 1) / o.scale;
    const int full_w = swap ? stored_h : stored_w;
    const int full_h = swap ? stored_w : stored_h;
    int w = full_w, h = full_h;
    // Region coordinates count in output pixels after scaling and turning. The size is clipped: x
    // 600 and width 100 in a 640-wide image give w 40.
    if (o.region) {
        if (o.region_x >= full_w || o.region_y >= full_h)
            return own_failure("the region starts outside the " + std::to_string(full_w) + "x" +
                               std::to_string(full_h) + " image");
        w = std::min(o.region_w, full_w - o.region_x);
        h = std::min(o.region_h, full_h - o.region_y);
    }
    // Catches a region width or height of 0 or less, which the clipping above lets through.
    if (w < 1 || h < 1) return own_failure("the image is empty");
    t.width = w;
    t.height = h;
    t.channels = channels;

    const size_t row_bytes = static_cast<size_t>(w) * channels;
    uint8_t *pixels = t.pixels;
    // A caller buffer must match exactly: (h, w) for gray, or (h, w, channels), which for gray
    // also admits (h, w, 1).
    if (pixels != nullptr) {
        // The caller's buffer: exactly the image's shape (2-D for one channel).
        const bool two_d = t.ndim == 2 && channels == 1;
        const bool three_d = t.ndim == 3 && t.shape[2] == channels;
        if (!(two_d || three_d) || t.shape[0] != h || t.shape[1] != w) {
            std::string want = std::to_string(h) + ", " + std::to_string(w);
            if (channels != 1) want += ", " + std::to_string(channels);
            return own_failure("out has the wrong shape: this decode gives (" + want + ")");
        }
    } else {
        // The product is taken in 64 bits before the limit check, so a header claiming 65535x65535
        // RGB pixels (about 12 GiB) is refused instead of allocated.
        if (static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(h) > kMaxOutputBytes)
            return own_failure("the " + std::to_string(w) + "x" + std::to_string(h) + " output needs more than " +
                               std::to_string(kMaxOutputBytes >> 20) + " MiB (pass out= to decode it)");
        const size_t bytes = row_bytes * h;
        // zero_fill asks for cleared memory, so a non-strict decode that stops early leaves zeros
        // there. From here the caller owns the memory through allocated, even if a later step
        // fails.
        pixels = static_cast<uint8_t *>(t.zero_fill ? std::calloc(bytes, 1) : std::malloc(bytes));
        if (pixels == nullptr) return own_failure("out of memory for the pixels");
        t.allocated = pixels;
    }

    // Packed pairs are decoded into a scratch buffer and spread out after.
    std::unique_ptr<uint8_t[]> scratch;
    uint8_t *target = pixels;
    if (packed) {
        // Two bytes per pixel for the packed pairs, value-initialised so any pair the library does
        // not write reads as zero.
        scratch.reset(new (std::nothrow) uint8_t[static_cast<size_t>(w) * 2 * h]());
        if (!scratch) return own_failure("out of memory for the pixels");
        target = scratch.get();
    }
    r->image_pixels = target;
    r->image_width = w;
    r->image_height = h;
    r->image_pad_bytes = 0;
    // The library writes two channels for packed output. The rows carry no padding, which matches
    // the row sizes the unpacking loop uses.
    r->image_channels = packed ? 2 : channels;
    r->image_color = color;
    r->image_subsampling = SUBSAMPLING_NONE;
    r->props.dct_method = o.fast ? 0 : 1;
    r->props.smooth_upsampling = o.smooth ? 1 : 0;
    if (o.region) {
        // The ROI is left, top, right, bottom, with right and bottom one past the end: region (10,
        // 20, 100, 50) becomes {10, 20, 110, 70}.
        const int32_t roi[4] = {o.region_x, o.region_y, o.region_x + w, o.region_y + h};
        std::memcpy(r->props.roi, roi, sizeof(roi));
    }
    // The record that read the header now decodes in the scale's mode, writing into target.
    const int32_t rc = codec_read(r.get(), scaled_mode(o.scale));
    // Cleared at once, so the record, which may be caller storage used again, keeps no pointer to
    // this image's memory.
    r->image_pixels = nullptr;
    // JPEG_ROI_OK counts as success. Otherwise strict mode returns the failure with any allocation
    // left in t.allocated, while non-strict mode goes on and hands the failure back as the
    // warning.
    if (rc != JPEG_OK && rc != JPEG_ROI_OK) {
        Failure failure = library_failure("decode", rc);
        if (o.strict) return failure;
        warning = failure;
    }
    // Spreads each packed row into Y, Cb, Cr triples. With w 3, pixels 0 and 1 share the pair in
    // bytes 0 to 3, and pixel 2 takes Y and Cb from bytes 4 and 5 with Cr set to 128.
    if (packed) {
        const uint8_t *src_rows = scratch.get();
        for (int y = 0; y < h; ++y) {
            const uint8_t *src = src_rows + static_cast<size_t>(y) * w * 2;
            uint8_t *dst = pixels + static_cast<size_t>(y) * w * 3;
            for (int x = 0; x < w; ++x) {
                // A pair is Y0 Cb Y1 Cr; an odd width leaves the last pair without Cr.
                const int first = x & ~1;
                const uint8_t *pair = src + first * 2;
                dst[x * 3] = src[x * 2];
                dst[x * 3 + 1] = pair[1];
                dst[x * 3 + 2] = first + 1 < w ? pair[3] : 128;
            }
        }
    }
    return {};
}

Failure read_info(const Source &source, ImageInfo &info) {
    Record r;
    // The comment buffer is set up before the header read. A size still equal to the 65535
    // capacity means no comment was stored, and no comment segment can reach it because its length
    // field counts two of its own 65535 bytes.
    constexpr uint16_t kCapacity = 65535;
    info.comment.assign(kCapacity, 0);
    r->props.jpeg_comment = info.comment.data();
    r->props.jpeg_comment_size = kCapacity;
    Failure f = open_stream(source, r);
    const JPEG_PROPERTIES &p = r->props;
    info.has_comment = p.jpeg_comment_size != kCapacity;
    // Trimmed even when the header read failed, so a failure never leaves 65535 zero bytes behind.
    info.comment.resize(info.has_comment ? p.jpeg_comment_size : 0);
    if (f.failed()) return f;
    info.width = r->jpeg_width;
    info.height = r->jpeg_height;
    info.components = r->jpeg_channels;
    info.color = r->jpeg_color;
    info.subsampling = r->jpeg_subsampling;
    info.restart_interval = p.restart_interval;
    info.thumbnail_width = r->thumbnail_width;
    info.thumbnail_height = r->thumbnail_height;
    // Components beyond QRL_MAX_COMPONENTS are not copied.
    for (int i = 0; i < p.frame_component_count && i < QRL_MAX_COMPONENTS; ++i) {
        info.sampling[i][0] = p.frame_components[i].h_sampling;
        info.sampling[i][1] = p.frame_components[i].v_sampling;
        info.component_ids[i] = p.frame_components[i].id;
        info.quant_tables[i] = p.frame_components[i].quant_table;
    }
    // The frame marker comes from the bytes themselves. If the scan stops before any frame header,
    // it stays -1 even though the library read the header.
    scan_segments(bytes_of(source), size_of(source), info.frame_marker, nullptr);
    const JPEG_METADATA &m = r->metadata;
    info.orientation = m.orientation;
    info.icc_profile_size = m.icc_profile_size;
    // An offset of 0 counts as no EXIF or XMP block, whatever the size field holds.
    info.exif_size = m.exif.offset != 0 ? m.exif.size : 0;
    info.xmp_size = m.xmp.offset != 0 ? m.xmp.size : 0;
    return {};
}

Failure read_icc_profile(const Source &source, std::vector<uint8_t> &profile) {
    profile.clear();
    Record r;
    Failure f = open_stream(source, r);
    if (f.failed()) return f;
    const int32_t size = r->metadata.icc_profile_size;
    // Having no profile is not a failure; the profile just stays empty.
    if (size <= 0) return {};
    profile.resize(static_cast<size_t>(size));
    int32_t copied = 0;
    const int32_t rc = codec_metadata_copy(r.get(), METADATA_ICC_PROFILE, 0, profile.data(), size, &copied);
    if (rc != JPEG_OK) {
        profile.clear();
        return library_failure("ICC profile read", rc);
    }
    // The copy may deliver fewer bytes than the reported size, so the result is trimmed to the
    // count copied.
    profile.resize(static_cast<size_t>(copied));
    return {};
}

Failure decode_thumbnail(const Source &source, bool bgr, uint8_t *&pixels, int &width, int &height) {
    pixels = nullptr;
    width = height = 0;
    Record r;
    Failure f = open_stream(source, r);
    if (f.failed()) return f;
    // A missing thumbnail returns success with width 0 and pixels null.
    if (r->thumbnail_width <= 0 || r->thumbnail_height <= 0) return {};
    const int w = r->thumbnail_width, h = r->thumbnail_height;
    // Three bytes per pixel with no row padding, matching image_channels 3 and image_pad_bytes 0
    // below.
    auto *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(w) * h * 3));
    if (buffer == nullptr) return own_failure("out of memory for the thumbnail");
    r->image_pixels = buffer;
    r->image_width = w;
    r->image_height = h;
    r->image_pad_bytes = 0;
    r->image_channels = 3;
    r->image_color = bgr ? COLOR_BGR : COLOR_RGB;
    r->image_subsampling = SUBSAMPLING_NONE;
    const int32_t rc = codec_read(r.get(), JPEG_IO_THUMBNAIL_MEM);
    r->image_pixels = nullptr;
    // The buffer is freed on failure. On success the caller owns it through pixels.
    if (rc != JPEG_OK) {
        std::free(buffer);
        return library_failure("thumbnail", rc);
    }
    pixels = buffer;
    width = w;
    height = h;
    return {};
}

Failure decode_coefficients(const Source &source, Coefficients &out) {
    Record r;
    Failure f = open_stream(source, r);
    if (f.failed()) return f;
    const JPEG_PROPERTIES &p = r->props;
    out.width = r->jpeg_width;
    out.height = r->jpeg_height;
    out.color = r->jpeg_color;
    const int n = p.frame_component_count;
    // A count of 0, or one above QRL_MAX_COMPONENTS, is refused before any plane is allocated.
    if (n < 1 || n > QRL_MAX_COMPONENTS) return own_failure("unsupported component count");
    // A one-component frame is coded block by block whatever its sampling
    // factors; the MCU grid of several components follows the largest factors.
    int max_h = 1, max_v = 1;
    for (int i = 0; i < n; ++i) {
        max_h = std::max(max_h, static_cast<int>(p.frame_components[i].h_sampling));
        max_v = std::max(max_v, static_cast<int>(p.frame_components[i].v_sampling));
    }
    if (n == 1) max_h = max_v = 1;
    // MCU counts round up: a 100x75 frame with largest factors 2x2 has (100 + 15) / 16 = 7 columns
    // and (75 + 15) / 16 = 5 rows, so a 2x2 plane is 112x80 and a 1x1 plane 56x40.
    const int columns = (out.width + 8 * max_h - 1) / (8 * max_h);
    const int rows = (out.height + 8 * max_v - 1) / (8 * max_v);
    int frame_marker = -1;
    std::vector<std::pair<int, std::vector<uint16_t>>> tables;
    // The tables are taken from the stream's own DQT segments, since the frame header names only
    // table ids.
    scan_segments(bytes_of(source), size_of(source), frame_marker, &tables);

    uint64_t total = 0;
    COEFFICIENT_PLANES request{};
    request.planes_mode = 0;
    // Every early return frees the planes made so far, so out holds planes only on success.
    auto release_planes = [&out] {
        for (CoefficientPlane &c : out.planes) std::free(c.values);
        out.planes.clear();
    };
    for (int i = 0; i < n; ++i) {
        const COMPONENT_INFO &c = p.frame_components[i];
        CoefficientPlane k;
        k.id = c.id;
        k.h = n == 1 ? 1 : c.h_sampling;
        k.v = n == 1 ? 1 : c.v_sampling;
        k.table = c.quant_table;
        k.plane_width = k.h * columns * 8;
        k.plane_height = k.v * rows * 8;
        const auto t = std::find_if(tables.begin(), tables.end(), [&](const auto &e) { return e.first == k.table; });
        // A component whose table id no DQT segment defined is refused.
        if (t == tables.end()) {
            release_planes();
            return own_failure("component " + std::to_string(k.id) + " has no quantization table");
        }
        // Each table id enters out.tables once, even when several components share it.
        if (std::none_of(out.tables.begin(), out.tables.end(), [&](const auto &e) { return e.first == k.table; }))
            out.tables.push_back(*t);
        const size_t count = static_cast<size_t>(k.plane_width) * k.plane_height;
        // Two bytes per coefficient, summed over all planes and checked against kMaxOutputBytes
        // before each allocation.
        total += count * 2;
        if (total > kMaxOutputBytes) {
            release_planes();
            return own_failure("the coefficients need more than " + std::to_string(kMaxOutputBytes >> 20) + " MiB");
        }
        // calloc leaves any coefficient the library does not write at zero.
        k.values = static_cast<int16_t *>(std::calloc(count, sizeof(int16_t)));
        if (k.values == nullptr) {
            release_planes();
            return own_failure("out of memory for the coefficients");
        }
        out.planes.push_back(k);
        request.plane[i] = k.values;
    }
    // No pixels are written, but the record still names a pixel layout that
    // the validation pairs with the JPEG color.
    const bool four = r->jpeg_color == COLOR_CMYK || r->jpeg_color == COLOR_YCCK;
    r->image_color = r->jpeg_color == COLOR_GRAY    ? COLOR_GRAY
                     : four                         ? COLOR_CMYK
                     : r->jpeg_color == COLOR_OTHER ? COLOR_OTHER
                                                    : COLOR_RGB;
    r->image_channels = r->jpeg_color == COLOR_GRAY ? 1 : four ? 4 : n;
    r->image_width = out.width;
    r->image_height = out.height;
    // request lives in this stack frame, so the pointer is cleared straight after the call.
    r->props.coefficient_planes = &request;
    const int32_t rc = codec_read(r.get(), JPEG_IO_DECODE_MEM);
    r->props.coefficient_planes = nullptr;
    if (rc != JPEG_OK) {
        release_planes();
        return library_failure("decode", rc);
    }
    return {};
}

namespace {

// Describes the source pixels and the stream in `r` for one encode.
void describe_encode(JPEG_CODEC_RECORD *r, const EncodeSource &s, const EncodeOptions &o, std::string &comment) {
    // Only pointers are stored: the pixels, comment, ICC and EXIF must stay alive until
    // codec_write returns.
    const int64_t row_bytes = static_cast<int64_t>(s.width) * s.channels;
    const int64_t distance = s.row_stride < 0 ? -s.row_stride : s.row_stride;
    // The library steps backwards from the lowest row in memory when the
    // height is negative.
    const uint8_t *lowest = s.row_stride < 0 ? s.pixels + s.row_stride * (s.height - 1) : s.pixels;
    r->image_pixels = const_cast<uint8_t *>(lowest); // read only
    r->image_width = s.width;
    r->image_height = s.row_stride < 0 ? -s.height : s.height;
    // The pad is the gap between rows: a 1280-byte stride for 400 RGB pixels (1200 bytes) gives
    // 80. encode_image has already checked that it is not negative.
    r->image_pad_bytes = static_cast<int32_t>(distance - row_bytes);
    r->image_channels = s.channels;
    r->image_color = s.color;
    r->image_subsampling = SUBSAMPLING_NONE;
    r->jpeg_width = s.width;
    r->jpeg_height = s.height;
    // Gray and CMYK streams are never subsampled. Everything else is written as three-component
    // YCbCr with the requested subsampling.
    if (s.color == COLOR_GRAY) {
        r->jpeg_channels = 1;
        r->jpeg_color = COLOR_GRAY;
        r->jpeg_subsampling = SUBSAMPLING_NONE;
    } else if (s.color == COLOR_CMYK) {
        r->jpeg_channels = 4;
        r->jpeg_color = COLOR_CMYK;
        r->jpeg_subsampling = SUBSAMPLING_NONE;
    } else {
        r->jpeg_channels = 3;
        r->jpeg_color = COLOR_YCBCR;
        r->jpeg_subsampling = o.subsampling;
    }
    r->jpeg_quality = o.quality;
    r->props.dct_method = o.fast ? 0 : 1;
    // Progressive output is requested through scans_done, and a progressive stream gets no restart
    // interval.
    r->props.scans_done = o.progressive ? 1 : 0;
    r->props.restart_interval = o.progressive ? 0 : o.restart;
    if (o.has_comment) {
        r->props.jpeg_comment = reinterpret_cast<uint8_t *>(comment.data());
        // Without has_comment the comment fields keep what codec_init set. With it the comment is
        // cut to 65531 bytes, and an empty string gives size 0.
        r->props.jpeg_comment_size = static_cast<uint16_t>(std::min<size_t>(comment.size(), 65531));
    }
    if (!o.icc_profile.empty()) {
        r->write_icc_profile = reinterpret_cast<const uint8_t *>(o.icc_profile.data());
        r->write_icc_profile_size = static_cast<int32_t>(o.icc_profile.size());
    }
    if (!o.exif.empty()) {
        r->write_exif = reinterpret_cast<const uint8_t *>(o.exif.data());
        r->write_exif_size = static_cast<int32_t>(o.exif.size());
    }
}

} // namespace

Failure encode_image(const EncodeSource &s, const EncodeOptions &o, uint8_t *&stream, size_t &size) {
    stream = nullptr;
    size = 0;
    // The sides are checked before any arithmetic uses them.
    if (s.width < 1 || s.width > 65535 || s.height < 1 || s.height > 65535)
        return own_failure("the image must be 1 to 65535 pixels on each side");
    const int64_t row_bytes = static_cast<int64_t>(s.width) * s.channels;
    const int64_t distance = s.row_stride < 0 ? -s.row_stride : s.row_stride;
    // Rows may not overlap, and the pad must fit the int32_t image_pad_bytes.
    if (distance < row_bytes || distance - row_bytes > 0x7FFFFFFF)
        return own_failure("the rows overlap or lie too far apart");
    std::string comment = o.comment;
    // Room for the worst case: every block's 64 coefficients coded with the
    // longest code (16 bits) and magnitude (11 bits), every byte stuffed,
    // over the MCU-padded image; plus the headers and the comment. Pages
    // past what the stream fills are never touched. Should a stream still
    // not fit, the encode runs again with twice the room.
    const uint64_t components = s.color == COLOR_GRAY ? 1 : s.color == COLOR_CMYK ? 4 : 3;
    const uint64_t samples =
        (static_cast<uint64_t>(s.width) + 16) * (static_cast<uint64_t>(s.height) + 16) * components;
    const uint64_t metadata = comment.size() + o.exif.size() + o.icc_profile.size() * 2;
    uint64_t capacity = std::min<uint64_t>(samples * 27 * 2 / 8 + 65536 + metadata + 4096, 0x7FFFFFFF);
    // Each attempt builds a fresh record and describes the encode again before writing.
    for (;;) {
        Record r;
        if (r.init_result() != JPEG_OK) return library_failure("codec_init", r.init_result());
        describe_encode(r.get(), s, o, comment);
        auto *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(capacity)));
        if (buffer == nullptr) return own_failure("out of memory for the stream");
        r->jpeg_buffer = buffer;
        r->jpeg_buffer_size = static_cast<int32_t>(capacity);
        const int32_t rc = codec_write(r.get(), JPEG_IO_ENCODE_MEM);
        // The pointers into caller memory are cleared before the record leaves scope and
        // codec_free runs.
        r->image_pixels = nullptr;
        r->jpeg_buffer = nullptr;
        r->props.jpeg_comment = nullptr;
        r->props.jpeg_comment_size = 0;
        r->write_icc_profile = nullptr;
        r->write_exif = nullptr;
        if (rc == JPEG_OK) {
            stream = buffer;
            // jpeg_buffer_size now holds the length written, not the capacity. The buffer is
            // handed over at its full allocated size.
            size = static_cast<size_t>(r->jpeg_buffer_size);
            return {};
        }
        std::free(buffer);
        // Only a full buffer is retried, doubling up to 0x7FFFFFFF. A failure at that size is
        // returned.
        if (rc != JPEG_BUFFER_TOO_SMALL || capacity >= 0x7FFFFFFF) return library_failure("encode", rc);
        capacity = std::min<uint64_t>(capacity * 2, 0x7FFFFFFF);
    }
}

Failure transform_stream(const Source &source, const JPEG_TRANSFORM &request, std::vector<uint8_t> &out) {
    out.clear();
    Record src, dst;
    // Both records must initialise: src reads the input in place and dst writes into out.
    if (src.init_result() != JPEG_OK) return library_failure("codec_init", src.init_result());
    if (dst.init_result() != JPEG_OK) return library_failure("codec_init", dst.init_result());
    const size_t size = size_of(source);
    if (size == 0) return own_failure("the data is empty");
    if (size > 0x3FFFFFFFu) return own_failure("the data is larger than 1 GiB");
    src->jpeg_buffer = const_cast<uint8_t *>(bytes_of(source));
    src->jpeg_buffer_size = static_cast<int32_t>(size);
    // Re-coding seldom grows a stream much; a full buffer is retried with
    // twice the room.
    constexpr size_t kMostRoom = 0x7FFFFFFFu;
    // The buffer starts at twice the input plus 64 KiB and doubles after each full-buffer result,
    // capped at kMostRoom.
    for (size_t room = size * 2 + 65536;; room = room * 2 < kMostRoom ? room * 2 : kMostRoom) {
        out.resize(room);
        dst->jpeg_buffer = out.data();
        dst->jpeg_buffer_size = static_cast<int32_t>(room);
        const int32_t rc = codec_transform(src.get(), dst.get(), JPEG_IO_ENCODE_MEM, &request);
        if (rc == JPEG_OK) {
            // On success dst's size holds the bytes written, and out shrinks to them.
            out.resize(static_cast<size_t>(dst->jpeg_buffer_size));
            return {};
        }
        // Any other error, or a full buffer at the cap, returns the failure with out left empty.
        if (rc != JPEG_BUFFER_TOO_SMALL || room == kMostRoom) {
            out.clear();
            return library_failure("transform", rc);
        }
    }
}

} // namespace qrl_py
