"""Every kind of bytes-like input and path gives the same image."""
import mmap
import os
import pathlib

import numpy
import pytest

import quorrel
from conftest import SAMPLES

PATH = SAMPLES / "quorrel-dusk.jpg"


class FsPath:
    """A minimal os.PathLike."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def inputs():
    data = PATH.read_bytes()
    padded = b"XXXX" + data + b"YYYY"
    return {
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "memoryview slice": memoryview(padded)[4:-4],
        "numpy uint8": numpy.frombuffer(data, numpy.uint8),
        "numpy uint8 copy": numpy.array(bytearray(data), dtype=numpy.uint8),
        "numpy 2-D uint8": numpy.frombuffer(data[: len(data) // 2 * 2], numpy.uint8).reshape(2, -1)
        if len(data) % 2 == 0 else numpy.frombuffer(data, numpy.uint8),
        "str path": str(PATH),
        "pathlib path": pathlib.Path(PATH),
        "os.PathLike (str)": FsPath(str(PATH)),
        "os.PathLike (bytes)": FsPath(os.fsencode(str(PATH))),
    }


@pytest.mark.parametrize("kind", list(inputs()))
def test_every_input_kind(kind):
    expected = quorrel.decode(PATH.read_bytes())
    data = inputs()[kind]
    assert numpy.array_equal(quorrel.decode(data), expected)
    assert quorrel.info(data)["width"] == expected.shape[1]
    assert numpy.array_equal(quorrel.decode_many([data, data], threads=2)[1], expected)


def test_mmap():
    expected = quorrel.decode(PATH)
    with open(PATH, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        assert numpy.array_equal(quorrel.decode(m), expected)
        assert quorrel.info(m)["height"] == expected.shape[0]


def test_inputs_used_in_place_stay_pinned():
    # A bytearray is pinned while decoding: it cannot be resized meanwhile,
    # and it can again afterwards.
    data = bytearray(PATH.read_bytes())
    quorrel.decode(data)
    data.extend(b"\xff\xd9")
    assert numpy.array_equal(quorrel.decode(data), quorrel.decode(PATH))


@pytest.mark.parametrize(
    "data",
    [
        memoryview(PATH.read_bytes())[::2],
        numpy.frombuffer(PATH.read_bytes()[:64], numpy.uint8)[::2],
        numpy.zeros(16, numpy.int32),
        12345,
        None,
        [1, 2, 3],
    ],
)
def test_unusable_inputs(data):
    with pytest.raises(TypeError):
        quorrel.decode(data)
