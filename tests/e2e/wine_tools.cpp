/*
 * Runs wine's reg tool for registry access, maps COM ports as symbolic links and drives the port
 * dialog. Registry reads pass through a temporary export file that is converted to UTF-8. Registry
 * entries and port links live in the wine prefix, outside the test process, so tests using the
 * same key or port number affect each other.
 */
#include "wine_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tamblor::e2e {

namespace {

constexpr int kDriverTimeoutMs = 60000;

// Encodes each UTF-16 unit by itself, without joining surrogate pairs: 0xFC becomes C3 BC.
void appendUtf8(std::string& out, unsigned unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// The export is UTF-16LE with a byte-order mark and CR LF line ends; the
// texts it holds here are all in the BMP.
std::string exportText(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts stop bytes from 0x80 upwards from being sign-extended into the other half of
        // the unit.
        unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (unit == 0xFEFF || unit == '\r') continue;
        appendUtf8(text, unit);
    }
    return text;
}

std::string wineprefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    return prefix != nullptr ? prefix : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.wine";
}

}  // namespace

// Built beside tamblor.exe: build-win/src/tamblor.exe, build-win/tests/win32/.
std::string windowsTestTool(const std::string& name) {
    // Two steps up lead from build-win/src/tamblor.exe to build-win.
    std::filesystem::path build = std::filesystem::path(tamblorPath()).parent_path().parent_path();
    return (build / "tests" / "win32" / (name + ".exe")).string();
}

std::string wineRegistry(const std::string& key) {
    TempDir folder;
    std::string file = folder.file("export.reg");
    RunResult r = runProgram({"wine", "reg", "export", key, file, "/y"});
    if (r.exitCode != 0) return {};
    return exportText(readFile(file));
}

bool wineRegAdd(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine", "reg", "add"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Overwrites an existing value without a prompt that nobody would answer.
    argv.push_back("/f");
    return runProgram(argv).exitCode == 0;
}

WineComPort::WineComPort(unsigned number, const std::string& target)
    : link_(wineprefix() + "/dosdevices/com" + std::to_string(number)) {
    // Creating a link fails if the name exists, so an old mapping goes first. Removing a missing
    // one is no error.
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(target, link_);
}

WineComPort::~WineComPort() {
    // A failed removal must not throw out of the destructor, which would end the program.
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
}

bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

RunResult runDialogDriver(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{"wine", windowsTestTool("tamblor_dialog_driver")};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return runProgram(argv, {.timeoutMs = kDriverTimeoutMs});
}

DialogRun runWithDialog(const std::vector<std::string>& args, const std::vector<std::string>& steps,
                        const RunOptions& options) {
    DialogRun run;
    // The driver needs its own thread because runTamblor returns only after the run it has to act
    // on. Each thread fills its own member, and the join comes before the result is returned.
    std::thread driver([&] { run.driver = runDialogDriver(steps); });
    RunOptions tamblorOptions = options;
    // Replaces the caller's time limit, so both programs get the same 60 seconds.
    tamblorOptions.timeoutMs = kDriverTimeoutMs;
    run.tamblor = runTamblor(args, tamblorOptions);
    driver.join();
    return run;
}

}  // namespace tamblor::e2e
