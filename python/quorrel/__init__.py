"""quorrel: JPEG decoding to and encoding from NumPy arrays.

    import quorrel
    pixels = quorrel.decode("photo.jpg")                  # (h, w, 3) uint8
    small = quorrel.decode(data, scale=4, color="gray")   # (h/4, w/4)
    jpeg = quorrel.encode(pixels, quality=90)             # bytes

Every decode and encode releases the GIL and uses a codec record of its own,
so threads work at once; decode_many spreads a list of images over cores.
Failures raise quorrel.Error (a ValueError) with the library's error code.
"""
from ._quorrel import (
    MAX_OUTPUT_BYTES,
    DecodeWarning,
    Error,
    coefficients,
    decode,
    decode_many,
    encode,
    icc_profile,
    info,
    library_version,
    thumbnail,
    transform,
)

__version__ = library_version

__all__ = [
    "MAX_OUTPUT_BYTES",
    "DecodeWarning",
    "Error",
    "coefficients",
    "decode",
    "decode_many",
    "encode",
    "icc_profile",
    "info",
    "library_version",
    "thumbnail",
    "transform",
]
