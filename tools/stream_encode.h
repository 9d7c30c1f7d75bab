// quorrel encode without the whole image in memory: the rows of a PPM, PGM
// or PAM input are read band by band as the encoder asks for them (the
// library's image_row_source), and the JPEG file is written under a
// temporary name and renamed at the end.
#pragma once
#include <string>

#include "codec/codec.h"
#include "jobs.h"

namespace qrl_tools {

// Encodes `input` into `output` as encode_to_file would, reading the pixels
// band by band. `handled` is false (and nothing is written) when the input is
// not a binary PPM, PGM or PAM file of 1, 3 or 4 channels with a maximum
// value of 255 whose header this reader understands, or the request is not a
// whole-image file encode: the caller then reads the whole image instead.
// Returns an empty string or the reason; `input_failed` tells that the input
// could not be read to its end.
std::string encode_in_bands(JPEG_CODEC_RECORD *record, const std::string &input, const EncodeRequest &request,
                            const std::string &output, bool &handled, bool &input_failed);

} // namespace qrl_tools
