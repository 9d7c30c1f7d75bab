"""Shared fixtures of the quorrel module's tests.

The module is imported from PYTHONPATH (the build tree's python/ folder when
run by ctest). The command-line program of the same build is the oracle: its
path comes from QUORREL_CLI, else a build*/tools/quorrel under the repository.
The test corpus is QUORREL_CORPUS, else ../shared/corpus or ../../shared/corpus
relative to the repository; the tests that need either skip without them.
"""
import os
import pathlib
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = REPO / "samples"

# Files of the corpus that the option tests decode: one or two of each kind.
CORPUS_PICKS = [
    "baseline/exifsamples-Canon_40D.jpg",
    "baseline/exifsamples-Nikon_COOLPIX_P1.jpg",
    "cmyk_adobe/gofuzz-video-001.cmyk.jpg",
    "gray/ljt-testimggray.jpg",
    "multiscan_sequential/jpegdec-imagetestsuite-865db3dd2d38.jpg",
    "odd_sampling/exifsamples-Panasonic_DMC-FZ30.jpg",
    "odd_size/imagers-exif-xmp-metadata.jpg",
    "progressive/exifsamples-tests-32-lens_data.jpg",
    "progressive/gofuzz-video-001.progressive.jpg",
    "restart/jpegdec-relax-jpeg.jpg",
]


def find_cli():
    env = os.environ.get("QUORREL_CLI")
    if env:
        return pathlib.Path(env) if pathlib.Path(env).is_file() else None
    for candidate in sorted(REPO.glob("build*/tools/quorrel")):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def find_corpus():
    env = os.environ.get("QUORREL_CORPUS")
    candidates = [pathlib.Path(env)] if env else [REPO.parent / "shared" / "corpus", REPO.parent.parent / "shared" / "corpus"]
    for c in candidates:
        if (c / "MANIFEST.tsv").is_file():
            return c
    return None


@pytest.fixture(scope="session")
def cli():
    path = find_cli()
    if path is None:
        pytest.skip("the quorrel program was not found (set QUORREL_CLI)")
    return path


@pytest.fixture(scope="session")
def corpus():
    path = find_corpus()
    if path is None:
        pytest.skip("the test corpus is absent (set QUORREL_CORPUS)")
    return path


def sample_files():
    return sorted(SAMPLES.glob("*.jpg"))


def read_netpbm(path):
    """Pixels of a binary PGM, PPM or PAM file as a NumPy array (h, w[, c])."""
    import numpy

    data = pathlib.Path(path).read_bytes()
    if data.startswith(b"P7"):
        end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in data[3:end].splitlines() if b" " in line)
        w, h, d = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    else:
        magic = data[:2]
        tokens, at = [], 2
        while len(tokens) < 3:
            while data[at : at + 1].isspace():
                at += 1
            if data[at : at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            start = at
            while not data[at : at + 1].isspace():
                at += 1
            tokens.append(int(data[start:at]))
        end = at + 1
        w, h = tokens[0], tokens[1]
        d = 3 if magic == b"P6" else 1
    pixels = numpy.frombuffer(data, dtype=numpy.uint8, count=w * h * d, offset=end)
    return pixels.reshape((h, w) if d == 1 else (h, w, d))


def write_netpbm(path, array, tuple_type=None):
    """Writes a uint8 array as PGM (2-D), PPM (3 channels) or PAM."""
    import numpy

    array = numpy.ascontiguousarray(array)
    h, w = array.shape[:2]
    d = 1 if array.ndim == 2 else array.shape[2]
    if tuple_type is None and d in (1, 3):
        header = b"P5" if d == 1 else b"P6"
        data = header + b"\n%d %d\n255\n" % (w, h)
    else:
        data = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" % (
            w, h, d, (tuple_type or "RGB_ALPHA").encode())
    pathlib.Path(path).write_bytes(data + array.tobytes())


def run_cli(cli, *args):
    """Runs the program; returns (exit status, standard error)."""
    done = subprocess.run([str(cli), *map(str, args)], capture_output=True, timeout=120)
    return done.returncode, done.stderr.decode(errors="replace")
