// Who holds a serial device: POSIX-internal, for the open failure report.
#pragma once

#include <string>

namespace tamblor::platform::posix {

struct PortHolder {
    unsigned pid = 0;  // 0: nobody found
    std::string name;  // the process's command name
};

// The process that holds `path` open, by the UUCP lock file other serial
// programs leave in /var/lock or /run/lock, else by a scan of the open files
// in /proc (complete for root, the user's own processes otherwise). This
// process is never the answer.
PortHolder findPortHolder(const std::string& path);

}  // namespace tamblor::platform::posix
