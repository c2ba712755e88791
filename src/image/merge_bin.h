// merge_bin: one flash image file from file arguments, as it would lie in
// flash from address 0.
#pragma once

#include "base/options.h"

namespace tamblor {

// The file arguments (as write_flash takes them) into the -o file; false
// (reported) on overlapping arguments or when a file cannot be used.
[[nodiscard]] bool runMergeBin(const CommandOptions& options, ActionArgs args);

}  // namespace tamblor
