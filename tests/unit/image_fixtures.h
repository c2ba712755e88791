// Helpers for the image and file-argument tests: temporary files, captured
// standard output, and small images built byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_builder.h"

namespace tamblor::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);

// What `action` writes to standard output (fd 1).
std::string captureStdout(const std::function<void()>& action);

struct GzipHeaderFields {
    const char* name = nullptr;
    const char* comment = nullptr;
    Bytes extra;
    bool headerCrc = false;
};

// A gzip file as zlib's gzip mode writes it, with the optional header fields.
Bytes makeGzip(const Bytes& data, const GzipHeaderFields& layout = {});

// Inside a death test: send standard output to standard error, where the
// death-test matcher looks.
void stdoutToStderr();

}  // namespace tamblor::test
