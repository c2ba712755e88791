// The offline image actions, called by the front end once it has checked
// that there are arguments (and, for make_image, an output path).
#pragma once

#include "base/options.h"

namespace tamblor {

// Reports each image file. False when a report found a checksum or digest
// that does not match; errors in a file are fatal.
[[nodiscard]] bool runImageInfo(const CommandOptions& options, ActionArgs args);

// Builds one image from the segments of every argument and writes it to the
// output path. False when an argument could not be used (the image is still
// written from the others).
[[nodiscard]] bool runMakeImage(CommandOptions& options, ActionArgs args);

}  // namespace tamblor
