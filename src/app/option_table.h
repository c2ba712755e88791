// The options the command line reads, each with its line in the help. The
// completion and the man page name the same words; a test holds them to this
// list.
#pragma once

#include "base/console.h"
#include "base/messages.h"

namespace tamblor {

struct OptionHelp {
    const char* synopsis;  // its words (", " between spellings), then the name of its value if it takes one
    Message<> description;
};

inline constexpr OptionHelp kOptions[] = {
    {.synopsis = "-h, --help", .description = msg::HelpOptionHelp},
    {.synopsis = "-p PORT", .description = msg::HelpOptionPort},
    {.synopsis = "-b BAUD", .description = msg::HelpOptionBaud},
    {.synopsis = "-c CHIP", .description = msg::HelpOptionChip},
    {.synopsis = "-fm MODE", .description = msg::HelpOptionFlashMode},
    {.synopsis = "-fs SIZE", .description = msg::HelpOptionFlashSize},
    {.synopsis = "-ff FREQ", .description = msg::HelpOptionFlashFrequency},
    {.synopsis = "-i FILE", .description = msg::HelpOptionInput},
    {.synopsis = "-o FILE", .description = msg::HelpOptionOutput},
    {.synopsis = "-r", .description = msg::HelpOptionStartApp},
    {.synopsis = "-fa", .description = msg::HelpOptionWriteAll},
    {.synopsis = "-m", .description = msg::HelpOptionMonitor},
    {.synopsis = "-mb BAUD", .description = msg::HelpOptionMonitorBaud},
    {.synopsis = "-nr", .description = msg::HelpOptionNoReset},
};

}  // namespace tamblor
