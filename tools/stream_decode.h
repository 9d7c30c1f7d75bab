// quorrel decode without the whole image in memory: full-width strips of
// the output are decoded one after another with region decodes on one
// record (the record's row index lets each strip start where the last one
// ended) and handed to a StreamWriter as they are finished.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "jobs.h"
#include "stream_writer.h"

namespace qrl_tools {

// Output rows per strip: about kStripBytes of pixels, a multiple of 16 rows.
constexpr uint64_t kStripBytes = uint64_t{4} << 20;

// True when `request` on `jpeg` can be decoded strip by strip: RGB, BGR,
// gray or CMYK output into an unpadded top-down buffer, not incremental, and
// a baseline, extended or progressive frame. (A progressive file's scans are
// decoded into the coefficient buffer once, by the first strip; later strips
// only transform and convert their rows.)
bool can_decode_in_strips(const std::vector<uint8_t> &jpeg, const DecodeRequest &request);

// Decodes `jpeg` strip by strip into the file `path`. The output (rows and
// file) is the one decode_jpeg and write_image give. Returns an empty string
// or the reason the output file failed (`write_failed`); `width`, `height`
// and `channels` describe the image written. `declined` is set, with nothing
// written, when the file needs the whole-image path: an EXIF orientation to
// apply, four components to convert to RGB, or a header or data the library
// refuses or cannot finish (that path writes what a damaged file holds and
// reports it).
std::string decode_in_strips(JPEG_CODEC_RECORD *record, std::vector<uint8_t> &jpeg, const DecodeRequest &request,
                             const std::string &path, ImageFormat format, int png_level, int &width, int &height,
                             int &channels, bool &write_failed, bool &declined);

} // namespace qrl_tools
