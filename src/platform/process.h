// Child programs and temporary files. A program is started without a shell,
// from an argument vector, so every argument reaches it as it stands.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tamblor::platform {

struct ProcessResult {
    bool started = false;  // false: the program could not be started at all
    int exitCode = -1;     // its exit code; -1 when it ended abnormally
    std::string output;    // everything it wrote to standard output
};

// Starts argv[0], looked up through PATH, with the whole vector as its
// arguments (UTF-8). Its standard output comes back through a pipe; standard
// input and error are the program's own. Waits until it has ended.
ProcessResult runProcess(const std::vector<std::string>& argv);

// A fresh, empty file in the temporary folder, removed when the record ends.
struct TempFile {
    std::string path;  // UTF-8; empty when no file could be made

    TempFile() = default;
    explicit TempFile(std::string made) : path(std::move(made)) {}
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    TempFile& operator=(TempFile&& other) noexcept;
};

// The name starts with `prefix`; the system makes it unique.
TempFile createTempFile(const char* prefix);

}  // namespace tamblor::platform
