// Runs the real binaries as a user would, with a clean environment, and
// captures what they print.
#pragma once

#include <string>
#include <vector>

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
    bool terminalOutput = false;   // standard output is a raw pseudo-terminal: `out` holds its bytes as written
    unsigned short terminalColumns = 0;  // its window width; 0: none set
    int timeoutMs = 30000;
};

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// tamblor with English messages and a private settings folder.
RunResult runTamblor(const std::vector<std::string>& args, const RunOptions& options = {});

std::string tamblorPath();
// True when the program under test is the Windows build, run through wine.
bool underWine();
std::string simulatorPath();
// The last line of a run that could not connect, with standard input and
// output no terminal: the POSIX build has nobody to ask; the Windows build's
// dialog, unable to show without a display, counts as Cancel.
std::string nobodyToAskLine();

// A fresh folder, removed with everything in it when the object ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A digest in hexadecimal from coreutils' md5sum or sha256sum, as an
// oracle independent of ours.
std::string digestHex(const std::string& tool, const std::string& bytes);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace tamblor::e2e
