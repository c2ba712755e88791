#include "flash_sim.h"

#include <zlib.h>

#include <regex>

namespace tamblor::e2e {

std::string normalise(const std::string& text) {
    static const std::regex took("Took \\d+ ms"), wrote(" in \\d+ ms \\(\\d+ kbit/s\\)"), erased("d, \\d+ ms");
    std::string out = std::regex_replace(text, took, "Took # ms");
    out = std::regex_replace(out, wrote, " in # ms (# kbit/s)");
    return std::regex_replace(out, erased, "d, # ms");
}

std::string pattern(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    std::uint32_t x = seed;
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
}

std::string gunzip(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    std::string out;
    char buffer[65536];
    for (int n; in != nullptr && (n = gzread(in, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    if (in != nullptr) gzclose(in);
    return out;
}

void writeGzip(const std::string& path, const std::string& bytes) {
    gzFile out = gzopen(path.c_str(), "wb9");
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
}

std::string flashWith(std::size_t offset, const std::string& bytes) {
    std::string flash(kFlashSize, '\xFF');
    flash.replace(offset, bytes.size(), bytes);
    return flash;
}

std::string erased(std::size_t length) { return std::string(length, '\xFF'); }

void FlashSim::SetUp() {
    if (simulatorPath().empty()) GTEST_SKIP() << "tamblor-sim is not built";
    writeTestStubs(stubs.path());
    flashPath = work.file("flash.bin");
}

RunResult FlashSim::tamblor(const Simulator& sim, std::vector<std::string> args, RunOptions options) {
    args.insert(args.begin(), {"-p", sim.port()});
    options.env.insert(options.env.begin(), {settings.env(), stubDirEnv(stubs.path())});  // the test's own win
    options.cwd = work.path();
    return runTamblor(args, options);
}

std::string FlashSim::flash(Simulator& sim) {
    sim.stop();
    return readFile(flashPath);
}

}  // namespace tamblor::e2e
