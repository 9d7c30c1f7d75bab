/*
 * Recognises binary PGM, PPM and PAM inputs it can stream and encodes them using a buffer of only
 * 16 rows. encode_to_file gets an Image with the full dimensions, while the record's row source
 * pulls rows from the open file as the encoder asks for them. Header parsing leaves the file at
 * the first pixel byte. read_rows depends on that position because it reads in sequence and
 * ignores the row index it is given. The output goes to a temporary name that includes the process
 * id, and that file is renamed only on success.
 */
#include "stream_encode.h"

#include "image_io.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define QRL_GETPID _getpid
#else
#include <unistd.h>
#define QRL_GETPID getpid
#endif

namespace qrl_tools {

namespace {

constexpr int kBandRows = 16; // the tallest MCU the encoder writes

struct Header {
    long width = 0, height = 0, channels = 0;
    std::string tuple_type;
};

bool pam_header(std::FILE *f, Header &h) {
    long maxval = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char key[32] = {};
        long value = 0;
        // ENDHDR ends the header. Only a MAXVAL of 255 is accepted, and a header with no MAXVAL
        // leaves 0 and fails.
        if (std::strncmp(line, "ENDHDR", 6) == 0) return maxval == 255;
        if (line[0] == '#' || std::sscanf(line, "%31s", key) != 1) continue;
        if (std::strcmp(key, "TUPLTYPE") == 0) {
            char type[64] = {};
            if (std::sscanf(line, "%*s %63s", type) == 1) h.tuple_type = type;
            continue;
        }
        // Any other line must be a key followed by a number, and an unknown key rejects the file.
        if (std::sscanf(line, "%31s %ld", key, &value) != 2) return false;
        if (std::strcmp(key, "WIDTH") == 0) h.width = value;
        else if (std::strcmp(key, "HEIGHT") == 0) h.height = value;
        else if (std::strcmp(key, "DEPTH") == 0) h.channels = value;
        else if (std::strcmp(key, "MAXVAL") == 0) maxval = value;
        else return false;
    }
    return false;
}

// Leaves `f` at the first pixel byte; false for anything not streamed here.
bool read_header(std::FILE *f, Header &h) {
    char magic[3] = {};
    if (std::fread(magic, 1, 3, f) != 3 || magic[0] != 'P') return false;
    // After P7 only a newline or carriage return is accepted; anything else is not streamed.
    if (magic[1] == '7' && (magic[2] == '\n' || magic[2] == '\r')) {
        if (!pam_header(f, h)) return false;
    } else if (magic[1] == '5' || magic[1] == '6') {
        // Returns to just after the two-byte magic, so read_pnm_number also sees the byte that the
        // three-byte read consumed.
        if (std::fseek(f, 2, SEEK_SET) != 0) return false;
        long maxval = 0;
        if (!read_pnm_number(f, h.width) || !read_pnm_number(f, h.height) || !read_pnm_number(f, maxval) || maxval != 255)
            return false;
        h.channels = magic[1] == '6' ? 3 : 1;
    } else {
        return false;
    }
    // Four channels other than CMYK carry alpha, which the whole-image path
    // drops with a note or composites on --background.
    return h.width >= 1 && h.height >= 1 && h.width <= 65535 && h.height <= 65535 &&
           (h.channels == 1 || h.channels == 3 || (h.channels == 4 && h.tuple_type == "CMYK"));
}

struct RowReader {
    std::FILE *file;
    size_t row_bytes;
};

int32_t read_rows(void *context, int32_t, int32_t row_count, uint8_t *rows) {
    auto *reader = static_cast<RowReader *>(context);
    const size_t want = reader->row_bytes * static_cast<size_t>(row_count);
    // Returns nonzero on a short read. A row is exactly width * channels bytes, with no padding.
    return std::fread(rows, 1, want, reader->file) == want ? 0 : 1;
}

struct CloseFile {
    std::FILE *f;
    ~CloseFile() {
        if (f != nullptr) std::fclose(f);
    }
};

} // namespace

std::string encode_in_bands(JPEG_CODEC_RECORD *r, const std::string &input, const EncodeRequest &o,
                            const std::string &output, bool &handled, bool &input_failed) {
    handled = false;
    input_failed = false;
    if (o.mode != JPEG_IO_ENCODE_FILE && o.mode != JPEG_IO_ENCODE_IMAGE_ONLY_FILE) return {};
    CloseFile in{std::fopen(input.c_str(), "rb")};
    if (in.f == nullptr) return {};
    Header h;
    if (!read_header(in.f, h)) return {};
    // From here the input belongs to this path: a failure is returned as a reason and not handed
    // back to the caller's whole-image read.
    handled = true;

    // encode_to_file sees an image whose pixel buffer is the band; the rows
    // come through the record's row source.
    Image band;
    band.width = static_cast<int>(h.width);
    band.height = static_cast<int>(h.height);
    band.channels = static_cast<int>(h.channels);
    band.pam_tuple_type = h.tuple_type;
    // Holds only kBandRows zero-filled rows, whatever the image height.
    band.pixels.assign(static_cast<size_t>(h.width) * h.channels * kBandRows, 0);
    RowReader reader{in.f, static_cast<size_t>(h.width) * static_cast<size_t>(h.channels)};
    r->image_row_source = read_rows;
    r->image_row_context = &reader;
    const std::string temp = output + ".part" + std::to_string(static_cast<long>(QRL_GETPID()));
    std::string why = encode_to_file(r, band, o, temp);
    // Cleared at once, so the record keeps no pointer to the local reader after this function
    // returns.
    r->image_row_source = nullptr;
    r->image_row_context = nullptr;
    if (why.empty() && std::rename(temp.c_str(), output.c_str()) != 0) why = "cannot rename the finished file";
    if (!why.empty()) {
        (void)std::remove(temp.c_str());
        // If the encode failed and the input shows an error or end of file, the rows ran out, and
        // that reason replaces the encoder's.
        if (std::ferror(in.f) != 0 || std::feof(in.f) != 0) {
            why = "image data cut short";
            input_failed = true;
        }
    }
    return why;
}

} // namespace qrl_tools
