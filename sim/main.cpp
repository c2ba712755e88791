// tamblor-sim: one simulated ESP8266/ESP32-family chip on a pseudo-terminal.
#include "chip.h"
#include "flash.h"
#include "options.h"
#include "pty.h"
#include "serve.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tamblor::sim;

namespace {

constexpr int ExitFailure = 2;
constexpr std::uint32_t InitialLineBaud = 115200;

void say(const std::string& line) {
    std::fputs(("tamblor-sim: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void complain(const std::string& line) { std::fputs(("tamblor-sim: " + line + "\n").c_str(), stderr); }

bool saveFlash(const Flash& flash, const std::string& path) {
    if (path.empty()) return true;
    std::string error;
    if (!flash.save(path, error)) {
        complain(error);
        return false;
    }
    say("flash written to " + path);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        complain(error);
        std::fputs(usageText().c_str(), stderr);
        return ExitFailure;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    Flash flash(options.chip.config.flashSize, options.chip.config.timing);
    if (!options.flashFile.empty() && !flash.load(options.flashFile, error)) {
        complain(error);
        return ExitFailure;
    }
    std::unique_ptr<std::ofstream> logFile;
    LogSink log;
    if (!options.logFile.empty()) {
        logFile = std::make_unique<std::ofstream>(options.logFile, std::ios::trunc);
        if (!*logFile) {
            complain("cannot write " + options.logFile);
            return ExitFailure;
        }
        log = [&logFile](std::string_view line) { *logFile << line << std::endl; };
    }

    installSignalHandlers();
    Pty pty;
    if (!pty.open(InitialLineBaud, error)) {
        complain(error);
        return ExitFailure;
    }
    if (!options.linkPath.empty() && !makeLink(options.linkPath, pty.device(), error)) {
        complain(error);
        return ExitFailure;
    }
    const FamilyInfo& info = familyInfo(options.chip.config.family);
    say("serving " + std::string(info.displayName) + " on " + pty.device());

    Chip chip(options.chip, flash, log);
    serve(options, pty, chip, log, [&] { saveFlash(flash, options.flashFile); });

    if (!options.linkPath.empty()) removeLink(options.linkPath);
    return saveFlash(flash, options.flashFile) ? 0 : ExitFailure;
}
