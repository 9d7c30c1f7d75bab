/* quorrel: public interface of the JPEG codec library.
 *
 * The caller allocates a JPEG_CODEC_RECORD, runs codec_init on it, fills the
 * public fields that describe the pixel image and the JPEG stream, and calls
 * codec_read or codec_write with an I/O mode. Every call returns one of the
 * JPEG_* result codes below; codec_error_text turns a code into a message.
 *
 * The record embeds the library's working state (JPEG_PROPERTIES). Its layout
 * is public because the caller sets a few of its fields directly (roi,
 * dct_method, interrupt_after_mcu, smooth_upsampling, coefficient_planes, the
 * raw-table slots and the comment buffer); everything else in it belongs to
 * the library.
 *
 * Plain C; usable from C and C++. */
#ifndef QUORREL_CODEC_H
#define QUORREL_CODEC_H

#include <stdint.h>

#if defined(_WIN32)
#define QUORREL_API
#else
#define QUORREL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Color codes (image_color, jpeg_color) ---------------------------- */
#define COLOR_RGB 1   /* 3 bytes: red, green, blue */
#define COLOR_BGR 2   /* 3 bytes: blue, green, red */
#define COLOR_YCBCR 3 /* luminance and two color differences (JFIF) */
#define COLOR_GRAY 4  /* 1 channel */
#define COLOR_CMYK 5  /* cyan, magenta, yellow, black */
#define COLOR_YCCK 6  /* YCbCr plus black; JPEG side only */
#define COLOR_OTHER 255 /* no color meaning; channels pass through */

/* ---- Subsampling codes (image_subsampling, jpeg_subsampling) ---------- */
#define SUBSAMPLING_NONE 0   /* every component 1x1 */
#define SUBSAMPLING_2X2 1    /* 3 components: 2x2, 1x1, 1x1 */
#define SUBSAMPLING_2X1 2    /* 3 components: 2x1, 1x1, 1x1 (packed Y Cb Y Cr on the pixel side) */
#define SUBSAMPLING_2X2_4 3  /* 4 components: 2x2, 1x1, 1x1, 2x2 */
#define SUBSAMPLING_2X1_4 4  /* 4 components: 2x1, 1x1, 1x1, 2x1 */
#define SUBSAMPLING_OTHER 255 /* any other layout (reported by a read only) */

/* ---- I/O modes: even = file (jpeg_file_name), odd = memory (jpeg_buffer) */
#define JPEG_IO_READ_HEADER_FILE 0
#define JPEG_IO_READ_HEADER_MEM 1
#define JPEG_IO_DECODE_FILE 2
#define JPEG_IO_DECODE_MEM 3
#define JPEG_IO_READ_TABLES_FILE 4
#define JPEG_IO_READ_TABLES_MEM 5
#define JPEG_IO_DECODE_IMAGE_ONLY_FILE 6
#define JPEG_IO_DECODE_IMAGE_ONLY_MEM 7
#define JPEG_IO_ENCODE_FILE 8
#define JPEG_IO_ENCODE_MEM 9
#define JPEG_IO_WRITE_TABLES_FILE 10
#define JPEG_IO_WRITE_TABLES_MEM 11
#define JPEG_IO_ENCODE_IMAGE_ONLY_FILE 12
#define JPEG_IO_ENCODE_IMAGE_ONLY_MEM 13
#define JPEG_IO_DECODE_HALF_FILE 14
#define JPEG_IO_DECODE_HALF_MEM 15
#define JPEG_IO_DECODE_QUARTER_FILE 16
#define JPEG_IO_DECODE_QUARTER_MEM 17
#define JPEG_IO_DECODE_EIGHTH_FILE 18
#define JPEG_IO_DECODE_EIGHTH_MEM 19
#define JPEG_IO_THUMBNAIL_FILE 20
#define JPEG_IO_THUMBNAIL_MEM 21

