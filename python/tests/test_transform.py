"""Lossless transforms: the bytes `quorrel transform` writes, from the same
stream, for every kind of request; refusals raise the documented errors."""
import numpy
import pytest

import quorrel
from conftest import run_cli
from test_metadata import exif_with_orientation


def stream(subsampling="420", width=53, height=37, exif=None, progressive=False):
    y, x = numpy.mgrid[0:height, 0:width]
    image = numpy.stack([x * 4, y * 6, (x * y) % 256], -1).astype(numpy.uint8)
    return quorrel.encode(image, quality=85, subsampling=subsampling, exif=exif, progressive=progressive)


CASES = [
    ({"rotate": 90}, ["--rotate", "90"]),
    ({"rotate": 270, "trim": True}, ["--rotate", "270", "--trim"]),
    ({"flip": "horizontal"}, ["--flip", "horizontal"]),
    ({"flip": "vertical", "trim": True}, ["--flip", "vertical", "--trim"]),
    ({"transpose": True}, ["--transpose"]),
    ({"transverse": True, "progressive": True}, ["--transverse", "--progressive"]),
    ({"rotate": 180, "optimize": True}, ["--rotate", "180", "--optimize"]),
    ({"crop": (9, 5, 30, 20)}, ["--crop", "30x20+9+5"]),
    ({"rotate": 90, "flip": "horizontal", "crop": (0, 8, 16, 16)},
     ["--rotate", "90", "--flip", "horizontal", "--crop", "16x16+0+8"]),
    ({"copy": "none"}, ["--copy", "none"]),
]


@pytest.mark.parametrize("subsampling", ["420", "444"])
@pytest.mark.parametrize("kwargs,args", CASES, ids=[" ".join(a) for _, a in CASES])
def test_same_bytes_as_the_program(cli, tmp_path, subsampling, kwargs, args):
    source = tmp_path / "in.jpg"
    source.write_bytes(stream(subsampling))
    out = tmp_path / "out.jpg"
    status, err = run_cli(cli, "transform", source, "-o", out, *args)
    assert status == 0, err
    assert quorrel.transform(source.read_bytes(), **kwargs) == out.read_bytes()
    assert quorrel.transform(str(source), **kwargs) == out.read_bytes()


def test_auto_orient_turns_and_resets_the_tag(cli, tmp_path):
    data = stream("444", 48, 32, exif=exif_with_orientation(6))
    upright = quorrel.transform(data, auto_orient=True)
    assert quorrel.info(upright)["orientation"] == 1
    assert quorrel.info(upright)["width"] == 32 and quorrel.info(upright)["height"] == 48
    # The same picture: the turned coefficients go through the transform's
    # row and column passes the other way round, so samples may round apart.
    turned, decoded = quorrel.decode(upright), quorrel.decode(data)
    assert turned.shape == decoded.shape
    assert numpy.abs(turned.astype(int) - decoded.astype(int)).max() <= 2
    source = tmp_path / "in.jpg"
    source.write_bytes(data)
    status, err = run_cli(cli, "transform", source, "-o", tmp_path / "out.jpg", "--auto-orient")
    assert status == 0, err
    assert (tmp_path / "out.jpg").read_bytes() == upright


def test_a_transform_and_its_inverse_give_the_coefficients_back():
    data = stream("420", 64, 48, progressive=True)
    back = quorrel.transform(quorrel.transform(data, rotate=90), rotate=270)
    before, after = quorrel.coefficients(data), quorrel.coefficients(back)
    for a, b in zip(before["components"], after["components"]):
        numpy.testing.assert_array_equal(a["coefficients"], b["coefficients"])


@pytest.mark.parametrize("kwargs,error", [
    ({"rotate": 45}, ValueError),
    ({"flip": "diagonal"}, ValueError),
    ({"crop": (0, 0, 0, 5)}, ValueError),
    ({"crop": (0, 0, 5)}, ValueError),
    ({"crop": "all"}, TypeError),
    ({"copy": "some"}, ValueError),
])
def test_bad_requests_raise(kwargs, error):
    with pytest.raises(error):
        quorrel.transform(stream(), **kwargs)


def test_refusals_raise_quorrel_error():
    # 53 x 37 at 4:2:0 has partial MCUs at the right edge: perfect refuses a flip.
    with pytest.raises(quorrel.Error):
        quorrel.transform(stream(), flip="horizontal", perfect=True)
    with pytest.raises(quorrel.Error):
        quorrel.transform(stream(), crop=(60, 0, 8, 8))
    with pytest.raises(quorrel.Error):
        quorrel.transform(b"not a jpeg stream", rotate=90)
    with pytest.raises(quorrel.Error):
        quorrel.transform(b"")
