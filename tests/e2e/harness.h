// Runs the real binaries as a user would, with a clean environment, and
// captures what they print.
#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace tamblor::e2e {

struct RunResult {
    int exitCode = -1;  // -1: killed by a signal or the time-out
    std::string out;
    std::string err;
    bool timedOut = false;
};

struct RunOptions {
    std::vector<std::string> env;  // NAME=VALUE, added to (or replacing in) the clean set
    std::string cwd;               // working folder; the current one when empty
    std::string input;             // standard input (a pipe, so never a terminal)
    bool terminalInput = false;    // standard input is a pseudo-terminal with `input` typed ahead
    int timeoutMs = 30000;
};

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// tamblor with English messages and a private settings folder.
RunResult runTamblor(const std::vector<std::string>& args, const RunOptions& options = {});

std::string tamblorPath();
// True when the program under test is the Windows build, run through wine.
bool underWine();
std::string simulatorPath();
std::string samplesDir();

using test::readFile;
using test::TempDir;
using test::writeFile;

}  // namespace tamblor::e2e