/* ---- Result codes ------------------------------------------------------ */
#define JPEG_ROI_OK 2
#define JPEG_INTERRUPT_OK 1
#define JPEG_OK 0
#define JPEG_EXCEPTION_DETECTED (-1)
#define JPEG_INVALID_ENCODER (-2)
#define JPEG_UNSUPPORTED_SUBSAMPLING (-3)
#define JPEG_UNSUPPORTED_BYTES_PER_PIXEL (-4)
#define JPEG_MEMORY_ERROR (-5)
#define JPEG_BAD_HUFFMAN_TABLE (-6)
#define JPEG_BAD_QUANT_TABLE (-7)
#define JPEG_INVALID_PROPERTIES (-8)
#define JPEG_ERR_CLOSE_FILE (-9)
#define JPEG_INVALID_FILE_NAME (-10)
#define JPEG_ERR_EOF (-11)
#define JPEG_NOT_SUPPORTED (-12)
#define JPEG_NOT_JPEG (-13)
#define JPEG_ERR_COMP (-14)
#define JPEG_ERR_SOF (-15)
#define JPEG_ERR_DNL (-16)
#define JPEG_NO_HUFFMAN_TABLE (-17)
#define JPEG_NO_QUANT_TABLE (-18)
#define JPEG_NO_FRAME (-19)
#define JPEG_MULTIPLE_FRAMES (-20)
#define JPEG_DATA_ERROR (-21)
#define JPEG_NO_IMAGE (-22)
#define JPEG_FILE_ERROR (-23)
#define JPEG_INTERNAL_ERROR (-24)
#define JPEG_BAD_RST_MARKER (-25)
#define JPEG_THUMBNAIL_TOO_SMALL (-26)
#define JPEG_THUMBNAIL_BAD_COLOR (-27)
#define JPEG_BUFFER_TOO_SMALL (-28)
#define JPEG_UNSUPPORTED_FRAME (-29)
#define JPEG_COMMENT_ACCESS_ERROR (-30)
#define JPEG_RESERVED (-99)

/* ---- Sizes of the fixed tables inside the record ----------------------- */
#define QRL_FILE_BUFFER_SIZE 4096   /* file sources are read through this buffer */
#define QRL_MAX_COMPONENTS 4        /* room in the component array and scan selectors */
#define QRL_MAX_SAMPLING 4          /* largest sampling factor decoded (T.81 allows 1..4) */
/* Largest MCU: four components of at most 4x4 blocks each. */
#define QRL_MCU_MAX_BLOCKS (QRL_MAX_COMPONENTS * QRL_MAX_SAMPLING * QRL_MAX_SAMPLING)
#define QRL_ROW_INDEX_ENTRIES 8192  /* MCU rows recorded by region decoding */
#define QRL_QUANT_STORAGE 80        /* 64 entries in natural order + 16 zero guard entries */

/* ---- Records ------------------------------------------------------------ */

struct KERNEL_TABLE; /* per-instance table of kernel entry points (library-private) */

/* Derived Huffman decode table: 8-bit look-ahead plus canonical search data. */
typedef struct HUFFMAN_DECODE_TABLE {
    int32_t table_class;     /* 0 DC, 1 AC */
    int32_t table_id;        /* 0..3 */
    uint32_t lookahead[256]; /* (code length << 16) | symbol, 0 = longer code or none */
    uint16_t values[257];    /* symbols in DHT order */
    uint16_t min_code[17];   /* by code length 1..16 */
    int16_t max_code[18];    /* by code length 1..17; -1 = no code of this length */
    uint16_t value_index[17];/* by code length 1..16 */
} HUFFMAN_DECODE_TABLE;

/* Huffman encode table, indexed by symbol. */
typedef struct HUFFMAN_ENCODE_TABLE {
    int32_t code_length[256]; /* 0 = symbol has no code */
    uint16_t code[256];       /* right-aligned code */
} HUFFMAN_ENCODE_TABLE;

/* Quantization table slot. `coefficients` points at the first 8-byte-aligned
 * address of `storage`; the decoder keeps its derived table there, the
 * encoder the quality-scaled and then the forward table. */
typedef struct QUANT_TABLE {
    int32_t precision; /* Pq: 0 = 8-bit entries, 1 = 16-bit entries */
    int32_t table_id;
    int32_t accurate_fallback; /* decoder: the derived table holds the accurate form although
                                  dct_method asked for the fast one (see transform/transform.h) */
    int16_t *coefficients;
    int16_t storage[QRL_QUANT_STORAGE + 4];
} QUANT_TABLE;

/* Caller-supplied raw quantization table: 64 (8-bit) or 128 (16-bit) bytes
 * in zig-zag order. The record does not own `table`. */
typedef struct RAW_QUANT_TABLE {
    uint8_t *table;
    uint8_t table_id;
} RAW_QUANT_TABLE;

/* Caller-supplied raw Huffman table, slot 2 x id + class. */
typedef struct RAW_HUFFMAN_TABLE {
    uint8_t *bits;   /* 16 code-length counts */
    uint8_t *values; /* the symbols */
    uint8_t table_class; /* 0 DC, 1 AC */
    uint8_t table_id;
} RAW_HUFFMAN_TABLE;

/* One frame component. */
typedef struct COMPONENT_INFO {
    int32_t id;          /* Ci */
    int32_t h_sampling;  /* H */
    int32_t v_sampling;  /* V */
    int32_t quant_table; /* Tq */
} COMPONENT_INFO;

