// The benchmark's payloads, made the same way on every machine: a
// firmware-like application image that deflates about as well as real ones,
// incompressible bytes, and a small image for the per-command overhead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamblor::bench {

using Bytes = std::vector<std::uint8_t>;

// A valid ESP32 application image of exactly `length` bytes (a multiple of
// 16, at least 4096): header, code, read-only data and data segments, the
// checksum and the appended SHA-256 digest. Its segments hold code-like
// instruction streams, message strings, pointer tables and zero runs.
Bytes firmwareImage(std::size_t length, std::uint64_t seed);

// Bytes that zlib cannot shrink.
Bytes incompressible(std::size_t length, std::uint64_t seed);

struct Deflated {
    double ratio = 0;    // compressed / original
    double seconds = 0;  // the time it took here
};
// What zlib, as tamblor compresses flash data, makes of the data.
Deflated deflateMeasured(const Bytes& data);

}  // namespace tamblor::bench
