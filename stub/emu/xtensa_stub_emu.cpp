#include "xtensa_stub_emu.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "gdb_remote.h"
#include "stub_image.h"
#include "xtensa_code.h"

namespace tamblor::stubemu {

const char *const kXtensaEmulator = "qemu-system-xtensa";

namespace {

constexpr std::uint32_t kUartStatus = 0x1C;
constexpr std::uint32_t kUartDividerMask = 0xFFFFF;
// Empty receive polls in a row: the stub waits for the host. The core never waits for input
// itself, so two are enough; every stop costs the better part of a millisecond here.
constexpr std::uint32_t kIdlePolls = 2;
constexpr int kRunawayMs = 30000;  // one run without a stop the stub would make: runaway
constexpr std::uint32_t kPsExcm = 1u << 4;
// Nested windowed calls inside each ROM routine the simulator carries out: deep enough to spill
// the stub's frame on a core of 32 or 64 registers.
constexpr std::uint32_t kSpillDepth = 8;
constexpr std::uint32_t kDeepOffset = 0x400;  // the nesting helper, behind the vectors
// QEMU's clock runs 2^shift ns an instruction: 32 ns, a CPU of 31.25 MHz, below the ROMs' clock,
// so the count is on the slow side.
constexpr int kInstructionShift = 5;

// Where a core's 'g' packet keeps what is used here; -1 where the core has no such register.
struct CoreLayout {
    int pc, ps, a0, windowBase, windowStart, vecbase, epc1, excCause, excVaddr, count;
    std::uint32_t startPs;
    std::uint32_t kernelVector, userVector, doubleVector;
    std::uint32_t ccountHz;  // QEMU's clock of the core, which CCOUNT counts
};

// lx106: a0..a15, pc, sar, litbase, ..., ps (21), ..., vecbase (41), exccause (42).
constexpr CoreLayout kLx106{
    .pc = 16,
    .ps = 21,
    .a0 = 0,
    .windowBase = -1,
    .windowStart = -1,
    .vecbase = 41,
    .epc1 = 28,
    .excCause = 42,
    .excVaddr = 48,
    .count = 50,
    .startPs = 0x20,
    .kernelVector = 0x30,
    .userVector = 0x50,
    .doubleVector = 0x70,
    .ccountHz = 40000000,
};
// dc233c: pc, ar0..ar31, ..., windowbase (38), windowstart (39), ps (42), ..., a0..a15 (105..).
// PS: user vector mode, window overflow exceptions on.
constexpr CoreLayout kDc233c{
    .pc = 0,
    .ps = 42,
    .a0 = 105,
    .windowBase = 38,
    .windowStart = 39,
    .vecbase = 92,
    .epc1 = 66,
    .excCause = 93,
    .excVaddr = 99,
    .count = 121,
    .startPs = 0x00040020,
    .kernelVector = 0x300,
    .userVector = 0x340,
    .doubleVector = 0x3C0,
    .ccountHz = 10000000,
};

// Windowed-ABI code, written as bytes: this core's assembler here is the call0 one.
constexpr std::uint8_t kEntry32[] = {0x36, 0x41, 0x00};  // entry a1, 32
constexpr std::uint8_t kRetw[] = {0x90, 0x00, 0x00};     // retw
constexpr std::uint8_t kRet[] = {0x80, 0x00, 0x00};      // ret (call0)

// The window overflow and underflow handlers for 8-register frames, as the ISA defines them:
// a0..a3 of the spilled frame go below the next frame's sp, a4..a7 below the pointer found at
// [sp - 12] of the spilled frame.
constexpr std::uint8_t kOverflow8[] = {
    0x00, 0xC9, 0x49,  // s32e a0, a9, -16
    0x00, 0xD1, 0x09,  // l32e a0, a1, -12
    0x10, 0xD9, 0x49,  // s32e a1, a9, -12
    0x20, 0xE9, 0x49,  // s32e a2, a9, -8
    0x30, 0xF9, 0x49,  // s32e a3, a9, -4
    0x40, 0x80, 0x49,  // s32e a4, a0, -32
    0x50, 0x90, 0x49,  // s32e a5, a0, -28
    0x60, 0xA0, 0x49,  // s32e a6, a0, -24
    0x70, 0xB0, 0x49,  // s32e a7, a0, -20
    0x00, 0x34, 0x00,  // rfwo
};
constexpr std::uint8_t kUnderflow8[] = {
    0x10, 0xD9, 0x09,  // l32e a1, a9, -12
    0x00, 0xC9, 0x09,  // l32e a0, a9, -16
    0x70, 0xD1, 0x09,  // l32e a7, a1, -12
    0x20, 0xE9, 0x09,  // l32e a2, a9, -8
    0x40, 0x87, 0x09,  // l32e a4, a7, -32
    0x30, 0xF9, 0x09,  // l32e a3, a9, -4
    0x50, 0x97, 0x09,  // l32e a5, a7, -28
    0x60, 0xA7, 0x09,  // l32e a6, a7, -24
    0x70, 0xB7, 0x09,  // l32e a7, a7, -20
    0x00, 0x35, 0x00,  // rfwu
};
constexpr std::uint32_t kOverflow8Offset = 0x80, kUnderflow8Offset = 0xC0;
// Vectors of the frame sizes this code never makes: reaching one is a fault.
constexpr std::uint32_t kOtherWindowVectors[] = {0x00, 0x40, 0x100, 0x140};

// The UART routines and the delay run in the emulated CPU, on buffers (the profile's
// uartBuffers) that the simulator fills and empties when it stops anyway: a stop per byte, per
// look at the receive level or per delay would cost more than a host waits. The receive ring
// holds each byte with its arrival on the chip's clock (CCOUNT, which QEMU counts from the
// instructions run, plus the ticks the simulator added for ROM work); the receive routine lets
// the bytes that have arrived by now into a FIFO of the chip's size, counts those that find it
// full as lost (the FIFO's bytes move up over them), and takes the oldest. Without a clock (a
// FIFO size of 0) every byte in the ring has arrived and none is lost. The routine keeps the
// UART status word (memory here) showing what the ring holds and what is to come behind it, at
// most a FIFO's worth: a look at the level may count bytes still on their way, which the routine
// then does not give, and a stub that looks calls it when the ring needs refilling.
// A byte more than 128 us away is waited for with a stop (the clock moves to it), a nearer one in
// the CPU. On the clock the delay waits for CCOUNT; without one it adds its time to what the chip owes,
// passed at the next stop. It stops itself while bytes wait to be sent (as sending does while
// time is owed), so bytes and busy times keep their order. Assembled with the call0 assembler
// from (literals and the call8 patched in; on the windowed cores each RET is a RETW; on the
// call0 core the delay's movi a10 and call8 are NOPs):
//   lit_base: .word RING; lit_tx: .word TX; lit_status: .word STATUS; lit_bytes: .word BYTES
//   rx: l32r a3, lit_base; rsr a4, ccount; l32i a5, a3, 16; add a4, a4, a5; l32r a5, lit_tx; s32i a4, a5, 8;
//       l32i a5, a3, 8; l32i a6, a3, 4; l32i a7, a3, 20; bnez a7, settle; mov a5, a6; j settled
//   settle: beq a5, a6, settled; extui a8, a5, 0, 12; addx4 a9, a8, a3; l32i a9, a9, 32;
//       sub a9, a4, a9; bltz a9, settled; l32i a10, a3, 0; sub a10, a5, a10; bltu a10, a7, enter;
//       l32i a11, a3, 12; addi a11, a11, 1; s32i a11, a3, 12; l32r a9, lit_bytes; l32i a10, a3, 0;
//       mov a8, a5
//   shift: beq a8, a10, shifted; addi a11, a8, -1; extui a11, a11, 0, 12; add a11, a11, a9;
//       l8ui a11, a11, 0; extui a7, a8, 0, 12; add a7, a7, a9; s8i a11, a7, 0; addi a8, a8, -1;
//       j shift
//   shifted: addi a10, a10, 1; s32i a10, a3, 0; l32i a7, a3, 20
//   enter: addi a5, a5, 1; j settle
//   settled: s32i a5, a3, 8; l32i a10, a3, 0; beq a10, a5, none; extui a8, a10, 0, 12;
//       l32r a9, lit_bytes; add a8, a8, a9; l8ui a8, a8, 0; s8i a8, a2, 0; addi a10, a10, 1;
//       s32i a10, a3, 0; movi a2, 0; j status
//   none: beq a5, a6, empty; extui a8, a5, 0, 12; addx4 a9, a8, a3; l32i a9, a9, 32; sub a9, a9, a4;
//       l32i a8, a3, 24; slli a8, a8, 7; bge a8, a9, notyet; nop [hand-over: the next byte is far]; j notyet
//   empty: nop [hand-over: the ring is empty]
//   notyet: movi a2, 1
//   status: l32i a10, a3, 0; sub a11, a6, a10; l32i a8, a3, 28; add a11, a11, a8; movi a8, 128; bgeu a8, a11, 1f; mov a11, a8;
//       1: l32r a8, lit_status; s32i a11, a8, 0; ret
//   tx: l32r a3, lit_tx; l32i a4, a3, 0; l32i a5, a3, 4; bnez a5, 1f; movi a5, 2040;
//       bgeu a4, a5, 1f; add a6, a3, a4; s8i a2, a6, 16; addi a4, a4, 1; s32i a4, a3, 0;
//       movi a2, 0; ret; 1: movi a2, 0 [hand-over: full, or time owed]; ret
//   delay: l32r a3, lit_tx; l32i a4, a3, 0; bnez a4, stop
//   go: l32r a5, lit_base; l32i a6, a5, 20; bnez a6, clocked; l32i a5, a3, 4; add a5, a5, a2;
//       s32i a5, a3, 4; j done
//   clocked: l32i a6, a5, 24; rsr a7, ccount; l32i a8, a5, 16; add a8, a7, a8; s32i a8, a3, 8; 1: beqz a2, 2f; add a7, a7, a6; addi a2, a2, -1;
//       j 1b; 2: rsr a8, ccount; sub a8, a8, a7; bltz a8, 2b
//   done: movi a10, depth; call8 deep; movi a2, 0; ret
//   stop: nop [hand-over: bytes to send]; j go
constexpr std::uint8_t kUartCode[] = {
    0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x31, 0xfc, 0xff,
    0x40, 0xea, 0x03, 0x52, 0x23, 0x04, 0x50, 0x44, 0x80, 0x51, 0xfa, 0xff, 0x42, 0x65, 0x02, 0x52, 0x23, 0x02, 0x62,
    0x23, 0x01, 0x72, 0x23, 0x05, 0x56, 0x57, 0x00, 0x60, 0x56, 0x20, 0x46, 0x16, 0x00, 0x67, 0x15, 0x56, 0x50, 0x80,
    0xb4, 0x30, 0x98, 0xa0, 0x92, 0x29, 0x08, 0x90, 0x94, 0xc0, 0x96, 0x79, 0x04, 0xa2, 0x23, 0x00, 0xa0, 0xa5, 0xc0,
    0x77, 0x3a, 0x38, 0xb2, 0x23, 0x03, 0xb2, 0xcb, 0x01, 0xb2, 0x63, 0x03, 0x91, 0xed, 0xff, 0xa2, 0x23, 0x00, 0x50,
    0x85, 0x20, 0xa7, 0x18, 0x1a, 0xb2, 0xc8, 0xff, 0xb0, 0xb0, 0xb4, 0x90, 0xbb, 0x80, 0xb2, 0x0b, 0x00, 0x80, 0x70,
    0xb4, 0x90, 0x77, 0x80, 0xb2, 0x47, 0x00, 0x82, 0xc8, 0xff, 0x46, 0xf8, 0xff, 0xa2, 0xca, 0x01, 0xa2, 0x63, 0x00,
    0x72, 0x23, 0x05, 0x52, 0xc5, 0x01, 0x46, 0xe9, 0xff, 0x52, 0x63, 0x02, 0xa2, 0x23, 0x00, 0x57, 0x1a, 0x1a, 0xa0,
    0x80, 0xb4, 0x91, 0xdc, 0xff, 0x90, 0x88, 0x80, 0x82, 0x08, 0x00, 0x82, 0x42, 0x00, 0xa2, 0xca, 0x01, 0xa2, 0x63,
    0x00, 0x22, 0xa0, 0x00, 0xc6, 0x08, 0x00, 0x67, 0x15, 0x1a, 0x50, 0x80, 0xb4, 0x30, 0x98, 0xa0, 0x92, 0x29, 0x08,
    0x40, 0x99, 0xc0, 0x82, 0x23, 0x06, 0x90, 0x88, 0x11, 0x97, 0xa8, 0x08, 0xf0, 0x20, 0x00, 0x86, 0x00, 0x00, 0xf0,
    0x20, 0x00, 0x22, 0xa0, 0x01, 0xa2, 0x23, 0x00, 0xa0, 0xb6, 0xc0, 0x82, 0x23, 0x07, 0x80, 0xbb, 0x80, 0x82, 0xa0,
    0x80, 0xb7, 0xb8, 0x02, 0x80, 0xb8, 0x20, 0x81, 0xc7, 0xff, 0xb2, 0x68, 0x00, 0x80, 0x00, 0x00, 0x31, 0xc4, 0xff,
    0x42, 0x23, 0x00, 0x52, 0x23, 0x01, 0x56, 0x75, 0x01, 0x52, 0xa7, 0xf8, 0x57, 0xb4, 0x11, 0x40, 0x63, 0x80, 0x22,
    0x46, 0x10, 0x42, 0xc4, 0x01, 0x42, 0x63, 0x00, 0x22, 0xa0, 0x00, 0x80, 0x00, 0x00, 0x22, 0xa0, 0x00, 0x80, 0x00,
    0x00, 0x31, 0xb9, 0xff, 0x42, 0x23, 0x00, 0x56, 0x44, 0x04, 0x51, 0xb6, 0xff, 0x62, 0x25, 0x05, 0x56, 0xb6, 0x00,
    0x52, 0x23, 0x01, 0x20, 0x55, 0x80, 0x52, 0x63, 0x01, 0xc6, 0x08, 0x00, 0x62, 0x25, 0x06, 0x70, 0xea, 0x03, 0x82,
    0x25, 0x04, 0x80, 0x87, 0x80, 0x82, 0x63, 0x02, 0x16, 0x82, 0x00, 0x60, 0x77, 0x80, 0x22, 0xc2, 0xff, 0xc6, 0xfc,
    0xff, 0x80, 0xea, 0x03, 0x70, 0x88, 0xc0, 0x96, 0x68, 0xff, 0xa2, 0xa0, 0x08, 0x00, 0x00, 0x00, 0x22, 0xa0, 0x00,
    0x80, 0x00, 0x00, 0xf0, 0x20, 0x00, 0x06, 0xed, 0xff};
constexpr std::uint32_t kUartCodeOffset = 0x410;  // behind the nesting helper
constexpr std::uint32_t kLitRing = 0x00, kLitTx = 0x04, kLitStatus = 0x08, kLitBytes = 0x0C;
constexpr std::uint32_t kRxBody = 0x10, kRxFar = 0xCA, kRxEmpty = 0xD0, kRxNotYet = 0xD3, kTxBody = 0xF4,
                        kTxFull = 0x118;
constexpr std::uint32_t kDelayBody = 0x11E, kDelayGo = 0x127, kDelayDone = 0x160, kDelaySpill = 0x163,
                        kDelayStop = 0x16C;
// The RETs a windowed core's code has as RETWs.
constexpr std::uint32_t kUartReturns[] = {0xF1, 0x115, 0x11B, 0x169};
constexpr std::uint8_t kNop[] = {0xF0, 0x20, 0x00};
constexpr std::uint32_t kUartBuffers = 0x6000;
// The receive ring: its header (words), each byte's arrival (a word each), the bytes.
struct RingHeader {
    std::uint32_t taken, written, settled, lost;
    std::uint32_t offset;    // ticks added to CCOUNT: the chip's clock
    std::uint32_t fifoSize;  // 0: no clock
    std::uint32_t ticksPerUs;
    std::uint32_t beyond;  // bytes on their way that the ring has no room for yet
};
constexpr std::uint32_t kRxStamps = 32, kRxBytes = kRxStamps + 4 * 4096, kRxCapacity = 4096;
// The send buffer: its count, the time owed (us), the clock as the routines last saw it, its bytes.
constexpr std::uint32_t kTxBuffer = 0x5100, kTxClock = 8, kBufferData = 16;
constexpr std::uint32_t kRxLevelShown = 128;  // the FIFO's size: the level the status word shows at most
// From 0x5A00 to 0x5F30: the USB routines' buffers (xtensa_usb.cpp); then the ROM's port record.

std::string hex(std::uint32_t v)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Where a later span of the ROM's layout runs into an earlier one.
std::optional<std::uint32_t> firstOverlap(const std::vector<AddressRange> &spans)
{
    for (std::size_t i = 0; i < spans.size(); i++)
        for (std::size_t j = i + 1; j < spans.size(); j++)
            if (spans[i].start < spans[j].start + spans[j].size && spans[j].start < spans[i].start + spans[i].size)
                return spans[j].start;
    return std::nullopt;
}

// A load or store of the peripheral space, decoded at the PC where the watchpoint stopped
// (before the access): l8ui, l16ui, l16si, l32i, l32i.n; s8i, s16i, s32i, s32i.n.
struct Access {
    bool store = false;
    int reg = -1;  // the register loaded or stored
    int base = -1;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool sign = false;
    std::uint32_t length = 0;  // of the instruction
};

Access decodeAccess(const std::uint8_t code[3])
{
    Access x;
    const int op0 = code[0] & 0xF;
    x.reg = code[0] >> 4;
    x.base = code[1] & 0xF;
    if (op0 == 0x8 || op0 == 0x9) {
        x.offset = std::uint32_t(code[1] >> 4) << 2;
        x.store = op0 == 0x9;
        x.size = 4;
        x.length = 2;
        return x;
    }
    if (op0 != 0x2)
        return x;
    x.length = 3;
    switch (code[1] >> 4) {
    case 0x0: x.size = 1; break;
    case 0x1: x.size = 2; break;
    case 0x9: x.size = 2, x.sign = true; break;
    case 0x2: x.size = 4; break;
    case 0x4: x.size = 1, x.store = true; break;
    case 0x5: x.size = 2, x.store = true; break;
    case 0x6: x.size = 4, x.store = true; break;
    default: x.length = 0; break;
    }
    x.offset = std::uint32_t(code[2]) * x.size;
    return x;
}

}  // namespace

struct XtensaStubEmulator::Layout : CoreLayout {};

bool xtensaEmulatorAvailable()
{
    return programAvailable(kXtensaEmulator);
}

std::unique_ptr<GdbRemote> startXtensaEmulator(const XtensaProfile &profile)
{
    // Enough system RAM that the chip's addresses (up to its peripherals) exist; the lx106 core
    // maps its RAM itself and puts system RAM at the ESP8266's peripherals.
    std::uint32_t top = 0;
    for (const AddressRange &r : profile.peripherals)
        top = std::max(top, r.start + r.size);
    for (const AddressRange &r : profile.ram)
        top = std::max(top, r.start + r.size);
    const std::uint32_t megabytes = profile.windowed ? (top >> 20) + 1 : 16;
    return std::make_unique<GdbRemote>(
        kXtensaEmulator,
        std::vector<std::string>{"-M", "sim", "-cpu", profile.cpu, "-m", std::to_string(megabytes) + "M", "-icount",
                                 "shift=" + std::to_string(kInstructionShift), "-nodefaults", "-display", "none",
                                 "-monitor", "none", "-serial", "none", "-S"});
}

XtensaStubEmulator::XtensaStubEmulator(const XtensaProfile &profile, tamblor::stubhost::FlashPort flash,
                                       std::unique_ptr<GdbRemote> started)
    : gdb_(started ? std::move(started) : startXtensaEmulator(profile)),
      profile_(profile),
      controller_(profile.flashController),
      usbConf_(usbConfBlock(profile)),
      flash_(std::move(flash)),
      uart_({.base = profile.uartBase,
             .clockHz = profile.uartClockHz,
             .dividerMask = kUartDividerMask,
             .rxFifoBytes = SIZE_MAX},
            clockNs_)
{
    static const Layout lx106{kLx106}, dc233c{kDc233c};
    layout_ = profile.windowed ? &dc233c : &lx106;
    if (!gdb_->ok()) {
        setupError_ = std::string(kXtensaEmulator) + ": " + gdb_->error() + " (Debian: qemu-system-misc)";
        return;
    }
    if (!setUp() && setupError_.empty())
        setupError_ = "cannot set up the " + std::string(profile.cpu) + " core: " + gdb_->error();
}

XtensaStubEmulator::~XtensaStubEmulator() = default;

std::uint32_t &XtensaStubEmulator::a(std::vector<std::uint32_t> &regs, int n) const
{
    return regs[std::size_t(layout_->a0 + n)];
}

// The ROM: the identification word, each routine the HAL calls, the window vectors.
bool XtensaStubEmulator::setUp()
{
    std::vector<std::uint32_t> regs;
    if (!gdb_->readRegisters(regs) || regs.size() < std::size_t(layout_->count)) {
        setupError_ = "unexpected register set of the " + std::string(profile_.cpu) + " core";
        return false;
    }
    uartCode_ = profile_.vecbase + kUartCodeOffset;
    buffers_ = profile_.uartBuffers;
    std::vector<AddressRange> spans;  // what is written, to catch overlaps
    if (!writeMagic() || !placeRoutines(spans) || !placeUartCode(spans) ||
        (profile_.windowed && !placeWindowCode(spans)))
        return false;
    spans.push_back({.start = profile_.magicAddress, .size = 4});
    if (const std::optional<std::uint32_t> at = firstOverlap(spans)) {
        setupError_ = "ROM layout overlaps at " + hex(*at);
        return false;
    }
    for (std::uint32_t v : {layout_->kernelVector, layout_->userVector, layout_->doubleVector})
        if (!gdb_->insert(GdbRemote::Point::Breakpoint, profile_.vecbase + v, 3))
            return false;
    return watchPeripherals() && startInDownloadMode(regs);
}

// The word a host reads to tell the chip.
bool XtensaStubEmulator::writeMagic()
{
    const std::uint32_t magic = profile_.magicValue;
    const std::uint8_t word[4] = {std::uint8_t(magic), std::uint8_t(magic >> 8), std::uint8_t(magic >> 16),
                                  std::uint8_t(magic >> 24)};
    return gdb_->writeMemory(profile_.magicAddress, word, 4);
}

// Each routine the HAL calls: the UART routines and the delay jump to their bodies in the
// emulator's own code; the others stop where the simulator does their work.
bool XtensaStubEmulator::placeRoutines(std::vector<AddressRange> &spans)
{
    for (int i = 0; i < kRomRoutineCount; i++) {
        const RomRoutine id = RomRoutine(i);
        const std::uint32_t routine = addressOf(profile_.routines, id);
        if (!routine)
            continue;
        const bool ok = id == RomRoutine::UartTx    ? placeJump(routine, uartCode_ + kTxBody, spans)
                        : id == RomRoutine::UartRx  ? placeJump(routine, uartCode_ + kRxBody, spans)
                        : id == RomRoutine::DelayUs ? placeJump(routine, uartCode_ + kDelayBody, spans)
                                                    : placeHandOver(routine, spans);
        if (!ok)
            return false;
    }
    return true;
}

// [entry a1, 32;] j to the routine's body
bool XtensaStubEmulator::placeJump(std::uint32_t routine, std::uint32_t body, std::vector<AddressRange> &spans)
{
    std::uint8_t code[6] = {0x36, 0x41, 0x00};
    const std::uint32_t at = profile_.windowed ? 3 : 0;
    if (!xtensaJump(routine + at, body, code + at)) {
        setupError_ = "ROM routine " + hex(routine) + " is out of reach of its body";
        return false;
    }
    spans.push_back({.start = routine, .size = 3 + at});
    return gdb_->writeMemory(routine, code, 3 + at);
}

// A routine the simulator carries out at a breakpoint.
bool XtensaStubEmulator::placeHandOver(std::uint32_t routine, std::vector<AddressRange> &spans)
{
    if (!profile_.windowed) {
        // call0 ROM: the breakpoint is the routine; ret is there for form's sake.
        breakpoints_[routine] = routine;
        spans.push_back({.start = routine, .size = 3});
        return gdb_->writeMemory(routine, kRet, 3) && gdb_->insert(GdbRemote::Point::Breakpoint, routine, 3);
    }
    // entry a1, 32; [hand-over: the simulator does the work] movi a10, depth; call8 deep; retw
    std::uint8_t code[12];
    std::copy(std::begin(kEntry32), std::end(kEntry32), code);
    code[3] = 0xA2, code[4] = 0xA0, code[5] = std::uint8_t(kSpillDepth);
    if (!xtensaCall8(routine + 6, profile_.vecbase + kDeepOffset, code + 6)) {
        setupError_ = "ROM routine " + hex(routine) + " is out of call8 reach";
        return false;
    }
    std::copy(std::begin(kRetw), std::end(kRetw), code + 9);
    breakpoints_[routine + 3] = routine;
    spans.push_back({.start = routine, .size = std::uint32_t(sizeof code)});
    return gdb_->writeMemory(routine, code, sizeof code) && gdb_->insert(GdbRemote::Point::Breakpoint, routine + 3, 3);
}

// The UART routines' and the delay's code with its literals, their buffers cleared, the
// ROM's port record (UART0) and the status word, and the hand-overs' breakpoints.
bool XtensaStubEmulator::placeUartCode(std::vector<AddressRange> &spans)
{
    std::uint8_t uart[sizeof kUartCode];
    std::copy(std::begin(kUartCode), std::end(kUartCode), uart);
    for (int i = 0; i < 4; i++) {
        uart[kLitRing + i] = std::uint8_t(buffers_ >> (8 * i));
        uart[kLitTx + i] = std::uint8_t((buffers_ + kTxBuffer) >> (8 * i));
        uart[kLitStatus + i] = std::uint8_t((profile_.uartBase + kUartStatus) >> (8 * i));
        uart[kLitBytes + i] = std::uint8_t((buffers_ + kRxBytes) >> (8 * i));
    }
    if (profile_.windowed) {
        for (std::uint32_t at : kUartReturns)
            std::copy(std::begin(kRetw), std::end(kRetw), uart + at);
        uart[kDelayDone + 2] = std::uint8_t(kSpillDepth);
        xtensaCall8(uartCode_ + kDelaySpill, profile_.vecbase + kDeepOffset, uart + kDelaySpill);
    } else {
        std::copy(std::begin(kNop), std::end(kNop), uart + kDelayDone);
        std::copy(std::begin(kNop), std::end(kNop), uart + kDelaySpill);
    }
    // Enough for the largest block cleared below: the ROM's port record.
    const std::uint8_t zeros[std::max(kBufferData, kUartDeviceBytes)] = {};
    RingHeader ring{};
    ring.ticksPerUs = layout_->ccountHz / 1000000;
    spans.push_back({.start = uartCode_, .size = std::uint32_t(sizeof uart)});
    spans.push_back({.start = buffers_, .size = kUartBuffers});
    return gdb_->writeMemory(uartCode_, uart, sizeof uart) &&
           gdb_->writeMemory(buffers_, reinterpret_cast<const std::uint8_t *>(&ring), sizeof ring) &&
           gdb_->writeMemory(buffers_ + kTxBuffer, zeros, sizeof zeros) &&
           gdb_->writeMemory(uartDeviceRecord(), zeros, kUartDeviceBytes) &&
           gdb_->writeMemory(profile_.uartBase + kUartStatus, zeros, 4) &&
           gdb_->insert(GdbRemote::Point::Breakpoint, uartCode_ + kRxEmpty, 3) &&
           gdb_->insert(GdbRemote::Point::Breakpoint, uartCode_ + kTxFull, 3) &&
           gdb_->insert(GdbRemote::Point::Breakpoint, uartCode_ + kDelayStop, 3);
}

// The windowed cores' nesting helper and window vectors; the vectors of frame sizes never
// made are breakpoints.
bool XtensaStubEmulator::placeWindowCode(std::vector<AddressRange> &spans)
{
    // deep: entry a1, 32; beqz a2, 1f; addi a10, a2, -1; call8 deep; 1: retw
    const std::uint32_t deep = profile_.vecbase + kDeepOffset;
    std::uint8_t code[15] = {0x36, 0x41, 0x00, 0x16, 0x52, 0x00, 0xA2, 0xC2, 0xFF};
    xtensaCall8(deep + 9, deep, code + 9);
    std::copy(std::begin(kRetw), std::end(kRetw), code + 12);
    bool ok = gdb_->writeMemory(deep, code, sizeof code) &&
              gdb_->writeMemory(profile_.vecbase + kOverflow8Offset, kOverflow8, sizeof kOverflow8) &&
              gdb_->writeMemory(profile_.vecbase + kUnderflow8Offset, kUnderflow8, sizeof kUnderflow8);
    for (std::uint32_t v : kOtherWindowVectors)
        ok = ok && gdb_->insert(GdbRemote::Point::Breakpoint, profile_.vecbase + v, 3);
    spans.push_back({.start = deep, .size = std::uint32_t(sizeof code)});
    spans.push_back({.start = profile_.vecbase, .size = 0x400});
    return ok;
}

// Download mode as the stub finds it: vectors in ROM, interrupts off, one live window frame.
bool XtensaStubEmulator::startInDownloadMode(std::vector<std::uint32_t> &regs)
{
    regs[std::size_t(layout_->vecbase)] = profile_.vecbase;
    regs[std::size_t(layout_->ps)] = layout_->startPs;
    if (profile_.windowed) {
        regs[std::size_t(layout_->windowBase)] = 0;
        regs[std::size_t(layout_->windowStart)] = 1;
    }
    return gdb_->writeRegisters(regs);
}

// Every access to the peripheral space stops the CPU, but for memory standing in for registers:
// the flash controller's block (its command word is still written with a stop) and UART0's
// status word.
bool XtensaStubEmulator::watchPeripherals()
{
    const AddressRange &spi = controller_.block();
    std::vector<AddressRange> writeHoles, readHoles;
    if (spi.size != 0) {
        writeHoles.push_back({.start = spi.start + 4, .size = spi.size - 4});
        readHoles.push_back(spi);
    }
    // The UART status word is memory that shows the receive level, kept by the receive routine.
    const AddressRange status{.start = profile_.uartBase + kUartStatus, .size = 4};
    readHoles.push_back(status);
    writeHoles.push_back(status);
    // The USB-Serial-JTAG's EP1_CONF and INT_RAW are read from memory; EP1_CONF's own read watch
    // comes and goes (showUsb), its writes (WR_DONE) stop.
    const AddressRange &usb = usbConf_.block();
    if (usb.size != 0) {
        readHoles.push_back(usb);
        if (!gdb_->insert(GdbRemote::Point::ReadWatch, usb.start, 4))
            return false;
    }
    auto watch = [this](GdbRemote::Point kind, const AddressRange &p, std::vector<AddressRange> holes) {
        std::sort(holes.begin(), holes.end(),
                  [](const AddressRange &x, const AddressRange &y) { return x.start < y.start; });
        std::uint32_t at = p.start;
        const std::uint32_t end = p.start + p.size;
        for (const AddressRange &h : holes) {
            if (!p.contains(h.start, h.size))
                continue;
            if (h.start > at && !gdb_->insert(kind, at, h.start - at))
                return false;
            at = h.start + h.size;
        }
        return at >= end || gdb_->insert(kind, at, end - at);
    };
    for (const AddressRange &p : profile_.peripherals)
        if (!watch(GdbRemote::Point::WriteWatch, p, writeHoles) || !watch(GdbRemote::Point::ReadWatch, p, readHoles))
            return false;
    return true;
}

void XtensaStubEmulator::countWindowSpills()
{
    // The overflow handler is then a breakpoint, stepped through.
    if (ready(setupError_) && profile_.windowed &&
        !gdb_->insert(GdbRemote::Point::Breakpoint, profile_.vecbase + kOverflow8Offset, 3))
        setupError_ = gdb_->error();
}

bool XtensaStubEmulator::ready(std::string &error) const
{
    error = setupError_;
    return setupError_.empty();
}

bool XtensaStubEmulator::place(std::uint32_t address, const XBytes &data, std::string &error)
{
    if (!ready(error))
        return false;
    if (data.empty())
        return true;
    bool inRam = false;
    for (const AddressRange &r : profile_.ram)
        inRam = inRam || r.contains(address, std::uint32_t(data.size()));
    if (!inRam) {
        error = "segment outside the chip's RAM";
        return false;
    }
    if (!gdb_->writeMemory(address, data.data(), std::uint32_t(data.size()))) {
        error = gdb_->error();
        return false;
    }
    return true;
}

void XtensaStubEmulator::setEntry(std::uint32_t entry)
{
    std::vector<std::uint32_t> regs;
    if (!ready(setupError_) || !gdb_->readRegisters(regs))
        return;
    regs[std::size_t(layout_->pc)] = entry;
    if (!gdb_->writeRegisters(regs))
        setupError_ = gdb_->error();
}

bool XtensaStubEmulator::load(const XBytes &image, std::string &error)
{
    StubImage parsed;
    if (!parseStubImage(image, parsed, error))
        return false;
    for (const StubSegment &segment : parsed.segments)
        if (!place(segment.address, segment.data, error))
            return false;
    setEntry(parsed.entry);
    return ready(error);
}

bool XtensaStubEmulator::run(std::string &error)
{
    if (!ready(error))
        return false;
    if (rebooted_)
        return true;
    if (onClock_) {
        // A stub that waited has polled all the while: its time went by up to the next byte.
        const std::optional<std::uint64_t> next = uart_.nextArrivalNs();
        if (greeted_ && idle_ && !next && (!usj_ || usj_->received()))
            return true;  // it waits for the host, who sent nothing
        if (greeted_ && idle_)
            clockNs_ = std::max(clockNs_, *next);
        if (!syncClock()) {
            error = gdb_->error();
            return false;
        }
        if (uart_.nextArrivalNs() && !feedRing(false, error))
            return false;
    }
    // Without the CPU's time, whatever the host sent has arrived by now.
    while (const std::optional<std::uint64_t> next = onClock_ ? std::nullopt : uart_.nextArrivalNs()) {
        clockNs_ = std::max(clockNs_, *next);
        (void)uart_.rxLevel();
    }
    idle_ = false;
    greeted_ = true;
    sent_ = false;
    idlePolls_ = 0;
    // The controller's memory starts as the ROM left the registers.
    if ((!controller_.shown() && !showController()) || !showUsb()) {
        error = gdb_->error();
        return false;
    }
    for (std::uint32_t stops = 1; !idle_ && !rebooted_; stops++) {
        GdbRemote::Stop stop;
        if (!gdb_->resume(false, kRunawayMs, stop)) {
            error = gdb_->error();
            return false;
        }
        // What the stub sent so far goes out before whatever this stop does (a baud change, a
        // flash busy time).
        if (stop.kind != GdbRemote::Stop::Timeout && stop.kind != GdbRemote::Stop::Exited && !flushTransmit()) {
            error = gdb_->error();
            return false;
        }
        bool ok = true;
        switch (stop.kind) {
        case GdbRemote::Stop::Timeout: error = "the stub never came back to wait for the host"; return false;
        case GdbRemote::Stop::Exited: error = "the emulator has ended"; return false;
        case GdbRemote::Stop::ReadHit:
        case GdbRemote::Stop::WriteHit: ok = handleAccess(error); break;
        case GdbRemote::Stop::Trap: ok = handleTrap(error); break;
        }
        // The CPU's clock follows where the stop moved the chip's on (to a byte far away).
        if (ok && onClock_ && !syncClock()) {
            error = gdb_->error();
            return false;
        }
        if (!ok)
            return false;
        if (pieceStops_ != 0 && (sent_ || stops >= pieceStops_))
            break;
    }
    if (!drainUsbSend()) {
        error = gdb_->error();
        return false;
    }
    return true;
}

// The routines' clock (CCOUNT and the ticks added) catches up with the chip's where that moved
// on without the CPU: the wait for a byte far away, or for the host.
bool XtensaStubEmulator::syncClock()
{
    const std::uint64_t want = clockNs_ / tickNs();
    if (want <= ticks_)
        return true;
    offsetTicks_ += std::uint32_t(want - ticks_);
    ticks_ = want;
    // The clock word as if the routines had seen it now: an older one would read as far ahead.
    const std::uint32_t now = std::uint32_t(ticks_);
    return gdb_->writeMemory(buffers_ + offsetof(RingHeader, offset),
                             reinterpret_cast<const std::uint8_t *>(&offsetTicks_), 4) &&
           gdb_->writeMemory(buffers_ + kTxBuffer + kTxClock, reinterpret_cast<const std::uint8_t *>(&now), 4);
}

bool XtensaStubEmulator::handleTrap(std::string &error)
{
    std::vector<std::uint32_t> regs;
    if (!gdb_->readRegisters(regs)) {
        error = gdb_->error();
        return false;
    }
    const std::uint32_t pc = regs[std::size_t(layout_->pc)];
    if (usbPollBreak_ && pc == pollSite_)
        return carryOut(regs, pc, error);  // the stub's look for the host's bytes
    if (usbHandOvers_.count(pc))
        return usbHandOver(regs, error);
    if (pc == uartCode_ + kRxEmpty || pc == uartCode_ + kTxFull)
        return uartHandOver(regs, pc == uartCode_ + kRxEmpty, error);
    if (pc == uartCode_ + kRxFar) {
        // The stub polls for the next byte: its time goes by up to the byte's arrival.
        clockNs_ += std::uint64_t(a(regs, 9)) * tickNs();
        regs[std::size_t(layout_->pc)] = uartCode_ + kRxBody;
        if (!gdb_->writeRegisters(regs)) {
            error = gdb_->error();
            return false;
        }
        return true;
    }
    if (pc == uartCode_ + kDelayStop) {
        // The bytes sent before it are out (at this stop): now its time.
        regs[std::size_t(layout_->pc)] = uartCode_ + kDelayGo;
        if (!gdb_->writeRegisters(regs)) {
            error = gdb_->error();
            return false;
        }
        return true;
    }
    if (auto it = breakpoints_.find(pc); it != breakpoints_.end())
        return romCall(regs, it->second, error);
    if (profile_.windowed && pc == profile_.vecbase + kOverflow8Offset) {
        ++spills_;
        GdbRemote::Stop stop;
        if (gdb_->resume(true, kRunawayMs, stop) && stop.kind == GdbRemote::Stop::Trap)
            return true;
        error = "cannot step through the window overflow handler";
        return false;
    }
    const std::uint32_t faultAddress = regs[std::size_t(layout_->excVaddr)];
    if (pc == profile_.vecbase + layout_->userVector || pc == profile_.vecbase + layout_->kernelVector)
        for (const AddressRange &r : profile_.unmappedPeripherals)
            if (r.contains(faultAddress)) {
                // Back from the exception as if the access had been served.
                regs[std::size_t(layout_->ps)] &= ~kPsExcm;
                return carryOut(regs, regs[std::size_t(layout_->epc1)], error);
            }
    error = "exception (cause " + std::to_string(regs[std::size_t(layout_->excCause)]) + ") at " +
            hex(regs[std::size_t(layout_->epc1)]) + ", address " + hex(regs[std::size_t(layout_->excVaddr)]) +
            ", vector " + hex(pc);
    return false;
}

// A USB routine's hand-over: on past it once the bytes are out, or the next ones are in.
bool XtensaStubEmulator::usbHandOver(std::vector<std::uint32_t> &regs, std::string &error)
{
    std::uint32_t &pc = regs[std::size_t(layout_->pc)];
    const bool take = usbHandOvers_.at(pc);
    pc += 3;
    usbTakeFilled_ = usbTakeFilled_ && !take;
    if (!(take ? showUsb() : drainUsbSend()) || !gdb_->writeRegisters(regs)) {
        error = gdb_->error();
        return false;
    }
    return true;
}

// The receive ring ran empty (refilled from the host's bytes, or the stub hears nothing), or
// the send buffer is full (emptied onto the line).
bool XtensaStubEmulator::uartHandOver(std::vector<std::uint32_t> &regs, bool receiving, std::string &error)
{
    std::uint32_t &pc = regs[std::size_t(layout_->pc)];
    if (!receiving) {
        if (!flushTransmit()) {
            error = gdb_->error();
            return false;
        }
        pc = uartCode_ + kTxBody;
    } else {
        if (!feedRing(true, error))
            return false;
        if (idlePolls_ == 0) {
            pc = uartCode_ + kRxBody;
        } else {
            if (idlePolls_ >= kIdlePolls)
                idle_ = true;
            pc = uartCode_ + kRxNotYet;  // nothing came: the routine says so
        }
    }
    if (!gdb_->writeRegisters(regs)) {
        error = gdb_->error();
        return false;
    }
    return true;
}

// The bytes on their way go into the receive ring as far as it has room, each with its arrival
// on the chip's clock, and the status word shows them: a stub that looks at the level during its
// work takes them as they arrive. At the routine's hand-over (the ring is empty) none to give is
// one more empty look. What the routine counted as lost is counted here.
bool XtensaStubEmulator::feedRing(bool handOver, std::string &error)
{
    RingHeader h;
    if (!gdb_->readMemory(buffers_, reinterpret_cast<std::uint8_t *>(&h), sizeof h)) {
        error = gdb_->error();
        return false;
    }
    if (onClock_) {
        uart_.countLost(h.lost - lostSeen_);
        lostSeen_ = h.lost;
    }
    const std::uint32_t room = kRxCapacity - (h.written - h.taken);
    XBytes bytes;
    std::vector<std::uint64_t> arrivals;
    if (onClock_)
        uart_.takeArriving(room, bytes, arrivals);
    else
        bytes = uart_.take(room);
    if (bytes.empty()) {
        idlePolls_ += handOver ? 1 : 0;
        return true;
    }
    idlePolls_ = 0;
    const std::uint32_t n = std::uint32_t(bytes.size());
    std::vector<std::uint32_t> stamps(n);
    for (std::uint32_t i = 0; onClock_ && i < n; i++)
        stamps[i] = std::uint32_t(arrivals[i] / tickNs());
    // Behind what the ring holds, in at most two pieces where it wraps.
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t slot = (h.written + done) % kRxCapacity;
        const std::uint32_t piece = std::min(n - done, kRxCapacity - slot);
        if (!gdb_->writeMemory(buffers_ + kRxStamps + 4 * slot,
                               reinterpret_cast<const std::uint8_t *>(stamps.data() + done), 4 * piece) ||
            !gdb_->writeMemory(buffers_ + kRxBytes + slot, bytes.data() + done, piece)) {
            error = gdb_->error();
            return false;
        }
        done += piece;
    }
    h.written += n;
    h.beyond = std::uint32_t(std::min<std::size_t>(uart_.arriving(), UINT32_MAX - kRxCapacity));
    const std::uint32_t level = std::min(h.written - h.taken + h.beyond, kRxLevelShown);
    const std::uint8_t status[4] = {std::uint8_t(level), 0, 0, 0};
    if (!gdb_->writeMemory(buffers_, reinterpret_cast<const std::uint8_t *>(&h), sizeof h) ||
        !gdb_->writeMemory(profile_.uartBase + kUartStatus, status, 4)) {
        error = gdb_->error();
        return false;
    }
    return true;
}