/* One component of a scan. */
typedef struct SCAN_COMPONENT {
    int32_t component_index; /* index into frame_components */
    int32_t h_sampling;
    int32_t v_sampling;
    HUFFMAN_DECODE_TABLE *dc_table;
    HUFFMAN_DECODE_TABLE *ac_table;
    QUANT_TABLE *quant_table;
} SCAN_COMPONENT;

/* One scan; allocated at SOS and kept while a scan is pending. */
typedef struct SCAN_INFO {
    int32_t scan_component_count; /* Ns */
    int32_t spectral_start;       /* Ss */
    int32_t spectral_end;         /* Se */
    int32_t approx_high;          /* Ah */
    int32_t approx_low;           /* Al */
    int32_t restart_interval;     /* frame's interval when the scan starts (encoder: restart counter) */
    int32_t next_mcu_column;      /* resume position of an interrupted scan */
    int32_t next_mcu_row;
    int32_t dc_predictors[QRL_MAX_COMPONENTS]; /* 16-bit values */
    SCAN_COMPONENT *scan_components; /* owned by the SCAN_INFO */
} SCAN_INFO;

/* Reader state saved at the start of an MCU row by region decoding. */
typedef struct ROW_INDEX_ENTRY {
    intptr_t position; /* file offset (file source) or read address (memory source); -1 = not recorded */
    int32_t dc_predictors[QRL_MAX_COMPONENTS];
    uint32_t bit_buffer_low;
    uint32_t bit_buffer_high;
    int32_t bit_count;
    int32_t pending_marker;
} ROW_INDEX_ENTRY;

/* Neighbour ring of smooth upsampling: four rows of MCU slots. */
typedef struct NEIGHBOUR_RING {
    int16_t *rows[4];
    int32_t last_row; /* MCU row last stored */
} NEIGHBOUR_RING;

/* Caller record through which coefficients or transformed blocks are
 * delivered instead of pixels. planes_mode 0: quantized coefficients;
 * any other value: inverse-transformed blocks. */
typedef struct COEFFICIENT_PLANES {
    int32_t planes_mode;
    int16_t *plane[QRL_MAX_COMPONENTS];
} COEFFICIENT_PLANES;

/* The stream reader (and, when encoding, the output stream). */
typedef struct INPUT_SOURCE {
    uint64_t bit_buffer;       /* entropy-coder bit accumulator */
    struct KERNEL_TABLE *kernel_table;
    int32_t bit_count;
    uint8_t *cur;              /* next byte to read (or write) */
    uint8_t *start;            /* start of the readable (writable) area */
    uint8_t *end;              /* one past the last readable (writable) byte */
    int32_t position;          /* stream bytes consumed (written) so far */
    int32_t size;              /* jpeg_buffer_size, or the file buffer size */
    int32_t avail;             /* bytes readable at cur */
    int32_t eob_run;           /* progressive end-of-band run */
    uint8_t *pixel_cursor;     /* work word of the pixel stages */
    uint8_t pending_marker;    /* marker met inside entropy-coded data; 0 = none */
    int32_t scan_channel_offset; /* output channel of the current scan's first component */
    void *file;                /* open JPEG file, or null for a memory source */
    uint8_t file_buffer[QRL_FILE_BUFFER_SIZE];
} INPUT_SOURCE;

