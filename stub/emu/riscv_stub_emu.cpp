#include "riscv_stub_emu.h"
#include "stub_image.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>

namespace tamblor::stubemu {
namespace {

constexpr std::uint32_t kRet = 0x00008067;  // jalr x0, 0(ra): every ROM word returns at once
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kUartDividerMask = 0xFFF;
constexpr std::uint32_t kIdlePolls = 64;     // empty status reads in a row: the stub waits for the host
constexpr std::uint64_t kBudget = 2000000000; // cycles of a run to the host's wait before it counts as runaway

// Stub ids 5, 12, 13, 16, 18; ROM addresses as in the chips' linker files.
const ChipProfile kProfiles[] = {
    {"ESP32-C3", 5, {{0x3FC80000, 0x60000}, {0x40380000, 0x60000}}, {0x40000000, 0x60000}, {0x60000000, 0x100000},
     0x60000000, 80000000, 40000000, 0x40001000, 0x6921506F,
     {0x40000130, 0x4000012c, 0x40000128, 0x40000120, 0x40000140, 0x40000164, 0x40000134, 0x40000050, 0x40000090, 0x40000124, 0x400000b0},
     0x60043000, 3},
    {"ESP32-C2", 12, {{0x3FCA0000, 0x40000}, {0x40380000, 0x40000}}, {0x40000000, 0x90000}, {0x60000000, 0x100000},
     0x60000000, 40000000, 40000000, 0x40001000, 0x6F51306F,
     {0x4000013c, 0x40000138, 0x40000130, 0x40000110, 0x40000140, 0x40000178, 0x4000014c, 0x40000044, 0x40000088, 0x40000134}},
    {"ESP32-C6", 13, {{0x40800000, 0x80000}}, {0x40000000, 0x50000}, {0x60000000, 0x100000}, 0x60000000, 40000000,
     40000000, 0x40001000, 0x2CE0806F,
     {0x40000150, 0x4000014c, 0x40000144, 0x40000124, 0x40000154, 0x400001dc, 0x40000160, 0x40000040, 0x40000090, 0x40000148, 0x400000b4},
     0x6000F000, 3},
    {"ESP32-H2", 16, {{0x40800000, 0x50000}}, {0x40000000, 0x50000}, {0x60000000, 0x100000}, 0x60000000, 32000000,
     32000000, 0x40001000, 0xD7B73E80,
     {0x40000148, 0x40000144, 0x4000013c, 0x4000011c, 0x4000014c, 0x400001d4, 0x40000158, 0x40000040, 0x40000090, 0x40000140, 0x400000b4},
     0x6000F000, 3},
    {"ESP32-P4", 18, {{0x4FF00000, 0xC0000}}, {0x4FC00000, 0x20000}, {0x50000000, 0x200000}, 0x500CA000, 40000000,
     40000000, 0x40001000, 0x00000000,
     {0x4fc00158, 0x4fc00154, 0x4fc0014c, 0x4fc0012c, 0x4fc0015c, 0x4fc001e8, 0x4fc00168, 0x4fc0003c, 0x4fc00094, 0x4fc00150, 0x4fc000b4},
     0x500D2000, 6},
};

}  // namespace

const ChipProfile *findProfile(std::uint8_t stubId)
{
    for (const auto &p : kProfiles)
        if (p.stubId == stubId)
            return &p;
    return nullptr;
}

struct StubEmulator::Engine {
    uc_engine *uc = nullptr;
    uc_hook codeHook = 0;
    ~Engine()
    {
        if (uc)
            uc_close(uc);
    }
};

struct Callbacks {
    static std::uint64_t read(uc_engine *, std::uint64_t offset, unsigned, void *user)
    {
        return static_cast<StubEmulator *>(user)->mmioRead(offset);
    }
    static void write(uc_engine *, std::uint64_t offset, unsigned, std::uint64_t value, void *user)
    {
        static_cast<StubEmulator *>(user)->mmioWrite(offset, value);
    }
    static std::uint64_t magic(uc_engine *, std::uint64_t, unsigned, void *user)
    {
        return static_cast<StubEmulator *>(user)->profile_.magicValue;
    }
    static void ignore(uc_engine *, std::uint64_t, unsigned, std::uint64_t, void *) {}
    static void code(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
    {
        static_cast<StubEmulator *>(user)->step(std::uint32_t(address));
    }
};

StubEmulator::StubEmulator(const ChipProfile &profile, FlashPort flash, std::uint64_t *clockNs)
    : engine_(std::make_unique<Engine>()), profile_(profile), flash_(std::move(flash)),
      clockNs_(clockNs ? *clockNs : ownClockNs_), uart_({profile.uartBase, profile.uartClockHz, kUartDividerMask}, clockNs_)
{
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_RISCV, UC_MODE_RISCV32, &uc) != UC_ERR_OK) {
        setupError_ = "cannot open the RISC-V engine";
        return;
    }
    engine_->uc = uc;
    bool ok = true;
    for (const Range &r : profile_.ram)
        ok = ok && uc_mem_map(uc, r.start, r.size, UC_PROT_ALL) == UC_ERR_OK;
    ok = ok && uc_mem_map(uc, profile_.rom.start, profile_.rom.size, UC_PROT_ALL) == UC_ERR_OK;
    ok = ok && uc_mmio_map(uc, profile_.peripherals.start, profile_.peripherals.size, Callbacks::read, this,
                           Callbacks::write, this) == UC_ERR_OK;
    const bool magicInRom = profile_.magicAddress - profile_.rom.start < profile_.rom.size;
    if (!magicInRom)
        ok = ok && uc_mmio_map(uc, profile_.magicAddress & ~(kPage - 1), kPage, Callbacks::magic, this,
                               Callbacks::ignore, nullptr) == UC_ERR_OK;
    if (!ok) {
        setupError_ = "cannot map the chip's memory";
        return;
    }
    std::vector<std::uint32_t> rom(profile_.rom.size / 4, kRet);
    if (magicInRom)
        rom[(profile_.magicAddress - profile_.rom.start) / 4] = profile_.magicValue;
    // The ROM's UartDevice record at the ROM's end, away from its routines: UART0 until told.
    std::fill(rom.end() - kUartDeviceBytes / 4, rom.end(), 0u);
    uc_mem_write(uc, profile_.rom.start, rom.data(), profile_.rom.size);
    // Every instruction: a stop between blocks resumes at the wrong place on this engine.
    uc_hook_add(uc, &engine_->codeHook, UC_HOOK_CODE, reinterpret_cast<void *>(Callbacks::code), this, 1, 0);
}

