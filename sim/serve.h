// The serving loop: moves bytes between the host's line and the chip,
// with the line's rates, times and delays.
#pragma once

#include "chip.h"
#include "flash.h"
#include "frame_log.h"
#include "options.h"
#include "host_line.h"
#include "stats.h"

#include <functional>

namespace tamblor::sim {

// Called on SIGUSR1.
using SaveFlash = std::function<void()>;

// Serves until a signal, the idle limit or (with --exit-on-leave) the chip
// leaving its loader; counts the line's bytes into `line`.
void serve(const SimOptions& options, HostLine& pty, Chip& chip, const LogSink& log, const SaveFlash& save,
           LineStats& line);

}  // namespace tamblor::sim
