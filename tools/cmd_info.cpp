// quorrel info [--json] FILE...: the header facts of JPEG files, read with a
// header read (I/O mode 0) on a fresh codec record per file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "commands.h"
#include "metadata_report.h"

namespace {

// Sets the size of the buffer lent to codec_read for the comment text. read_facts compares against
// the same value afterwards to tell whether a comment was found.
constexpr uint16_t kCommentCapacity = 65535;

// Holds one file's results: the codec record, the comment buffer that record points into, and the
// metadata report. cmd_info keeps each FileFacts on the heap, so the record's pointers into file
// and comment stay valid for its whole life.
struct FileFacts {
    std::string file;
    // Holds the codec_init status if initialisation failed, otherwise the codec_read status.
    int32_t result = 0;
    // -1 also covers a file that cannot be opened, that lacks SOI, or whose walk ends before any
    // frame header.
    int frame_marker = -1; // 0xC0.. of the first frame header, -1 when none
    JPEG_CODEC_RECORD record{};
    std::vector<uint8_t> comment;
    bool has_comment = false;
    MetadataReport metadata;
};

// The frame type is not kept by the library: find the first SOFn marker by
// walking the segments after SOI.
int find_frame_marker(const char *path) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    int result = -1;
    // The walk runs only for a file that starts with SOI (FF D8). Any other file gives -1.
    if (std::fgetc(f) == 0xFF && std::fgetc(f) == 0xD8) {
        for (;;) {
            // Each step expects a marker. Any byte other than FF here, such as entropy-coded data
            // or junk, ends the walk.
            int c = std::fgetc(f);
            if (c != 0xFF) break;
            // Runs of FF fill bytes before a marker code are skipped, and EOF inside them ends the
            // walk.
            do c = std::fgetc(f);
            while (c == 0xFF);
            if (c == EOF) break;
            // This matches SOF0..SOF15 except C4 (DHT), C8 (JPG) and CC (DAC), which share the
            // range but are not frame headers. F7 is the JPEG-LS frame marker.
            if ((c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) || c == 0xF7) {
                result = c;
                break;
            }
            // SOI, RST0..RST7 and TEM (01) carry no length field, so the next marker follows at
            // once.
            if (c == 0xD8 || (c >= 0xD0 && c <= 0xD7) || c == 0x01) continue;
            // EOI ends the image, and SOS is followed by entropy-coded data that cannot be walked
            // as segments. Reaching either means no frame header came first.
            if (c == 0xD9 || c == 0xDA) break;
            const int hi = std::fgetc(f);
            const int lo = std::fgetc(f);
            if (hi == EOF || lo == EOF) break;
            // The length counts its own two bytes, so FF E0 00 10 skips 16 - 2 = 14 payload bytes.
            // A length below 2 is malformed, and it stops the walk, as does a failed seek.
            const long length = hi << 8 | lo;
            if (length < 2 || std::fseek(f, length - 2, SEEK_CUR) != 0) break;
        }
    }
    std::fclose(f);
    return result;
}

// The -1 from find_frame_marker maps to "unknown". Frame markers that were found but are not
// listed, such as C5..C7 or CD..CF, map to "other".
const char *frame_name(int marker) {
    switch (marker) {
    case 0xC0: return "baseline";
    case 0xC1: return "extended";
    case 0xC2: return "progressive";
    case 0xC3: return "lossless";
    case 0xC9: return "extended arithmetic";
    case 0xCA: return "progressive arithmetic";
    case 0xCB: return "lossless arithmetic";
    case 0xF7: return "JPEG-LS";
    case -1: return "unknown";
    default: return "other";
    }
}

// Any code the switch does not know prints as "?", with the number shown beside it by print_text.
const char *color_name(int32_t color) {
    switch (color) {
    case COLOR_RGB: return "RGB";
    case COLOR_BGR: return "BGR";
    case COLOR_YCBCR: return "YCbCr";
    case COLOR_GRAY: return "gray";
    case COLOR_CMYK: return "CMYK";
    case COLOR_YCCK: return "YCCK";
    case COLOR_OTHER: return "other";
    default: return "?";
    }
}