StubEmulator::~StubEmulator() = default;

bool StubEmulator::useUsbSerialJtag()
{
    if (profile_.usbBase == 0 || !engine_->uc)
        return false;
    usj_.emplace(profile_.usbBase, &clockNs_);
    const std::uint8_t port = profile_.usbSerialId;
    return uc_mem_write(engine_->uc, uartDeviceRecord() + kUartDevicePortOffset, &port, 1) == UC_ERR_OK;
}

bool StubEmulator::ready(std::string &error) const
{
    error = setupError_;
    return setupError_.empty();
}

bool StubEmulator::place(std::uint32_t address, const Bytes &data, std::string &error)
{
    if (!ready(error))
        return false;
    if (!data.empty() && uc_mem_write(engine_->uc, address, data.data(), data.size()) != UC_ERR_OK) {
        error = "segment outside the chip's RAM";
        return false;
    }
    return true;
}

void StubEmulator::setEntry(std::uint32_t entry) { uc_reg_write(engine_->uc, UC_RISCV_REG_PC, &entry); }

bool StubEmulator::load(const Bytes &image, std::string &error)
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

bool StubEmulator::run(std::string &error, std::uint64_t untilNs)
{
    if (!ready(error))
        return false;
    if (rebooted_)
        return true;
    uc_engine *uc = engine_->uc;
    // A stub that waited has polled all the while: its time went by up to what it waits for.
    if (idle_) {
        const std::uint64_t to = std::min(nextArrivalNs().value_or(untilNs), untilNs);
        if (to != UINT64_MAX)
            clockNs_ = std::max(clockNs_, to);
    }
    untilNs_ = untilNs;
    idle_ = false;
    idlePolls_ = 0;
    cycles_ = 0;
    if (clockNs_ >= untilNs)
        return true;
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
    uc_err err = uc_emu_start(uc, pc, 0, 0, 0);
    uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
    if (err != UC_ERR_OK) {
        char where[16];
        std::snprintf(where, sizeof where, "%08X", pc);
        error = std::string(uc_strerror(err)) + " at " + where;
        return false;
    }
    if (untilNs == UINT64_MAX && !idle_ && !rebooted_) {
        error = "the stub never came back to wait for the host";
        return false;
    }
    return true;
}

// An instruction is about to run. A run that has reached its time stops before it; else its
// cycle passes on the clock (one per instruction, compressed or not), and a ROM routine is
// carried out here.
void StubEmulator::step(std::uint32_t pc)
{
    if (clockNs_ >= untilNs_ || (untilNs_ == UINT64_MAX && cycles_ > kBudget)) {
        uc_emu_stop(engine_->uc);
        return;
    }
    ++cycles_;
    picoseconds_ += (1000000000000ull + profile_.cpuHz - 1) / profile_.cpuHz;
    clockNs_ += picoseconds_ / 1000;
    picoseconds_ %= 1000;
    if (pc - profile_.rom.start < profile_.rom.size)
        romCall(pc);
}

