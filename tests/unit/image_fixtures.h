// Helpers for the image and file-argument tests: temporary files, captured
// standard output, and small images built byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_builder.h"
#include "temp_dir.h"

namespace tamblor::test {

using TempFolder = TempDir;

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

// Inside a death test: runs `body` as the program runs an action, so that a
// fatal error is printed on its own line and ends the process with code 2.
void endLikeMain(const std::function<void()>& body);

}  // namespace tamblor::test
