#!/usr/bin/python3
"""The Python module against Pillow and OpenCV: decode to an array, decode_many
on several threads, and encode. Run by hand (not part of CI):

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--reps N] [--corpus DIR]

Needs a build with -DQUORREL_BUILD_PYTHON=ON and Debian's python3-pil and
python3-opencv (apt-get install python3-pil python3-opencv). Inputs: the
corpus' large_photo/ folder and its small images (files under 100 KB in
baseline/, progressive/, gray/, restart/ and extended/ that every decoder
reads), else samples/. The decoders run one after another on each file in
every repetition (interleaved, so that load on the machine falls on all of
them alike); each figure is the sum over the files of the fastest repetition.

--cpu-time measures the process's processor time instead of the wall clock
(time.process_time): on a machine shared with other work the one-thread
figures then count only the work done, not the waiting; decode_many is
reported with both clocks.

Decoding to an array means: quorrel.decode(data) -> (h, w, 3) RGB;
numpy.asarray(Image.open(BytesIO(data)).convert("RGB")); cv2.imdecode(buffer,
cv2.IMREAD_COLOR) -> BGR. Encoding: quorrel.encode(pixels, quality=q,
subsampling="420") against Image.fromarray(pixels).save(BytesIO(),
format="JPEG", quality=q, subsampling=2) and cv2.imencode(".jpg", ...).
"""
import argparse
import io
import os
import pathlib
import platform
import sys
import time

import numpy

import quorrel

try:
    from PIL import Image
except ImportError:  # pragma: no cover - measured by hand
    Image = None
try:
    import cv2

    cv2.setNumThreads(1)
except ImportError:  # pragma: no cover
    cv2 = None

REPO = pathlib.Path(__file__).resolve().parents[1]


def find_corpus(given):
    for c in [given, os.environ.get("QUORREL_CORPUS"), REPO.parent / "shared" / "corpus",
              REPO.parent.parent / "shared" / "corpus"]:
        if c and (pathlib.Path(c) / "MANIFEST.tsv").is_file():
            return pathlib.Path(c)
    return None


def decoders():
    d = {"quorrel": lambda data: quorrel.decode(data)}
    if Image is not None:
        d["Pillow"] = lambda data: numpy.asarray(Image.open(io.BytesIO(data)).convert("RGB"))
    if cv2 is not None:
        d["OpenCV"] = lambda data: cv2.imdecode(numpy.frombuffer(data, numpy.uint8), cv2.IMREAD_COLOR)
    return d


def readable_by_all(data, funcs):
    for f in funcs.values():
        try:
            image = f(data)
            if image is None or image.ndim != 3:
                return False
        except Exception:
            return False
    return True


def best_times(files, funcs, reps, clock):
    """{name: [fastest time per file]} with the functions interleaved."""
    best = {name: [float("inf")] * len(files) for name in funcs}
    for _ in range(reps):
        for i, data in enumerate(files):
            for name, f in funcs.items():
                start = clock()
                f(data)
                best[name][i] = min(best[name][i], clock() - start)
    return best


def report(title, best, reference="quorrel"):
    print(f"\n{title}")
    ours = sum(best[reference])
    for name, times in best.items():
        total = sum(times)
        ratio = total / ours if name != reference else 1.0
        print(f"  {name:<26} {total * 1000:10.2f} ms   {ratio:5.2f}x quorrel's time")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--corpus")
    parser.add_argument("--quality", type=int, default=85)
    parser.add_argument("--cpu-time", action="store_true", help="measure processor time, not wall time")
    args = parser.parse_args()
    clock = time.process_time if args.cpu_time else time.perf_counter
    corpus = find_corpus(args.corpus)
    funcs = decoders()

    print(f"quorrel {quorrel.library_version}, Python {platform.python_version()}, numpy {numpy.__version__}, "
          f"Pillow {getattr(sys.modules.get('PIL'), '__version__', '-')}, OpenCV {getattr(cv2, '__version__', '-')}")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start; {args.reps} repetitions, "
          f"fastest kept; {'processor' if args.cpu_time else 'wall'} time")

    if corpus is not None:
        large = [p.read_bytes() for p in sorted((corpus / "large_photo").glob("*.jpg"))]
        small = []
        for folder in ("baseline", "progressive", "gray", "restart", "extended"):
            for p in sorted((corpus / folder).glob("*.jpg")):
                if p.stat().st_size < 100_000:
                    data = p.read_bytes()
                    if readable_by_all(data, funcs):
                        small.append(data)
    else:
        large = [p.read_bytes() for p in sorted((REPO / "samples").glob("*.jpg"))]
        small = list(large)
    large = [d for d in large if readable_by_all(d, funcs)]

    report(f"decode to an array, one thread: {len(large)} large photos", best_times(large, funcs, args.reps, clock))
    report(f"decode to an array, one thread: {len(small)} small images", best_times(small, funcs, args.reps, clock))

    many = {
        "quorrel decode_many x1": lambda files: quorrel.decode_many(files, threads=1),
        "quorrel decode_many x2": lambda files: quorrel.decode_many(files, threads=2),
    }
    wall = {name: float("inf") for name in many}
    cpu = {name: float("inf") for name in many}
    for _ in range(args.reps):
        for name, f in many.items():
            start, start_cpu = time.perf_counter(), time.process_time()
            f(large)
            wall[name] = min(wall[name], time.perf_counter() - start)
            cpu[name] = min(cpu[name], time.process_time() - start_cpu)
    one, two = wall["quorrel decode_many x1"], wall["quorrel decode_many x2"]
    print(f"\ndecode_many over the {len(large)} large photos: wall time 1 thread {one * 1000:.1f} ms, "
          f"2 threads {two * 1000:.1f} ms, speed-up {one / two:.2f}x; processor time 1 thread "
          f"{cpu['quorrel decode_many x1'] * 1000:.1f} ms, 2 threads {cpu['quorrel decode_many x2'] * 1000:.1f} ms")

    pixels = [quorrel.decode(d) for d in large]
    q = args.quality
    encoders = {"quorrel": lambda a: quorrel.encode(a, quality=q, subsampling="420")}
    if Image is not None:
        def pillow_encode(a):
            out = io.BytesIO()
            Image.fromarray(a).save(out, format="JPEG", quality=q, subsampling=2)
            return out.getvalue()
        encoders["Pillow"] = pillow_encode
    if cv2 is not None:
        encoders["OpenCV"] = lambda a: cv2.imencode(".jpg", a, [cv2.IMWRITE_JPEG_QUALITY, q])[1]
    report(f"encode, quality {q}, 4:2:0, one thread: {len(pixels)} large photos",
           best_times(pixels, encoders, args.reps, clock))
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end (the machine may be shared)")


if __name__ == "__main__":
    main()
