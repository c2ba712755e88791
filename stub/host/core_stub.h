// The portable stub core built for the host, behind the same kind of interface as the RISC-V
// emulator: bytes in, bytes out, flash through a FlashPort. A chip simulator runs this as its
// stub, so the host talks to the very logic that the chips run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "flash_port.h"

struct stub;
struct stub_hal;

namespace tamblor::stubhost {

using Bytes = std::vector<std::uint8_t>;

class CoreStub {
public:
    explicit CoreStub(FlashPort flash, std::uint32_t baud = 115200);
    ~CoreStub();
    CoreStub(const CoreStub &) = delete;
    CoreStub &operator=(const CoreStub &) = delete;

    void greet();                      // queues the "OHAI" frame
    void receive(const Bytes &bytes);  // serves every complete request at once
    Bytes takeOutput();                // what the stub sent since the last call

    // The rate the stub sends at from now on; bytes already taken were sent at the earlier rate.
    std::uint32_t baud() const { return baud_; }
    bool rebooted() const { return rebooted_; }
    std::uint64_t delayedUs() const { return delayedUs_; }  // waits the stub asked for

    // Registers: unset, writes are kept and read back, other reads give 0.
    std::function<std::uint32_t(std::uint32_t)> readRegister;
    std::function<void(std::uint32_t, std::uint32_t)> writeRegister;

private:
    FlashPort flash_;
    std::unique_ptr<stub_hal> hal_;
    std::unique_ptr<stub> core_;
    Bytes out_;
    std::map<std::uint32_t, std::uint32_t> registers_;
    std::uint32_t baud_;
    bool rebooted_ = false;
    std::uint64_t delayedUs_ = 0;
    friend struct CoreHal;
};

}  // namespace tamblor::stubhost
