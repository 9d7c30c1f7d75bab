// The Python functions' docstrings (help(quorrel.decode) and the like).
#pragma once

namespace qrl_py::doc {

// Help text for the header query. Its keys follow ImageInfo as read_info fills it: exif_size and
// xmp_size are 0 whenever the library reports a zero offset for that block, and a comment counts
// as present only when the library changed the comment size it was given.
inline constexpr const char *kInfo = R"(Header facts of a JPEG stream.

data: the JPEG bytes (bytes, bytearray, memoryview, a uint8 NumPy array, mmap,
any contiguous buffer of bytes; used in place) or a path (str or os.PathLike).

Returns a dict: width, height, components (1, 3 or 4), color ('ycbcr', 'gray',
'rgb', 'cmyk', 'ycck' or 'other': the stream's color), subsampling ('444',
'422', '420' or 'other'), sampling (one (h, v) factor pair per component),
component_ids, frame ('baseline', 'extended', 'progressive' or 'other'),
progressive (bool), restart_interval (MCUs, 0 for none), thumbnail_size
((width, height) of the JFIF or JFXX thumbnail, (0, 0) for none), comment
(the comment segment's bytes, or None), orientation (the EXIF orientation
1..8, 0 when there is none), icc_profile_size, exif_size and xmp_size (bytes;
0 when absent).

Raises quorrel.Error when the header cannot be read.)";

// Help text for decode, carried out by decode_image. Each side is (side + scale - 1) / scale, so
// 1001 at scale 8 gives 126. A region starting at or past the right or bottom edge is refused, and
// its width and height are cut to what remains. 'ycbcr' from a 2x1 frame with orientation 2 to 8
// is refused unless orient is False. The allocation limit is checked against kMaxOutputBytes only
// when no out array is given.
inline constexpr const char *kDecode = R"(Decodes a JPEG stream into a NumPy array.

data: the JPEG bytes (any bytes-like object, used in place without a copy) or
a path (str or os.PathLike), which is read.
color: 'rgb' (default), 'bgr', 'gray', 'cmyk' (needed for four-component
files) or 'ycbcr' (three-component frames sampled 1x1 or 2x1).
scale: 1, 2, 4 or 8: decode at 1/scale size (each side rounded up).
region: (x, y, width, height) in output pixels (after scaling): decode only
this rectangle, clipped at the image's right and bottom edges.
smooth: interpolate subsampled chroma instead of replicating it.
fast: the fast transform family (slightly less accurate).
orient: True (default) writes the pixels upright as the EXIF orientation says
(orientations 5 to 8 swap width and height; region then counts in upright
pixels); False keeps the stored order.
out: a C-contiguous, writeable uint8 array of exactly the result's shape to
decode into; it is returned. Without it a new array is allocated (at most
quorrel.MAX_OUTPUT_BYTES; pass out to decode larger images).
threads: must be 1; one image decodes on one thread (decode_many spreads
images over threads).
strict: True (default) raises quorrel.Error on damaged data. False returns
what the library decoded, with a quorrel.DecodeWarning: a sequential stream
cut short decodes to its end from zero bits; for streams that fail before
pixels are written (e.g. a progressive stream cut short) the array is zeros
(or out keeps its content).

Returns an array of shape (height, width, channels), 2-D (height, width) for
'gray'. The GIL is released while decoding; every call uses a codec record of
its own, so threads may decode at once.

Raises quorrel.Error (a ValueError; .code is the library's JPEG_* code or None,
.message the text) when decoding fails; ValueError or TypeError for bad
arguments (including an out array of the wrong shape, dtype or layout).)";

// Help text for decode_many. A record of its own per thread matches the storage argument of
// decode_image, which initialises that record before each image and frees it after.
inline constexpr const char *kDecodeMany = R"(Decodes many JPEG streams on several threads.

items: an iterable of what decode takes as data (bytes-like objects or paths).
The options are decode's; out, when given, holds one array per item (a list
of arrays, or one array whose first axis runs over the items).
threads: worker threads (0, the default: one per processor core); each
thread uses its own codec record, and the GIL is released meanwhile.

Returns a list of arrays in the order of items. The first failing item (in
that order) raises quorrel.Error, its message starting with 'item N: '.)";

// Help text for encode. encode_image refuses sides outside 1 to 65535 and rows lying closer
// together than one row of pixels. describe_encode drops the restart interval for progressive
// streams and writes at most 65531 bytes of the comment.
inline constexpr const char *kEncode = R"(Encodes a uint8 array as a JPEG stream.

