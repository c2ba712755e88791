// Runs an Xtensa stub image (ESP8266, ESP32, S2, S3) on QEMU's Xtensa cores: the lx106 core for
// the ESP8266, the windowed dc233c core for the others. The chip's RAM and ROM addresses map
// one to one; the ROM routines the HAL calls are breakpoints carried out here (on the windowed
// chips behind a real ENTRY/RETW routine whose call chain spills the caller's window, so the
// stub's CALLX8 trampoline is executed as on silicon); every access to the peripheral space is a
// watchpoint that reaches the host's register model, UART0 being a FIFO model (and the S3's
// USB-Serial-JTAG, when its ROM loader's port, the EP1 model both emulators share). QEMU counts the
// instructions run: on the chip's clock (onTheChipsClock) the FIFO takes each byte when it
// arrives and loses what finds it full; else every byte received has arrived at once, and the
// host judges the line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flash_port.h"
#include "gdb_remote.h"
#include "mirrored_registers.h"
#include "rom_routines.h"
#include "uart0.h"
#include "usb_serial_jtag.h"

namespace tamblor::stubemu {

using XBytes = std::vector<std::uint8_t>;

struct XtensaProfile {
    const char *name;
    std::uint8_t stubId;
    const char *cpu;  // the QEMU core
    bool windowed;    // ROM routines use the windowed ABI
    std::vector<AddressRange> ram;
    AddressRange rom;
    std::vector<AddressRange> peripherals;
    // Peripherals where the core has no memory: an access faults, and the fault is served.
    std::vector<AddressRange> unmappedPeripherals;
    // The flash controller's registers, command word first: memory to the CPU, the register model
    // sees them at each command (mirrored_registers.h).
    AddressRange flashController;
    std::uint32_t uartBase;
    std::uint32_t uartClockHz;
    std::uint32_t magicAddress;
    std::uint32_t magicValue;
    std::uint32_t vecbase;
    // The UART routines' receive ring and send buffer: memory the CPU may write, where the ROM's
    // data is not (the top of the ROM's range on the windowed chips, system RAM on the lx106).
    std::uint32_t uartBuffers;
    RomRoutineAddresses routines;  // as in the stub's linker files
    std::uint32_t usbBase = 0;     // its USB-Serial-JTAG; 0 without one
    std::uint8_t usbSerialId = 0;  // the ROM's serial id of it
    // Free memory within a jump of the stub's code, for the routines its EP1 loads and stores become.
    std::uint32_t usbRoutineCode = 0;
};

// The profile of a stub id, or null when its image is not Xtensa code.
const XtensaProfile *findXtensaProfile(std::uint8_t stubId);

// The emulator program, and whether it can be started here.
extern const char *const kXtensaEmulator;
bool xtensaEmulatorAvailable();

// The emulator process for a chip, started ahead of need: it takes a moment to come up, and a
// host waits only briefly for the greeting of a stub it has started.
std::unique_ptr<GdbRemote> startXtensaEmulator(const XtensaProfile &profile);

class XtensaStubEmulator {
public:
    // Runs on `started` when given (from startXtensaEmulator for the same profile), else starts one.
    XtensaStubEmulator(const XtensaProfile &profile, tamblor::stubhost::FlashPort flash,
                       std::unique_ptr<GdbRemote> started = nullptr);
    ~XtensaStubEmulator();
    XtensaStubEmulator(const XtensaStubEmulator &) = delete;
    XtensaStubEmulator &operator=(const XtensaStubEmulator &) = delete;

    [[nodiscard]] bool ready(std::string &error) const;
    [[nodiscard]] bool load(const XBytes &image, std::string &error);
    [[nodiscard]] bool place(std::uint32_t address, const XBytes &data, std::string &error);
    void setEntry(std::uint32_t entry);
    // Runs until the stub waits for the host with nothing left to do. False after a fault (error
    // says where) or when it runs away.
    [[nodiscard]] bool run(std::string &error);
    // From then on a run also ends, while the stub still works, at the stop where it has sent
    // something or after `stops` stops: its host hears what it sent (a keep-alive byte, an early
    // answer) and has its own bytes taken off the line before the work is done. The next run
    // goes on with it.
    void runInPieces(std::uint32_t stops) { pieceStops_ = stops; }
    // The last run ended so: the stub works on.
    bool working() const { return !idle_ && !rebooted_; }

