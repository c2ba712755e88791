/*
 * Runs RISC-V stub machine code on a Unicorn engine against a modelled chip. The constructor maps
 * RAM, a ROM filled with return instructions and a register window served by callbacks; load()
 * places an image and sets the program counter, and run() lets the CPU go until it waits for the
 * host, restarts, faults or reaches a time limit. A hook ahead of each instruction moves the clock
 * and carries out ROM routines in host code, while register reads go to the UART or USB serial
 * model and reveal when the stub is idle. Clock, idle state and program counter outlive a run, so
 * the next run() picks up where the last one stopped.
 */
#include "riscv_stub_emu.h"
#include "stub_image.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>

namespace tamblor::stubemu {
namespace {

constexpr std::uint32_t kRet = 0x00008067;  // jalr x0, 0(ra): every ROM word returns at once
// Unicorn maps memory in units of 4 KiB, so a mapping's start and size must be multiples of this.
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kUartDividerMask = 0xFFF;
constexpr std::uint32_t kIdlePolls = 64;       // empty status reads in a row: the stub waits for the host
// At 40 MHz this is 50 s of chip time. It counts only in runs without an end time, since the
// others are stopped by their clock.
constexpr std::uint64_t kBudget = 2000000000;  // cycles of a run to the host's wait before it counts as runaway

// Stub ids 5, 12, 13, 16, 18; ROM addresses as in the chips' linker files.
const ChipProfile kProfiles[] = {
    {
        .name = "ESP32-C3",
        .stubId = 5,
        .ram = {{.start = 0x3FC80000, .size = 0x60000}, {.start = 0x40380000, .size = 0x60000}},
        .rom = {.start = 0x40000000, .size = 0x60000},
        .peripherals = {.start = 0x60000000, .size = 0x100000},
        .uartBase = 0x60000000,
        .uartClockHz = 80000000,
        .cpuHz = 40000000,
        .magicAddress = 0x40001000,
        .magicValue = 0x6921506F,
        .routines =
            {
                .flashRead = 0x40000130,
                .flashWrite = 0x4000012c,
                .flashEraseSector = 0x40000128,
                .flashEraseChip = 0x40000120,
                .flashUnlock = 0x40000140,
                .flashAttach = 0x40000164,
                .flashConfig = 0x40000134,
                .delayUs = 0x40000050,
                .softwareReset = 0x40000090,
                .flashEraseBlock = 0x40000124,
                .getUartDevice = 0x400000b0,
            },
        .usbBase = 0x60043000,
        .usbSerialId = 3,
    },
    {
        .name = "ESP32-C2",
        .stubId = 12,
        .ram = {{.start = 0x3FCA0000, .size = 0x40000}, {.start = 0x40380000, .size = 0x40000}},
        .rom = {.start = 0x40000000, .size = 0x90000},
        .peripherals = {.start = 0x60000000, .size = 0x100000},
        .uartBase = 0x60000000,
        .uartClockHz = 40000000,
        .cpuHz = 40000000,
        .magicAddress = 0x40001000,
        .magicValue = 0x6F51306F,
        .routines =
            {
                .flashRead = 0x4000013c,
                .flashWrite = 0x40000138,
                .flashEraseSector = 0x40000130,
                .flashEraseChip = 0x40000110,
                .flashUnlock = 0x40000140,
                .flashAttach = 0x40000178,
                .flashConfig = 0x4000014c,
                .delayUs = 0x40000044,
                .softwareReset = 0x40000088,
                .flashEraseBlock = 0x40000134,
            },
    },
    {
        .name = "ESP32-C6",
        .stubId = 13,
        .ram = {{.start = 0x40800000, .size = 0x80000}},
        .rom = {.start = 0x40000000, .size = 0x50000},
        .peripherals = {.start = 0x60000000, .size = 0x100000},
        .uartBase = 0x60000000,
        .uartClockHz = 40000000,
        .cpuHz = 40000000,
        .magicAddress = 0x40001000,
        .magicValue = 0x2CE0806F,
        .routines =
            {
                .flashRead = 0x40000150,
                .flashWrite = 0x4000014c,
                .flashEraseSector = 0x40000144,
                .flashEraseChip = 0x40000124,
                .flashUnlock = 0x40000154,
                .flashAttach = 0x400001dc,
                .flashConfig = 0x40000160,
                .delayUs = 0x40000040,
                .softwareReset = 0x40000090,
                .flashEraseBlock = 0x40000148,
                .getUartDevice = 0x400000b4,
            },
        .usbBase = 0x6000F000,
        .usbSerialId = 3,
    },
    {
        .name = "ESP32-H2",
        .stubId = 16,
        .ram = {{.start = 0x40800000, .size = 0x50000}},
        .rom = {.start = 0x40000000, .size = 0x50000},
        .peripherals = {.start = 0x60000000, .size = 0x100000},
        .uartBase = 0x60000000,
        .uartClockHz = 32000000,
        .cpuHz = 32000000,
        .magicAddress = 0x40001000,
        .magicValue = 0xD7B73E80,
        .routines =
            {
                .flashRead = 0x40000148,
                .flashWrite = 0x40000144,
                .flashEraseSector = 0x4000013c,
                .flashEraseChip = 0x4000011c,
                .flashUnlock = 0x4000014c,
                .flashAttach = 0x400001d4,
                .flashConfig = 0x40000158,
                .delayUs = 0x40000040,
                .softwareReset = 0x40000090,
                .flashEraseBlock = 0x40000140,
                .getUartDevice = 0x400000b4,
            },
        .usbBase = 0x6000F000,
        .usbSerialId = 3,
    },
    {
        .name = "ESP32-P4",
        .stubId = 18,
        .ram = {{.start = 0x4FF00000, .size = 0xC0000}},
        .rom = {.start = 0x4FC00000, .size = 0x20000},
        .peripherals = {.start = 0x50000000, .size = 0x200000},
        .uartBase = 0x500CA000,
        .uartClockHz = 40000000,
        .cpuHz = 40000000,
        .magicAddress = 0x40001000,
        .magicValue = 0x00000000,
        .routines =
            {
                .flashRead = 0x4fc00158,
                .flashWrite = 0x4fc00154,
                .flashEraseSector = 0x4fc0014c,
                .flashEraseChip = 0x4fc0012c,
                .flashUnlock = 0x4fc0015c,
                .flashAttach = 0x4fc001e8,
                .flashConfig = 0x4fc00168,
                .delayUs = 0x4fc0003c,
                .softwareReset = 0x4fc00094,
                .flashEraseBlock = 0x4fc00150,
                .getUartDevice = 0x4fc000b4,
            },
        .usbBase = 0x500D2000,
        .usbSerialId = 6,
    },
};

}  // namespace

const ChipProfile *findProfile(std::uint8_t stubId)
{
    // The pointer returned leads into the static table, so it stays valid for the life of the
    // program.
    for (const auto &p : kProfiles)
        if (p.stubId == stubId)
            return &p;
    return nullptr;
}

// Owns the Unicorn handle and closes it on destruction. The handle stays null when opening failed,
// hence the test before the close.
struct RiscvStubEmulator::Engine {
    uc_engine *uc = nullptr;
    uc_hook codeHook = 0;
    ~Engine()
    {
        if (uc)
            uc_close(uc);
    }
};

// Static functions, because Unicorn takes plain C function pointers; the emulator comes back
// through the user pointer. It is a friend of the emulator, which is how it reaches the private
// handlers.
struct Callbacks {
    static std::uint64_t read(uc_engine *, std::uint64_t offset, unsigned, void *user)
    {
        return static_cast<RiscvStubEmulator *>(user)->mmioRead(offset);
    }
    static void write(uc_engine *, std::uint64_t offset, unsigned, std::uint64_t value, void *user)
    {
        static_cast<RiscvStubEmulator *>(user)->mmioWrite(offset, value);
    }
    // Answers with the magic value at any offset of its page, and ignore() drops writes there, so
    // the value cannot be changed by the CPU.
    static std::uint64_t magic(uc_engine *, std::uint64_t, unsigned, void *user)
    {
        return static_cast<RiscvStubEmulator *>(user)->profile_.magicValue;
    }
    static void ignore(uc_engine *, std::uint64_t, unsigned, std::uint64_t, void *) {}
    static void code(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        static_cast<RiscvStubEmulator *>(user)->step(std::uint32_t(address));
    }
};

// The clock is bound by reference, either to the caller's variable or to the emulator's own, and
// the UART model gets the same reference. That relies on the declaration order in the class: own
// clock, reference, then UART. A caller's clock must outlive the emulator.
RiscvStubEmulator::RiscvStubEmulator(const ChipProfile &profile, FlashPort flash, std::uint64_t *clockNs)
    : engine_(std::make_unique<Engine>()),
      profile_(profile),
      flash_(std::move(flash)),
      clockNs_(clockNs ? *clockNs : ownClockNs_),
      uart_({.base = profile.uartBase, .clockHz = profile.uartClockHz, .dividerMask = kUartDividerMask}, clockNs_)
{
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_RISCV, UC_MODE_RISCV32, &uc) != UC_ERR_OK) {
        setupError_ = "cannot open the RISC-V engine";
        return;
    }
    // Handed over before anything is mapped, so the handle is closed even when a later step fails.
    engine_->uc = uc;
    bool ok = true;
    for (const AddressRange &r : profile_.ram)
        ok = ok && uc_mem_map(uc, r.start, r.size, UC_PROT_ALL) == UC_ERR_OK;
    ok = ok && uc_mem_map(uc, profile_.rom.start, profile_.rom.size, UC_PROT_ALL) == UC_ERR_OK;
    // Unicorn passes the callbacks an offset from the start of this window, not an address; the
    // handlers add the start back.
    ok = ok && uc_mmio_map(uc, profile_.peripherals.start, profile_.peripherals.size, Callbacks::read, this,
                           Callbacks::write, this) == UC_ERR_OK;
    // One unsigned comparison tests both ends, as an address below the ROM wraps to a huge number.
    // On the C3, 0x40001000 - 0x40000000 = 0x1000 lies inside 0x60000; on the P4 the ROM starts at
    // 0x4FC00000, so the difference wraps and the magic register gets a page of its own.
    const bool magicInRom = profile_.magicAddress - profile_.rom.start < profile_.rom.size;
    if (!magicInRom)
        ok = ok && uc_mmio_map(uc, profile_.magicAddress & ~(kPage - 1), kPage, Callbacks::magic, this,
                               Callbacks::ignore, nullptr) == UC_ERR_OK;
    if (!ok) {
        setupError_ = "cannot map the chip's memory";
        return;
    }
    // With a return in each word, a call to a ROM address without a model comes straight back to
    // the caller, its registers untouched.
    std::vector<std::uint32_t> rom(profile_.rom.size / 4, kRet);
    // Index in words: offset 0x1000 is word 0x400.
    if (magicInRom)
        rom[(profile_.magicAddress - profile_.rom.start) / 4] = profile_.magicValue;
    // The ROM's UartDevice record at the ROM's end, away from its routines: UART0 until told.
    std::fill(rom.end() - kUartDeviceBytes / 4, rom.end(), 0u);
    uc_mem_write(uc, profile_.rom.start, rom.data(), profile_.rom.size);
    // Every instruction: a stop between blocks resumes at the wrong place on this engine.
    uc_hook_add(uc, &engine_->codeHook, UC_HOOK_CODE, reinterpret_cast<void *>(Callbacks::code), this, 1, 0);
}