/* The library's working state, embedded in the codec record. */
typedef struct JPEG_PROPERTIES {
    /* Operation state; roi, dct_method and interrupt_after_mcu are set by the caller. */
    int32_t io_mode;             /* -1 after codec_init */
    int32_t roi[4];              /* left, top, right, bottom; all 0 = whole image. In output pixels
                                    (of the reduced image in the 1/2, 1/4, 1/8 modes); right and bottom
                                    are exclusive, and 0 (or past the image) means the image's right or
                                    bottom edge, so left or top alone selects the rest of the image;
                                    negative left or top counts as 0. At 1/1 a request that reaches
                                    every edge of the image is a whole decode (roi is cleared to 0,
                                    the result is JPEG_OK). A region decode returns
                                    JPEG_ROI_OK and leaves its scan pending: a second region decode on
                                    the same record and stream (without a header read in between)
                                    starts from the row index. The index has one entry per MCU row of
                                    the tallest frame (QRL_ROW_INDEX_ENTRIES); rows past it would be
                                    passed over without being recorded. */
    int32_t dct_method;          /* 1 accurate (default), 0 fast */
    int32_t interrupt_after_mcu; /* nonzero: return JPEG_INTERRUPT_OK after the next MCU */
    int32_t pending_roi[4];      /* region of the decode that left current_scan pending; a call that
                                    resumes it decodes this region again (roi then holds an output) */

    /* Private copy of the public fields, with line_bytes after image_subsampling. */
    uint8_t *image_pixels;
    int32_t image_width;
    int32_t image_height;
    int32_t image_pad_bytes;
    int32_t image_channels;
    int32_t image_color;
    int32_t image_subsampling;
    int32_t line_bytes;          /* signed distance in bytes between two rows */
    const char *jpeg_file_name;
    uint8_t *jpeg_buffer;
    int32_t jpeg_buffer_size;
    int32_t jpeg_width;
    int32_t jpeg_height;
    int32_t jpeg_channels;
    int32_t jpeg_color;
    int32_t jpeg_subsampling;
    int32_t thumbnail_width;
    int32_t thumbnail_height;
    int32_t needs_color_conversion;
    int32_t needs_upsampling;
    int32_t jpeg_quality;

    /* Derived geometry. */
    int32_t partial_scan;  /* current scan carries fewer components than the frame */
    int32_t mcus_per_row;
    int32_t mcu_rows;

    /* Table stores. */
    int32_t quant_tables_defined;
    int32_t quant_table_count;
    int32_t ac_table_count;
    int32_t dc_table_count;
    int32_t huffman_table_bound;
    QUANT_TABLE quant_tables[4];
    HUFFMAN_DECODE_TABLE ac_huffman_tables[4];
    HUFFMAN_DECODE_TABLE dc_huffman_tables[4];
    int32_t custom_quant_tables;   /* caller filled raw_quant_tables */
    int32_t custom_huffman_tables; /* caller filled raw_huffman_tables */
    RAW_QUANT_TABLE raw_quant_tables[4];
    RAW_HUFFMAN_TABLE raw_huffman_tables[8];
    uint8_t ac_table_of_scan_component[QRL_MAX_COMPONENTS];
    uint8_t dc_table_of_scan_component[QRL_MAX_COMPONENTS];

    /* Encoder tables and state. */
    int16_t *forward_quant_tables[4];
    HUFFMAN_ENCODE_TABLE dc_encode_tables[4];
    HUFFMAN_ENCODE_TABLE ac_encode_tables[4];
    int32_t encoder_state[12];

    /* Frame descriptor. */
    int32_t expect_frame;        /* 1 while a frame header may still be read */
    int32_t frame_precision;
    int32_t frame_height;
    int32_t frame_width;
    int32_t frame_component_count;
    COMPONENT_INFO *frame_components; /* four entries, owned by the record */
    int32_t max_h_sampling;
    int32_t max_v_sampling;
    int32_t restart_interval;    /* MCUs per restart interval; 0 = none */
    SCAN_INFO *current_scan;     /* scan being decoded or pending */
    int32_t scans_done;          /* scans routed through the coefficient buffer */
    int32_t dc_complete_count;
    int32_t components_complete_count;

    /* Input source and kernel table. */
    INPUT_SOURCE input;
    struct KERNEL_TABLE *kernel_table;

    /* Application segments. */
    int32_t adobe_found;
    uint16_t adobe_version;
    uint16_t adobe_flags0;
    uint16_t adobe_flags1;
    int32_t adobe_transform;
    int32_t jfif_found;
    uint16_t jfif_version;
    uint8_t jfif_units;
    uint16_t jfif_x_density;
    uint16_t jfif_y_density;
    uint8_t *jpeg_comment;       /* caller's comment buffer, not owned */
    uint16_t jpeg_comment_size;  /* in: capacity; out: length of the last comment */

    /* Work areas. */
    int16_t *mcu_buffer;         /* 32-byte aligned, inside mcu_work_area */
    int16_t *coefficient_buffer; /* whole-image coefficients of multi-scan decoding */
    int32_t coefficient_buffer_blocks; /* blocks the coefficient buffer holds */
    int32_t coefficient_clear_blocks;  /* leading blocks zero or written by this image; the rest may
                                          hold an earlier image's coefficients */
    int16_t *coefficient_spare;        /* an earlier image's buffer, kept for the next one */
    int32_t coefficient_spare_blocks;  /* blocks the spare holds */
    ROW_INDEX_ENTRY *row_index;  /* region decoding, QRL_ROW_INDEX_ENTRIES entries */
    COEFFICIENT_PLANES *coefficient_planes; /* caller's, not owned */
    int32_t smooth_upsampling;   /* 0 replicate chroma, 1 interpolate */
    NEIGHBOUR_RING *neighbour_ring;
    int32_t neighbour_ring_blocks; /* blocks per ring row the ring was sized for */
    uint8_t mcu_work_area[QRL_MCU_MAX_BLOCKS * 64 * 2 + 32];

    /* Resource limits of a decode, set by codec_init; the caller may change
     * them between calls (0 or less: the default). Exceeding one gives
     * JPEG_MEMORY_ERROR in every mode. */
    int64_t max_coefficient_bytes; /* whole-image coefficient buffer and smoothing ring; default 1 GiB */
    int32_t max_scans;             /* scans one call decodes; default 500 */

    /* Comment buffer bookkeeping, set by codec_init: the capacity taken from
     * jpeg_comment_size for the buffer jpeg_comment_seen, and the length last
     * written back (-1: none). A length the library wrote back is never taken
     * as the capacity of the same buffer. */
    uint8_t *jpeg_comment_seen;
    int32_t jpeg_comment_capacity;
    int32_t jpeg_comment_reported;

    /* Damaged and cut-short data. Every image decode (modes 2, 3, 6, 7 and
     * 14 to 19) keeps going where the entropy-coded data end early or stop at
     * an unexpected marker: the blocks not reached are decoded from zero bits
     * (a progressive image is output from the coefficients received so far),
     * and the result stays the code the failure gives (JPEG_MEMORY_ERROR when
     * a memory stream ends, JPEG_FILE_ERROR when a file ends, ...). A stream
     * whose every MCU was decoded but whose EOI marker is missing gives
     * JPEG_OK. valid_rows then tells how far the output holds the image:
     * the count of output rows, from the top, decoded from the data (the
     * output height when the image is complete; for a progressive image, the
     * rows reached by the scan that was cut short); -1 while a decode is
     * interrupted and after the other modes. The count is kept to whole MCU
     * rows. data_end_row is the library's own: the first full-size pixel
     * row whose MCU row the data did not reach, -1 when none. */
    int32_t valid_rows;
    int32_t data_end_row;
    /* Library-private: nonzero while the Huffman tables come from a
     * tables-only read (modes 4, 5); otherwise a read that parses a stream
     * from its start (header reads 0 and 1, whole decodes other than 6 and
     * 7) clears the tables first, so that a scan never uses a table an
     * earlier stream (or an earlier decode of the same stream) defined. */
    int32_t tables_from_tables_read;
} JPEG_PROPERTIES;

