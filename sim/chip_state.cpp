/*
 * Sets up a chip's state and carries out the register writes that do more than store a value. The
 * UART divider register and the chip's baud are kept in step in both directions, and time spent
 * working moves the clock and the RTC watchdog's count. Watchdog settings are read back from
 * register memory, so running code can change them.
 */
#include "chip_state.h"

#include "spi_controller.h"

namespace tamblor::sim {
namespace {

constexpr std::uint32_t DividerIntegerMask = 0xFFFFF;
constexpr int DividerFractionShift = 20;

}  // namespace

ChipState::ChipState(const ChipConfig& cfg, Flash& part)
    : info(familyInfo(cfg.family)), config(cfg), flash(part), memory(info, identityRegisters(cfg)) {
    armWatchdog(*this);
}

// Example: 40 MHz at 115200 gives 347, remainder 25600, so 3 sixteenths. Both parts round down,
// and uartRate() turns this back into 115211.
std::uint32_t uartDivider(const FamilyInfo& info, std::uint32_t crystalMhz, std::uint32_t baud) {
    if (baud == 0) return 0;
    const std::uint64_t clock = std::uint64_t(crystalMhz) * 1000000 * info.uartClockPerCrystal;
    const std::uint32_t integer = std::uint32_t(clock / baud) & DividerIntegerMask;
    if (info.family == Family::Esp8266) return integer;
    const std::uint32_t sixteenths = std::uint32_t((clock % baud) * 16 / baud);
    return integer | sixteenths << DividerFractionShift;
}

void updateUartDivider(ChipState& chip) {
    // Written straight to memory, so chip.baud keeps its exact value instead of the rounded one.
    chip.memory.write(chip.info.uartClkDiv, uartDivider(chip.info, chip.config.crystalMhz, chip.baud), ~0u);
}

std::uint32_t uartRate(const FamilyInfo& info, std::uint32_t crystalMhz, std::uint32_t divider) {
    std::uint64_t div16 = std::uint64_t(divider & DividerIntegerMask) << 4;
    if (info.family != Family::Esp8266) div16 |= divider >> DividerFractionShift & 0xF;
    if (div16 == 0) return 0;
    const std::uint64_t clock = std::uint64_t(crystalMhz) * 1000000 * info.uartClockPerCrystal;
    return std::uint32_t(clock * 16 / div16);
}

namespace {

bool guarded(const WatchdogRegisters& w, std::uint32_t address) {
    return address == w.config0 || address == w.config1 || address == w.feed;
}

bool watchdogRunning(const ChipState& chip, const WatchdogRegisters& w) {
    return chip.config.watchdogMs != 0 && (chip.memory.read(w.config0) & w.enable) != 0;
}

}  // namespace

void writeChipRegister(ChipState& chip, std::uint32_t address, std::uint32_t value, std::uint32_t mask) {
    const auto w = rtcWatchdog(chip.info.family);
    // A locked write is dropped whole, before any side effect.
    if (w && w->wprotect != 0 && guarded(*w, address) && chip.memory.read(w->wprotect) != WatchdogKey) return;
    if (address == chip.info.uartClkDiv && chip.dividerWritesIgnored) return;
    // Stored first, because the steps below read the merged value back.
    chip.memory.write(address, value, mask);
    // The UART runs at the new divider from the next bit it clocks: the reply to this very write.
    if (address == chip.info.uartClkDiv)
        chip.baud = uartRate(chip.info, chip.config.crystalMhz, chip.memory.read(address));
    // All feed bits must be set and covered by the mask.
    if (w && address == w->feed && (value & mask & w->feedValue) == w->feedValue) chip.watchdog.sinceFeedUs = 0;
    const auto spi = spiRegisters(chip.info.family);
    if (spi && address == spi->cmd) runSpiCommand(chip.memory, *spi, chip.flash, chip.flashStatus, chip.clockNs);
}

void armWatchdog(ChipState& chip) {
    chip.watchdog = WatchdogState{};
    const auto w = rtcWatchdog(chip.info.family);
    if (!w) return;
    // Direct writes pass by the lock that writeChipRegister() enforces.
    chip.memory.write(w->config0, chip.config.watchdogMs != 0 ? w->romConfig0 : 0, ~0u);
    if (w->wprotect != 0) chip.memory.write(w->wprotect, 0, ~0u);
}

void chipWorks(ChipState& chip, std::uint64_t us) {
    chip.clockNs += us * 1000;
    watchdogCounts(chip, us);
}

void watchdogCounts(ChipState& chip, std::uint64_t us) {
    const auto w = rtcWatchdog(chip.info.family);
    if (chip.mode != Mode::Stub || !w || !watchdogRunning(chip, *w)) return;
    chip.watchdog.sinceFeedUs += us;
    // Exactly the limit is still in time: 1000 ms fires from 1000001 us. A later feed clears the
    // count but not this flag.
    if (chip.watchdog.sinceFeedUs > std::uint64_t(chip.config.watchdogMs) * 1000) chip.watchdog.fired = true;
}

}  // namespace tamblor::sim
