// Differential: the stub's inflater against zlib on the same stream, cut into pieces whose size
// the input's first byte chooses. The stream is the input itself, or (second byte below 0x80)
// the rest of the input compressed by zlib with one bit flipped when the third byte says so.
// Whatever zlib inflates completely, the stub must inflate to the same bytes; whatever the stub
// calls complete, zlib must accept.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include "inflate.h"
}

namespace {

constexpr std::size_t kCap = 1u << 18;

int collect(void *user, const std::uint8_t *data, std::uint32_t len)
{
    auto *out = static_cast<std::vector<std::uint8_t> *>(user);
    if (out->size() + len > (kCap))
        return 1;  // beyond what the comparison below looks at
    out->insert(out->end(), data, data + len);
    return 0;
}

bool zlibInflate(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &out)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    out.resize(kCap);
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = uInt(size);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t piece = 1 + data[0];
    std::vector<std::uint8_t> stream(data + 3, data + size);
    if (data[1] < 0x80) {
        uLongf n = compressBound(uLong(stream.size()));
        std::vector<std::uint8_t> z(n);
        if (compress2(z.data(), &n, stream.data(), uLong(stream.size()), data[1] % 10) != Z_OK)
            return 0;
        z.resize(n);
        if (data[2] < 0x80)
            z[(std::size_t(data[2]) * 7919u) % z.size()] ^= std::uint8_t(1u << (data[2] & 7));
        stream.swap(z);
    }
    data = stream.data();
    size = stream.size();
    auto window = std::make_unique<std::uint32_t[]>(INFLATE_WINDOW_SIZE / 4);
    inflater z;
    std::vector<std::uint8_t> ours;
    inflate_init(&z, reinterpret_cast<std::uint8_t *>(window.get()), collect, &ours);
    int rc = INFLATE_MORE;
    for (std::size_t pos = 0; pos < size && rc == INFLATE_MORE; pos += piece) {
        std::size_t n = size - pos < piece ? size - pos : piece;
        rc = inflate_feed(&z, data + pos, std::uint32_t(n));
    }
    std::vector<std::uint8_t> theirs;
    bool zlibDone = zlibInflate(data, size, theirs);
    if (rc == INFLATE_SINK)
        return 0;
    if (zlibDone && (rc != INFLATE_DONE || ours != theirs))
        __builtin_trap();
    if (rc == INFLATE_DONE && !zlibDone)
        __builtin_trap();
    return 0;
}