/* ---- Metadata segments (EXIF, XMP, ICC profile, comments) -------------- */
#define QRL_MAX_ICC_CHUNKS 255 /* APP2 chunks of one ICC profile (8-bit sequence numbers) */
#define QRL_MAX_COMMENTS 16    /* COM segments whose place is recorded */
#define QRL_ICC_CHUNK_DATA 65519 /* most profile bytes one APP2 chunk carries */

/* Kinds of metadata for codec_metadata_view and codec_metadata_copy. */
#define METADATA_EXIF 1        /* TIFF structure of the APP1 Exif segment (after "Exif\0\0") */
#define METADATA_XMP 2         /* XMP packet of the APP1 segment (after its namespace name) */
#define METADATA_COMMENT 3     /* a COM segment's bytes; index 0..comment_count-1 */
#define METADATA_ICC_PROFILE 4 /* view: chunk `index` (0 = sequence number 1); copy: whole profile */

/* Where a segment's payload lies in the stream: the offset of its first byte
 * from the start of the file or of jpeg_buffer, and its length. offset 0 = none. */
typedef struct SEGMENT_PLACE {
    int64_t offset;
    int32_t size;
} SEGMENT_PLACE;

/* What a header read found, filled while the header is parsed (the header
 * modes, or a decode that reads the header itself; segments after the frame
 * header count too); nothing is copied. The first Exif and the first XMP
 * segment count; later ones are passed over. */
typedef struct JPEG_METADATA {
    int32_t from_file;        /* 1: places are file offsets; 0: offsets into memory_source */
    const uint8_t *memory_source; /* the jpeg_buffer that was read (memory sources) */
    int64_t memory_source_size;
    SEGMENT_PLACE exif;
    SEGMENT_PLACE xmp;
    int32_t orientation;      /* EXIF orientation 1..8; 0 = no tag, or EXIF that cannot be read */
    int32_t exif_damaged;     /* 1: the EXIF structure was refused (offset outside it, IFD loop) */
    int32_t icc_chunk_count;  /* chunks the profile declares; 0 = none, -1 = chunks that contradict
                                 each other (count, range or a repeated sequence number) */
    int32_t icc_profile_size; /* bytes of the assembled profile; 0 = none (also when a chunk is missing) */
    int32_t icc_chunks_seen;  /* APP2 ICC chunks met, whether or not they form a profile */
    SEGMENT_PLACE icc_chunks[QRL_MAX_ICC_CHUNKS]; /* by sequence number - 1 */
    int32_t comment_count;    /* COM segments recorded (at most QRL_MAX_COMMENTS) */
    SEGMENT_PLACE comments[QRL_MAX_COMMENTS];
    int32_t recording;        /* library: 1 while a call that parses the header runs */
} JPEG_METADATA;