void XtensaStubEmulator::onTheChipsClock()
{
    const std::uint32_t size = std::uint32_t(kUartRxFifoBytes);
    if (ready(setupError_) &&
        !gdb_->writeMemory(buffers_ + offsetof(RingHeader, fifoSize), reinterpret_cast<const std::uint8_t *>(&size), 4))
        setupError_ = gdb_->error();
    onClock_ = true;
}

std::uint64_t XtensaStubEmulator::tickNs() const
{
    return 1000000000u / layout_->ccountHz;
}

// What the stub put into the send buffer goes onto the line, or the time its delays owe passes
// (never both: each of the two stops while the other waits).
bool XtensaStubEmulator::flushTransmit()
{
    std::uint32_t head[3];  // count, time owed, the clock
    if (!gdb_->readMemory(buffers_ + kTxBuffer, reinterpret_cast<std::uint8_t *>(head), sizeof head))
        return false;
    const std::uint32_t n = head[0], owedUs = head[1];
    // A clock behind what is known (not read since the ticks were moved on) changes nothing.
    if (onClock_ && std::int32_t(head[2] - std::uint32_t(ticks_)) > 0) {
        ticks_ += head[2] - std::uint32_t(ticks_);
        clockNs_ = std::max(clockNs_, ticks_ * tickNs());
    }
    if (n == 0 && owedUs == 0)
        return true;
    XBytes data(n);
    const std::uint8_t zero[8] = {};
    if ((n != 0 && !gdb_->readMemory(buffers_ + kTxBuffer + kBufferData, data.data(), n)) ||
        !gdb_->writeMemory(buffers_ + kTxBuffer, zero, sizeof zero))
        return false;
    for (std::uint8_t b : data)
        transmit(b);
    if (owedUs != 0)
        passTime(owedUs);
    return true;
}

