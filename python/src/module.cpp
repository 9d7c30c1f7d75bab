// quorrel._quorrel: the Python face of the codec library. The arguments are
// checked and the caller's buffers pinned here, with the GIL held; the work
// (jobs.h) runs with the GIL released, on a codec record of its own per
// image, so Python threads decode and encode at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "docstrings.h"
#include "jobs.h"

namespace py = pybind11;
using namespace qrl_py;

namespace {

PyObject *g_error = nullptr;   // quorrel.Error
PyObject *g_warning = nullptr; // quorrel.DecodeWarning

// Raises quorrel.Error with the library's code (None for the module's own
// refusals) and the message, both also kept as attributes.
// A file that could not be read raises OSError (FileNotFoundError and the
// like) instead.
[[noreturn]] void raise_failure(const Failure &f, const std::string &prefix = {}, const Source *source = nullptr) {
    // A nonzero os_error means the file could not be read, so OSError is raised instead;
    // PyErr_SetFromErrnoWithFilename picks the subclass from errno (ENOENT gives
    // FileNotFoundError) and adds the path as filename, or no filename when the bytes came from a
    // buffer.
    if (f.os_error != 0) {
        errno = f.os_error;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, source != nullptr ? source->path.c_str() : nullptr);
        throw py::error_already_set();
    }
    const std::string text = prefix + f.message;
    // The exception is built by calling the class with the text, then given its attributes, and
    // set as the live error; throwing error_already_set passes that error on to Python unchanged.
    py::object error = py::reinterpret_borrow<py::object>(g_error)(text);
    // A code of 0 marks a refusal by the module itself rather than by the library, so Python sees
    // None in that case.
    error.attr("code") = f.code != 0 ? py::object(py::int_(f.code)) : py::object(py::none());
    error.attr("message") = py::str(text);
    PyErr_SetObject(g_error, error.ptr());
    throw py::error_already_set();
}

// Warns with DecodeWarning (strict=False); raises if warnings are errors.
void warn(const Failure &f, const std::string &prefix = {}) {
    const std::string text = prefix + f.message + " (the image is incomplete)";
    // Stack level 2 points the warning at the caller of the module function. PyErr_WarnEx returns
    // nonzero when a warnings filter turns the warning into an error, and that error is then
    // passed on.
    if (PyErr_WarnEx(g_warning, text.c_str(), 2) != 0) throw py::error_already_set();
}

