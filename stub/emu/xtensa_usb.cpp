// The S3's USB-Serial-JTAG in the Xtensa emulation: the ROM's record of the loader's port, EP1_CONF
// and INT_RAW as memory, and the routines the stub's EP1 accesses become.
#include <algorithm>
#include <array>
#include <iterator>

#include "xtensa_code.h"
#include "xtensa_stub_emu.h"

namespace tamblor::stubemu {
namespace {

// The USB-Serial-JTAG's words that are memory to the CPU: EP1_CONF and INT_RAW, behind EP1.
constexpr std::uint32_t kUsbEp1ConfOffset = 4, kUsbMirroredBytes = 8;

// A stop per byte is most of what a transfer costs over USB here, so each of the stub's EP1
// loads and stores (an l32i or s32i behind its memw) becomes, at its first stop, a jump over both
// to a routine that takes the byte from a buffer in memory or puts it into another, and jumps
// back. The simulator fills the receive buffer from the EP1 model's OUT FIFO (EP1_CONF then shows
// data in while it holds bytes) and hands the send buffer's bytes to the model, in order, before
// anything else reaches the block (WR_DONE first of all) and at every run's end. The routine
// stops when it has taken the last byte or filled the send buffer. Assembled with the call0
// assembler from (T and U two registers other than the one loaded or stored, R):
//   lit: .word BUFFER
//   addi a1, a1, -16; s32i aT, a1, 0; s32i aU, a1, 4; l32r aT, lit; l32i aU, aT, 0; add aU, aU, aT;
//   take: l8ui aR, aU, 16; sub aU, aU, aT; addi aU, aU, 1; s32i aU, aT, 0; l32i aT, aT, 4;
//         bltu aU, aT, 1f; or a1, a1, a1 [hand-over: the last byte taken]
//   put:  s8i aR, aU, 16; sub aU, aU, aT; addi aU, aU, 1; s32i aU, aT, 0; bltui aU, 256, 1f;
//         or a1, a1, a1 [hand-over: the buffer is full]
//   1: l32i aU, a1, 4; l32i aT, a1, 0; addi a1, a1, 16; j back
constexpr std::uint8_t kMemw[] = {0xC0, 0x20, 0x00};
constexpr std::uint32_t kUsbRoutineBytes = 0x38, kUsbRoutineEntry = 4, kUsbRoutineSites = 8;
constexpr std::uint32_t kUsbBufferData = 16;
constexpr std::uint32_t kUsbSendBuffer = 0x5A00, kUsbSendCapacity = 256;
constexpr std::uint32_t kUsbTakeBuffer = 0x5B20, kUsbTakeCapacity = 1024;

struct UsbRoutine {
    std::array<std::uint8_t, kUsbRoutineBytes> code;
    std::uint32_t handOver, jumpBack;
};

UsbRoutine usbRoutine(std::uint32_t buffer, int r, bool take)
{
    const std::uint8_t t = r == 8 || r == 9 ? 10 : 8, u = std::uint8_t(t + 1), v = std::uint8_t(r);
    // One instruction a line.
    // clang-format off
    const std::uint8_t head[] = {
        std::uint8_t(buffer), std::uint8_t(buffer >> 8), std::uint8_t(buffer >> 16), std::uint8_t(buffer >> 24),  // lit
        0x12, 0xC1, 0xF0,                                                  // addi a1, a1, -16
        std::uint8_t(t << 4 | 2), 0x61, 0x00,                              // s32i aT, a1, 0
        std::uint8_t(u << 4 | 2), 0x61, 0x01,                              // s32i aU, a1, 4
        std::uint8_t(t << 4 | 1), 0xFC, 0xFF,                              // l32r aT, lit
        std::uint8_t(u << 4 | 2), std::uint8_t(0x20 | t), 0x00,            // l32i aU, aT, 0
        std::uint8_t(t << 4), std::uint8_t(u << 4 | u), 0x80,              // add aU, aU, aT
        std::uint8_t(v << 4 | 2), std::uint8_t((take ? 0x00 : 0x40) | u),
        std::uint8_t(kUsbBufferData),                                      // l8ui / s8i aR, aU, 16
        std::uint8_t(t << 4), std::uint8_t(u << 4 | u), 0xC0,              // sub aU, aU, aT
        std::uint8_t(u << 4 | 2), std::uint8_t(0xC0 | u), 0x01,            // addi aU, aU, 1
        std::uint8_t(u << 4 | 2), std::uint8_t(0x60 | t), 0x00,            // s32i aU, aT, 0
    };
    const std::uint8_t takeCheck[] = {
        std::uint8_t(t << 4 | 2), std::uint8_t(0x20 | t), 0x01,            // l32i aT, aT, 4
        std::uint8_t(t << 4 | 7), std::uint8_t(0x30 | u), 0x02,            // bltu aU, aT, 1f
    };
    const std::uint8_t putCheck[] = {
        0xB6, std::uint8_t(0xF0 | u), 0x02,                                // bltui aU, 256, 1f
    };
    const std::uint8_t tail[] = {
        0x10, 0x11, 0x20,                                                  // or a1, a1, a1 (the hand-over)
        std::uint8_t(u << 4 | 2), 0x21, 0x01,                              // 1: l32i aU, a1, 4
        std::uint8_t(t << 4 | 2), 0x21, 0x00,                              // l32i aT, a1, 0
        0x12, 0xC1, 0x10,                                                  // addi a1, a1, 16
    };
    // clang-format on
    UsbRoutine routine{};
    std::uint8_t *at = std::copy(std::begin(head), std::end(head), routine.code.begin());
    at = take ? std::copy(std::begin(takeCheck), std::end(takeCheck), at)
              : std::copy(std::begin(putCheck), std::end(putCheck), at);
    routine.handOver = std::uint32_t(at - routine.code.begin());
    at = std::copy(std::begin(tail), std::end(tail), at);
    routine.jumpBack = std::uint32_t(at - routine.code.begin());
    return routine;
}

}  // namespace

AddressRange XtensaStubEmulator::usbConfBlock(const XtensaProfile &profile)
{
    if (profile.usbBase == 0)
        return {.start = 0, .size = 0};
    return {.start = profile.usbBase + kUsbEp1ConfOffset, .size = kUsbMirroredBytes};
}

bool XtensaStubEmulator::useUsbSerialJtag()
{
    if (profile_.usbBase == 0 || !ready(setupError_))
        return false;
    usj_.emplace(profile_.usbBase);
    const std::uint8_t port = profile_.usbSerialId;
    if (gdb_->writeMemory(uartDeviceRecord() + kUartDevicePortOffset, &port, 1))
        return true;
    setupError_ = gdb_->error();
    return false;
}

// The USB-Serial-JTAG's EP1_CONF and INT_RAW into the CPU's memory; EP1_CONF's read watch on
// while nothing from the host is in the OUT FIFO, off while something is.
bool XtensaStubEmulator::showUsb()
{
    if (!usj_)
        return true;
    const std::uint32_t conf = usbConf_.block().start;
    auto shown = [this, conf](std::uint32_t r) {
        const std::uint32_t value = usj_->read(r);
        return r == conf && usbTakeFilled_ ? UsbSerialJtag::withDataIn(value) : value;
    };
    if (!fillUsbTake() || !usbConf_.fromModel(*gdb_, shown))
        return false;
    const bool empty = UsbSerialJtag::nothingIn(shown(conf));
    // Once the wait's place is known the send side's looks for room no longer stop.
    const bool watch = empty && pollSite_ == 0, stopThere = empty && pollSite_ != 0;
    if (watch != usbConfWatched_) {
        usbConfWatched_ = watch;
        if (!(watch ? gdb_->insert(GdbRemote::Point::ReadWatch, conf, 4)
                    : gdb_->remove(GdbRemote::Point::ReadWatch, conf, 4)))
            return false;
    }
    if (stopThere == usbPollBreak_)
        return true;
    usbPollBreak_ = stopThere;
    return stopThere ? gdb_->insert(GdbRemote::Point::Breakpoint, pollSite_, 3)
                     : gdb_->remove(GdbRemote::Point::Breakpoint, pollSite_, 3);
}

// The EP1 access at `at` made a routine on a buffer, the first time it stops, where a memw comes
// right before it (the jump there takes its place) and the routine is within a jump; else it
// stays a stop. False only when the emulator fails.
bool XtensaStubEmulator::throughMemory(std::uint32_t at, int reg, bool store, std::uint32_t length, std::string &error)
{
    if (!usbSites_.insert(at).second || profile_.usbRoutineCode == 0 || reg == 1 ||
        usbHandOvers_.size() == kUsbRoutineSites)
        return true;
    std::uint8_t before[3];
    const std::uint32_t code = profile_.usbRoutineCode + std::uint32_t(usbHandOvers_.size()) * kUsbRoutineBytes;
    UsbRoutine routine = usbRoutine(buffers_ + (store ? kUsbSendBuffer : kUsbTakeBuffer), reg, !store);
    std::uint8_t hop[3];
    bool ok = gdb_->readMemory(at - 3, before, 3);
    if (ok && std::equal(before, before + 3, kMemw) &&
        xtensaJump(code + routine.jumpBack, at + length, routine.code.data() + routine.jumpBack) &&
        xtensaJump(at - 3, code + kUsbRoutineEntry, hop)) {
        ok = gdb_->writeMemory(code, routine.code.data(), kUsbRoutineBytes) &&
             gdb_->insert(GdbRemote::Point::Breakpoint, code + routine.handOver, 3) &&
             gdb_->writeMemory(at - 3, hop, 3);
        usbHandOvers_[code + routine.handOver] = !store;
        usbTakes_ = usbTakes_ || !store;
    }
    if (!ok)
        error = gdb_->error();
    return ok;
}

// The bytes the send routines put into their buffer, into EP1 in order.
bool XtensaStubEmulator::drainUsbSend()
{
    if (usbHandOvers_.empty())
        return true;
    std::uint32_t count = 0;
    if (!gdb_->readMemory(buffers_ + kUsbSendBuffer, reinterpret_cast<std::uint8_t *>(&count), 4))
        return false;
    if (count == 0)
        return true;
    XBytes bytes(std::min(count, kUsbSendCapacity));
    const std::uint32_t zero = 0;
    if (!gdb_->readMemory(buffers_ + kUsbSendBuffer + kUsbBufferData, bytes.data(), std::uint32_t(bytes.size())) ||
        !gdb_->writeMemory(buffers_ + kUsbSendBuffer, reinterpret_cast<const std::uint8_t *>(&zero), 4))
        return false;
    stubWorks();
    for (std::uint8_t b : bytes)
        usj_->write(profile_.usbBase, b);
    return true;
}

// The take routines' buffer, once they took its last byte, gets what the OUT FIFO holds.
bool XtensaStubEmulator::fillUsbTake()
{
    if (!usbTakes_ || usbTakeFilled_)
        return true;
    const std::uint32_t conf = usbConf_.block().start;
    XBytes bytes;
    while (bytes.size() < kUsbTakeCapacity && !UsbSerialJtag::nothingIn(usj_->read(conf)))
        bytes.push_back(std::uint8_t(usj_->read(profile_.usbBase)));
    if (bytes.empty())
        return true;
    const std::uint32_t head[2] = {0, std::uint32_t(bytes.size())};
    usbTakeFilled_ = true;
    return gdb_->writeMemory(buffers_ + kUsbTakeBuffer + kUsbBufferData, bytes.data(), std::uint32_t(bytes.size())) &&
           gdb_->writeMemory(buffers_ + kUsbTakeBuffer, reinterpret_cast<const std::uint8_t *>(head), sizeof head);
}

// An EP1 read that stops while the take buffer holds bytes (a place left a stop): the next of them.
std::uint32_t XtensaStubEmulator::takeBuffered()
{
    std::uint32_t head[2] = {};
    std::uint8_t b = 0;
    if (!gdb_->readMemory(buffers_ + kUsbTakeBuffer, reinterpret_cast<std::uint8_t *>(head), sizeof head) ||
        head[0] >= head[1] || !gdb_->readMemory(buffers_ + kUsbTakeBuffer + kUsbBufferData + head[0], &b, 1))
        return 0;  // the emulator failed: the next exchange with it says so
    ++head[0];
    usbTakeFilled_ = head[0] < head[1];
    (void)gdb_->writeMemory(buffers_ + kUsbTakeBuffer, reinterpret_cast<const std::uint8_t *>(head), 4);
    return b;
}

}  // namespace tamblor::stubemu
