"""Type stubs of the quorrel module."""
import mmap
import os
from typing import Any, Iterable, Literal, Optional, Sequence, TypedDict, Union

import numpy
import numpy.typing

# JPEG bytes used in place (anything exporting a contiguous byte buffer), or a path that is read.
Data = Union[bytes, bytearray, memoryview, mmap.mmap, numpy.ndarray, str, os.PathLike[str], os.PathLike[bytes]]
Color = Literal["rgb", "bgr", "gray", "cmyk", "ycbcr"]
Region = tuple[int, int, int, int]
UInt8Array = numpy.typing.NDArray[numpy.uint8]

MAX_OUTPUT_BYTES: int
library_version: str
__version__: str

class Error(ValueError):
    """A decode or encode failed: `code` is the library's JPEG_* code (None for the module's own refusals)."""

    code: Optional[int]
    message: str

class DecodeWarning(UserWarning):
    """A damaged stream was decoded with strict=False; the image is incomplete."""

class Info(TypedDict):
    width: int
    height: int
    components: int
    color: Literal["ycbcr", "gray", "rgb", "bgr", "cmyk", "ycck", "other"]
    subsampling: Literal["444", "422", "420", "other"]
    sampling: list[tuple[int, int]]
    component_ids: list[int]
    frame: Literal["baseline", "extended", "progressive", "other"]
    progressive: bool
    restart_interval: int
    thumbnail_size: tuple[int, int]
    comment: Optional[bytes]
    orientation: int
    icc_profile_size: int
    exif_size: int
    xmp_size: int

class Component(TypedDict):
    id: int
    sampling: tuple[int, int]
    table: int
    coefficients: numpy.typing.NDArray[numpy.int16]

class Coefficients(TypedDict):
    width: int
    height: int
    color: str
    components: list[Component]
    tables: dict[int, numpy.typing.NDArray[numpy.uint16]]

def info(data: Data) -> Info:
    """Header facts of a JPEG stream; raises Error when the header cannot be read."""

def decode(
    data: Data,
    *,
    color: Color = "rgb",
    scale: Literal[1, 2, 4, 8] = 1,
    region: Optional[Region] = None,
    smooth: bool = False,
    fast: bool = False,
    orient: bool = True,
    out: Optional[UInt8Array] = None,
    threads: int = 1,
    strict: bool = True,
) -> UInt8Array:
    """Decodes to (h, w, channels) uint8, (h, w) for gray; into `out` when given. Releases the GIL."""

def decode_many(
    items: Iterable[Data],
    *,
    color: Color = "rgb",
    scale: Literal[1, 2, 4, 8] = 1,
    region: Optional[Region] = None,
    smooth: bool = False,
    fast: bool = False,
    orient: bool = True,
    out: Optional[Sequence[UInt8Array]] = None,
    threads: int = 0,
    strict: bool = True,
) -> list[UInt8Array]:
    """Decodes every item (threads: 0 = one per core); the first failure in item order raises Error."""

def encode(
    array: numpy.typing.ArrayLike,
    *,
    quality: int = 75,
    subsampling: Literal["444", "422", "420"] = "420",
    progressive: bool = False,
    fast: bool = False,
    restart: int = 0,
    comment: Union[str, bytes, None] = None,
    icc: Optional[bytes] = None,
    exif: Optional[bytes] = None,
    color: Optional[Literal["rgb", "bgr", "gray", "cmyk"]] = None,
) -> bytes:
    """Encodes a (h, w), (h, w, 1), (h, w, 3) or (h, w, 4) uint8 array of any strides. Releases the GIL."""

def thumbnail(data: Data, *, color: Literal["rgb", "bgr"] = "rgb") -> Optional[UInt8Array]:
    """The JFIF or JFXX thumbnail as (h, w, 3) uint8, or None when there is none."""

def icc_profile(data: Data) -> Optional[bytes]:
    """The ICC profile assembled from its APP2 chunks, or None."""

def transform(
    data: Data,
    *,
    auto_orient: bool = False,
    transpose: bool = False,
    transverse: bool = False,
    rotate: Literal[0, 90, 180, 270] = 0,
    flip: Optional[Literal["horizontal", "vertical"]] = None,
    crop: Optional[tuple[int, int, int, int]] = None,
    trim: bool = False,
    perfect: bool = False,
    progressive: bool = False,
    optimize: bool = False,
    copy: Literal["all", "icc", "none"] = "all",
) -> bytes:
    """A lossless transform (turn, flip, crop) of a JPEG stream on its coefficients. Releases the GIL."""

def coefficients(data: Data) -> Coefficients:
    """Quantized coefficients per component ([by, bx, v, u] int16) with their quantization tables (8x8, natural order)."""