// A pinned bytes-like object (buffer protocol), released with the GIL held.
class PinnedBuffer {
public:
    PinnedBuffer() = default;
    PinnedBuffer(const PinnedBuffer &) = delete;
    PinnedBuffer &operator=(const PinnedBuffer &) = delete;
    // The view is released only after a successful PyObject_GetBuffer has set held_, because a
    // failed export leaves nothing to release.
    ~PinnedBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    Py_buffer *view() { return &view_; }
    void set_held() { held_ = true; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Takes the JPEG bytes of `data`: a str or os.PathLike names a file (read
// later, without the GIL); anything else must export a contiguous buffer of
// bytes, used in place.
void take_source(py::handle data, Source &source, PinnedBuffer &pin) {
    // The type, not the instance, is checked for __fspath__, as for os.PathLike. PyOS_FSPath can
    // return str or bytes, and os.fsencode turns either into bytes, so the path cast to
    // std::string is the file system encoding.
    if (PyUnicode_Check(data.ptr()) || PyObject_HasAttrString(reinterpret_cast<PyObject *>(Py_TYPE(data.ptr())),
                                                              "__fspath__")) {
        py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(data.ptr()));
        if (!path) throw py::error_already_set();
        py::object encoded = py::module_::import("os").attr("fsencode")(path);
        source.path = encoded.cast<std::string>();
        if (source.path.empty()) throw py::value_error("the path is empty");
        // An embedded null would cut the path short once it is passed on as a C string, so it is
        // refused.
        if (source.path.find('\0') != std::string::npos) throw py::value_error("the path holds a null byte");
        return;
    }
    // PyBUF_FORMAT is requested so itemsize reflects the element type; a failed export is cleared
    // and reported as a TypeError naming the object's type.
    if (PyObject_GetBuffer(data.ptr(), pin.view(), PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string("data must be a contiguous bytes-like object or a path, not ") +
                             Py_TYPE(data.ptr())->tp_name);
    }
    // Marked held before the itemsize check, so a rejected buffer is still released when pin is
    // destroyed.
    pin.set_held();
    if (pin.view()->itemsize != 1) throw py::type_error("data must hold bytes (item size 1)");
    // The pointer stays valid only while pin holds the export and the caller's object is alive;
    // every caller keeps both for the whole job.
    source.data = static_cast<const uint8_t *>(pin.view()->buf);
    source.size = static_cast<size_t>(pin.view()->len);
}

OutColor parse_color(const std::string &color) {
    if (color == "rgb") return OutColor::rgb;
    if (color == "bgr") return OutColor::bgr;
    if (color == "gray") return OutColor::gray;
    if (color == "cmyk") return OutColor::cmyk;
    if (color == "ycbcr") return OutColor::ycbcr;
    throw py::value_error("color must be 'rgb', 'bgr', 'gray', 'cmyk' or 'ycbcr', not '" + color + "'");
}

DecodeOptions parse_decode_options(const std::string &color, int scale, const py::object &region, bool smooth,
                                   bool fast, bool strict, bool orient) {
    DecodeOptions o;
    o.color = parse_color(color);
    // Only these four scale values are accepted; any other is refused here, before any bytes are
    // read.
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8)
        throw py::value_error("scale must be 1, 2, 4 or 8, not " + std::to_string(scale));
    o.scale = scale;
    if (!region.is_none()) {
        std::vector<long> r;
        try {
            // Any sequence of integers casts; a non-sequence or non-integer element fails the cast
            // and becomes a TypeError.
            r = region.cast<std::vector<long>>();
        } catch (const py::cast_error &) {
            throw py::type_error("region must be a tuple (x, y, width, height) of integers");
        }
        if (r.size() != 4) throw py::value_error("region must be (x, y, width, height)");
        // x and y may be 0, but width and height must be at least 1, and each value must fit in 16
        // bits. For example (0, 0, 65535, 1) passes and (10, 10, 0, 5) is refused.
        if (r[0] < 0 || r[1] < 0 || r[0] > 65535 || r[1] > 65535)
            throw py::value_error("region x and y must be 0 to 65535");
        if (r[2] < 1 || r[3] < 1 || r[2] > 65535 || r[3] > 65535)
            throw py::value_error("region width and height must be 1 to 65535");
        o.region = true;
        o.region_x = static_cast<int>(r[0]);
        o.region_y = static_cast<int>(r[1]);
        o.region_w = static_cast<int>(r[2]);
        o.region_h = static_cast<int>(r[3]);
    }
    o.smooth = smooth;
    o.fast = fast;
    o.strict = strict;
    o.orient = orient;
    return o;
}

// The caller's output array: uint8, C-contiguous, writeable; its shape is
// checked against the image once the header is read.
void take_out(const py::object &out, DecodeTarget &target) {
    // Only numpy arrays are taken for out, unlike the source data, which may be any buffer.
    if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy.ndarray");
    py::array a = out.cast<py::array>();
    if (!a.dtype().is(py::dtype::of<uint8_t>())) throw py::value_error("out must have dtype uint8");
    if ((a.flags() & py::array::c_style) == 0) throw py::value_error("out must be C-contiguous");
    if (!a.writeable()) throw py::value_error("out must be writeable");
    if (a.ndim() != 2 && a.ndim() != 3) throw py::value_error("out must have 2 or 3 dimensions");
    target.ndim = static_cast<int>(a.ndim());
    // Only the shape is recorded here; whether it matches the image is checked once the header is
    // known, and a mismatch comes back as a failure with code 0.
    for (int i = 0; i < target.ndim; ++i) target.shape[i] = a.shape(i);
    // The caller's array is written in place, kept alive by the `out` object that finish_decode
    // returns.
    target.pixels = static_cast<uint8_t *>(a.mutable_data());
}

// An array over memory handed over by a job, freed with the array.
py::array own_array(uint8_t *pixels, int height, int width, int channels) {
    // The capsule frees with std::free when the array is collected, so pixels must come from
    // malloc or calloc, and the caller must not free them afterwards.
    py::capsule owner(pixels, [](void *p) { std::free(p); });
    // One channel yields a 2-D (height, width) array; more channels give (height, width,
    // channels).
    if (channels == 1) return py::array_t<uint8_t>({height, width}, pixels, owner);
    return py::array_t<uint8_t>({height, width, channels}, pixels, owner);
}

// The result of one finished decode job (the GIL held).
py::object finish_decode(DecodeTarget &t, const Failure &failure, const Failure &warning, const py::object &out,
                         const std::string &prefix, const Source &source) {
    if (failure.failed()) {
        // On failure a buffer allocated by the job is freed here, since no array will own it.
        std::free(t.allocated);
        t.allocated = nullptr;
        // A shape mismatch with the caller's out (code 0, message starting with that text) is
        // raised as a plain ValueError rather than quorrel.Error.
        if (failure.code == 0 && failure.message.rfind("out has the wrong shape", 0) == 0)
            throw py::value_error(prefix + failure.message);
        raise_failure(failure, prefix, &source);
    }
    // With a caller-supplied out and no allocation, the same array object is returned.
    py::object result = out;
    if (t.allocated != nullptr) {
        uint8_t *pixels = t.allocated;
        // The pointer is cleared before the array takes it, so no later cleanup frees it twice.
        t.allocated = nullptr;
        result = own_array(pixels, t.height, t.width, t.channels);
    }
    // The warning is given only after the result is built, so a warning turned into an error drops
    // the finished array, which then frees its memory.
    if (warning.failed()) warn(warning, prefix);
    return result;
}

py::object decode(py::object data, const std::string &color, int scale, py::object region, bool smooth, bool fast,
                  bool orient, py::object out, int threads, bool strict) {
    // Only 1 is allowed, so the parameter mirrors decode_many's signature without changing
    // behaviour.
    if (threads != 1)
        throw py::value_error("threads must be 1: one image decodes on one thread (decode_many spreads images "
                              "over threads)");
    const DecodeOptions options = parse_decode_options(color, scale, region, smooth, fast, strict, orient);
    Source source;
    PinnedBuffer pin;
    take_source(data, source, pin);
    DecodeTarget target;
    if (!out.is_none()) take_out(out, target);
    // zero_fill follows strict=False, the mode in which a damaged stream is allowed to give an
    // incomplete image.
    target.zero_fill = !strict;
    Failure failure, warning;
    {
        // No Python object may be touched in this block; source, options and target hold only raw
        // pointers and values taken beforehand.
        py::gil_scoped_release unlocked;
        failure = load_source(source);
        if (!failure.failed()) failure = decode_image(source, options, target, warning);
    }
    return finish_decode(target, failure, warning, out, {}, source);
}

py::list decode_many(py::iterable items, const std::string &color, int scale, py::object region, bool smooth,
                     bool fast, bool orient, py::object out, int threads, bool strict) {
    const DecodeOptions options = parse_decode_options(color, scale, region, smooth, fast, strict, orient);
    if (threads < 0) throw py::value_error("threads must be 0 (every core) or more");
    std::vector<py::object> inputs;
    // The iterable is drained into owned references while the GIL is held, so the workers never
    // touch Python and each input stays alive while its buffer is pinned.
    for (py::handle item : items) inputs.push_back(py::reinterpret_borrow<py::object>(item));
    const size_t n = inputs.size();
    // Without out, every image gets None, so each job allocates its own pixels.
    std::vector<py::object> outs(n, py::none());
    if (!out.is_none()) {
        std::vector<py::object> given;
        for (py::handle o : out.cast<py::iterable>()) given.push_back(py::reinterpret_borrow<py::object>(o));
        // The count must match the inputs exactly; for example 3 images with 2 arrays are refused
        // before any decoding.
        if (given.size() != n) throw py::value_error("out must hold one array per input");
        outs = std::move(given);
    }
    std::vector<Source> sources(n);
    std::vector<PinnedBuffer> pins(n);
    std::vector<DecodeTarget> targets(n);
    std::vector<Failure> failures(n), warnings(n);
    for (size_t i = 0; i < n; ++i) {
        take_source(inputs[i], sources[i], pins[i]);
        if (!outs[i].is_none()) take_out(outs[i], targets[i]);
        targets[i].zero_fill = !strict;
    }
    // threads=0 means one worker per hardware thread; std::max guards against hardware_concurrency
    // returning 0.
    size_t workers = threads > 0 ? static_cast<size_t>(threads) : std::max(1u, std::thread::hardware_concurrency());
    // Workers never exceed the image count and never drop below 1. For example 3 images on 8 cores
    // give 3 workers, and no images give 1 worker, which finds nothing to do.
    workers = std::min(workers, std::max<size_t>(n, 1));
    {
        py::gil_scoped_release unlocked;
        // next++ is an atomic fetch-and-add, so each index is handed to exactly one worker and a
        // worker stops once it draws an index at or past n.
        std::atomic<size_t> next{0};
        // One record per worker thread, initialised afresh for every image.
        auto work = [&] {
            // calloc gives a zeroed record and the unique_ptr frees it when the worker's loop
            // ends; a failed calloc leaves a null record passed to decode_image.
            std::unique_ptr<JPEG_CODEC_RECORD, decltype(&std::free)> record(
                static_cast<JPEG_CODEC_RECORD *>(std::calloc(1, sizeof(JPEG_CODEC_RECORD))), &std::free);
            for (size_t i = next++; i < n; i = next++) {
                failures[i] = load_source(sources[i]);
                if (!failures[i].failed())
                    failures[i] = decode_image(sources[i], options, targets[i], warnings[i], record.get());
                // Swapping with an empty vector frees the memory of any file bytes read into owned
                // as soon as its image is done, where clear() would keep the capacity.
                std::vector<uint8_t>().swap(sources[i].owned);
            }
        };
        std::vector<std::thread> pool;
        // Starting at 1 leaves one worker's share to the calling thread, which runs work itself
        // next.
        for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
        work();
        for (std::thread &t : pool) t.join();
    }
    // The first failure in input order is raised; every other image is freed.
    py::list results;
    // i is kept outside the loop so the handler knows which items were already handed to Python.
    size_t i = 0;
    try {
        for (; i < n; ++i)
            results.append(finish_decode(targets[i], failures[i], warnings[i], outs[i],
                                         "item " + std::to_string(i) + ": ", sources[i]));
    } catch (...) {
        // Items before i are owned by arrays in results, and item i's buffer was freed by
        // finish_decode; only later items still hold raw allocations.
        for (size_t k = i + 1; k < n; ++k) std::free(targets[k].allocated);
        throw;
    }
    return results;
}

const char *color_name(int32_t color) {
    switch (color) {
    // Library color codes map to the names decode accepts, plus "ycck"; any other code reads
    // "other".
    case COLOR_RGB: return "rgb";
    case COLOR_BGR: return "bgr";
    case COLOR_YCBCR: return "ycbcr";
    case COLOR_GRAY: return "gray";
    case COLOR_CMYK: return "cmyk";
    case COLOR_YCCK: return "ycck";
    default: return "other";
    }
}

const char *subsampling_name(int32_t code) {
    switch (code) {
    case SUBSAMPLING_NONE: return "444";
    case SUBSAMPLING_2X2:
    // Both 2x2 codes are reported as "420", and both 2x1 codes as "422".
    case SUBSAMPLING_2X2_4: return "420";
    case SUBSAMPLING_2X1:
    case SUBSAMPLING_2X1_4: return "422";
    default: return "other";
    }
}

const char *frame_name(int marker) {
    switch (marker) {
    // 0xC0, 0xC1 and 0xC2 are the JPEG SOF0, SOF1 and SOF2 frame markers; other frame types, such
    // as lossless or arithmetic-coded ones, read "other".
    case 0xC0: return "baseline";
    case 0xC1: return "extended";
    case 0xC2: return "progressive";
    default: return "other";
    }
}

py::dict info(py::object data) {
    Source source;
    PinnedBuffer pin;
    take_source(data, source, pin);
    ImageInfo facts;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        failure = load_source(source);
        if (!failure.failed()) failure = read_info(source, facts);
    }
    if (failure.failed()) raise_failure(failure, {}, &source);
    py::dict d;
    d["width"] = facts.width;
    d["height"] = facts.height;
    d["components"] = facts.components;
    d["color"] = color_name(facts.color);
    d["subsampling"] = subsampling_name(facts.subsampling);
    py::list sampling, ids;
    // The loop is bounded by both the reported component count and the array size, so a count
    // above QRL_MAX_COMPONENTS never reads past the arrays.
    for (int i = 0; i < facts.components && i < QRL_MAX_COMPONENTS; ++i) {
        sampling.append(py::make_tuple(facts.sampling[i][0], facts.sampling[i][1]));
        ids.append(facts.component_ids[i]);
    }
    d["sampling"] = sampling;
    d["component_ids"] = ids;
    d["frame"] = frame_name(facts.frame_marker);
    // Only the SOF2 marker counts as progressive here.
    d["progressive"] = facts.frame_marker == 0xC2;
    d["restart_interval"] = facts.restart_interval;
    d["thumbnail_size"] = py::make_tuple(facts.thumbnail_width, facts.thumbnail_height);
    d["orientation"] = facts.orientation;
    d["icc_profile_size"] = facts.icc_profile_size;
    d["exif_size"] = facts.exif_size;
    d["xmp_size"] = facts.xmp_size;
    // The comment is returned as raw bytes, with no decoding, and as None when the stream has
    // none.
    d["comment"] = facts.has_comment ? py::object(py::bytes(reinterpret_cast<const char *>(facts.comment.data()),
                                                            facts.comment.size()))
                                     : py::object(py::none());
    return d;
}

