// What `quorrel info` says about a file's metadata segments: the EXIF
// orientation, the ICC profile (size and description), the EXIF and XMP
// sizes and every comment, read through the library's metadata interface
// after a header read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

struct MetadataReport {
    int32_t orientation = 0; // 0: no tag
    bool exif_damaged = false;
    int32_t icc_size = 0;
    bool icc_broken = false; // chunks met that do not make a profile
    std::string icc_description;
    int32_t exif_size = 0;
    int32_t xmp_size = 0;
    std::vector<std::string> comments;
};

// Fills the report from a record after a successful header read.
[[nodiscard]] MetadataReport read_metadata_report(const JPEG_CODEC_RECORD &record);
// Indented text lines, as the rest of `quorrel info` prints them.
void print_metadata_text(const MetadataReport &report);
// The keys as a JSON fragment starting with a comma.
[[nodiscard]] std::string metadata_json(const MetadataReport &report,
                                        std::string (*quote)(const std::string &));
// What an orientation value asks the viewer to do.
[[nodiscard]] const char *orientation_name(int32_t orientation);
