/*
 * Turns the codec's negative result codes into messages for the user, and uses the fields the
 * failed call left in the codec record to decide whether the data simply ran out and whether an
 * image was still produced. plain_failure and damaged_image_written both rely on data_ended, which
 * checks the input source's remaining byte count and its pending marker. plain_words supplies the
 * wording and returns nullptr for codes it does not list, so callers fall back to the library's
 * own text. frame_known_before_cut handles a header read cut off after the frame header and gives
 * the size at the requested scale.
 */
#include "decode_report.h"

namespace qrl_tools {
namespace {

// Returns plain-language wording for the codec's failure codes, or nullptr for any other code so
// that the caller uses codec_error_text instead.
const char *plain_words(int32_t code) {
    switch (code) {
    case JPEG_EXCEPTION_DETECTED: return "the decoder met a fault while reading the data";
    case JPEG_UNSUPPORTED_SUBSAMPLING: return "the file's sampling layout is not supported";
    case JPEG_MEMORY_ERROR: return "the image needs more memory (or more scans) than the decoder allows";
    case JPEG_BAD_HUFFMAN_TABLE: return "a Huffman table in the file is damaged";
    case JPEG_BAD_QUANT_TABLE: return "a quantization table in the file is damaged";
    case JPEG_INVALID_PROPERTIES: return "the file's colour layout cannot be decoded to the requested output";
    case JPEG_ERR_EOF: return "the data ends before the image is complete";
    case JPEG_NOT_SUPPORTED: return "the file uses a JPEG feature that is not supported";
    case JPEG_NOT_JPEG: return "this is not a JPEG file";
    case JPEG_ERR_COMP: return "the frame header's component list is damaged";
    case JPEG_ERR_SOF: return "the frame header is damaged";
    case JPEG_ERR_DNL: return "the image height comes only after the data (DNL), which is not supported";
    case JPEG_NO_HUFFMAN_TABLE: return "a scan uses a Huffman table the file does not define";
    case JPEG_NO_QUANT_TABLE: return "a component uses a quantization table the file does not define";
    case JPEG_NO_FRAME: return "the file has no frame header";
    case JPEG_MULTIPLE_FRAMES: return "the file holds more than one frame";
    case JPEG_DATA_ERROR: return "the file's data are damaged";
    case JPEG_NO_IMAGE: return "the file holds no image";
    case JPEG_FILE_ERROR: return "the file could not be read";
    case JPEG_BAD_RST_MARKER: return "a restart marker is missing or out of place";
    case JPEG_UNSUPPORTED_FRAME: return "the frame type (arithmetic, lossless or 12-bit) is not supported";
    default: return nullptr;
    }
}

} // namespace

// JPEG_ERR_EOF always counts as an ended stream. The memory, file and data errors count only when
// the reader has no bytes left and no marker waiting, so the same code raised in the middle of the
// data is not reported as a cut.
bool data_ended(const JPEG_CODEC_RECORD *record, int32_t code) {
    if (code == JPEG_ERR_EOF) return true;
    if (code != JPEG_MEMORY_ERROR && code != JPEG_FILE_ERROR && code != JPEG_DATA_ERROR) return false;
    // The reader stands at the end of the stream: the search for the next
    // marker (or the next bytes) found none.
    const INPUT_SOURCE &src = record->props.input;
    return src.avail <= 0 && src.pending_marker == 0;
}

std::string plain_failure(const JPEG_CODEC_RECORD *record, const char *step, int32_t code) {
    // The head reads like "decode failed with error N: ", with N the signed code as given.
    const std::string head = std::string(step) + " failed with error " + std::to_string(code) + ": ";
    const char *library = codec_error_text(code);
    const char *words = plain_words(code);
    // When the data ended, the wording depends on how far the decode came: valid_rows of zero or
    // more gives "before the image is complete", and a negative value gives "inside the file's
    // headers".
    if (record != nullptr && data_ended(record, code))
        words = record->props.valid_rows >= 0 ? "the data ends before the image is complete"
                                              : "the data ends inside the file's headers";
    // Codes without plain words print only the library's message; the others show it in
    // parentheses after the words.
    if (words == nullptr) return head + library;
    return head + words + " (" + library + ")";
}

bool damaged_image_written(const JPEG_CODEC_RECORD *record, int32_t code, int32_t height, DamageReport &report) {
    // The report is reset and given the height first, so when false comes back the caller still
    // holds a whole-image report (code 0, valid_rows -1).
    report = DamageReport{};
    report.height = height;
    if (code >= 0) return false;
    // Scans were reached: the library recorded where the data stopped, or
    // rows were decoded before the failure.
    const JPEG_PROPERTIES &p = record->props;
    // Nothing counts as written when valid_rows is negative, or when no row was decoded and
    // data_end_row is negative. A valid_rows of 0 with a data_end_row of 0 or more still passes.
    if (p.valid_rows < 0 || (p.data_end_row < 0 && p.valid_rows == 0)) return false;
    report.code = code;
    // The row count is clamped to the output height; for example, 3000 decoded rows with a height
    // of 1500 report 1500.
    report.valid_rows = p.valid_rows < height ? p.valid_rows : height;
    const char *words = plain_words(code);
    // Ended data always gets the fixed wording, whatever the code, because the memory, file and
    // data codes then stand for a cut stream.
    report.reason = data_ended(record, code) ? "the data ends before the image is complete"
                                             : (words != nullptr ? words : codec_error_text(code));
    return true;
}

bool frame_known_before_cut(const JPEG_CODEC_RECORD *record, int32_t code, int scale, int &width, int &height,
                            DamageReport &report) {
    const JPEG_PROPERTIES &p = record->props;
    if (!data_ended(record, code) || p.expect_frame != 0 || p.jpeg_width <= 0 || p.jpeg_height <= 0 ||
        p.frame_component_count < 1)
        return false;
    // Ceiling division, so a partial last block still yields a pixel: width 1001 at scale 4 gives
    // (1001 + 3) / 4 = 251. The scale must be at least 1.
    width = (p.jpeg_width + scale - 1) / scale;
    height = (p.jpeg_height + scale - 1) / scale;
    // valid_rows 0 means that no output row comes from image data.
    report = DamageReport{code, 0, height, "the data ends before the image is complete"};
    return true;
}

std::string damage_warning(const DamageReport &report) {
    return report.reason + " (row " + std::to_string(report.valid_rows) + " of " + std::to_string(report.height) +
           ")";
}

} // namespace qrl_tools