int32_t rotation_code(int rotate) {
    switch (rotate) {
    // Only right-angle turns map to a code; any other value, such as 45, raises ValueError.
    case 0: return JPEG_TRANSFORM_NONE;
    case 90: return JPEG_TRANSFORM_ROT_90;
    case 180: return JPEG_TRANSFORM_ROT_180;
    case 270: return JPEG_TRANSFORM_ROT_270;
    default: throw py::value_error("rotate must be 0, 90, 180 or 270");
    }
}

py::bytes transform(py::object data, bool auto_orient, bool transpose, bool transverse, int rotate, py::object flip,
                    py::object crop, bool trim, bool perfect, bool progressive, bool optimize,
                    const std::string &copy) {
    // Zero-initialised, so every field not set below stays off, and the transform starts from the
    // value-initialised field that the steps are composed onto.
    JPEG_TRANSFORM t{};
    t.auto_orient = auto_orient ? 1 : 0;
    // Steps are composed in a fixed order whatever the keyword order: transpose, transverse,
    // rotation, then flip.
    if (transpose) t.transform = codec_transform_compose(t.transform, JPEG_TRANSFORM_TRANSPOSE);
    if (transverse) t.transform = codec_transform_compose(t.transform, JPEG_TRANSFORM_TRANSVERSE);
    t.transform = codec_transform_compose(t.transform, rotation_code(rotate));
    if (!flip.is_none()) {
        // py::str converts any object, so a non-string whose text reads "horizontal" or "vertical"
        // is also accepted.
        const std::string f = py::str(flip);
        if (f != "horizontal" && f != "vertical") throw py::value_error("flip must be 'horizontal', 'vertical' or None");
        t.transform = codec_transform_compose(t.transform, f == "horizontal" ? JPEG_TRANSFORM_FLIP_H : JPEG_TRANSFORM_FLIP_V);
    }
    if (!crop.is_none()) {
        std::vector<long> box;
        try {
            box = crop.cast<std::vector<long>>();
        } catch (const py::cast_error &) {
            throw py::type_error("crop must be a tuple (x, y, width, height) of integers");
        }
        if (box.size() != 4) throw py::value_error("crop must be (x, y, width, height)");
        // Same limits as decode's region: origin 0 to 65535, size 1 to 65535.
        if (box[0] < 0 || box[1] < 0 || box[0] > 65535 || box[1] > 65535)
            throw py::value_error("crop x and y must be 0 to 65535");
        if (box[2] < 1 || box[3] < 1 || box[2] > 65535 || box[3] > 65535)
            throw py::value_error("crop width and height must be 1 to 65535");
        t.crop = 1;
        t.crop_x = static_cast<int32_t>(box[0]);
        t.crop_y = static_cast<int32_t>(box[1]);
        t.crop_width = static_cast<int32_t>(box[2]);
        t.crop_height = static_cast<int32_t>(box[3]);
    }
    t.trim = trim ? 1 : 0;
    t.perfect = perfect ? 1 : 0;
    t.progressive = progressive ? 1 : 0;
    t.optimize = optimize ? 1 : 0;
    // Any value other than the three names raises ValueError before the source is touched.
    if (copy == "all") t.copy_segments = JPEG_COPY_ALL;
    else if (copy == "icc") t.copy_segments = JPEG_COPY_ICC;
    else if (copy == "none") t.copy_segments = JPEG_COPY_NONE;
    else throw py::value_error("copy must be 'all', 'icc' or 'none'");

    // All options are validated before the source is taken, so a bad argument fails without
    // reading a file.
    Source source;
    PinnedBuffer pin;
    take_source(data, source, pin);
    std::vector<uint8_t> out;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        failure = load_source(source);
        if (!failure.failed()) failure = transform_stream(source, t, out);
    }
    if (failure.failed()) raise_failure(failure, {}, &source);
    return py::bytes(reinterpret_cast<const char *>(out.data()), out.size());
}