/* The codec record: public fields first, then the library's state. */
typedef struct JPEG_CODEC_RECORD {
    int32_t use_internal_properties; /* nonzero: skip validation and the copy into props */
    uint8_t *image_pixels;           /* caller's pixel buffer */
    int32_t image_width;             /* 1..65535 */
    int32_t image_height;            /* -65535..65535; negative = bottom row first */
    int32_t image_pad_bytes;         /* bytes after the last pixel of each row */
    int32_t image_channels;          /* bytes per pixel */
    int32_t image_color;             /* COLOR_* of the pixel buffer */
    int32_t image_subsampling;       /* 0, or 2 with COLOR_YCBCR: packed Y Cb Y Cr */
    const char *jpeg_file_name;      /* file I/O modes */
    uint8_t *jpeg_buffer;            /* memory I/O modes; an encode into memory may use up to 8
                                        bytes past the stream it writes (within jpeg_buffer_size)
                                        as scratch */
    int32_t jpeg_buffer_size;
    int32_t jpeg_width;              /* out (read) / in (write) */
    int32_t jpeg_height;
    int32_t jpeg_channels;
    int32_t jpeg_color;
    int32_t jpeg_subsampling;
    int32_t thumbnail_width;         /* out: JFIF thumbnail size, 0 when none */
    int32_t thumbnail_height;
    int32_t needs_color_conversion;
    int32_t needs_upsampling;
    int32_t jpeg_quality;            /* write: quality scaling the quantization tables */
    JPEG_PROPERTIES props;

    /* ---- Metadata extension (set to defaults by codec_init) ----
     * metadata: out, where the last header read found EXIF, XMP, ICC and COM
     * data (read it with codec_metadata_view / codec_metadata_copy).
     * apply_orientation: in, decode; 1 writes the pixels upright as the EXIF
     * orientation says (roi then counts in upright pixels), 0 (default) keeps
     * the stored order.
     * write_icc_profile, write_exif, write_xmp: in, encode; data the encoder
     * writes after the JFIF or Adobe segment (null or size 0: none). The
     * profile goes into APP2 chunks of at most QRL_ICC_CHUNK_DATA bytes, the
     * EXIF block (a TIFF structure, without "Exif\0\0") and the XMP packet
     * into one APP1 segment each; the record does not own them. */
    JPEG_METADATA metadata;
    int32_t apply_orientation;
    const uint8_t *write_icc_profile;
    int32_t write_icc_profile_size;
    const uint8_t *write_exif;
    int32_t write_exif_size;
    const uint8_t *write_xmp;
    int32_t write_xmp_size;
    /* ---- Band-wise pixel input of codec_write (opt-in; null: off) ---------
     * When image_row_source is set, an image encode from pixels (modes 8, 9,
     * 12, 13) does not need the whole image in memory: image_pixels points at
     * a buffer of at least 16 rows (each image_width pixels plus
     * image_pad_bytes), while image_width and image_height (positive: rows
     * top first) describe the whole image. Before the encoder reads rows
     * first_row .. first_row + row_count - 1 (one MCU row: at most 16 rows,
     * in order from the top of the image) it calls
     * image_row_source(image_row_context, first_row, row_count, image_pixels),
     * which stores those rows from the start of the buffer and returns 0; any
     * other value ends the encode with JPEG_FILE_ERROR. The stream is the one
     * the whole image gives. An incremental encode resumes with the same
     * buffer. Coefficient-plane input does not use these fields. */
    int32_t (*image_row_source)(void *context, int32_t first_row, int32_t row_count, uint8_t *rows);
    void *image_row_context;
    /* ---- Encoder coding options (appended; codec_init sets them to 0) ---- */
    /* write: nonzero codes a sequential image (modes JPEG_IO_ENCODE_FILE and
       JPEG_IO_ENCODE_MEM) with Huffman tables optimised for it instead of the
       standard ones: the whole image is quantized first (two bytes per
       coefficient of working memory), the symbols counted, and the optimal
       tables written in place of the standard ones. The coefficients, the
       restart intervals and the pixels the file decodes to stay the same; the
       file is smaller. Ignored for progressive writes (which always optimise),
       the abbreviated modes and writes with interrupt_after_mcu set. */
    int32_t optimize_coding;
    /* write: nonzero makes a progressive write (props.scans_done = 1) of a
       gray or YCbCr image try several scan scripts on its coefficients (other
       splits of the luminance band, scripts without successive
       approximation) and write the smallest. The coefficients and pixels stay the same. Costs
       about one entropy-coding pass per script tried, and scratch memory of
       up to 256 bytes per block. */
    int32_t choose_scan_script;
} JPEG_CODEC_RECORD;