    // Its UART0 (the host's bytes, what the stub sends, the rate) and the registers behind it.
    Uart0 &uart() { return uart_; }
    const Uart0 &uart() const { return uart_; }
    // Makes the USB-Serial-JTAG the port the ROM loader used, in its record; false on a chip
    // without one. Call before the stub runs.
    bool useUsbSerialJtag();
    UsbSerialJtag *usbSerialJtag() { return usj_ ? &*usj_ : nullptr; }
    bool rebooted() const { return rebooted_; }
    // Window overflows taken while the ROM routines ran: the stub's frame spilled and came back.
    // Counted once asked for (before load): each count is two more stops of the CPU.
    void countWindowSpills();
    // From then on (before load) the chip's clock counts the instructions run, and the UART's
    // 128-byte receive FIFO takes each byte from the host when it arrives at the UART's rate;
    // what finds it full is lost and counted. Without, every byte has arrived when a run starts.
    void onTheChipsClock();
    std::uint32_t windowSpills() const { return spills_; }

private:
    struct Layout;
    struct Call;
    bool setUp();
    bool writeMagic();
    bool placeRoutines(std::vector<AddressRange> &spans);
    bool placeJump(std::uint32_t routine, std::uint32_t body, std::vector<AddressRange> &spans);
    bool placeHandOver(std::uint32_t routine, std::vector<AddressRange> &spans);
    bool placeUartCode(std::vector<AddressRange> &spans);
    bool placeWindowCode(std::vector<AddressRange> &spans);
    bool startInDownloadMode(std::vector<std::uint32_t> &regs);
    bool handleTrap(std::string &error);
    bool handleAccess(std::string &error);
    bool carryOut(std::vector<std::uint32_t> &regs, std::uint32_t at, std::string &error);
    bool romCall(std::vector<std::uint32_t> &regs, std::uint32_t routine, std::string &error);
    std::uint32_t peripheralRead(std::uint32_t addr, std::uint32_t at);
    void peripheralWrite(std::uint32_t addr, std::uint32_t value);
    void usbLook(std::uint32_t conf, std::uint32_t at);
    static AddressRange usbConfBlock(const XtensaProfile &profile);
    bool usbHandOver(std::vector<std::uint32_t> &regs, std::string &error);
    bool throughMemory(std::uint32_t at, int reg, bool store, std::uint32_t length, std::string &error);
    bool drainUsbSend();
    bool fillUsbTake();
    std::uint32_t takeBuffered();
    std::uint32_t uartDeviceRecord() const;
    void stubWorks();
    void transmit(std::uint8_t b);
    bool uartHandOver(std::vector<std::uint32_t> &regs, bool receiving, std::string &error);
    bool feedRing(bool handOver, std::string &error);
    std::uint64_t tickNs() const;
    bool syncClock();
    bool flushTransmit();
    void passTime(std::uint32_t us);
    std::uint32_t &a(std::vector<std::uint32_t> &regs, int n) const;

    bool watchPeripherals();
    bool showController();
    bool showUsb();
    std::unique_ptr<GdbRemote> gdb_;
    XtensaProfile profile_;
    MirroredRegisters controller_;
    // EP1_CONF and INT_RAW as memory the CPU reads without a stop while the host's bytes wait in
    // the OUT FIFO; with none there, a look at EP1_CONF stops (the stub may wait for the host):
    // any look until the place of the stub's wait is known, then the look from there alone.
    MirroredRegisters usbConf_;
    bool usbConfWatched_ = true, usbPollBreak_ = false;
    const Layout *layout_ = nullptr;
    std::string setupError_;
    tamblor::stubhost::FlashPort flash_;
    std::uint64_t clockNs_ = 0;
    Uart0 uart_;
    std::optional<UsbSerialJtag> usj_;
    std::uint32_t pollSite_ = 0;  // where the stub waits for the host on the USB-Serial-JTAG
    // EP1 accesses made routines on buffers in memory (usbRoutineCode): the places seen, the
    // routines' hand-overs (true: a take routine's), whether the take buffer holds bytes.
    std::set<std::uint32_t> usbSites_;
    std::map<std::uint32_t, bool> usbHandOvers_;
    bool usbTakes_ = false, usbTakeFilled_ = false;
    std::map<std::uint32_t, std::uint32_t> breakpoints_;         // address -> routine entry
    std::map<std::uint32_t, std::array<std::uint8_t, 3>> code_;  // instruction bytes by address
    std::uint32_t idlePolls_ = 0;
    std::uint32_t uartCode_ = 0, buffers_ = 0;  // the UART routines' bodies and buffers
    std::uint32_t spills_ = 0;
    bool idle_ = true;
    bool rebooted_ = false;
    bool onClock_ = false;
    bool greeted_ = false;           // it has run: when idle, it waits in its main loop
    std::uint64_t ticks_ = 0;        // of CCOUNT with what was added, as the routines last saw it
    std::uint32_t offsetTicks_ = 0;  // added where the clock moved on without the CPU
    std::uint32_t lostSeen_ = 0;
    std::uint32_t pieceStops_ = 0;  // 0: a run goes on until the stub waits
    bool sent_ = false;             // in this run
};

}  // namespace tamblor::stubemu