py::object icc_profile(py::object data) {
    Source source;
    PinnedBuffer pin;
    take_source(data, source, pin);
    std::vector<uint8_t> profile;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        failure = load_source(source);
        if (!failure.failed()) failure = read_icc_profile(source, profile);
    }
    if (failure.failed()) raise_failure(failure, {}, &source);
    // An empty profile means the stream carries none, and it is reported as None rather than empty
    // bytes.
    if (profile.empty()) return py::none();
    return py::bytes(reinterpret_cast<const char *>(profile.data()), profile.size());
}

// The bytes of a bytes-like argument (icc, exif), or empty for None.
std::string optional_bytes(const py::object &value, const char *name) {
    if (value.is_none()) return {};
    // The export is released right after the copy, so the caller's object is not held once this
    // returns; no format is requested, so any contiguous buffer counts by its byte length.
    Py_buffer view;
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be a bytes-like object or None");
    }
    std::string bytes(static_cast<const char *>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
    return bytes;
}

py::object thumbnail(py::object data, const std::string &color) {
    // The thumbnail is always returned as three channels, so only the two three-channel orders are
    // accepted.
    if (color != "rgb" && color != "bgr") throw py::value_error("color must be 'rgb' or 'bgr'");
    Source source;
    PinnedBuffer pin;
    take_source(data, source, pin);
    uint8_t *pixels = nullptr;
    int w = 0, h = 0;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        failure = load_source(source);
        // The flag passed is true for "bgr" and false for "rgb".
        if (!failure.failed()) failure = decode_thumbnail(source, color == "bgr", pixels, w, h);
    }
    if (failure.failed()) raise_failure(failure, {}, &source);
    // Success with no pixels means the stream has no thumbnail, which is reported as None.
    if (pixels == nullptr) return py::none();
    return own_array(pixels, h, w, 3);
}

