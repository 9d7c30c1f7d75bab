"""Threads: Python threads decoding at once, and decode_many, give the
arrays one thread gives."""
import threading

import numpy
import pytest

import quorrel
from conftest import sample_files


def corpus_streams(corpus, limit=40):
    """Corpus files that decode, small ones first, up to `limit`."""
    streams = []
    for path in sorted(corpus.glob("*/*.jpg"), key=lambda p: p.stat().st_size):
        if path.parent.name in ("corrupt", "refused", "large_photo"):
            continue
        data = path.read_bytes()
        try:
            quorrel.decode(data, color="cmyk" if quorrel.info(data)["components"] == 4 else "rgb")
        except quorrel.Error:
            continue
        streams.append(data)
        if len(streams) == limit:
            break
    return streams


def decode_one(data, **keywords):
    color = "cmyk" if quorrel.info(data)["components"] == 4 else "rgb"
    return quorrel.decode(data, color=color, **keywords)


def test_eight_threads_equal_one(corpus):
    streams = corpus_streams(corpus) + [p.read_bytes() for p in sample_files()]
    options = [{}, {"scale": 2}, {"smooth": True}, {"fast": True}]
    expected = [[decode_one(s, **o) for s in streams] for o in options]
    results = [None] * 8
    start = threading.Barrier(8)

    def work(index):
        start.wait()
        got = []
        # Each thread walks the files from another starting point, so that
        # different files are decoded at the same moment.
        for round_ in range(2):
            for k in range(len(streams)):
                i = (k + index * 5) % len(streams)
                o = (index + round_) % len(options)
                got.append((o, i, decode_one(streams[i], **options[o])))
        results[index] = got

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got in results:
        assert got is not None and len(got) == 2 * len(streams)
        for o, i, image in got:
            assert numpy.array_equal(image, expected[o][i]), (o, i)


def test_threads_encode_at_once():
    rng = numpy.random.default_rng(3)
    images = [rng.integers(0, 256, (40 + i, 50 + 2 * i, 3), dtype=numpy.uint8) for i in range(12)]
    expected = [quorrel.encode(im, quality=80) for im in images]
    failures = []

    def work(index):
        for k in range(len(images)):
            i = (k + index) % len(images)
            if quorrel.encode(images[i], quality=80) != expected[i]:
                failures.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures


@pytest.mark.parametrize("threads", [0, 1, 2, 5])
def test_decode_many_equals_decode(threads):
    streams = [p.read_bytes() for p in sample_files()] * 3
    for keywords in ({}, {"scale": 4, "color": "gray"}, {"region": (4, 4, 30, 20)}):
        got = quorrel.decode_many(streams, threads=threads, **keywords)
        assert len(got) == len(streams)
        for s, image in zip(streams, got):
            assert numpy.array_equal(image, quorrel.decode(s, **keywords))


def test_decode_many_into_out():
    stream = sample_files()[0].read_bytes()
    image = quorrel.decode(stream)
    batch = numpy.zeros((4,) + image.shape, numpy.uint8)
    got = quorrel.decode_many([stream] * 4, out=batch, threads=2)
    assert all(numpy.shares_memory(g, batch) for g in got)
    assert all(numpy.array_equal(b, image) for b in batch)
    with pytest.raises(ValueError):
        quorrel.decode_many([stream] * 3, out=batch)
    with pytest.raises(ValueError):
        quorrel.decode_many([stream], out=[numpy.zeros((3, 3, 3), numpy.uint8)])


def test_decode_many_empty_and_failures():
    assert quorrel.decode_many([]) == []
    good = sample_files()[0].read_bytes()
    with pytest.raises(quorrel.Error) as caught:
        quorrel.decode_many([good, b"not a jpeg", good[:10]], threads=2)
    assert caught.value.message.startswith("item 1: ")
    with pytest.raises(ValueError):
        quorrel.decode_many([good], threads=-1)
    with pytest.warns(quorrel.DecodeWarning):
        got = quorrel.decode_many([good, good[: len(good) * 2 // 3]], strict=False)
    assert numpy.array_equal(got[0], quorrel.decode(good))
