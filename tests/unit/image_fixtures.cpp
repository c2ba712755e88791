/*
 * Reads and writes whole files, captures standard output, has zlib build gzip files and supports
 * death tests. Output is redirected at the level of file descriptors, so direct writes to
 * descriptor 1 are caught as well as those through stdout.
 */
#include "image_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/console.h"

namespace tamblor::test {

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string captureStdout(const std::function<void()>& action) {
    // Text still buffered belongs to the real output and would otherwise land in the capture. The
    // flush after the action keeps captured text from leaking the other way.
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) throw std::runtime_error("tmpfile");
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    action();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
    std::fclose(sink);
    return text;
}

Bytes makeGzip(const Bytes& data, const GzipHeaderFields& layout) {
    z_stream stream{};
    // 15 selects the largest window, 32 KiB, and the added 16 a gzip wrapper instead of the zlib
    // one.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // zlib keeps a pointer to this struct and reads its fields during deflate, so it and the copy
    // of the extra data must live until then.
    gz_header header{};
    Bytes extra = layout.extra;
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(layout.name));
    header.comment = reinterpret_cast<Bytef*>(const_cast<char*>(layout.comment));
    if (!extra.empty()) {
        header.extra = extra.data();
        header.extra_len = static_cast<uInt>(extra.size());
    }
    header.hcrc = layout.headerCrc ? 1 : 0;
    EXPECT_EQ(deflateSetHeader(&stream, &header), Z_OK);
    // A single Z_FINISH call has to take all the input, so the buffer fits the worst case and is
    // cut to total_out afterwards.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void stdoutToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

void endLikeMain(const std::function<void()>& body) {
    constexpr int kExitFailure = 2;
    try {
        body();
    } catch (const FatalError& error) {
        reportFatal(error);
        std::exit(kExitFailure);
    }
}

}  // namespace tamblor::test
