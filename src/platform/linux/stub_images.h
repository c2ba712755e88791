// Layout of the compiled-in flasher stub images that the build generates from res/stubs/ (the
// same images the Windows build keeps as RCDATA resources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamblor::posix {

struct StubImage {
    unsigned id;  // the stub id; 0 ends the table
    const std::uint8_t* bytes;
    std::size_t length;
};

extern const StubImage stub_images[];

}  // namespace tamblor::posix
