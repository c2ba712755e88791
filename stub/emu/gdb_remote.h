// A QEMU system emulator as a child process, driven through its gdbstub on the child's stdin and
// stdout: registers, memory, breakpoints, watchpoints, continue. The Xtensa stub emulation
// runs on it; nothing here knows about chips.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamblor::stubemu {

class GdbRemote {
public:
    // Starts `program` with `args` (the gdbstub on stdio is added); ok() tells whether it came up.
    GdbRemote(const std::string &program, const std::vector<std::string> &args);
    ~GdbRemote();
    GdbRemote(const GdbRemote &) = delete;
    GdbRemote &operator=(const GdbRemote &) = delete;

    bool ok() const { return error_.empty(); }
    // Waits until the child answers (it takes a while to come up).
    bool waitUp();
    const std::string &error() const { return error_; }

    // All registers of the 'g' packet, 32 bits each, in the core's order.
    bool readRegisters(std::vector<std::uint32_t> &out);
    bool writeRegisters(const std::vector<std::uint32_t> &regs);
    bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length);
    bool writeMemory(std::uint32_t address, const std::uint8_t *data, std::uint32_t length);

    enum class Point { Breakpoint = 0, WriteWatch = 2, ReadWatch = 3 };
    bool insert(Point kind, std::uint32_t address, std::uint32_t length);
    bool remove(Point kind, std::uint32_t address, std::uint32_t length);

    struct Stop {
        enum Kind { Trap, ReadHit, WriteHit, Exited, Timeout } kind = Trap;
        std::uint32_t address = 0;  // the watched address that was accessed
    };
    // Continues (or steps one instruction) and waits at most timeoutMs for the next stop.
    bool resume(bool step, int timeoutMs, Stop &stop);

private:
    bool send(const std::string &packet);
    bool receive(std::string &packet, int timeoutMs);
    bool transact(const std::string &packet, std::string &reply);
    bool readByte(char &c, int timeoutMs);
    void fail(const std::string &why);

    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string error_;
    std::string inbuf_;
    std::size_t inpos_ = 0;
};

// Whether `program` is found on PATH (or is a path to an executable).
bool programAvailable(const std::string &program);

}  // namespace tamblor::stubemu
