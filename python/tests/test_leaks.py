"""No leaks over 10 000 calls: Python's traced memory and the process's peak
resident size stay flat."""
import resource
import tracemalloc
import warnings

import numpy

import quorrel
from conftest import SAMPLES


def peak_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_ten_thousand_calls_stay_flat():
    data = (SAMPLES / "hat.jpg").read_bytes()
    cut = data[: len(data) // 2]
    small = numpy.arange(16 * 16 * 3, dtype=numpy.uint8).reshape(16, 16, 3)
    out = numpy.empty((14, 12, 3), numpy.uint8)

    def calls(n):
        for i in range(n):
            k = i % 10
            if k == 0:
                quorrel.decode(data, scale=8, out=out)
            elif k == 1:
                quorrel.decode(data)  # 30 KB of pixels: a lost buffer would show
            elif k == 2:
                quorrel.info(data)
            elif k == 3:
                quorrel.encode(small, quality=50)
            elif k == 4:
                quorrel.coefficients(data)
            elif k == 5:
                quorrel.decode_many([data, data], threads=2)
            elif k == 6:
                try:
                    quorrel.decode(b"not a jpeg stream")
                except quorrel.Error:
                    pass
            elif k == 7:
                try:
                    quorrel.decode(cut, scale=8)
                except quorrel.Error:
                    pass
            elif k == 8:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    quorrel.decode(cut, strict=False)
            else:
                quorrel.thumbnail(data)

    calls(1000)  # warm-up: caches, allocator pools
    tracemalloc.start()
    traced_before = tracemalloc.get_traced_memory()[0]
    rss_before = peak_rss_kib()
    calls(9000)
    traced_after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    rss_after = peak_rss_kib()
    assert traced_after - traced_before < 64 * 1024, (traced_before, traced_after)
    assert rss_after - rss_before < 8 * 1024, (rss_before, rss_after)
