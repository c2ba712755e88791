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

// "ADDR LEN" both whole sectors; false (reported) otherwise.
[[nodiscard]] bool checkEraseRegionArgs(ActionArgs args);
// Through the stub: "ADDR LEN", whole sectors, erased exactly.
[[nodiscard]] bool runEraseRegion(TargetLink& link, CommandOptions& options, ActionArgs args);
// Through the stub: the whole flash erased.
[[nodiscard]] bool runEraseFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// Through the stub: file arguments written to flash; a failed one does not stop the next.
[[nodiscard]] bool runWriteFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// Through the stub: "[addr]Llen:file" ... read into files, compared first when they exist.
[[nodiscard]] bool runReadFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// Files compared with flash by MD5, through the stub or the ROM loader; false
// also when a digest differed.
[[nodiscard]] bool runVerifyFlash(TargetLink& link, CommandOptions& options, ActionArgs args);
// The loader (ROM or stub) left for the program in flash.
[[nodiscard]] bool startApplication(TargetLink& link);
[[nodiscard]] bool runStartApplication(TargetLink& link, CommandOptions& options, ActionArgs args);
// The flash part's manufacturer, device and size (the ESP8266's two values as they were).
[[nodiscard]] bool runFlashId(TargetLink& link, CommandOptions& options, ActionArgs args);
// "[BYTES]": the flash status register, 1 to 3 bytes (default 2).
[[nodiscard]] bool runReadFlashStatus(TargetLink& link, CommandOptions& options, ActionArgs args);
// "VALUE [BYTES]": writes the status register and reads it back; a difference fails.
[[nodiscard]] bool runWriteFlashStatus(TargetLink& link, CommandOptions& options, ActionArgs args);

// The security information of the ROM loaders after the ESP32, each flag bit
// with its meaning; the ESP8266 and ESP32 have none (a failure).
[[nodiscard]] bool runGetSecurityInfo(TargetLink& link, CommandOptions& options, ActionArgs args);
// ESP8266: its SDK's 32-bit chip id; others: the security info's chip id
// where there is one, and the factory MAC as the unique id.
[[nodiscard]] bool runChipId(TargetLink& link, CommandOptions& options, ActionArgs args);

}  // namespace tamblor