RiscvStubEmulator::~RiscvStubEmulator() = default;

bool RiscvStubEmulator::useUsbSerialJtag()
{
    // Without a USB block or an opened engine nothing is changed, and the UART stays the port in
    // use.
    if (profile_.usbBase == 0 || !engine_->uc)
        return false;
    // From here on nextArrivalNs() follows the USB port instead of the UART, and accesses to its
    // registers go to this model first.
    usj_.emplace(profile_.usbBase, &clockNs_);
    const std::uint8_t port = profile_.usbSerialId;
    return uc_mem_write(engine_->uc, uartDeviceRecord() + kUartDevicePortOffset, &port, 1) == UC_ERR_OK;
}

bool RiscvStubEmulator::ready(std::string &error) const
{
    // Also clears what the caller's string held when the setup went well.
    error = setupError_;
    return setupError_.empty();
}

bool RiscvStubEmulator::place(std::uint32_t address, const Bytes &data, std::string &error)
{
    if (!ready(error))
        return false;
    // Empty data is accepted at any address, since there is nothing to write.
    if (!data.empty() && uc_mem_write(engine_->uc, address, data.data(), data.size()) != UC_ERR_OK) {
        error = "segment outside the chip's RAM";
        return false;
    }
    return true;
}

// Writes the register without asking ready(), so call it once the setup is known to have worked.
void RiscvStubEmulator::setEntry(std::uint32_t entry)
{
    uc_reg_write(engine_->uc, UC_RISCV_REG_PC, &entry);
}

