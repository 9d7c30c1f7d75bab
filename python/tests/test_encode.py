"""Encoding: the streams equal what `quorrel encode` writes for the same
pixels and options, round trips, and arrays of every accepted layout."""
import numpy
import pytest

import quorrel
from conftest import run_cli, sample_files, write_netpbm


def photo(h=61, w=83, channels=3, seed=7):
    """A smooth picture with some noise: odd sizes exercise the edge MCUs."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:h, 0:w]
    planes = [(x * 3 + y * (k + 1) * 2) % 256 for k in range(channels)]
    image = numpy.stack(planes, axis=-1).astype(numpy.int16) + rng.integers(-8, 8, (h, w, channels))
    return numpy.clip(image, 0, 255).astype(numpy.uint8)


# (encode keywords, program options)
CASES = [
    ({}, []),
    ({"quality": 95}, ["--quality", "95"]),
    ({"quality": 10, "subsampling": "444"}, ["--quality", "10", "--subsampling", "444"]),
    ({"subsampling": "422"}, ["--subsampling", "422"]),
    ({"progressive": True}, ["--progressive"]),
    ({"progressive": True, "subsampling": "444", "quality": 90}, ["--progressive", "--subsampling", "444", "--quality", "90"]),
    ({"fast": True}, ["--fast"]),
    ({"restart": 3}, ["--restart", "3"]),
    ({"comment": "a comment"}, ["--comment", "a comment"]),
]


@pytest.mark.parametrize("keywords,options", CASES, ids=[" ".join(c[1]) or "default" for c in CASES])
@pytest.mark.parametrize("channels", [1, 3, 4])
def test_matches_program(cli, tmp_path, keywords, options, channels):
    image = photo(channels=channels)
    source = tmp_path / ("in.pgm" if channels == 1 else "in.ppm" if channels == 3 else "in.pam")
    write_netpbm(source, image[:, :, 0] if channels == 1 else image)
    out = tmp_path / "out.jpg"
    status, message = run_cli(cli, "encode", source, "-o", out, *options)
    assert status == 0, message
    assert quorrel.encode(image, **keywords) == out.read_bytes()
    if channels == 1:
        assert quorrel.encode(image[:, :, 0], **keywords) == out.read_bytes()


def test_cmyk_matches_program(cli, tmp_path):
    image = photo(channels=4)
    write_netpbm(tmp_path / "in.pam", image, tuple_type="CMYK")
    status, message = run_cli(cli, "encode", tmp_path / "in.pam", "-o", tmp_path / "out.jpg")
    assert status == 0, message
    stream = quorrel.encode(image, color="cmyk")
    assert stream == (tmp_path / "out.jpg").read_bytes()
    assert quorrel.info(stream)["components"] == 4
    assert quorrel.decode(stream, color="cmyk").shape == image.shape


@pytest.mark.parametrize("subsampling,limit", [("444", 1.0), ("422", 1.2), ("420", 1.5)])
def test_round_trip(subsampling, limit):
    y, x = numpy.mgrid[0:61, 0:83]
    image = numpy.stack([x * 3, y * 4, (x + y) * 1.5], -1).clip(0, 255).astype(numpy.uint8)
    streams = [quorrel.encode(image, quality=95, subsampling=subsampling, progressive=p) for p in (False, True)]
    back = [quorrel.decode(s) for s in streams]
    assert back[0].shape == image.shape
    assert numpy.abs(back[0].astype(int) - image).mean() < limit
    # The progressive stream holds the same coefficients.
    assert numpy.array_equal(back[0], back[1])


def test_round_trip_samples():
    for path in sample_files():
        pixels = quorrel.decode(path)
        again = quorrel.decode(quorrel.encode(pixels, quality=98, subsampling="444"))
        assert numpy.abs(again.astype(int) - pixels).mean() < 2.0


def test_gray_round_trip_and_info():
    image = photo(channels=1)[:, :, 0]
    stream = quorrel.encode(image, quality=100, comment=b"\x01bytes")
    facts = quorrel.info(stream)
    assert facts["components"] == 1 and facts["color"] == "gray" and facts["comment"] == b"\x01bytes"
    assert numpy.abs(quorrel.decode(stream, color="gray").astype(int) - image).max() <= 2


def test_comment_choices():
    image = photo(16, 16)
    assert quorrel.info(quorrel.encode(image))["comment"].startswith(b"quorrel ")
    assert quorrel.info(quorrel.encode(image, comment=""))["comment"] is None
    assert quorrel.info(quorrel.encode(image, comment="\u00e9t\u00e9"))["comment"] == "\u00e9t\u00e9".encode()


def test_restart_and_progressive_facts():
    image = photo()
    assert quorrel.info(quorrel.encode(image, restart=2))["restart_interval"] == 2
    facts = quorrel.info(quorrel.encode(image, progressive=True))
    assert facts["progressive"] and facts["frame"] == "progressive"


def test_any_strides_encode_the_same_pixels():
    image = photo()
    expected = quorrel.encode(image)
    wide = numpy.zeros((image.shape[0], image.shape[1] + 13, 3), numpy.uint8)
    wide[:, 5 : 5 + image.shape[1]] = image
    views = {
        "padded rows": wide[:, 5 : 5 + image.shape[1]],
        "backwards rows": numpy.ascontiguousarray(image[::-1])[::-1],
        "fortran order": numpy.asfortranarray(image),
        "every other pixel": numpy.repeat(image, 2, axis=1)[:, ::2],
        "planes last": numpy.ascontiguousarray(image.transpose(2, 0, 1)).transpose(1, 2, 0),
    }
    for name, view in views.items():
        assert numpy.array_equal(view, image), name
        assert quorrel.encode(view) == expected, name
    bgr = numpy.ascontiguousarray(image[:, :, ::-1])
    assert quorrel.encode(bgr, color="bgr") == expected
    assert quorrel.encode(image[:, :, ::-1], color="bgr") == expected
    # A fourth channel is ignored; four-byte pixels take another reader,
    # whose subsampled chroma (box means of RGB) may differ by 1 from the
    # three-byte one (means of per-pixel chroma), so compare unsubsampled.
    rgba = numpy.dstack([image, numpy.full(image.shape[:2], 77, numpy.uint8)])
    assert quorrel.encode(rgba, subsampling="444") == quorrel.encode(image, subsampling="444")
    assert quorrel.encode(rgba[:, ::-1][:, ::-1]) == quorrel.encode(numpy.ascontiguousarray(rgba))
    broadcast = numpy.broadcast_to(image[:1], image.shape)
    assert quorrel.encode(broadcast) == quorrel.encode(numpy.ascontiguousarray(broadcast))


def test_tiny_and_noisy_images():
    rng = numpy.random.default_rng(1)
    for shape in [(1, 1, 3), (1, 300, 3), (300, 1), (17, 9, 4)]:
        noise = rng.integers(0, 256, shape, dtype=numpy.uint8)
        for quality in (1, 100):
            back = quorrel.decode(quorrel.encode(noise, quality=quality, subsampling="444"),
                                  color="gray" if len(shape) == 2 else "rgb")
            assert back.shape[:2] == shape[:2]
