// What the HAL tests do with a FakeLine: the bytes a host sends, taking them all back through the
// HAL, and inflating a block the size of the largest data block with the core's inflater.
#pragma once

#include <zlib.h>

#include <vector>

#include "fake_line.h"

extern "C" {
#include "hal.h"
#include "inflate.h"
#include "stub.h"
}

namespace haltest {

inline std::vector<uint8_t> lineBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 7 + (i >> 8));
    return v;
}

// Everything the host sends, as the core would poll it: ring first, then the FIFO.
inline std::vector<uint8_t> drain(FakeLine &chip, const stub_hal &hal)
{
    std::vector<uint8_t> got;
    for (uint64_t idle = 0; got.size() < chip.stream.size() && idle < 1000000; idle++) {
        uint8_t b;
        if (hal.uart_rx_poll(nullptr, &b))
            got.push_back(b);
        else
            chip.advance(chip.byteNs);
    }
    return got;
}

// The ROM's clock (40 MHz) at 40 cycles per decoded byte: a block of 14 KiB of compressed data
// that inflates to 48 KiB keeps the CPU busy for about 50 ms.
inline constexpr uint64_t kInflateNsPerByte = 1000;

inline void inflateBlock(FakeLine &chip, void (*service)(void *))
{
    std::vector<uint8_t> raw(48 * 1024);
    for (size_t i = 0; i < raw.size(); i++)
        raw[i] = uint8_t((i % 7 == 0) ? (i * 131) >> 3 : i >> 6);
    uLongf zlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zlen);
    compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 9);
    z.resize(zlen);

    struct Ctx {
        FakeLine *chip;
        void (*service)(void *);
        uint64_t out = 0;
    } ctx{&chip, service};
    std::vector<uint32_t> window(INFLATE_WINDOW_SIZE / 4);
    inflater inf;
    inflate_init(
        &inf, reinterpret_cast<uint8_t *>(window.data()),
        [](void *user, const uint8_t *, uint32_t len) {
            static_cast<Ctx *>(user)->out += len;
            return 0;
        },
        &ctx);
    inf.tick = [](void *user) {
        Ctx &c = *static_cast<Ctx *>(user);
        c.chip->advance(INFLATE_TICK_BYTES * kInflateNsPerByte);
        if (c.service)
            c.service(nullptr);
    };
    EXPECT_EQ(inflate_feed(&inf, z.data(), uint32_t(z.size())), INFLATE_DONE);
    EXPECT_EQ(ctx.out, raw.size());
}

}  // namespace haltest
