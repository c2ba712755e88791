// Runs the real binaries as a user would, with a clean environment, and
// captures what they print.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "temp_dir.h"

namespace tamblor::e2e {

struct RunResult {
    int exitCode = -1;  // -1: killed by a signal or the time-out
    int signal = 0;     // the signal that ended it, if one did
    std::string out;
    std::string err;
    bool timedOut = false;
};

struct RunOptions {
    std::vector<std::string> env;        // NAME=VALUE, added to (or replacing in) the clean set
    std::string cwd;                     // working folder; the current one when empty
    std::string input;                   // standard input (a pipe, so never a terminal)
    bool inputStaysOpen = false;         // the pipe stays open after `input` for RunningProgram::type
    bool terminalInput = false;          // standard input is a pseudo-terminal with `input` typed ahead
    bool terminalOutput = false;         // standard output is a raw pseudo-terminal: `out` holds its bytes as written
    unsigned short terminalColumns = 0;  // its window width; 0: none set
    int timeoutMs = 30000;
};

struct TypedTerminal;

// A program started and still running, in a process group of its own, which
// a test can watch and signal; killed if the object ends first.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const RunOptions& options);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Collects output until `text` has appeared on standard output; false
    // when the program ended or the run's time-out passed first.
    bool waitForOutput(const std::string& text);
    void sendSignal(int sig);
    // More bytes down the standard input pipe (inputStaysOpen), as someone typing.
    void type(const std::string& text);
    // Collects the rest and waits for the end.
    RunResult finish();

private:
    bool pump(const std::function<bool()>& done);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string input_;
    bool keepInput_ = false;
    std::unique_ptr<TypedTerminal> terminal_, screen_;
    std::chrono::steady_clock::time_point deadline_;
    RunResult result_;
};

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// tamblor with English messages and a private settings folder.
RunResult runTamblor(const std::vector<std::string>& args, const RunOptions& options = {});
std::unique_ptr<RunningProgram> startTamblor(const std::vector<std::string>& args, const RunOptions& options = {});

std::string tamblorPath();
// True when the program under test is the Windows build, run through wine.
bool underWine();
std::string simulatorPath();
// The last line of a run that could not connect, with standard input and
// output no terminal: the POSIX build has nobody to ask; the Windows build's
// dialog, unable to show without a display, counts as Cancel.
std::string nobodyToAskLine();
// What a connection attempt that no loader answered ends with.
std::string connectFailedLines();

// A digest in hexadecimal from coreutils' md5sum or sha256sum, as an
// oracle independent of ours.
std::string digestHex(const std::string& tool, const std::string& bytes);

using test::readFile;
using test::TempDir;
using test::writeFile;

}  // namespace tamblor::e2e
