/*
 * Turns the metadata that a header read leaves in a codec record into a MetadataReport, and prints
 * that report as text or as a JSON fragment. read_metadata_report must run first. It copies the
 * orientation and the segment sizes out of record.metadata, fetches the ICC profile and the
 * comments through codec_metadata_copy, and reduces comment bytes to printable ASCII.
 * print_metadata_text and metadata_json only read the finished report, so the two outputs agree,
 * and each shows a zero size or a zero orientation as none or null.
 */
#include "metadata_report.h"

#include <cstdio>

namespace {

// Every byte outside printable ASCII (0x20 to 0x7E) becomes '.', so each comment prints on one
// line; for example the bytes 'A', 0x0A, 0xC3 give "A..".
std::string printable(const std::vector<uint8_t> &bytes) {
    std::string out;
    for (uint8_t c : bytes) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    return out;
}

} // namespace

// Only the values 1 to 8 have names; 0 (no tag) and any value out of range read as none.
const char *orientation_name(int32_t orientation) {
    switch (orientation) {
    case 1: return "upright";
    case 2: return "mirrored horizontally";
    case 3: return "rotated 180";
    case 4: return "mirrored vertically";
    case 5: return "transposed";
    case 6: return "rotated 90 clockwise to view";
    case 7: return "transversed";
    case 8: return "rotated 270 clockwise to view";
    default: return "none";
    }
}

MetadataReport read_metadata_report(const JPEG_CODEC_RECORD &record) {
    MetadataReport report;
    const JPEG_METADATA &m = record.metadata;
    report.orientation = m.orientation;
    report.exif_damaged = m.exif_damaged != 0;
    // An offset of 0 means the segment was not found, so its size is reported as 0 whatever the
    // size field holds.
    report.exif_size = m.exif.offset != 0 ? m.exif.size : 0;
    report.xmp_size = m.xmp.offset != 0 ? m.xmp.size : 0;
    // Chunks were met but no profile was assembled, which the text output reports as incomplete
    // rather than none.
    report.icc_broken = m.icc_chunks_seen > 0 && m.icc_profile_size == 0;
    // The buffer is sized from the header's profile size and icc_size takes the size the copy
    // returns; a failed copy leaves icc_size 0 and icc_broken false, so the profile then prints as
    // none.
    if (m.icc_profile_size > 0) {
        std::vector<uint8_t> profile(static_cast<size_t>(m.icc_profile_size));
        int32_t size = 0;
        if (codec_metadata_copy(&record, METADATA_ICC_PROFILE, 0, profile.data(), m.icc_profile_size, &size) ==
            JPEG_OK) {
            report.icc_size = size;
            char text[256];
            // The description is kept only when the library can write one into the 256-byte
            // buffer; otherwise the text output shows the size alone.
            if (codec_icc_description(profile.data(), size, text, sizeof text) == JPEG_OK)
                report.icc_description = text;
        }
    }
    for (int32_t i = 0; i < m.comment_count; ++i) {
        std::vector<uint8_t> bytes(static_cast<size_t>(m.comments[i].size));
        int32_t size = 0;
        // A comment that cannot be copied is skipped, so comments can hold fewer entries than
        // comment_count.
        if (codec_metadata_copy(&record, METADATA_COMMENT, i, bytes.data(), m.comments[i].size, &size) != JPEG_OK)
            continue;
        report.comments.push_back(printable(bytes));
    }
    return report;
}

void print_metadata_text(const MetadataReport &report) {
    if (report.orientation != 0)
        std::printf("  orientation:      %d (%s)\n", report.orientation, orientation_name(report.orientation));
    else
        std::printf("  orientation:      none\n");
    if (report.icc_size > 0)
        std::printf("  ICC profile:      %d bytes%s%s%s\n", report.icc_size, report.icc_description.empty() ? "" : ", \"",
                    report.icc_description.c_str(), report.icc_description.empty() ? "" : "\"");
    else
        std::printf("  ICC profile:      %s\n", report.icc_broken ? "incomplete (not used)" : "none");
    if (report.exif_size > 0)
        std::printf("  EXIF:             %d bytes%s\n", report.exif_size,
                    report.exif_damaged ? " (unreadable structure)" : "");
    else
        std::printf("  EXIF:             none\n");
    if (report.xmp_size > 0)
        std::printf("  XMP:              %d bytes\n", report.xmp_size);
    else
        std::printf("  XMP:              none\n");
    std::printf("  comments:         %zu\n", report.comments.size());
    for (const std::string &comment : report.comments) std::printf("    %s\n", comment.c_str());
}

std::string metadata_json(const MetadataReport &report, std::string (*quote)(const std::string &)) {
    std::string out;
    char number[64];
    // Appends `,"key":value`, or null when the value is absent; every key starts with a comma, so
    // the fragment can follow the caller's earlier keys inside an open object.
    auto field = [&](const char *key, int32_t value, bool present) {
        out += ",\"";
        out += key;
        out += "\":";
        if (present) {
            std::snprintf(number, sizeof number, "%d", value);
            out += number;
        } else {
            out += "null";
        }
    };
    field("orientation", report.orientation, report.orientation != 0);
    field("icc_profile_size", report.icc_size, report.icc_size > 0);
    out += ",\"icc_description\":";
    // Whenever a profile was copied the description is a quoted string, even an empty one, and
    // null otherwise; the quoting comes from the caller's function.
    out += report.icc_size > 0 ? quote(report.icc_description) : "null";
    field("exif_size", report.exif_size, report.exif_size > 0);
    field("xmp_size", report.xmp_size, report.xmp_size > 0);
    out += ",\"comments\":[";
    for (size_t i = 0; i < report.comments.size(); ++i) {
        if (i != 0) out += ",";
        out += quote(report.comments[i]);
    }
    out += "]";
    return out;
}