// Segments are written one by one: when one fails, those before it are already in memory and the
// entry point is not set.
bool RiscvStubEmulator::load(const Bytes &image, std::string &error)
{
    StubImage parsed;
    if (!parseStubImage(image, parsed, error))
        return false;
    for (const StubSegment &segment : parsed.segments)
        if (!place(segment.address, segment.data, error))
            return false;
    setEntry(parsed.entry);
    return true;
}

bool RiscvStubEmulator::run(std::string &error, std::uint64_t untilNs)
{
    if (!ready(error))
        return false;
    // After a restart the stub's code is not run again; each further call returns at once.
    if (rebooted_)
        return true;
    uc_engine *uc = engine_->uc;
    // A stub that waited has polled all the while: its time went by up to what it waits for.
    if (idle_) {
        // The clock jumps to the next byte's arrival or to the limit, whichever is first. With a
        // byte due at 5000 ns and a limit of 3000 ns it goes to 3000 and the run ends below
        // without an instruction. With neither a byte nor a limit the result is UINT64_MAX, and
        // the clock stays.
        const std::uint64_t to = std::min(nextArrivalNs().value_or(untilNs), untilNs);
        // The maximum keeps the clock from going back when the byte arrived in the past.
        if (to != UINT64_MAX)
            clockNs_ = std::max(clockNs_, to);
    }
    // Set before the engine starts, because step() and mmioRead() compare against it during the
    // run.
    untilNs_ = untilNs;
    idle_ = false;
    idlePolls_ = 0;
    cycles_ = 0;
    if (clockNs_ >= untilNs)
        return true;
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
    // The three zeros are the end address, the time limit and the instruction limit; zero switches
    // the limits off, so the callbacks decide when to stop.
    uc_err err = uc_emu_start(uc, pc, 0, 0, 0);
    uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
    if (err != UC_ERR_OK) {
        char where[16];
        std::snprintf(where, sizeof where, "%08X", pc);
        error = std::string(uc_strerror(err)) + " at " + where;
        return false;
    }
    // A run without an end time may finish only by waiting or restarting. Stopping for another
    // reason, such as the cycle budget, leaves both flags false and ends up here.
    if (untilNs == UINT64_MAX && !idle_ && !rebooted_) {
        error = "the stub never came back to wait for the host";
        return false;
    }
    return true;
}

