// Bytes from the host as they come: any mix of frames, escapes and noise, to the stub core with
// a RAM flash behind it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_stub.h"

// Feeds the raw input to a fresh stub core in one receive call, with a 32 KiB RAM array as the
// flash. Neither the output nor the flash is compared with anything, so an input fails just by
// crashing or hanging. The array is static so that the captureless callbacks can reach it, and it
// is refilled per run so that no input sees an earlier one's writes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static std::vector<std::uint8_t> flash;
    flash.assign(0x8000, 0xA5);
    tamblor::stubhost::FlashPort port;
    port.read = [](std::uint32_t a, std::uint8_t *out, std::uint32_t n) {
        // Checking the address first keeps the subtraction from wrapping; a plain a + n with
        // 0x7FFF and 0xFFFFFFFF would wrap to 0x7FFE and pass.
        if (a > flash.size() || n > flash.size() - a)
            return false;
        std::copy(flash.begin() + a, flash.begin() + a + n, out);
        return true;
    };
    port.program = [](std::uint32_t a, const std::uint8_t *d, std::uint32_t n) {
        if (a > flash.size() || n > flash.size() - a)
            return false;
        // Programming can clear bits but not set them, as in NOR flash: 0x0F over 0xA5 leaves
        // 0x05.
        for (std::uint32_t i = 0; i < n; i++)
            flash[a + i] &= d[i];
        return true;
    };
    port.eraseSector = [](std::uint32_t a) {
        if (a >= flash.size())
            return false;
        std::fill(flash.begin() + a, flash.begin() + a + 0x1000, 0xFF);
        return true;
    };
    port.eraseChip = [] {
        std::fill(flash.begin(), flash.end(), 0xFF);
        return true;
    };
    port.size = std::uint32_t(flash.size());
    tamblor::stubhost::CoreStub stub(port);
    stub.receive(std::vector<std::uint8_t>(data, data + size));
    (void)stub.takeOutput();
    return 0;
}