// The ROM's delay: the flash's busy time runs out meanwhile, and the stub works.
void XtensaStubEmulator::passTime(std::uint32_t us)
{
    stubWorks();
    if (flash_.delay)
        flash_.delay(us);
}

// The ROM routines' view of this CPU: arguments in a2.. (the windowed ABI's callee sees them
// there, as the call0 ABI has them), the chip's memory through the emulator.
struct XtensaStubEmulator::Call final : RomCall {
    XtensaStubEmulator &emu;
    std::vector<std::uint32_t> &regs;
    Call(XtensaStubEmulator &e, std::vector<std::uint32_t> &r) : emu(e), regs(r) {}
    std::uint32_t argument(int n) const override { return emu.a(regs, 2 + n); }
    bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) override
    {
        return emu.gdb_->readMemory(address, out, length);
    }
    bool writeMemory(std::uint32_t address, const std::uint8_t *data, std::uint32_t length) override
    {
        return emu.gdb_->writeMemory(address, data, length);
    }
    std::uint32_t uartDeviceRecord() const override { return emu.uartDeviceRecord(); }
};

bool XtensaStubEmulator::romCall(std::vector<std::uint32_t> &regs, std::uint32_t routine, std::string &error)
{
    stubWorks();
    RomOutcome outcome;
    Call call(*this, regs);
    if (const std::optional<RomRoutine> known = routineAt(profile_.routines, routine))
        outcome = carryOutRomRoutine(*known, call, flash_).value_or(RomOutcome{});
    if (outcome.restarts) {
        rebooted_ = true;
        return true;  // the chip restarts: this code does not run on
    }
    a(regs, 2) = outcome.result;
    if (profile_.windowed) {
        // On past the hand-over: the routine's own nested calls, then its RETW.
        a(regs, 10) = kSpillDepth;
        regs[std::size_t(layout_->pc)] = routine + 6;
    } else {
        regs[std::size_t(layout_->pc)] = a(regs, 0);
    }
    if (!gdb_->writeRegisters(regs)) {
        error = gdb_->error();
        return false;
    }
    return true;
}

