// What the program tells the user about a decode that did not go through:
// the library's negative codes in plain words, and the damaged images it
// still writes (the rows the data reached, the rest decoded from zero bits).
#pragma once
#include <cstdint>
#include <string>

#include "codec/codec.h"

namespace qrl_tools {

// "STEP failed with error CODE: what went wrong, in plain words (the
// library's message)". `record` is the record of the failed call (the
// reader's position tells a stream that ended from other failures).
std::string plain_failure(const JPEG_CODEC_RECORD *record, const char *step, int32_t code);

// True when the failed call stopped because the data ended (or stopped at a
// marker) before the image was complete.
bool data_ended(const JPEG_CODEC_RECORD *record, int32_t code);

// A decode that failed after it had written the image: the rows decoded
// from the data (valid_rows) out of the output height.
struct DamageReport {
    int32_t code = 0;       // the decode's result; 0 when the image is whole
    int32_t valid_rows = -1;
    int32_t height = 0;
    std::string reason;     // the plain words of the failure
};

// After a decode that returned `code`: true when the record shows that the
// image was written as far as the data went (the scans were reached), and
// fills `report`.
bool damaged_image_written(const JPEG_CODEC_RECORD *record, int32_t code, int32_t height, DamageReport &report);

// A header read that failed because the data end after the frame header
// (inside the tables or the first scan header): true when the frame's size
// is known, with `width` x `height` set to the size at 1/scale; the caller
// writes a mid-gray image of that size with the report filled here.
bool frame_known_before_cut(const JPEG_CODEC_RECORD *record, int32_t code, int scale, int &width, int &height,
                            DamageReport &report);

// "the data ends before the image is complete (row 1234 of 3000)".
std::string damage_warning(const DamageReport &report);

} // namespace qrl_tools
