// The command-line actions that work on a connected chip directly (no stub).
// Each returns false when it reported a failure.
#pragma once

#include "base/options.h"
#include "link/target_link.h"

namespace tamblor {

// "addr" ...: prints "%#x => %#x" per address; a malformed one refuses the whole list.
[[nodiscard]] bool runReadMem(TargetLink& link, CommandOptions& options, ActionArgs args);
// "addr:value[:mask]" ...: writes and prints each; a malformed one refuses the whole list.
[[nodiscard]] bool runWriteMem(TargetLink& link, CommandOptions& options, ActionArgs args);
// "[addr]Llen:file" ...: saves memory ranges to new files.
[[nodiscard]] bool runDumpMem(TargetLink& link, CommandOptions& options, ActionArgs args);
// File arguments downloaded into RAM, then started at the entry address.
[[nodiscard]] bool runLoadRam(TargetLink& link, CommandOptions& options, ActionArgs args);
// Connecting has reported the MAC address already.
[[nodiscard]] bool runReadMac(TargetLink& link, CommandOptions& options, ActionArgs args);
// The eFuse CRC check and its one-word result.
[[nodiscard]] bool runTest(TargetLink& link, CommandOptions& options, ActionArgs args);

// Through the stub: the whole flash erased.
[[nodiscard]] bool runEraseFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// Through the stub: file arguments written to flash; a failed one does not stop the next.
[[nodiscard]] bool runWriteFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// Through the stub: "[addr]Llen:file" ... read into files, compared first when they exist.
[[nodiscard]] bool runReadFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// Files compared with flash by MD5, through the stub or the ROM loader; false
// also when a digest differed.
[[nodiscard]] bool runVerifyFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// The loader left for the program in flash.
[[nodiscard]] bool runRun(TargetLink& link, CommandOptions& options, ActionArgs args);
// The ESP8266's flash manufacturer and device; a note on the ESP32.
[[nodiscard]] bool runFlashId(TargetLink& link, CommandOptions& options, ActionArgs args);

}  // namespace tamblor
