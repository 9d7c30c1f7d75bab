/*
 * Opens the destination record's output (a file or its memory buffer), writes one whole stream for
 * a transformed coefficient image, closes the file and records the stream's length. write_all
 * emits SOI, the copied source segments, the quantization tables, the frame header, the scans and
 * EOI in that order, then finishes the output. The tables come before the frame header because
 * their wide flag picks its marker. A step runs only while every earlier one returned JPEG_OK, so
 * the first failure is the one returned.
 */
#include "lossless/stream_write.h"

#include "dispatch/kernel_table.h"
#include "dispatch/platform.h"
#include "encode/marker_writer.h"
#include "encode/out_stream.h"
#include "lossless/entropy_write.h"

namespace qrl {
namespace {

int32_t write_all(JPEG_PROPERTIES *p, const CoefficientImage &image, const StreamBytes &source,
                  const StreamOptions &options) {
    INPUT_SOURCE *s = &p->input;
    int32_t r = write_soi(s);
    if (r == JPEG_OK) r = write_source_segments(s, source, options.copy);
    bool wide = false;
    if (r == JPEG_OK) r = write_quant_tables(s, image, &wide);
    // Progressive wins: a progressive stream takes 0xC2 even with 16-bit tables, while a
    // sequential one takes 0xC1 when any table has a value above 255, else 0xC0.
    const uint8_t marker = options.progressive ? 0xC2 : wide ? 0xC1 : 0xC0;
    if (r == JPEG_OK) r = write_frame_header(s, image, marker);
    if (r == JPEG_OK)
        r = options.progressive ? write_progressive_scans(p, image)
                                : write_sequential_scan(p, image, options.optimize);
    if (r == JPEG_OK) r = write_eoi(s);
    if (r == JPEG_OK) r = out_stream_finish(s);
    return r;
}

} // namespace

int32_t write_transformed_stream(JPEG_CODEC_RECORD *destination, int32_t io_mode, const CoefficientImage &image,
                                 const StreamBytes &source, const StreamOptions &options) {
    JPEG_PROPERTIES *p = &destination->props;
    KERNEL_TABLE *kt = p->kernel_table;
    if (kt == nullptr) return JPEG_INVALID_PROPERTIES;
    const bool file = io_mode == JPEG_IO_ENCODE_FILE;
    p->io_mode = io_mode;
    p->jpeg_buffer = destination->jpeg_buffer;
    p->jpeg_buffer_size = destination->jpeg_buffer_size;
    p->jpeg_file_name = destination->jpeg_file_name;
    if (file) {
        if (p->jpeg_file_name == nullptr) return JPEG_INVALID_FILE_NAME;
        // A file still open on the record is closed first, and the result of that close is
        // ignored.
        if (p->input.file != nullptr) (void)close_file(p->input.file);
        p->input.file = open_file(p->jpeg_file_name, kGenericRead | kGenericWrite);
        if (p->input.file == nullptr) return JPEG_INVALID_FILE_NAME;
    } else {
        if (p->jpeg_buffer == nullptr || p->jpeg_buffer_size < 1) return JPEG_INVALID_PROPERTIES;
        p->input.file = nullptr;
    }
    p->input.kernel_table = kt;
    kt->out_stream_open(&p->input, p->jpeg_buffer, p->jpeg_buffer_size);
    p->input.position = 0;
    int32_t r = write_all(p, image, source, options);
    if (p->input.file != nullptr) {
        // close_file returning 0 counts as failure, but it only replaces a success, never an
        // earlier error.
        if (close_file(p->input.file) == 0 && r == JPEG_OK) r = JPEG_ERR_CLOSE_FILE;
        p->input.file = nullptr;
    }
    if (kt->simd_state_reset != nullptr) kt->simd_state_reset();
    // The lengths are updated only on success; position counts bytes from the 0 set before
    // writing.
    if (r == JPEG_OK) {
        p->jpeg_buffer_size = p->input.position;
        destination->jpeg_buffer_size = p->input.position;
    }
    return r;
}

} // namespace qrl
