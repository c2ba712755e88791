// The stub as downloaded: the uploaded machine code runs in an emulator (stub/emu): RISC-V in
// the unicorn engine, Xtensa on qemu-system-xtensa. Its ROM routines act on the chip's NOR
// flash, its UART0 is a FIFO model, its register accesses reach the chip's register model. Used
// when the simulator is told to (--emulate-stub). The RISC-V code runs on the chip's clock: the
// host's bytes reach its 128-byte receive FIFO as they arrive, and it runs as time passes. Where the
// chip's ROM loader talked on its USB-Serial-JTAG, the ROM's record in the emulator says so, and the
// host's bytes and the code's packets go through the emulator's model of that port instead.
#include "stub_program.h"

#ifdef TAMBLOR_SIM_EMULATION
#include "riscv_stub_emu.h"
#include "protocol.h"
#include "slip.h"
#include "gdb_remote.h"
#include "xtensa_stub_emu.h"

#include <concepts>
#include <type_traits>
extern "C" {
#include "rx_ring.h"
}
#endif

namespace tamblor::sim {

#ifdef TAMBLOR_SIM_EMULATION
namespace {

constexpr std::uint32_t SectorSize = 4096;
// Stops of the Xtensa emulator (the better part of a millisecond each) in one piece of a run: the
// loop reads the host's bytes between pieces, and a host's write gives up after 50 ms.
constexpr std::uint32_t PieceStops = 16;

std::uint8_t stubIdOf(Family family) {
    switch (family) {
    case Family::Esp32C3: return 5;
    case Family::Esp32C2: return 12;
    case Family::Esp32C6: return 13;
    case Family::Esp32H2: return 16;
    case Family::Esp32P4: return 18;
    case Family::Esp8266: return 66;
    case Family::Esp32: return 32;
    case Family::Esp32S2: return 2;
    case Family::Esp32S3: return 9;
    }
    return 0;
}

// Emulators that count the CPU's time run on the chip's clock; the others frame by frame.
template <class Emulator>
constexpr bool Clocked = std::is_same_v<Emulator, stubemu::RiscvStubEmulator>;

// An emulator with a model of the chip's USB-Serial-JTAG: told to, it makes that the port of its
// ROM's record and hands out the model.
template <class Emulator>
concept ServesUsbSerialJtag = requires(Emulator& e) {
    { e.useUsbSerialJtag() } -> std::same_as<bool>;
    { e.usbSerialJtag() } -> std::same_as<stubemu::UsbSerialJtag*>;
};

// What a ROM flash routine does, and the time it blocks the code for.
stubhost::FlashPort flashPort(ChipState& chip, std::function<void(std::uint64_t)> work) {
    stubhost::FlashPort port;
    // Once the watchdog has reset the chip, the code's flash work no longer happens.
    port.read = [&chip, work](std::uint32_t addr, std::uint8_t* out, std::uint32_t len) {
        if (chip.watchdog.fired || !chip.flash.inRange(addr, len)) return false;
        const ByteView data = chip.flash.read(addr, len);
        std::copy(data.begin(), data.end(), out);
        work(chip.flash.readUs(len));
        return true;
    };
    port.program = [&chip, work](std::uint32_t addr, const std::uint8_t* data, std::uint32_t len) {
        if (chip.watchdog.fired || !chip.flash.inRange(addr, len)) return false;
        work(chip.flash.program(addr, ByteView(data, len)));
        return true;
    };
    port.eraseSector = [&chip, work](std::uint32_t addr) {
        if (chip.watchdog.fired || addr % SectorSize != 0 || !chip.flash.inRange(addr, SectorSize)) return false;
        work(chip.flash.eraseSector(addr / SectorSize));
        return true;
    };
    port.eraseBlock = [&chip, work](std::uint32_t addr) {
        if (chip.watchdog.fired || addr % FlashBlockSize != 0 || !chip.flash.inRange(addr, FlashBlockSize))
            return false;
        work(chip.flash.eraseBlock(addr, FlashBlockSize));
        return true;
    };
    port.eraseChip = [&chip, work] {
        if (chip.watchdog.fired) return false;
        work(chip.flash.eraseChip());
        return true;
    };
    port.delay = [work](std::uint32_t us) { work(us); };
    port.size = chip.flash.size();
    return port;
}

template <class Emulator, class Profile>
class EmulatedStub final : public StubProgram {
public:
    template <class... Started>
    EmulatedStub(ChipState& chip, Profile profile, Started&&... started)
        : chip_(chip),
          emu_(withChipIdentity(chip, std::move(profile)), flashPort(chip, [this](std::uint64_t us) { work(us); }),
               std::forward<Started>(started)...) {
        stubemu::Uart0& uart = emu_.uart();
        // UART0's pins are not the host's line when the USB-Serial-JTAG is.
        uart.onTransmit = [this](std::uint8_t b) {
            if (!chip_.watchdog.fired && !usb_) wire_.transmit(b);
        };
        uart.readRegister = [this](std::uint32_t addr) {
            return chip_.memory.readable(addr) ? chip_.memory.read(addr) : 0u;
        };
        uart.writeRegister = [this](std::uint32_t addr, std::uint32_t value) {
            watch();  // a feed comes after the time before it
            if (chip_.memory.readable(addr) && !chip_.watchdog.fired) writeChipRegister(chip_, addr, value, ~0u);
        };
        divider_ = chip.memory.read(chip.info.uartClkDiv);
        uart.setClockDivider(divider_);
        if constexpr (Clocked<Emulator>) wire_.stampWith(chip.clockNs);
        else emu_.runInPieces(PieceStops);
        watchedNs_ = chip.clockNs;
    }