// The watchpoint stops before the access: the instruction is carried out here, against the
// register model, and the CPU goes on behind it.
bool XtensaStubEmulator::handleAccess(std::string &error)
{
    std::vector<std::uint32_t> regs;
    if (!gdb_->readRegisters(regs)) {
        error = gdb_->error();
        return false;
    }
    return carryOut(regs, regs[std::size_t(layout_->pc)], error);
}

// The load or store at `at`, against the register model; the CPU goes on behind it.
bool XtensaStubEmulator::carryOut(std::vector<std::uint32_t> &regs, std::uint32_t at, std::string &error)
{
    // Code does not change while the stub runs: each instruction is fetched once.
    auto [cached, fresh] = code_.try_emplace(at);
    if (fresh && !gdb_->readMemory(at, cached->second.data(), 3)) {
        code_.erase(cached);
        error = gdb_->error();
        return false;
    }
    const Access x = decodeAccess(cached->second.data());
    if (!x.length || !x.size) {
        error = "an access to the peripherals by an instruction this emulation does not carry out, at " + hex(at);
        return false;
    }
    // The stop names the watched range, not the address: the instruction does.
    const std::uint32_t addr = a(regs, x.base) + x.offset;
    const std::uint32_t word = addr & ~3u, shift = 8 * (addr & 3);
    const std::uint32_t mask = x.size == 4 ? ~0u : ((1u << (8 * x.size)) - 1) << shift;
    const bool command = x.store && controller_.isTrigger(word);
    if (command && !controller_.toModel(*gdb_, [this](std::uint32_t r, std::uint32_t v) { peripheralWrite(r, v); })) {
        error = gdb_->error();
        return false;
    }
    const bool usb = usj_ && usj_->owns(word);
    // What the stub's send routines hold goes first: it was sent before this access.
    if (usb && !drainUsbSend()) {
        error = gdb_->error();
        return false;
    }
    if (x.store) {
        // EP1's byte is taken by a read: a narrow store to it is the byte alone.
        const bool fifo = usj_ && usj_->isEp1(word);
        if (fifo && x.size == 4 && !throughMemory(at, x.reg, true, x.length, error))
            return false;
        const std::uint32_t old = x.size == 4 || fifo ? 0 : peripheralRead(word, at);
        peripheralWrite(word, (old & ~mask) | ((a(regs, x.reg) << shift) & mask));
    } else {
        if (usj_ && usj_->isEp1(word) && x.size == 4 && !throughMemory(at, x.reg, false, x.length, error))
            return false;
        std::uint32_t value = (peripheralRead(word, at) & mask) >> shift;
        if (x.sign && (value & 0x8000))
            value |= 0xFFFF0000;
        a(regs, x.reg) = value;
    }
    regs[std::size_t(layout_->pc)] = at + x.length;
    if ((command && !showController()) || (usb && !showUsb()) || !gdb_->writeRegisters(regs)) {
        error = gdb_->error();
        return false;
    }
    return true;
}