/* Library version record. */
typedef struct VERSION_INFO {
    int32_t major;
    int32_t minor;
    int32_t build;
    const char *name;
    const char *version;
    const char *internal_version;
    const char *build_date;
    const char *build_tool;
} VERSION_INFO;

/* ---- Library interface -------------------------------------------------- */
QUORREL_API int32_t codec_init(JPEG_CODEC_RECORD *record);
QUORREL_API int32_t codec_free(JPEG_CODEC_RECORD *record);
QUORREL_API int32_t codec_read(JPEG_CODEC_RECORD *record, int32_t io_mode);
QUORREL_API int32_t codec_write(JPEG_CODEC_RECORD *record, int32_t io_mode);
QUORREL_API const char *codec_error_text(int32_t code);
QUORREL_API const VERSION_INFO *codec_version(void);

/* ---- Lossless transforms -------------------------------------------------
 * codec_transform rewrites a JPEG stream turned, flipped or cropped without
 * decoding it to pixels: the quantized coefficients are read from the source,
 * moved block by block (each block's coefficients transposed or sign-flipped
 * as the geometry asks) and entropy-coded again, so nothing is lost.
 *
 * The geometric transform is one of the eight JPEG_TRANSFORM_* codes (any
 * sequence of turns and flips comes down to one of them; see
 * codec_transform_compose). A crop is applied after it, in the coordinates of
 * the transformed image. Blocks move in whole iMCUs (the MCU, or 8x8 pixels
 * for a one-component image), so:
 * - the crop's left and top edges are moved left and up to the iMCU grid, the
 *   width and height growing by as much (the crop's right and bottom edges
 *   stay);
 * - a flip (also the one inside a rotation or a transverse) mirrors the whole
 *   iMCUs of the image; the partial iMCUs at the right or bottom edge of the
 *   source cannot move and stay where they are (unflipped). With `trim` those
 *   partial edge iMCUs are dropped from the output instead (when the output
 *   reaches that edge); with `perfect` the call refuses such a transform with
 *   JPEG_NOT_SUPPORTED and writes nothing.
 * Transposing transforms swap the components' sampling factors, the
 * quantization tables (transposed with the coefficients) and the JFIF pixel
 * densities. */
#define JPEG_TRANSFORM_NONE 0
#define JPEG_TRANSFORM_FLIP_H 1     /* mirror left-right */
#define JPEG_TRANSFORM_FLIP_V 2     /* mirror top-bottom */
#define JPEG_TRANSFORM_TRANSPOSE 3  /* across the top-left to bottom-right diagonal */
#define JPEG_TRANSFORM_TRANSVERSE 4 /* across the top-right to bottom-left diagonal */
#define JPEG_TRANSFORM_ROT_90 5     /* clockwise */
#define JPEG_TRANSFORM_ROT_180 6
#define JPEG_TRANSFORM_ROT_270 7    /* clockwise (90 counter-clockwise) */

#define JPEG_COPY_NONE 0 /* keep only the JFIF and Adobe segments (they say what the colors are) */
#define JPEG_COPY_ALL 1  /* keep every APPn and COM segment before the first scan */
#define JPEG_COPY_ICC 2  /* JFIF and Adobe segments and the APP2 ICC profile chunks */

typedef struct JPEG_TRANSFORM {
    int32_t transform;   /* JPEG_TRANSFORM_* */
    int32_t crop;        /* nonzero: keep only the crop rectangle below */
    int32_t crop_x;      /* left edge, in pixels of the transformed image (0 and up) */
    int32_t crop_y;      /* top edge */
    int32_t crop_width;  /* 0: to the right edge */
    int32_t crop_height; /* 0: to the bottom edge */
    int32_t trim;        /* nonzero: drop the partial edge iMCUs a flip cannot move */
    int32_t perfect;     /* nonzero: refuse (JPEG_NOT_SUPPORTED) a flip that would leave
                            partial edge iMCUs unmoved */
    int32_t progressive; /* nonzero: write a progressive stream (optimised tables per scan) */
    int32_t optimize;    /* nonzero: sequential stream with Huffman tables optimised for the
                            image (the standard tables otherwise) */
    int32_t copy_segments; /* JPEG_COPY_*. With a transform or a crop, a JFIF segment's
                              thumbnail is dropped and JFXX thumbnail segments are left out
                              (they no longer show the image), and an EXIF block's image size
                              (PixelXDimension, PixelYDimension) is rewritten and its
                              thumbnail (IFD1) unlinked; its orientation tag stays as it is
                              unless auto_orient */
    int32_t auto_orient; /* nonzero: first turn the image as the source's EXIF orientation
                            says (then `transform`, then the crop) and set the tag to 1 */
} JPEG_TRANSFORM;