    // Copies the RAM that downloads filled and points the CPU at the entry.
    bool load(std::uint32_t entry, std::string& why) {
        if (!emu_.ready(why)) return false;
        if (chip_.config.loaderPort != 0 && !useUsbSerialJtag(why)) return false;
        for (const AddressRange& r : chip_.transfers.uploads) {
            Bytes data;
            for (std::uint32_t a = r.start & ~3u; a < r.end; a += 4) {
                const std::uint32_t w = chip_.memory.read(a);
                for (int i = 0; i < 4; ++i) data.push_back(std::uint8_t(w >> (8 * i)));
            }
            if (!emu_.place(r.start & ~3u, data, why)) return false;
        }
        emu_.setEntry(entry);
        return true;
    }

    StubResult start() override { return Clocked<Emulator> ? StubResult{} : run(UINT64_MAX); }

    StubResult frame(ByteView frame) override {
        if constexpr (Clocked<Emulator>) return {};
        if (usb_) usb_->receive(slipEncode(frame));
        else emu_.uart().receive(slipEncode(frame));
        return run(UINT64_MAX);
    }

    bool timed() const override { return Clocked<Emulator>; }

    bool working() const override {
        if constexpr (Clocked<Emulator>) return false;
        else return emu_.working();
    }

    StubResult proceed() override { return working() ? run(UINT64_MAX) : StubResult{}; }

    // On the USB port the bytes cross at the bus's pace (the line model's) and the model takes
    // them in packets.
    void arrive(ByteView frame, std::uint64_t firstNs, std::uint64_t byteNs) override {
        if (usb_) usb_->receive(slipEncode(frame), firstNs, byteNs);
        else emu_.uart().receive(slipEncode(frame), firstNs, byteNs);
    }

    StubResult runUntil(std::uint64_t ns) override { return run(ns); }

    std::optional<std::uint64_t> wakeNs() const override {
        if constexpr (Clocked<Emulator>) {
            if (!emu_.waiting()) return chip_.clockNs;
            return emu_.nextArrivalNs();
        }
        return std::nullopt;
    }

    // The image's receive ring, which its HAL fills while the flash works.
    std::size_t rxBufferBytes() const override { return STUB_RING_BYTES(stubIdOf(chip_.info.family)); }

private:
    // The ROM's record names the USB-Serial-JTAG, as the chip's does; each packet the code sends
    // goes to the line whole.
    bool useUsbSerialJtag(std::string& why) {
        if constexpr (ServesUsbSerialJtag<Emulator>) {
            if (emu_.useUsbSerialJtag()) usb_ = emu_.usbSerialJtag();
        }
        if (!usb_) {
            why = "the emulator has no model of this chip's USB-Serial-JTAG";
            return false;
        }
        usb_->onPacket = [this](const stubemu::UsbSerialJtag::Bytes& packet) {
            if (chip_.watchdog.fired) return;
            for (std::uint8_t b : packet) wire_.transmit(b);
        };
        return true;
    }

    static Profile withChipIdentity(const ChipState& chip, Profile profile) {
        profile.magicValue = chip.memory.read(DetectAddress);
        if constexpr (Clocked<Emulator>) profile.cpuHz = chip.config.crystalMhz * 1000000;
        return profile;
    }