py::dict coefficients(py::object data) {
    Source source;
    PinnedBuffer pin;
    take_source(data, source, pin);
    Coefficients c;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        failure = load_source(source);
        if (!failure.failed()) failure = decode_coefficients(source, c);
    }
    if (failure.failed()) raise_failure(failure, {}, &source);
    py::list components;
    for (CoefficientPlane &p : c.planes) {
        // The plane holds block (bx, by) at rows by*8.., columns bx*8..; the
        // array views it as [block row, block column, v, u] without a copy.
        int16_t *values = p.values;
        // The pointer is cleared so the plane no longer owns it; the capsule frees it with
        // std::free when the array goes.
        p.values = nullptr;
        py::capsule owner(values, [](void *q) { std::free(q); });
        const ssize_t w = p.plane_width;
        const ssize_t e = sizeof(int16_t);
        py::array_t<int16_t> blocks({static_cast<ssize_t>(p.plane_height / 8), w / 8, ssize_t{8}, ssize_t{8}},
                                    {8 * w * e, 8 * e, w * e, e}, values, owner);
        py::dict k;
        k["id"] = p.id;
        k["sampling"] = py::make_tuple(p.h, p.v);
        k["table"] = p.table;
        k["coefficients"] = blocks;
        components.append(k);
    }
    py::dict tables;
    for (const auto &[id, values] : c.tables) {
        // Each table is copied into a fresh 8x8 array, so the result does not depend on c once it
        // goes out of scope.
        py::array_t<uint16_t> t({8, 8});
        std::memcpy(t.mutable_data(), values.data(), 64 * sizeof(uint16_t));
        tables[py::int_(id)] = t;
    }
    py::dict d;
    d["width"] = c.width;
    d["height"] = c.height;
    d["color"] = color_name(c.color);
    d["components"] = components;
    d["tables"] = tables;
    return d;
}