std::uint64_t StubEmulator::mmioRead(std::uint64_t offset)
{
    const std::uint32_t addr = std::uint32_t(profile_.peripherals.start + offset);
    const bool onUsj = usj_ && usj_->owns(addr);
    // Other registers: the stub works (waits for the flash), it does not wait for the host.
    if (onUsj ? usj_->isEp1(addr) : !uart_.owns(addr) || uart_.isFifo(addr))
        idlePolls_ = 0;
    const std::uint32_t value = onUsj ? usj_->read(addr) : uart_.read(addr);
    const bool look = onUsj ? usj_->isConf(addr) : uart_.isStatus(addr);
    if (!look || (onUsj ? !UsbSerialJtag::nothingIn(value) : value != 0))
        return value;
    // An empty FIFO where the stub waits for the host (the place of its first wait, after the
    // greeting): it spins until the next byte on its way arrives (whatever else it does in its
    // loop gets no more time than that), or it waits for the host. A look at the level from
    // elsewhere (a receive ring served during flash or CPU work) neither spins nor waits.
    std::uint32_t pc = 0;
    uc_reg_read(engine_->uc, UC_RISCV_REG_PC, &pc);
    if (pollSite_ != 0 && pc != pollSite_)
        return value;
    const std::optional<std::uint64_t> next = nextArrivalNs();
    if (next && *next < untilNs_) {
        clockNs_ = std::max(clockNs_, *next);
        idlePolls_ = 0;
    } else if (++idlePolls_ >= kIdlePolls) {
        idlePolls_ = 0;
        idle_ = true;
        if (pollSite_ == 0)
            pollSite_ = pc;
        uc_emu_stop(engine_->uc);
    }
    return value;
}

void StubEmulator::mmioWrite(std::uint64_t offset, std::uint64_t value)
{
    const std::uint32_t addr = std::uint32_t(profile_.peripherals.start + offset);
    if (usj_ && usj_->owns(addr)) {
        if (usj_->isEp1(addr))
            idlePolls_ = 0;
        usj_->write(addr, std::uint32_t(value));
        return;
    }
    if (!uart_.owns(addr) || uart_.isFifo(addr))
        idlePolls_ = 0;
    uart_.write(addr, std::uint32_t(value));
}

std::uint32_t StubEmulator::arg(int n) const
{
    std::uint32_t v = 0;
    uc_reg_read(engine_->uc, UC_RISCV_REG_A0 + n, &v);
    return v;
}

void StubEmulator::romCall(std::uint32_t pc)
{
    const RomRoutines &r = profile_.routines;
    uc_engine *uc = engine_->uc;
    std::uint32_t result = 0;
    if (pc == r.flashRead) {
        Bytes buf(arg(2));
        result = flash_.read(arg(0), buf.data(), arg(2)) && uc_mem_write(uc, arg(1), buf.data(), buf.size()) == UC_ERR_OK
                     ? 0 : 1;
    } else if (pc == r.flashWrite) {
        Bytes buf(arg(2));
        result = uc_mem_read(uc, arg(1), buf.data(), buf.size()) == UC_ERR_OK &&
                         flash_.program(arg(0), buf.data(), arg(2))
                     ? 0 : 1;
    } else if (pc == r.flashEraseSector) {
        result = flash_.eraseSector(arg(0) * 0x1000) ? 0 : 1;
    } else if (pc == r.flashEraseBlock) {
        result = tamblor::stubhost::eraseBlock(flash_, arg(0) * tamblor::stubhost::kFlashBlockSize) ? 0 : 1;
    } else if (pc == r.flashEraseChip) {
        result = flash_.eraseChip() ? 0 : 1;
    } else if (pc == r.softwareReset) {
        rebooted_ = true;
        uc_emu_stop(uc);
    } else if (r.getUartDevice != 0 && pc == r.getUartDevice) {
        result = uartDeviceRecord();
    } else if (pc == r.delayUs) {
        if (flash_.delay)
            flash_.delay(arg(0));
    } else if (pc != r.flashUnlock && pc != r.flashAttach && pc != r.flashConfig) {
        return;  // not a routine entry: the ret words between them
    }
    idlePolls_ = 0;  // the stub works: it does not wait for the host
    uc_reg_write(uc, UC_RISCV_REG_A0, &result);
}

}  // namespace tamblor::stubemu