// An instruction is about to run. A run that has reached its time stops before it; else its
// cycle passes on the clock (one per instruction, compressed or not), and a ROM routine is
// carried out here.
void RiscvStubEmulator::step(std::uint32_t pc)
{
    // Checked before the clock moves, so the instruction that is held back costs no time now and
    // is the first of the next run.
    if (clockNs_ >= untilNs_ || (untilNs_ == UINT64_MAX && cycles_ > kBudget)) {
        uc_emu_stop(engine_->uc);
        return;
    }
    ++cycles_;
    // Rounded up to whole picoseconds, with the part below a nanosecond carried over. At 40 MHz a
    // cycle is 25000 ps; at 32 MHz it is 31250 ps, which adds 31 ns and keeps 250 ps, so four
    // instructions make exactly 125 ns.
    picoseconds_ += (1000000000000ull + profile_.cpuHz - 1) / profile_.cpuHz;
    clockNs_ += picoseconds_ / 1000;
    picoseconds_ %= 1000;
    if (pc - profile_.rom.start < profile_.rom.size)
        romCall(pc);
}

std::uint64_t RiscvStubEmulator::mmioRead(std::uint64_t offset)
{
    const std::uint32_t addr = std::uint32_t(profile_.peripherals.start + offset);
    // The USB model is asked first when it is in use; other addresses of the window go to the UART
    // model.
    const bool onUsj = usj_ && usj_->owns(addr);
    // Other registers: the stub works (waits for the flash), it does not wait for the host.
    if (onUsj ? usj_->isEp1(addr) : !uart_.owns(addr) || uart_.isFifo(addr))
        idlePolls_ = 0;
    const std::uint32_t value = onUsj ? usj_->read(addr) : uart_.read(addr);
    const bool look = onUsj ? usj_->isConf(addr) : uart_.isStatus(addr);
    // Only a status read that shows nothing received goes on to the idle logic below.
    if (!look || (onUsj ? !UsbSerialJtag::nothingIn(value) : value != 0))
        return value;
    // An empty FIFO where the stub waits for the host (the place of its first wait, after the
    // greeting): it spins until the next byte on its way arrives (whatever else it does in its
    // loop gets no more time than that), or it waits for the host. A look at the level from
    // elsewhere (a receive ring served during flash or CPU work) neither spins nor waits.
    std::uint32_t pc = 0;
    uc_reg_read(engine_->uc, UC_RISCV_REG_PC, &pc);
    // Until the first wait is recognised the site is 0 and polls from any place count. Afterwards
    // only the instruction that made that wait does.
    if (pollSite_ != 0 && pc != pollSite_)
        return value;
    const std::optional<std::uint64_t> next = nextArrivalNs();
    if (next && *next < untilNs_) {
        // Skips the spinning: with the clock at 10000 ns and a byte due at 96000 ns, the clock
        // goes to 96000. This read still returns the empty status; a later poll can see the byte.
        clockNs_ = std::max(clockNs_, *next);
        idlePolls_ = 0;
    } else if (++idlePolls_ >= kIdlePolls) {
        // Reached on the 64th empty poll in a row with no byte due before the limit. The flag
        // tells run() and waiting() that the stop was a wait.
        idlePolls_ = 0;
        idle_ = true;
        if (pollSite_ == 0)
            pollSite_ = pc;
        uc_emu_stop(engine_->uc);
    }
    return value;
}

