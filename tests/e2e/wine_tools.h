// The Windows build under wine: the prefix's registry, COM ports mapped onto
// pseudo-terminals, and the helper that drives the port dialog.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace tamblor::e2e {

// A key of the prefix's registry as `wine reg export` writes it (the text of
// a .reg file, as UTF-8, lines ended by "\n"); empty when the key is missing.
std::string wineRegistry(const std::string& key);
// `wine reg add ARGS... /f`; true when it succeeded.
bool wineRegAdd(const std::vector<std::string>& args);

// COMn of the prefix leading to `target` (a pseudo-terminal) while it lives.
class WineComPort {
public:
    WineComPort(unsigned number, const std::string& target);
    ~WineComPort();
    WineComPort(const WineComPort&) = delete;
    WineComPort& operator=(const WineComPort&) = delete;

private:
    std::string link_;
};

// A display for windows (scripts/test-windows.sh gives one through xvfb-run).
bool haveDisplay();

// A helper program of tests/win32, built beside tamblor.exe.
std::string windowsTestTool(const std::string& name);

// tamblor_dialog_driver.exe with its steps (see tests/win32/dialog_driver.cpp).
RunResult runDialogDriver(const std::vector<std::string>& steps);

struct DialogRun {
    RunResult tamblor;
    RunResult driver;
};
// tamblor and, beside it, the driver working through `steps`.
DialogRun runWithDialog(const std::vector<std::string>& args, const std::vector<std::string>& steps,
                        const RunOptions& options = {});

}  // namespace tamblor::e2e
