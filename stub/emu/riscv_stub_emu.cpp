#include "riscv_stub_emu.h"
#include "stub_image.h"

#include <unicorn/unicorn.h>

#include <cstring>

namespace tamblor::stubemu {
namespace {

constexpr std::uint32_t kRet = 0x00008067;  // jalr x0, 0(ra): every ROM word returns at once
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kUartBlock = 0x100;
constexpr std::uint32_t kUartFifo = 0x00, kUartClkdiv = 0x14, kUartStatus = 0x1C;
constexpr std::uint32_t kCntMask = 0xFF;    // the FIFO level fields read at most this much here
constexpr std::uint32_t kFragShift = 20;
constexpr std::uint32_t kIdlePolls = 64;     // empty status reads in a row: the stub waits for the host
constexpr std::uint64_t kBudget = 2000000000; // instructions per run before it counts as runaway
constexpr std::uint32_t kBootBaud = 115200;

// Stub ids 5, 12, 13, 16, 18; ROM addresses as in the chips' linker files.
const ChipProfile kProfiles[] = {
    {"ESP32-C3", 5, {{0x3FC80000, 0x60000}, {0x40380000, 0x60000}}, {0x40000000, 0x60000}, {0x60000000, 0x100000},
     0x60000000, 80000000, 0x40001000, 0x6921506F,
     {0x40000130, 0x4000012c, 0x40000128, 0x40000120, 0x40000140, 0x40000164, 0x40000134, 0x40000050, 0x40000090, 0x40000124}},
    {"ESP32-C2", 12, {{0x3FCA0000, 0x40000}, {0x40380000, 0x40000}}, {0x40000000, 0x90000}, {0x60000000, 0x100000},
     0x60000000, 40000000, 0x40001000, 0x6F51306F,
     {0x4000013c, 0x40000138, 0x40000130, 0x40000110, 0x40000140, 0x40000178, 0x4000014c, 0x40000044, 0x40000088, 0x40000134}},
    {"ESP32-C6", 13, {{0x40800000, 0x80000}}, {0x40000000, 0x50000}, {0x60000000, 0x100000}, 0x60000000, 40000000,
     0x40001000, 0x2CE0806F,
     {0x40000150, 0x4000014c, 0x40000144, 0x40000124, 0x40000154, 0x400001dc, 0x40000160, 0x40000040, 0x40000090, 0x40000148}},
    {"ESP32-H2", 16, {{0x40800000, 0x50000}}, {0x40000000, 0x50000}, {0x60000000, 0x100000}, 0x60000000, 32000000,
     0x40001000, 0xD7B73E80,
     {0x40000148, 0x40000144, 0x4000013c, 0x4000011c, 0x4000014c, 0x400001d4, 0x40000158, 0x40000040, 0x40000090, 0x40000140}},
    {"ESP32-P4", 18, {{0x4FF00000, 0xC0000}}, {0x4FC00000, 0x20000}, {0x50000000, 0x200000}, 0x500CA000, 40000000,
     0x40001000, 0x00000000,
     {0x4fc00158, 0x4fc00154, 0x4fc0014c, 0x4fc0012c, 0x4fc0015c, 0x4fc001e8, 0x4fc00168, 0x4fc0003c, 0x4fc00094, 0x4fc00150}},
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
    uc_hook romHook = 0;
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
        static_cast<StubEmulator *>(user)->romCall(std::uint32_t(address));
    }
};

StubEmulator::StubEmulator(const ChipProfile &profile, FlashPort flash)
    : engine_(std::make_unique<Engine>()), profile_(profile), flash_(std::move(flash))
{
    // The divider the ROM left for its boot rate, in 1/16 steps.
    std::uint32_t div16 = std::uint32_t((std::uint64_t(profile.uartClockHz) * 16 + kBootBaud / 2) / kBootBaud);
    clkdiv_ = (div16 >> 4) | ((div16 & 0xF) << kFragShift);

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
    uc_mem_write(uc, profile_.rom.start, rom.data(), profile_.rom.size);
    uc_hook_add(uc, &engine_->romHook, UC_HOOK_CODE, reinterpret_cast<void *>(Callbacks::code), this,
                profile_.rom.start, profile_.rom.start + profile_.rom.size - 1);
}

StubEmulator::~StubEmulator() = default;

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

bool StubEmulator::run(std::string &error)
{
    if (!ready(error))
        return false;
    uc_engine *uc = engine_->uc;
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
    idle_ = false;
    idlePolls_ = 0;
    uc_err err = uc_emu_start(uc, pc, 0, 0, kBudget);
    uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
    if (err != UC_ERR_OK) {
        char where[16];
        std::snprintf(where, sizeof where, "%08X", pc);
        error = std::string(uc_strerror(err)) + " at " + where;
        return false;
    }
    if (!idle_ && !rebooted_) {
        error = "the stub never came back to wait for the host";
        return false;
    }
    return true;
}

void StubEmulator::receive(const Bytes &bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }

Bytes StubEmulator::takeOutput()
{
    Bytes out;
    out.swap(tx_);
    return out;
}

std::uint32_t StubEmulator::baud() const
{
    std::uint32_t div16 = ((clkdiv_ & 0xFFF) << 4) | ((clkdiv_ >> kFragShift) & 0xF);
    return div16 ? std::uint32_t(std::uint64_t(profile_.uartClockHz) * 16 / div16) : 0;
}

std::uint64_t StubEmulator::mmioRead(std::uint64_t offset)
{
    std::uint32_t addr = std::uint32_t(profile_.peripherals.start + offset);
    if (addr - profile_.uartBase < kUartBlock) {
        std::uint32_t reg = addr - profile_.uartBase;
        std::size_t pending = rx_.size() - rxPos_;
        if (reg == kUartStatus) {
            // Sending is instant here, so the transmit level always reads 0.
            if (pending == 0 && ++idlePolls_ >= kIdlePolls) {
                idle_ = true;
                uc_emu_stop(engine_->uc);
            }
            return pending < kCntMask ? pending : kCntMask;
        }
        if (reg == kUartFifo) {
            idlePolls_ = 0;
            if (pending == 0)
                return 0;
            std::uint8_t b = rx_[rxPos_++];
            if (rxPos_ == rx_.size()) {
                rx_.clear();
                rxPos_ = 0;
            }
            return b;
        }
        if (reg == kUartClkdiv)
            return clkdiv_;
        return 0;
    }
    idlePolls_ = 0;  // other registers: the stub works (waits for the flash), it does not wait for the host
    if (readRegister)
        return readRegister(addr);
    auto it = registers_.find(addr);
    return it == registers_.end() ? 0 : it->second;
}

void StubEmulator::mmioWrite(std::uint64_t offset, std::uint64_t value)
{
    std::uint32_t addr = std::uint32_t(profile_.peripherals.start + offset);
    if (addr - profile_.uartBase < kUartBlock) {
        std::uint32_t reg = addr - profile_.uartBase;
        if (reg == kUartFifo) {
            idlePolls_ = 0;
            if (onTransmit)
                onTransmit(std::uint8_t(value));
            else
                tx_.push_back(std::uint8_t(value));
        } else if (reg == kUartClkdiv) {
            clkdiv_ = std::uint32_t(value);
        }
        return;
    }
    idlePolls_ = 0;
    if (writeRegister)
        writeRegister(addr, std::uint32_t(value));
    else
        registers_[addr] = std::uint32_t(value);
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
