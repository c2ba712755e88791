# The stub ids, one per stub image (res/stubs/stub_<id>.bin): the one list the stub build, the
# resources and the program's stub table follow. The program checks its table against the
# header generated from it (base/stub_ids.h).
set(TAMBLOR_STUB_IDS 66 32 2 9 5 12 13 16 18)

list(JOIN TAMBLOR_STUB_IDS ", " TAMBLOR_STUB_ID_LIST)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/base/stub_ids.h CONTENT [[
// Generated from cmake/stub_ids.cmake; do not edit.
#pragma once

#include <cstdint>

namespace tamblor {

inline constexpr std::uint8_t kStubIds[] = {@TAMBLOR_STUB_ID_LIST@};

}  // namespace tamblor
]] @ONLY)
