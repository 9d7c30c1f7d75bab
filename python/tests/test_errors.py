"""Bad inputs raise the documented errors and never crash."""
import warnings

import numpy
import pytest

import quorrel
from conftest import SAMPLES

HAT = (SAMPLES / "hat.jpg").read_bytes()  # 90 x 112, baseline 4:2:0
PROGRESSIVE = (SAMPLES / "quorrel-dusk-progressive.jpg").read_bytes()
JPEG_NOT_JPEG = -13


def test_error_is_a_value_error_with_code_and_message():
    with pytest.raises(quorrel.Error) as caught:
        quorrel.decode(b"this is not a JPEG stream")
    assert isinstance(caught.value, ValueError)
    assert caught.value.code == JPEG_NOT_JPEG
    assert caught.value.message == str(caught.value) and "Not JPEG" in caught.value.message


@pytest.mark.parametrize("function", [quorrel.decode, quorrel.info, quorrel.thumbnail, quorrel.coefficients])
def test_empty_text_and_cut_short_data(function, tmp_path):
    with pytest.raises(quorrel.Error) as caught:
        function(b"")
    assert caught.value.code is None
    text = tmp_path / "notes.txt"
    text.write_text("a text file, not an image\n" * 20)
    with pytest.raises(quorrel.Error) as caught:
        function(text)
    assert caught.value.code == JPEG_NOT_JPEG
    for cut in (1, 2, 3, 20, 200):
        with pytest.raises(quorrel.Error):
            function(HAT[:cut])


