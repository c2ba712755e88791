/*
 * Turns the argument vector into an exit code. Help takes precedence over the port listing, and
 * both over the action; neither of them gets as far as opening a link. A FatalError thrown on the
 * way is reported in runMain and becomes exit code 2.
 */
#include "app/front.h"

#include "app/actions.h"
#include "app/command_line.h"
#include "app/help.h"
#include "app/usage.h"
#include "base/console.h"
#include "digest/self_test.h"
#include "settings/port_listing.h"
#include "settings/settings.h"

namespace tamblor {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 2;

int runProgram(char** argv) {
    setupConsole();
    startupSelfTest();
    PortChoice choice;
    // The defaults go in before the command line is read, so that options can overwrite them.
    initPortChoice(choice, kDefaultPortIndex, kDefaultBaud);
    CommandOptions options;
    CommandLine line = readCommandLine(argv, options, choice);
    if (options.help) {
        printHelp();
        return kExitSuccess;
    }
    if (options.listPorts) {
        printPortListing();
        return kExitSuccess;
    }
    if (line.action == kNoAction) {
        printUsage();
        return kExitSuccess;
    }
    return runAction(line, options, choice) ? kExitSuccess : kExitFailure;
}

}  // namespace

int runMain(char** argv) {
    try {
        return runProgram(argv);
    } catch (const FatalError& error) {
        reportFatal(error);
        return kExitFailure;
    }
}

}  // namespace tamblor