void RiscvStubEmulator::mmioWrite(std::uint64_t offset, std::uint64_t value)
{
    const std::uint32_t addr = std::uint32_t(profile_.peripherals.start + offset);
    if (usj_ && usj_->owns(addr)) {
        // Writing data is work and restarts the count; writes to other registers of the port leave
        // it alone, since a polling loop may make them.
        if (usj_->isEp1(addr))
            idlePolls_ = 0;
        usj_->write(addr, std::uint32_t(value));
        return;
    }
    if (!uart_.owns(addr) || uart_.isFifo(addr))
        idlePolls_ = 0;
    uart_.write(addr, std::uint32_t(value));
}

std::uint32_t RiscvStubEmulator::arg(int n) const
{
    std::uint32_t v = 0;
    // Relies on Unicorn numbering a0 to a7 consecutively, so n must be 0 to 7; n = 2 reads a2.
    uc_reg_read(engine_->uc, UC_RISCV_REG_A0 + n, &v);
    return v;
}

// The ROM routines' view of this CPU: arguments in a0.., the chip's memory.
struct RiscvStubEmulator::Call final : RomCall {
    const RiscvStubEmulator &emu;
    explicit Call(const RiscvStubEmulator &e) : emu(e) {}
    std::uint32_t argument(int n) const override { return emu.arg(n); }
    bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) override
    {
        return uc_mem_read(emu.engine_->uc, address, out, length) == UC_ERR_OK;
    }
    bool writeMemory(std::uint32_t address, const std::uint8_t *data, std::uint32_t length) override
    {
        return uc_mem_write(emu.engine_->uc, address, data, length) == UC_ERR_OK;
    }
    std::uint32_t uartDeviceRecord() const override { return emu.uartDeviceRecord(); }
};

// Called from the instruction hook, before the return word at this address executes. The routine's
// work is done and a0 is set first; the return word then takes the CPU back to the caller.
void RiscvStubEmulator::romCall(std::uint32_t pc)
{
    const std::optional<RomRoutine> routine = routineAt(profile_.routines, pc);
    if (!routine)
        return;  // not a routine entry: the ret words between them
    Call call(*this);
    const std::optional<RomOutcome> outcome = carryOutRomRoutine(*routine, call, flash_);
    // No outcome leaves a0 and the idle count as they were.
    if (!outcome)
        return;
    if (outcome->restarts) {
        rebooted_ = true;
        uc_emu_stop(engine_->uc);
    }
    idlePolls_ = 0;  // the stub works: it does not wait for the host
    uc_reg_write(engine_->uc, UC_RISCV_REG_A0, &outcome->result);
}

}  // namespace tamblor::stubemu
