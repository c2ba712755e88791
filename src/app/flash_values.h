// The values -fm, -fs and -ff take. The position in a list is what an image
// header gets; "keep" leaves the field as if the option were not given.
#pragma once

#include <cstdint>

#include "base/options.h"

namespace tamblor {

inline constexpr const char* kFlashFrequencies[] = {"40M", "26M", "20M", "80M", nullptr};
inline constexpr const char* kFlashModes[] = {"qio", "qout", "dio", "dout", nullptr};
inline constexpr const char* kFlashSizes[] = {"1MB", "2MB", "4MB", "8MB", nullptr};
inline constexpr const char* kKeepFlashValue = "keep";

// Ends the run when a -fm, -fs or -ff value is in none of the lists, naming
// the value and the ones known; the actions that write them call it before
// they read anything.
void refuseUnknownFlashValues(const CommandOptions& options);
// The same for -fs alone: the actions on a chip hold flash ranges against it.
void refuseUnknownFlashSize(const CommandOptions& options);

}  // namespace tamblor
