/*
 * Makes the texts and bytes that flash tests compare with, and runs tamblor against a simulator
 * for them. Expected output comes from progressLines and verifiedLine, while real output goes
 * through normalise, so neither side holds times that change between runs. flashWith and erased
 * build flash contents to hold against what flash reads back once the simulator has stopped. SetUp
 * has to run first, since it fills the stub directory and names the flash file.
 */
#include <cstdio>
#include "flash_sim.h"

#include <zlib.h>

#include <algorithm>
#include <regex>

namespace tamblor::e2e {

std::string normalise(const std::string& text) {
    static const std::regex took("Took \\d+ ms"), wrote(" in \\d+ ms \\(\\d+ kbit/s\\)"), erased("d, \\d+ ms"),
        progressRate(", \\d+ kbit/s(, [\\d:]+ left)?\\)");
    std::string out = std::regex_replace(text, took, "Took # ms");
    // Drops the rate and the optional time left but keeps the bracket: "(512 of 1024 bytes, 88
    // kbit/s, 0:03 left)" becomes "(512 of 1024 bytes)". The closing "(88 kbit/s)" has no comma
    // before it and is left for the next step.
    out = std::regex_replace(out, progressRate, ")");
    out = std::regex_replace(out, wrote, " in # ms (# kbit/s)");
    return std::regex_replace(out, erased, "d, # ms");
}

std::string progressLines(const std::string& label, std::uint64_t total, std::uint64_t step, std::uint64_t from,
                          std::uint64_t to) {
    auto percent = [total](std::uint64_t done) { return done >= total ? 100 : done * 100 / total; };
    std::string lines;
    std::uint64_t logged = percent(from) / 10;
    // With total 4096 and step 1024 the percentages 25, 50, 75 and 100 give tenths 2, 5, 7 and 10,
    // hence four lines. step must be above 0 and to at most total, or the loop never ends.
    for (std::uint64_t done = from; done < to;) {
        done = std::min(done + step, total);
        if (percent(done) / 10 <= logged) continue;
        logged = percent(done) / 10;
        lines += label + ": " + std::to_string(percent(done)) + " % (" + std::to_string(done) + " of " +
                 std::to_string(total) + " bytes)\n";
    }
    return lines;
}

std::string pattern(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    std::uint32_t x = seed;
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string gunzip(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    std::string out;
    char buffer[65536];
    for (int n; in != nullptr && (n = gzread(in, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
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

std::string verifiedLine(std::uint32_t address, const std::string& bytes) {
    char range[64];
    // Both addresses are inclusive: 3000 bytes at 0x9000 print 9000 to 9BB7. bytes must not be
    // empty.
    std::snprintf(range, sizeof range, " = MD5 hash for flash from %X to %X, equal, okay.\n", unsigned(address),
                  unsigned(address + bytes.size() - 1));
    return digestHex("md5sum", bytes) + range;
}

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