    StubResult run(std::uint64_t untilNs) {
        StubResult result;
        std::string error;
        const std::uint64_t lost = emu_.uart().overflowBytes();
        bool ran = false;
        if constexpr (Clocked<Emulator>) ran = emu_.run(error, untilNs);
        else ran = emu_.run(error);
        if (!ran) {
            result.crash = true;
            result.why = error;
        }
        result.rxLostBytes = emu_.uart().overflowBytes() - lost;
        watch();
        result.out = wire_.take();
        result.reboot = emu_.rebooted();
        result.watchdogReset = chip_.watchdog.fired;
        if (emu_.uart().clockDivider() != divider_) {
            divider_ = emu_.uart().clockDivider();
            result.newBaud = rateOf(divider_);
        }
        return result;
    }

    // On the chip's clock, the watchdog counts all of the clock's time, in order with the feeds.
    void watch() {
        if constexpr (Clocked<Emulator>) {
            const std::uint64_t us = chip_.clockNs > watchedNs_ ? (chip_.clockNs - watchedNs_) / 1000 : 0;
            watchdogCounts(chip_, us);
            watchedNs_ += us * 1000;
        }
    }

    // A ROM flash routine blocks the code for the flash's time.
    void work(std::uint64_t us) {
        if constexpr (Clocked<Emulator>) {
            watch();
            wire_.busy(us);
            chip_.clockNs += us * 1000;
            watch();
        } else {
            stubWorks(chip_, wire_, us);
        }
    }

    std::uint32_t rateOf(std::uint32_t divider) const { return uartRate(chip_.info, chip_.config.crystalMhz, divider); }

    ChipState& chip_;
    StubWire wire_;
    Emulator emu_;
    stubemu::UsbSerialJtag* usb_ = nullptr;  // the port, when the ROM loader talked on it
    std::uint32_t divider_ = 0;
    std::uint64_t watchedNs_ = 0;  // the watchdog has counted the clock's time up to here
};

template <class Emulator, class Profile, class... Started>
std::unique_ptr<StubProgram> started(ChipState& chip, const Profile& profile, std::uint32_t entry, std::string& why,
                                     Started&&... process) {
    auto stub = std::make_unique<EmulatedStub<Emulator, Profile>>(chip, profile, std::forward<Started>(process)...);
    if (!stub->load(entry, why)) return nullptr;
    return stub;
}

}  // namespace

struct EmulatorSpare {
    std::unique_ptr<stubemu::GdbRemote> process;
};

void EmulatorSpareDeleter::operator()(EmulatorSpare* spare) const { delete spare; }

SpareEmulator spareEmulator(Family family, bool waitUntilUp) {
    const stubemu::XtensaProfile* xtensa = stubemu::findXtensaProfile(stubIdOf(family));
    if (!xtensa || !stubemu::xtensaEmulatorAvailable()) return nullptr;
    SpareEmulator spare(new EmulatorSpare{stubemu::startXtensaEmulator(*xtensa)});
    if (waitUntilUp) spare->process->waitUp();  // a failure shows when the stub starts
    return spare;
}

bool canEmulateStub(Family family, std::string& why) {
    const std::uint8_t id = stubIdOf(family);
    if (stubemu::findProfile(id)) return true;
    if (!stubemu::findXtensaProfile(id)) {
        why = "no emulator profile for this chip";
        return false;
    }
    if (stubemu::xtensaEmulatorAvailable()) return true;
    why = std::string(stubemu::kXtensaEmulator) + " is not installed (Debian: qemu-system-misc)";
    return false;
}

std::unique_ptr<StubProgram> makeEmulatedStub(ChipState& chip, std::uint32_t entry, std::string& why,
                                              SpareEmulator spare) {
    const std::uint8_t id = stubIdOf(chip.info.family);
    if (const stubemu::ChipProfile* riscv = stubemu::findProfile(id))
        return started<stubemu::RiscvStubEmulator>(chip, *riscv, entry, why, &chip.clockNs);
    if (const stubemu::XtensaProfile* xtensa = stubemu::findXtensaProfile(id))
        return started<stubemu::XtensaStubEmulator>(chip, *xtensa, entry, why,
                                                    spare ? std::move(spare->process) : nullptr);
    why = "no emulator profile for this chip";
    return nullptr;
}

#else

bool canEmulateStub(Family, std::string& why) {
    why = "this simulator was built without the stub emulators (libunicorn-dev)";
    return false;
}

struct EmulatorSpare {};

void EmulatorSpareDeleter::operator()(EmulatorSpare* spare) const { delete spare; }

SpareEmulator spareEmulator(Family, bool) { return nullptr; }

std::unique_ptr<StubProgram> makeEmulatedStub(ChipState&, std::uint32_t, std::string& why, SpareEmulator) {
    canEmulateStub(Family::Esp32, why);
    return nullptr;
}

#endif

}  // namespace tamblor::sim
