// Kept apart: the kernel's termios2 header cannot share a file with <termios.h>.
#include "pty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tamblor::sim {

std::uint32_t lineSpeed(int fd) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed != 0 ? t.c_ospeed : t.c_ispeed;
}

}  // namespace tamblor::sim
