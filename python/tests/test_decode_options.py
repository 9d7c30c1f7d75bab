"""Every decode option against the quorrel program of the same build: the
arrays must equal, byte for byte, what `quorrel decode` writes."""
import numpy
import pytest

import quorrel
from conftest import CORPUS_PICKS, read_netpbm, run_cli, sample_files

# (decode keywords, program options)
CASES = [
    ({}, []),
    ({"color": "bgr"}, ["--color", "bgr"]),
    ({"color": "gray"}, ["--color", "gray"]),
    ({"color": "cmyk"}, ["--color", "cmyk"]),
    ({"color": "ycbcr"}, ["--color", "ycbcr"]),
    ({"scale": 2}, ["--scale", "2"]),
    ({"scale": 4, "color": "gray"}, ["--scale", "4", "--color", "gray"]),
    ({"scale": 8}, ["--scale", "8"]),
    ({"fast": True}, ["--fast"]),
    ({"smooth": True}, ["--smooth"]),
    ({"smooth": True, "fast": True, "scale": 2}, ["--smooth", "--fast", "--scale", "2"]),
    ({"region": (3, 5, 40, 30)}, ["--region", "3,5,40,30"]),
    ({"region": (17, 9, 1000, 1000)}, ["--region", "17,9,1000,1000"]),
    ({"region": (2, 1, 9, 7), "scale": 2}, ["--region", "2,1,9,7", "--scale", "2"]),
    ({"region": (8, 8, 20, 20), "smooth": True}, ["--region", "8,8,20,20", "--smooth"]),
]


def extension(keywords):
    color = keywords.get("color", "rgb")
    return {"rgb": ".ppm", "bgr": ".ppm", "gray": ".pgm"}.get(color, ".pam")


def check_against_cli(cli, tmp_path, path, keywords, options):
    out = tmp_path / ("cli" + extension(keywords))
    status, message = run_cli(cli, "decode", path, "-o", out, *options)
    four_to_three = quorrel.info(path)["components"] == 4 and keywords.get("color", "rgb") != "cmyk"
    if status != 0 or four_to_three:
        # Refused by the program: refused here too, with the library's or
        # the module's own reason. The program converts CMYK to RGB or gray
        # itself; the module decodes four-component files to 'cmyk' only.
        with pytest.raises(quorrel.Error):
            quorrel.decode(path, **keywords)
        return False
    expected = read_netpbm(out)
    got = quorrel.decode(path, **keywords)
    assert got.dtype == numpy.uint8 and got.flags.c_contiguous
    assert got.shape == expected.shape, (path, keywords)
    assert numpy.array_equal(got, expected), (path, keywords)
    return True


@pytest.mark.parametrize("keywords,options", CASES, ids=[" ".join(c[1]) or "default" for c in CASES])
def test_samples_match_program(cli, tmp_path, keywords, options):
    decoded = [check_against_cli(cli, tmp_path, p, keywords, options) for p in sample_files()]
    if keywords.get("color") not in ("cmyk", "ycbcr"):
        assert all(decoded)


@pytest.mark.parametrize("keywords,options", CASES, ids=[" ".join(c[1]) or "default" for c in CASES])
def test_corpus_matches_program(cli, corpus, tmp_path, keywords, options):
    decoded = 0
    for name in CORPUS_PICKS:
        if (corpus / name).is_file():
            decoded += check_against_cli(cli, tmp_path, corpus / name, keywords, options)
    assert decoded > 0


def test_thumbnail_matches_program(cli, corpus, tmp_path):
    seen = 0
    for path in sorted((corpus / "thumbnail").glob("*.jpg")):
        out = tmp_path / "thumb.ppm"
        status, _ = run_cli(cli, "thumbnail", path, "-o", out)
        facts = quorrel.info(path)
        if status != 0:
            if facts["thumbnail_size"] == (0, 0):
                assert quorrel.thumbnail(path) is None
            else:
                with pytest.raises(quorrel.Error):
                    quorrel.thumbnail(path)
            continue
        thumb = quorrel.thumbnail(path)
        assert numpy.array_equal(thumb, read_netpbm(out))
        assert facts["thumbnail_size"] == (thumb.shape[1], thumb.shape[0])
        assert numpy.array_equal(quorrel.thumbnail(path, color="bgr"), thumb[:, :, ::-1])
        seen += 1
    assert seen > 0


def test_no_thumbnail_is_none():
    assert quorrel.thumbnail(sample_files()[0]) is None


def test_info_matches_program(cli, tmp_path):
    import json
    import subprocess

    from conftest import find_corpus

    corpus = find_corpus()
    files = list(sample_files())
    if corpus is not None:
        files += [corpus / n for n in CORPUS_PICKS if (corpus / n).is_file()]
        files += sorted((corpus / "thumbnail").glob("*.jpg"))
    for path in files:
        line = subprocess.run([str(cli), "info", "--json", str(path)], capture_output=True, check=True).stdout
        expected = json.loads(line)
        facts = quorrel.info(path)
        assert facts["width"] == expected["width"] and facts["height"] == expected["height"]
        assert facts["components"] == expected["channels"]
        assert facts["frame"] == expected["frame_type"]
        assert facts["progressive"] == (expected["frame_type"] == "progressive")
        assert facts["restart_interval"] == expected["restart_interval"]
        assert facts["thumbnail_size"] == (expected["thumbnail_width"], expected["thumbnail_height"])
        assert facts["sampling"] == [(c["h"], c["v"]) for c in expected["components"]]
        assert facts["component_ids"] == [c["id"] for c in expected["components"]]
