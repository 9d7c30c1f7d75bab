"""The module's surface: documented, typed, and the coefficients against
`quorrel coefficients dump`."""
import ast
import pathlib
import re

import numpy
import pytest

import quorrel
from conftest import CORPUS_PICKS, run_cli, sample_files

STUB = pathlib.Path(quorrel.__file__).with_name("__init__.pyi")
FUNCTIONS = ["info", "decode", "decode_many", "encode", "thumbnail", "coefficients", "icc_profile"]


def stub_functions():
    tree = ast.parse(STUB.read_text())
    return {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}


def test_every_name_is_documented_and_stubbed():
    stubs = stub_functions()
    tree = ast.parse(STUB.read_text())
    classes = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}
    assert {"Error", "DecodeWarning"} <= classes
    assert issubclass(quorrel.Error, ValueError) and issubclass(quorrel.DecodeWarning, UserWarning)
    for name in FUNCTIONS:
        function = getattr(quorrel, name)
        assert name in quorrel.__all__
        assert len(function.__doc__) > 200, name
        # The keywords of the compiled function (its signature line) are the stub's.
        signature = function.__doc__.splitlines()[0]
        compiled = re.findall(r"(\w+): ", signature[signature.index("(") :])
        stub = stubs[name].args
        assert compiled == [a.arg for a in stub.args + stub.kwonlyargs], name


def read_qcp(path):
    data = pathlib.Path(path).read_bytes()
    end = data.index(b"end\n") + 4
    components, tables = [], {}
    for line in data[:end].decode().splitlines():
        words = line.split()
        if words[0] == "component":
            components.append([int(w) for w in words[1:]])
        elif words[0] == "table":
            tables[int(words[1])] = [int(w) for w in words[2:]]
    planes, at = [], end
    for _, _, _, _, w, h in components:
        planes.append(numpy.frombuffer(data, "<i2", w * h, at).reshape(h, w))
        at += w * h * 2
    return components, tables, planes


ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7,
          14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39,
          46, 53, 60, 61, 54, 47, 55, 62, 63]


def test_coefficients_match_program(cli, tmp_path):
    from conftest import find_corpus

    corpus = find_corpus()
    files = list(sample_files()) + ([corpus / n for n in CORPUS_PICKS if (corpus / n).is_file()] if corpus else [])
    for path in files:
        status, _ = run_cli(cli, "coefficients", "dump", path, "-o", tmp_path / "c.qcp")
        if status != 0:
            with pytest.raises(quorrel.Error):
                quorrel.coefficients(path)
            continue
        components, tables, planes = read_qcp(tmp_path / "c.qcp")
        got = quorrel.coefficients(path)
        assert len(got["components"]) == len(components)
        for mine, (cid, h, v, table, w, hh), plane in zip(got["components"], components, planes):
            assert (mine["id"], mine["sampling"], mine["table"]) == (cid, (h, v), table)
            blocks = mine["coefficients"]
            assert blocks.shape == (hh // 8, w // 8, 8, 8) and blocks.dtype == numpy.int16
            # [by, bx, v, u] is plane[by * 8 + v, bx * 8 + u].
            assert numpy.array_equal(blocks.transpose(0, 2, 1, 3).reshape(hh, w), plane)
        assert sorted(got["tables"]) == sorted(tables)
        for tid, zigzag in tables.items():
            natural = numpy.zeros(64, numpy.uint16)
            natural[ZIGZAG] = zigzag
            assert numpy.array_equal(got["tables"][tid].ravel(), natural)


def test_coefficients_of_an_encoded_image():
    image = numpy.full((16, 24), 200, numpy.uint8)
    got = quorrel.coefficients(quorrel.encode(image, quality=50))
    blocks = got["components"][0]["coefficients"]
    table = got["tables"][got["components"][0]["table"]]
    assert blocks.shape == (2, 3, 8, 8)
    # A flat image: DC only, (200 - 128) * 8 dequantized.
    assert not blocks[:, :, 1:, :].any() and not blocks[:, :, 0, 1:].any()
    assert numpy.all(numpy.abs(blocks[:, :, 0, 0].astype(int) * int(table[0, 0]) - 576) <= int(table[0, 0]) // 2 + 1)