/* Reads the JPEG stream of `source` (memory when its jpeg_buffer is set, else
 * the file jpeg_file_name) and writes the transformed stream through
 * `destination` with write mode io_mode: JPEG_IO_ENCODE_FILE (jpeg_file_name)
 * or JPEG_IO_ENCODE_MEM (jpeg_buffer, jpeg_buffer_size capacity). Both records
 * have been through codec_init. On success the destination's jpeg_width,
 * jpeg_height, jpeg_channels, jpeg_color and jpeg_subsampling describe the new
 * stream and jpeg_buffer_size holds its length. The source record is used for
 * a coefficient decode (its settings such as max_coefficient_bytes apply; its
 * public fields are left as they were). The written stream is sequential
 * (SOF0, or SOF1 when a quantization table needs 16-bit entries) or
 * progressive (SOF2), without restart markers. Coefficients outside the range
 * an 8-bit stream can code give JPEG_DATA_ERROR; a crop outside the image,
 * an unknown code or a bad mode JPEG_INVALID_PROPERTIES. */
QUORREL_API int32_t codec_transform(JPEG_CODEC_RECORD *source, JPEG_CODEC_RECORD *destination,
                                    int32_t io_mode, const JPEG_TRANSFORM *transform);

/* The JPEG_TRANSFORM_* code of `first` followed by `then` (for example
 * FLIP_H then ROT_90 is TRANSVERSE). -1 for a code outside 0..7. */
QUORREL_API int32_t codec_transform_compose(int32_t first, int32_t then);

/* ---- Metadata interface --------------------------------------------------
 * codec_metadata_view: for a header read from memory, the address and length
 * of one payload inside the buffer that was read (METADATA_ICC_PROFILE: chunk
 * `index` alone). Absent: JPEG_OK with *data null and *size 0. A file source:
 * JPEG_NOT_SUPPORTED (use codec_metadata_copy).
 * codec_metadata_copy: copies one payload into dest (capacity bytes); for
 * METADATA_ICC_PROFILE the whole profile, assembled from its chunks in
 * sequence order. A file source is read again from jpeg_file_name. *size is
 * the payload's length (0 when absent); a dest too small for it gives
 * JPEG_BUFFER_TOO_SMALL and nothing copied. A bad kind or index:
 * JPEG_INVALID_PROPERTIES. */
QUORREL_API int32_t codec_metadata_view(const JPEG_CODEC_RECORD *record, int32_t kind, int32_t index,
                                        const uint8_t **data, int32_t *size);
QUORREL_API int32_t codec_metadata_copy(const JPEG_CODEC_RECORD *record, int32_t kind, int32_t index,
                                        uint8_t *dest, int32_t capacity, int32_t *size);
/* The orientation (1..8) in a TIFF structure as the Exif segment carries it,
 * either byte order. JPEG_OK with *orientation 0 when the tag is absent or
 * out of range; JPEG_DATA_ERROR (and 0) when the structure cannot be read: an
 * IFD or the tag's entry outside the data, or a loop in the IFD chain. */
QUORREL_API int32_t codec_exif_orientation(const uint8_t *tiff, int32_t size, int32_t *orientation);
/* The description ('desc' tag) of an ICC profile as text, zero-terminated
 * and cut to capacity - 1 bytes (v2 textDescription ASCII, or the first
 * record of a v4 multiLocalizedUnicode with characters above 0x7E written as
 * '?'). JPEG_DATA_ERROR when the profile has no readable description. */
QUORREL_API int32_t codec_icc_description(const uint8_t *profile, int32_t size, char *text,
                                          int32_t capacity);
/* ---- Fault-guard installation (process-wide) ----------------------------
 * 0 (default): the handlers that turn access and arithmetic faults inside a
 * call into JPEG_EXCEPTION_DETECTED are installed by the first call and stay
 * installed when the program had no handlers of its own for those signals
 * (no system call per call). 1: they are installed and removed around every
 * call, as before; a program that installs its own SIGSEGV, SIGBUS or SIGFPE
 * handlers after its first codec call asks for this first. Returns JPEG_OK,
 * or JPEG_NOT_SUPPORTED for any other mode. */
QUORREL_API int32_t codec_set_fault_guard_mode(int32_t per_call);

#ifdef __cplusplus
}
#endif

#endif /* QUORREL_CODEC_H */
