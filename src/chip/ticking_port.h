// A request whose reply takes long with nothing on the line meanwhile (the
// whole-flash erase): its waits are cut into short ones, between which the
// caller's tick runs, e.g. to show the time so far.
#pragma once

#include <functional>

#include "link/target_link.h"

namespace tamblor {

// Runs `work` on `link` with every read wait cut into slices of at most
// `sliceMs`, calling `tick` after each slice that brought nothing. The link's
// port is the same before and after; its buffered input is kept.
bool withTicks(TargetLink& link, unsigned sliceMs, const std::function<void()>& tick,
               const std::function<bool()>& work);

}  // namespace tamblor
