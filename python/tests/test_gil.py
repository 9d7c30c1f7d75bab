"""The GIL is released while the library works: a call that reads its
stream from a named pipe waits inside the call for this thread to write
the pipe, which it could not do if the call held the GIL."""
import faulthandler
import os
import threading

import numpy
import pytest

import quorrel
from conftest import SAMPLES

DATA = (SAMPLES / "quorrel-dusk.jpg").read_bytes()


@pytest.mark.parametrize(
    "call",
    [
        lambda p: quorrel.decode(p),
        lambda p: quorrel.decode_many([p], threads=1)[0],
        lambda p: quorrel.info(p),
        lambda p: quorrel.thumbnail(p),
        lambda p: quorrel.coefficients(p),
    ],
    ids=["decode", "decode_many", "info", "thumbnail", "coefficients"],
)
def test_calls_release_the_gil(tmp_path, call):
    pipe = tmp_path / "stream.jpg"
    os.mkfifo(pipe)
    result = {}

    def reader():
        result["value"] = call(pipe)

    # Were the GIL held, this thread could never write the pipe: end the
    # process with a traceback instead of hanging.
    faulthandler.dump_traceback_later(60, exit=True)
    try:
        t = threading.Thread(target=reader)
        t.start()
        with open(pipe, "wb") as f:  # blocks until the call opens the pipe
            f.write(DATA)
        t.join()
    finally:
        faulthandler.cancel_dump_traceback_later()
    assert "value" in result


def test_pipe_gives_the_same_image(tmp_path):
    pipe = tmp_path / "stream.jpg"
    os.mkfifo(pipe)
    t = threading.Thread(target=lambda: pipe.write_bytes(DATA))
    t.start()
    image = quorrel.decode(pipe)
    t.join()
    assert numpy.array_equal(image, quorrel.decode(DATA))