array: shape (h, w) or (h, w, 1) for gray, (h, w, 3) or (h, w, 4), dtype uint8,
any strides (padded or backwards rows are read in place; other layouts are
gathered first).
quality: 1 to 100 (default 75), scaling the standard quantization tables.
subsampling: '420' (default), '422' or '444': the chroma layout of a color
image (gray and CMYK images are not subsampled).
progressive: write a progressive frame with optimised Huffman tables.
fast: the fast forward transform.
restart: restart interval in MCUs (sequential streams only).
comment: the comment segment's text (str, written as UTF-8, or bytes); None
writes the library's own comment, '' none at all.
icc: an ICC profile to write (bytes-like, in APP2 chunks); exif: an EXIF block
to write (a TIFF structure; a leading "Exif\0\0" is dropped).
color: how to read 3 or 4 channels: 'rgb' (default), 'bgr' (a fourth
channel, e.g. alpha, is ignored) or 'cmyk' (written as a CMYK stream).

Returns the stream as bytes. The GIL is released while encoding. Raises
quorrel.Error when the library refuses, ValueError or TypeError for bad
arguments.)";

// Help text for thumbnail. decode_thumbnail leaves the width at 0 and the pixels null when the
// header reports a thumbnail side of 0 or less, and it only ever decodes three channels, RGB or
// BGR.
inline constexpr const char *kThumbnail = R"(The JFIF or JFXX thumbnail of a JPEG stream.

data: as for decode. color: 'rgb' (default) or 'bgr'.
Returns an array of shape (h, w, 3), or None when the stream has no thumbnail.
Raises quorrel.Error when the stream cannot be read.)";

// Help text for coefficients. decode_coefficients counts blocks over whole MCUs: a 100x75 frame
// with 2x2 luma and 1x1 chroma has 7 by 5 MCUs, so luma gets 14 block columns by 10 rows and
// chroma 7 by 5. The tables come from scan_segments, reordered from zigzag to natural order.
inline constexpr const char *kCoefficients = R"(The quantized DCT coefficients of a JPEG stream.

data: as for decode.
Returns a dict: width, height, color (of the stream), components (per frame
component a dict: id, sampling (h, v), table (its quantization table id) and
coefficients, an int16 array of shape (block rows, block columns, 8, 8)
indexed [by, bx, v, u], u the horizontal frequency, covering whole MCUs) and
tables ({id: uint16 array (8, 8) in the same natural order}), so that
coefficients * tables[table] are the dequantized values.
Raises quorrel.Error when decoding fails.)";

// Help text for icc_profile. read_icc_profile gives an empty profile when the library reports a
// size of 0 or less, and it trims the bytes to the count codec_metadata_copy says it copied.
inline constexpr const char *kIccProfile = R"(The ICC profile of a JPEG stream.

data: as for decode.
Returns the profile's bytes, assembled from its APP2 chunks, or None when the
stream has none (or its chunks do not form a whole profile).
Raises quorrel.Error when the header cannot be read.)";

// Help text for transform. transform_stream refuses input over 1 GiB and starts its output buffer
// at twice the input plus 64 KiB, doubling it each time the library reports JPEG_BUFFER_TOO_SMALL.
inline constexpr const char *kTransform = R"(A lossless transform of a JPEG stream: turned, flipped or cropped on its
quantized coefficients, without decoding to pixels.

data: as for decode.
auto_orient: first turn the image as its EXIF orientation says, and set the
    tag to 1.
transpose, transverse, rotate (0, 90, 180, 270, clockwise), flip
    ("horizontal" or "vertical"): applied in this order after auto_orient.
crop: (x, y, width, height) in pixels of the turned image, applied last; the
    left and top edges move to the MCU grid.
trim: drop the partial edge MCUs a flip cannot move; perfect: raise
    quorrel.Error instead of leaving them in place.
progressive, optimize: re-code the entropy data (progressive, or sequential
    with optimised Huffman tables).
copy: "all" (default), "icc" or "none": the other segments kept; the EXIF
    image size is updated and thumbnails dropped when they no longer hold.
Returns the new stream's bytes, the same bytes `quorrel transform` writes.
Raises quorrel.Error when the library refuses the stream or the request.)";

} // namespace qrl_py::doc