// A strided byte array gathered into rows of whole pixels (only when the
// pixels or channels of the caller's array are not packed).
std::unique_ptr<uint8_t[]> gather(const Py_buffer &v, int height, int width, int channels) {
    // Output rows are packed at width * channels bytes. v.strides may be negative or padded, since
    // each byte is fetched through the strides.
    std::unique_ptr<uint8_t[]> packed(new uint8_t[static_cast<size_t>(height) * width * channels]);
    const auto *base = static_cast<const uint8_t *>(v.buf);
    // A 2-D array has no channel stride; with one channel c stays 0, so the term vanishes.
    const ssize_t sc = v.ndim == 3 ? v.strides[2] : 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                packed[(static_cast<size_t>(y) * width + x) * channels + c] =
                    base[y * v.strides[0] + x * v.strides[1] + c * sc];
    return packed;
}

py::bytes encode(py::object array, int quality, const std::string &subsampling, bool progressive, bool fast,
                 int restart, py::object comment, py::object icc, py::object exif, py::object color) {
    EncodeOptions o;
    // quality outside 1 to 100 is refused before the library is called.
    if (quality < 1 || quality > 100) throw py::value_error("quality must be 1 to 100");
    o.quality = quality;
    if (subsampling == "444") o.subsampling = SUBSAMPLING_NONE;
    else if (subsampling == "422") o.subsampling = SUBSAMPLING_2X1;
    else if (subsampling == "420") o.subsampling = SUBSAMPLING_2X2;
    else throw py::value_error("subsampling must be '444', '422' or '420'");
    if (restart < 0 || restart > 65535) throw py::value_error("restart must be 0 to 65535");
    // A progressive stream with a nonzero restart interval is refused here.
    if (progressive && restart != 0) throw py::value_error("restart intervals are written in sequential streams only");
    o.progressive = progressive;
    o.fast = fast;
    o.restart = restart;
    if (!comment.is_none()) {
        if (py::isinstance<py::str>(comment)) o.comment = comment.cast<std::string>();
        else if (py::isinstance<py::bytes>(comment)) o.comment = std::string(comment.cast<py::bytes>());
        else throw py::type_error("comment must be str, bytes or None");
        // The length is counted in bytes, so a str comment is measured in its UTF-8 encoding.
        if (o.comment.size() > 65531) throw py::value_error("comment must be at most 65531 bytes");
        o.has_comment = true;
    }
    o.icc_profile = optional_bytes(icc, "icc");
    // The limit is the chunk count times the data per chunk, since a larger profile could not be
    // split across the allowed segments.
    if (o.icc_profile.size() > static_cast<size_t>(QRL_MAX_ICC_CHUNKS) * QRL_ICC_CHUNK_DATA)
        throw py::value_error("icc must be at most " + std::to_string(QRL_MAX_ICC_CHUNKS * QRL_ICC_CHUNK_DATA) + " bytes");
    o.exif = optional_bytes(exif, "exif");
    // A block given with its segment's "Exif\0\0" prefix is taken without it.
    if (o.exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) o.exif.erase(0, 6);

    PinnedBuffer pin;
    // PyBUF_RECORDS_RO asks for strides and format with read-only access, so non-contiguous and
    // read-only arrays are accepted and gathered later if needed.
    if (PyObject_GetBuffer(array.ptr(), pin.view(), PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string("array must be a numpy.ndarray of uint8 (or another strided buffer), not ") +
                             Py_TYPE(array.ptr())->tp_name);
    }
    pin.set_held();
    const Py_buffer &v = *pin.view();
    // A null format means unsigned bytes under the buffer protocol.
    const std::string format = v.format != nullptr ? v.format : "B";
    // "B" may carry any byte-order prefix, since order does not matter for single bytes.
    if (v.itemsize != 1 || (format != "B" && format != "=B" && format != "<B" && format != ">B" && format != "|B"))
        throw py::value_error("array must have dtype uint8, not format '" + format + "'");
    if (v.ndim != 2 && v.ndim != 3) throw py::value_error("array must have shape (h, w) or (h, w, channels)");
    const int64_t h = v.shape[0], w = v.shape[1], ch = v.ndim == 3 ? v.shape[2] : 1;
    if (ch != 1 && ch != 3 && ch != 4) throw py::value_error("array must have 1, 3 or 4 channels");
    if (h < 1 || w < 1 || h > 65535 || w > 65535) throw py::value_error("array must be 1 to 65535 pixels on each side");

    EncodeSource s;
    s.width = static_cast<int>(w);
    s.height = static_cast<int>(h);
    s.channels = static_cast<int>(ch);
    // Without color, one channel is taken as gray and three or four as rgb.
    const std::string c = color.is_none() ? (ch == 1 ? "gray" : "rgb") : color.cast<std::string>();
    // With four channels rgb or bgr are accepted, and cmyk only with four.
    if (ch == 1 && c == "gray") s.color = COLOR_GRAY;
    else if (ch != 1 && c == "rgb") s.color = COLOR_RGB;
    else if (ch != 1 && c == "bgr") s.color = COLOR_BGR;
    else if (ch == 4 && c == "cmyk") s.color = COLOR_CMYK;
    else
        throw py::value_error("color '" + c + "' does not fit " + std::to_string(ch) +
                              "-channel pixels (1: gray; 3: rgb, bgr; 4: rgb, bgr with the fourth ignored, cmyk)");

    uint8_t *stream = nullptr;
    size_t size = 0;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        // Rows may lie anywhere (padded, backwards); pixels and channels
        // must be packed for the library, else they are gathered first.
        const bool packed_pixels = v.strides[1] == ch && (v.ndim == 2 || v.strides[2] == 1);
        // A negative row stride means the rows run backwards; only its size is compared.
        const int64_t distance = v.strides[0] < 0 ? -v.strides[0] : v.strides[0];
        // The gathered copy lives to the end of this block, so it outlasts encode_image.
        std::unique_ptr<uint8_t[]> copy;
        // Rows closer than one row's bytes overlap, as in a broadcast array with row stride 0, and
        // are gathered. For example w=640, ch=3 needs a distance of at least 1920 bytes.
        if (packed_pixels && distance >= w * ch) {
            s.pixels = static_cast<const uint8_t *>(v.buf);
            s.row_stride = v.strides[0];
        } else {
            copy = gather(v, s.height, s.width, s.channels);
            s.pixels = copy.get();
            // Gathered rows are packed, so the stride is one row's bytes.
            s.row_stride = w * ch;
        }
        failure = encode_image(s, o, stream, size);
    }
    if (failure.failed()) raise_failure(failure);
    // The library's stream is freed with std::free on every path from here, including when
    // building the bytes fails; py::bytes copies the data first.
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(stream, &std::free);
    return py::bytes(reinterpret_cast<const char *>(stream), size);
}

} // namespace

