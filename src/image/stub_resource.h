// Access to the flasher stub images: the program's own resources, or the
// files of a folder named by TAMBLOR_STUB_DIR (own stub builds, tests).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

// Names a folder whose files stub_<id>.bin (the id in decimal) take the place
// of the built-in stub images; a missing file there means no stub.
inline constexpr const char* kStubDirVariable = "TAMBLOR_STUB_DIR";

// Stub images are a few KiB; anything far larger is not one.
inline constexpr std::uint64_t kMaxStubFileSize = 0x40000;

// The built-in stub image for a stub id (see the stub table), read-only and
// never freed; empty when the program carries none for that id.
std::span<const std::uint8_t> loadStubResource(std::uint8_t stubId);

// The stub image the upload uses: the folder's file when TAMBLOR_STUB_DIR is
// set, else the built-in one. Empty when there is none; not checked here.
std::vector<std::uint8_t> loadStubImage(std::uint8_t stubId);

}  // namespace tamblor
