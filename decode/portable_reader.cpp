// Out-of-line steps of the register-held portable reader.
#include "decode/portable_reader.h"

namespace qrl {
namespace {

// Runs portable code on the source with the held bits stored into it.
template <typename Step>
int32_t on_source(INPUT_SOURCE *src, HELD_BITS *bits, Step step) {
    // The portable code expects bits aligned at the bottom of bit_buffer; loading afterwards
    // realigns them at the top, including any bits the step added or consumed.
    store_bits(src, bits->buf, bits->cnt);
    const int32_t status = step();
    bits->buf = load_bits(src);
    bits->cnt = src->bit_count;
    return status;
}

} // namespace

QRL_COLD int32_t held_fill(INPUT_SOURCE *src, HELD_BITS *bits, int32_t wanted) {
    return on_source(src, bits, [&] { return fill_bit_buffer(src, wanted); });
}

QRL_COLD SYMBOL_RESULT held_slow_symbol(INPUT_SOURCE *src, HELD_BITS *bits, const HUFFMAN_DECODE_TABLE *t) {
    SYMBOL_RESULT r{0, 0, 0};
    r.status = on_source(src, bits, [&] { return decode_huffman_symbol_slow(src, t, &r.sym); });
    return r;
}

QRL_COLD SYMBOL_RESULT held_symbol_and_value(INPUT_SOURCE *src, HELD_BITS *bits, const HUFFMAN_DECODE_TABLE *t) {
    SYMBOL_RESULT r{0, 0, 0};
    r.status = on_source(src, bits, [&] { return decode_huffman_symbol(src, t, &r.sym); });
    // On failure the value bits are not read and value stays 0.
    if (r.status != 0) return r;
    // The low four bits of the symbol give the number of value bits; the held bits are copied back
    // so the caller continues after them.
    PortableReader rd{{src, bits->buf, bits->cnt}};
    r.status = rd.value_bits(r.sym & 15, &r.value);
    bits->buf = rd.buf;
    bits->cnt = rd.cnt;
    return r;
}

} // namespace qrl