PYBIND11_MODULE(_quorrel, m) {
    m.doc() = "quorrel: JPEG decoding to and encoding from NumPy arrays (the compiled part; import quorrel).";
    // Error derives from ValueError, so `except ValueError` also catches library failures.
    g_error = PyErr_NewExceptionWithDoc(
        "quorrel.Error",
        "A decode or encode failed. `code` is the library's JPEG_* error code (None when the module refused the "
        "request itself, e.g. a region outside the image), `message` the text.",
        PyExc_ValueError, nullptr);
    // DecodeWarning derives from UserWarning, so the standard warnings filters can silence it or
    // turn it into an error.
    g_warning = PyErr_NewExceptionWithDoc(
        "quorrel.DecodeWarning", "A damaged stream was decoded with strict=False; the image is incomplete.",
        PyExc_UserWarning, nullptr);
    // Both classes must exist before any function can raise or warn with them.
    if (g_error == nullptr || g_warning == nullptr) throw py::error_already_set();
    // The module keeps a reference to each class, so the raw pointers stay valid while the module
    // is loaded.
    m.add_object("Error", py::handle(g_error));
    m.add_object("DecodeWarning", py::handle(g_warning));
    m.attr("MAX_OUTPUT_BYTES") = py::int_(kMaxOutputBytes);
    const VERSION_INFO *version = codec_version();
    // An empty string stands in when the library reports no version.
    m.attr("library_version") = version != nullptr && version->version != nullptr ? version->version : "";

    using namespace py::literals;
    m.def("info", &info, "data"_a, doc::kInfo);
    // Everything after data is keyword-only; decode defaults threads to 1 and strict to True.
    m.def("decode", &decode, "data"_a, py::kw_only(), "color"_a = "rgb", "scale"_a = 1, "region"_a = py::none(),
          "smooth"_a = false, "fast"_a = false, "orient"_a = true, "out"_a = py::none(), "threads"_a = 1,
          "strict"_a = true, doc::kDecode);
    // decode_many shares decode's keywords but defaults threads to 0, one worker per hardware
    // thread.
    m.def("decode_many", &decode_many, "items"_a, py::kw_only(), "color"_a = "rgb", "scale"_a = 1,
          "region"_a = py::none(), "smooth"_a = false, "fast"_a = false, "orient"_a = true, "out"_a = py::none(),
          "threads"_a = 0,
          "strict"_a = true, doc::kDecodeMany);
    m.def("encode", &encode, "array"_a, py::kw_only(), "quality"_a = 75, "subsampling"_a = "420",
          "progressive"_a = false, "fast"_a = false, "restart"_a = 0, "comment"_a = py::none(),
          "icc"_a = py::none(), "exif"_a = py::none(), "color"_a = py::none(), doc::kEncode);
    m.def("thumbnail", &thumbnail, "data"_a, py::kw_only(), "color"_a = "rgb", doc::kThumbnail);
    m.def("coefficients", &coefficients, "data"_a, doc::kCoefficients);
    m.def("icc_profile", &icc_profile, "data"_a, doc::kIccProfile);
    m.def("transform", &transform, "data"_a, py::kw_only(), "auto_orient"_a = false, "transpose"_a = false,
          "transverse"_a = false, "rotate"_a = 0, "flip"_a = py::none(), "crop"_a = py::none(), "trim"_a = false,
          "perfect"_a = false, "progressive"_a = false, "optimize"_a = false, "copy"_a = "all", doc::kTransform);
}