bool XtensaStubEmulator::showController()
{
    return controller_.fromModel(*gdb_, [this](std::uint32_t r) { return peripheralRead(r, 0); });
}

// `at`: the instruction's address, 0 for the emulator's own look.
std::uint32_t XtensaStubEmulator::peripheralRead(std::uint32_t addr, std::uint32_t at)
{
    if (usj_ && usj_->owns(addr)) {
        if (usj_->isEp1(addr))
            stubWorks();
        if (usj_->isEp1(addr) && usbTakeFilled_)
            return takeBuffered();
        std::uint32_t value = usj_->read(addr);
        if (usj_->isConf(addr) && usbTakeFilled_)
            value = UsbSerialJtag::withDataIn(value);
        if (usj_->isConf(addr))
            usbLook(value, at);
        return value;
    }
    if (uart_.isFifo(addr) || !uart_.owns(addr))
        stubWorks();
    return uart_.read(addr);
}

void XtensaStubEmulator::peripheralWrite(std::uint32_t addr, std::uint32_t value)
{
    if (usj_ && usj_->owns(addr)) {
        const std::uint64_t packets = usj_->rules().packets;
        if (usj_->isEp1(addr))
            stubWorks();
        usj_->write(addr, value);
        // A packet went to the host: a run in pieces ends here, so the host hears it.
        if (usj_->rules().packets != packets)
            sent_ = true;
        return;
    }
    if (uart_.isFifo(addr) || !uart_.owns(addr))
        stubWorks();
    uart_.write(addr, value);
}

// A look at EP1_CONF that finds nothing from the host, where the stub waits for it (the place of
// its first wait, after the greeting), is an idle poll; from elsewhere (the receive ring served
// during flash or CPU work, the send side's look for room) it is not.
void XtensaStubEmulator::usbLook(std::uint32_t conf, std::uint32_t at)
{
    if (!UsbSerialJtag::nothingIn(conf) || (pollSite_ != 0 && at != pollSite_))
        return;
    if (++idlePolls_ >= kIdlePolls) {
        idlePolls_ = 0;
        idle_ = true;
        if (pollSite_ == 0)
            pollSite_ = at;
    }
}

// The ROM's UartDevice record, at the end of the UART routines' buffers.
std::uint32_t XtensaStubEmulator::uartDeviceRecord() const
{
    return buffers_ + kUartBuffers - kUartDeviceBytes;
}

// Registers other than the UART's, or a ROM routine: the stub works (waits for the flash), it does not
// wait for the host.
void XtensaStubEmulator::stubWorks()
{
    idlePolls_ = 0;
}

void XtensaStubEmulator::transmit(std::uint8_t b)
{
    sent_ = true;
    idlePolls_ = 0;
    uart_.transmit(b);
}

}  // namespace tamblor::stubemu