@pytest.mark.parametrize("stream", [HAT, PROGRESSIVE], ids=["sequential", "progressive"])
def test_cut_short_raises_unless_not_strict(stream):
    cut = stream[: len(stream) * 2 // 3]
    with pytest.raises(quorrel.Error) as caught:
        quorrel.decode(cut)
    assert caught.value.code is not None and caught.value.code < 0
    with pytest.warns(quorrel.DecodeWarning):
        partial = quorrel.decode(cut, strict=False)
    assert partial.shape == quorrel.decode(stream).shape
    with warnings.catch_warnings():
        warnings.simplefilter("error", quorrel.DecodeWarning)
        with pytest.raises(quorrel.DecodeWarning):
            quorrel.decode(cut, strict=False)


def test_cut_short_sequential_keeps_the_rows_before_the_cut():
    whole = quorrel.decode(HAT)
    with pytest.warns(quorrel.DecodeWarning):
        partial = quorrel.decode(HAT[: len(HAT) * 2 // 3], strict=False)
    assert numpy.array_equal(partial[:16], whole[:16])
    assert not numpy.array_equal(partial, whole)


def test_missing_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        quorrel.decode(tmp_path / "absent.jpg")
    with pytest.raises(IsADirectoryError):
        quorrel.info(str(tmp_path))


@pytest.mark.parametrize(
    "keywords,error",
    [
        ({"color": "xyz"}, ValueError),
        ({"scale": 3}, ValueError),
        ({"scale": 0}, ValueError),
        ({"threads": 2}, ValueError),
        ({"threads": 0}, ValueError),
        ({"region": (0, 0, 0, 5)}, ValueError),
        ({"region": (-1, 0, 5, 5)}, ValueError),
        ({"region": (0, 0, 5)}, ValueError),
        ({"region": "abcd"}, TypeError),
    ],
)
def test_bad_decode_arguments(keywords, error):
    with pytest.raises(error):
        quorrel.decode(HAT, **keywords)


def test_region_outside_the_image():
    with pytest.raises(quorrel.Error) as caught:
        quorrel.decode(HAT, region=(90, 0, 4, 4))
    assert caught.value.code is None
    with pytest.raises(quorrel.Error):
        quorrel.decode(HAT, region=(0, 56, 4, 4), scale=2)


def test_color_the_stream_cannot_give():
    # YCbCr output needs a frame sampled 1x1 or 2x1; hat.jpg is 2x2.
    with pytest.raises(quorrel.Error):
        quorrel.decode(HAT, color="ycbcr")


@pytest.mark.parametrize(
    "out,error",
    [
        (numpy.zeros((112, 90, 3), numpy.float32), ValueError),
        (numpy.zeros((112, 90, 3), numpy.int8), ValueError),
        (numpy.zeros((112, 90, 4), numpy.uint8), ValueError),
        (numpy.zeros((90, 112, 3), numpy.uint8), ValueError),
        (numpy.zeros((112, 90), numpy.uint8), ValueError),
        (numpy.zeros((112 * 90 * 3,), numpy.uint8), ValueError),
        (numpy.zeros((112, 180, 3), numpy.uint8)[:, ::2], ValueError),
        (numpy.zeros((3, 112, 90), numpy.uint8).transpose(1, 2, 0), ValueError),
        (numpy.broadcast_to(numpy.zeros(3, numpy.uint8), (112, 90, 3)), ValueError),
        (bytearray(112 * 90 * 3), TypeError),
        ([0] * 10, TypeError),
    ],
)
def test_bad_out(out, error):
    with pytest.raises(error):
        quorrel.decode(HAT, out=out)


def test_out_is_filled_and_returned():
    out = numpy.full((112, 90, 3), 7, numpy.uint8)
    assert quorrel.decode(HAT, out=out) is out
    assert numpy.array_equal(out, quorrel.decode(HAT))
    gray = numpy.empty((56, 45), numpy.uint8)
    quorrel.decode(HAT, out=gray, color="gray", scale=2)
    assert numpy.array_equal(gray, quorrel.decode(HAT, color="gray", scale=2))
    gray3 = numpy.empty((56, 45, 1), numpy.uint8)
    quorrel.decode(HAT, out=gray3, color="gray", scale=2)
    assert numpy.array_equal(gray3[:, :, 0], gray)
    # A C-contiguous slice of a larger array is fine.
    batch = numpy.zeros((3, 112, 90, 3), numpy.uint8)
    quorrel.decode(HAT, out=batch[1])
    assert numpy.array_equal(batch[1], out) and not batch[0].any() and not batch[2].any()


@pytest.mark.parametrize(
    "array,keywords,error",
    [
        (numpy.zeros((8, 8, 3), numpy.uint16), {}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.float64), {}, ValueError),
        (numpy.zeros((8, 8, 2), numpy.uint8), {}, ValueError),
        (numpy.zeros((8, 8, 5), numpy.uint8), {}, ValueError),
        (numpy.zeros((8,), numpy.uint8), {}, ValueError),
        (numpy.zeros((2, 8, 8, 3), numpy.uint8), {}, ValueError),
        (numpy.zeros((0, 8, 3), numpy.uint8), {}, ValueError),
        (numpy.zeros((8, 70000), numpy.uint8), {}, ValueError),
        ([[1, 2], [3, 4]], {}, TypeError),
        (b"\x00" * 64, {}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"quality": 0}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"quality": 101}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"subsampling": "411"}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"restart": -1}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"restart": 2, "progressive": True}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"comment": 5}, TypeError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"comment": "x" * 70000}, ValueError),
        (numpy.zeros((8, 8, 3), numpy.uint8), {"color": "cmyk"}, ValueError),
        (numpy.zeros((8, 8), numpy.uint8), {"color": "rgb"}, ValueError),
    ],
)
def test_bad_encode_arguments(array, keywords, error):
    with pytest.raises(error):
        quorrel.encode(array, **keywords)


def test_corpus_damaged_and_refused_files_never_crash(corpus):
    files = sorted((corpus / "corrupt").glob("*.jpg")) + sorted((corpus / "refused").glob("*.jpg"))
    assert files
    for path in files:
        data = path.read_bytes()
        for function in (quorrel.info, quorrel.thumbnail, quorrel.coefficients):
            try:
                function(data)
            except quorrel.Error:
                pass
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quorrel.DecodeWarning)
            for keywords in ({}, {"strict": False}, {"scale": 8, "strict": False}, {"color": "cmyk"}):
                try:
                    image = quorrel.decode(data, **keywords)
                    assert image.dtype == numpy.uint8
                except quorrel.Error as e:
                    assert isinstance(e.message, str)


def test_bad_paths():
    with pytest.raises(ValueError):
        quorrel.decode("")
    with pytest.raises(ValueError):
        quorrel.decode(str(SAMPLES / "hat.jpg") + "\0.png")