// Unlisted subsampling codes print as "other", with the number shown beside them.
const char *subsampling_name(int32_t code) {
    switch (code) {
    case SUBSAMPLING_NONE: return "none";
    case SUBSAMPLING_2X2: return "2x2";
    case SUBSAMPLING_2X1: return "2x1";
    case SUBSAMPLING_2X2_4: return "2x2 (4 components)";
    case SUBSAMPLING_2X1_4: return "2x1 (4 components)";
    default: return "other";
    }
}

void read_facts(FileFacts &facts) {
    JPEG_CODEC_RECORD &r = facts.record;
    // The marker walk opens the file on its own, apart from the codec, so a frame type can still
    // be reported when codec_read fails.
    facts.frame_marker = find_frame_marker(facts.file.c_str());
    const int32_t init = codec_init(&r);
    // When init fails, nothing else is filled in, and the printers show only the error and the
    // frame marker.
    if (init != JPEG_OK) {
        facts.result = init;
        return;
    }
    // The buffer is zeroed and lent to the library together with its capacity. After the read,
    // jpeg_comment_size holds the comment's real length.
    facts.comment.assign(kCommentCapacity, 0);
    r.props.jpeg_comment = facts.comment.data();
    r.props.jpeg_comment_size = kCommentCapacity;
    // The record keeps this c_str pointer, which stays valid while facts.file is not changed.
    r.jpeg_file_name = facts.file.c_str();
    facts.result = codec_read(&r, JPEG_IO_READ_HEADER_FILE);
    // A stream without COM leaves the capacity in place.
    facts.has_comment = r.props.jpeg_comment_size != kCommentCapacity;
    // The buffer shrinks to the comment's length; for example, a 12-byte comment keeps 12 of the
    // 65535 bytes.
    if (facts.has_comment) facts.comment.resize(r.props.jpeg_comment_size);
    // A metadata report is built only for a successful header read. Otherwise the default
    // MetadataReport stays in place.
    if (facts.result == JPEG_OK) facts.metadata = read_metadata_report(r);
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Every byte outside printable ASCII shows as '.', so a comment with newlines stays on one text
// line.
std::string printable(const std::vector<uint8_t> &bytes) {
    std::string out;
    for (uint8_t c : bytes) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    return out;
}

// Prints one JSON object per line for each file, so output for several files is a series of lines
// rather than one array.
void print_json(const FileFacts &facts) {
    const JPEG_CODEC_RECORD &r = facts.record;
    const JPEG_PROPERTIES &p = r.props;
    const bool ok = facts.result == JPEG_OK;
    // result and message are present in both branches. message is the library's text for the
    // result code.
    std::printf("{\"file\":%s,\"result\":%d,\"message\":%s", json_string(facts.file).c_str(), facts.result,
                json_string(codec_error_text(facts.result)).c_str());
    if (ok) {
        std::printf(",\"frame_type\":%s,\"width\":%d,\"height\":%d,\"channels\":%d,\"color\":%d,"
                    "\"subsampling\":%d,\"thumbnail_width\":%d,\"thumbnail_height\":%d,\"restart_interval\":%d",
                    json_string(frame_name(facts.frame_marker)).c_str(), r.jpeg_width, r.jpeg_height,
                    r.jpeg_channels, r.jpeg_color, r.jpeg_subsampling, r.thumbnail_width, r.thumbnail_height,
                    p.restart_interval);
        std::printf(",\"components\":[");
        // The loop is bounded both by the reported component count and by QRL_MAX_COMPONENTS, so a
        // larger count cannot index past frame_components.
        for (int32_t i = 0; i < p.frame_component_count && i < QRL_MAX_COMPONENTS; ++i) {
            const COMPONENT_INFO &c = p.frame_components[i];
            std::printf("%s{\"id\":%d,\"h\":%d,\"v\":%d,\"quant_table\":%d}", i ? "," : "", c.id, c.h_sampling,
                        c.v_sampling, c.quant_table);
        }
        std::printf("]");
        // The major version is in the high byte and the minor in the low byte, so 0x0102 prints as
        // "1.02".
        if (p.jfif_found)
            std::printf(",\"jfif_version\":\"%d.%02d\",\"jfif_units\":%d,\"jfif_x_density\":%d,\"jfif_y_density\":%d",
                        p.jfif_version >> 8, p.jfif_version & 0xFF, p.jfif_units, p.jfif_x_density,
                        p.jfif_y_density);
        if (p.adobe_found) std::printf(",\"adobe_transform\":%d", p.adobe_transform);
        if (facts.has_comment)
            std::printf(",\"comment\":%s",
                        json_string(std::string(facts.comment.begin(), facts.comment.end())).c_str());
        // metadata_json is handed this file's escaper, so its strings are quoted the same way as
        // the fields above.
        std::printf("%s", metadata_json(facts.metadata, json_string).c_str());
    } else {
        // A failed read reports the main keys as null and keeps frame_type, because the marker
        // walk does not depend on the codec result.
        std::printf(",\"frame_type\":%s,\"width\":null,\"height\":null,\"channels\":null,\"color\":null,"
                    "\"subsampling\":null,\"thumbnail_width\":null,\"thumbnail_height\":null",
                    json_string(frame_name(facts.frame_marker)).c_str());
    }
    std::printf("}\n");
}

void print_text(const FileFacts &facts) {
    const JPEG_CODEC_RECORD &r = facts.record;
    const JPEG_PROPERTIES &p = r.props;
    std::printf("%s:\n", facts.file.c_str());
    if (facts.result != JPEG_OK) {
        std::printf("  error:            %d %s\n", facts.result, codec_error_text(facts.result));
        // On an error, the frame line appears only when the walk actually found a frame marker.
        if (facts.frame_marker >= 0) std::printf("  frame:            %s (0x%02X)\n", frame_name(facts.frame_marker),
                                                 facts.frame_marker);
        return;
    }
    std::printf("  frame:            %s (0x%02X)\n", frame_name(facts.frame_marker), facts.frame_marker);
    std::printf("  size:             %d x %d\n", r.jpeg_width, r.jpeg_height);
    std::printf("  components:       %d\n", r.jpeg_channels);
    for (int32_t i = 0; i < p.frame_component_count && i < QRL_MAX_COMPONENTS; ++i) {
        const COMPONENT_INFO &c = p.frame_components[i];
        std::printf("    id %3d  sampling %dx%d  quantization table %d\n", c.id, c.h_sampling, c.v_sampling,
                    c.quant_table);
    }
    std::printf("  color:            %s (%d)\n", color_name(r.jpeg_color), r.jpeg_color);
    std::printf("  subsampling:      %s (%d)\n", subsampling_name(r.jpeg_subsampling), r.jpeg_subsampling);
    std::printf("  restart interval: %d\n", p.restart_interval);
    if (p.jfif_found)
        std::printf("  JFIF:             version %d.%02d, density %d x %d, units %d\n", p.jfif_version >> 8,
                    p.jfif_version & 0xFF, p.jfif_x_density, p.jfif_y_density, p.jfif_units);
    else
        std::printf("  JFIF:             none\n");
    // The thumbnail size is printed even when it is 0 x 0.
    std::printf("  thumbnail:        %d x %d\n", r.thumbnail_width, r.thumbnail_height);
    if (p.adobe_found)
        std::printf("  Adobe transform:  %d\n", p.adobe_transform);
    else
        std::printf("  Adobe transform:  none\n");
    if (facts.has_comment) std::printf("  comment:          %s\n", printable(facts.comment).c_str());
    print_metadata_text(facts.metadata);
}

} // namespace

int cmd_info(int argc, char **argv) {
    bool json = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        // --json anywhere on the command line applies to all files. Every other argument,
        // including ones starting with '-', is taken as a file name.
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: quorrel info [--json] FILE...\n");
        return 2;
    }
    bool all_read = true;
    for (const std::string &file : files) {
        // Each file gets a fresh heap-allocated record, which is freed after printing because both
        // printers read from it.
        auto facts = std::make_unique<FileFacts>();
        facts->file = file;
        read_facts(*facts);
        if (json)
            print_json(*facts);
        else
            print_text(*facts);
        // One failed file sets the exit status to 1, but the remaining files are still read and
        // reported.
        if (facts->result != JPEG_OK) all_read = false;
        (void)codec_free(&facts->record);
    }
    return all_read ? 0 : 1;
}
