#include "chip_state.h"

namespace tamblor::sim {
namespace {

// ESP8266 SPI0: the command register and the first data word. The READ ID
// command bit clears itself when the flash has answered.
constexpr std::uint32_t Esp8266SpiCmd = 0x60000200;
constexpr std::uint32_t Esp8266SpiW0 = 0x60000240;
constexpr std::uint32_t SpiCmdReadId = 0x10000000;

constexpr std::uint32_t DividerIntegerMask = 0xFFFFF;
constexpr int DividerFractionShift = 20;

}  // namespace

ChipState::ChipState(const ChipConfig& cfg, Flash& part)
    : info(familyInfo(cfg.family)), config(cfg), flash(part), memory(info, identityRegisters(cfg)) {}

std::uint32_t uartDivider(const FamilyInfo& info, std::uint32_t crystalMhz, std::uint32_t baud) {
    if (baud == 0) return 0;
    const std::uint64_t clock = std::uint64_t(crystalMhz) * 1000000 * info.uartClockPerCrystal;
    const std::uint32_t integer = std::uint32_t(clock / baud) & DividerIntegerMask;
    if (info.family == Family::Esp8266) return integer;
    const std::uint32_t sixteenths = std::uint32_t((clock % baud) * 16 / baud);
    return integer | sixteenths << DividerFractionShift;
}

void updateUartDivider(ChipState& chip) {
    chip.memory.write(chip.info.uartClkDiv, uartDivider(chip.info, chip.config.crystalMhz, chip.baud), ~0u);
}

void afterRegisterWrite(ChipState& chip, std::uint32_t address) {
    if (chip.info.family != Family::Esp8266 || address != Esp8266SpiCmd) return;
    if ((chip.memory.read(Esp8266SpiCmd) & SpiCmdReadId) == 0) return;
    chip.memory.write(Esp8266SpiW0, chip.flash.jedecId(), ~0u);
    chip.memory.write(Esp8266SpiCmd, 0, SpiCmdReadId);
}

}  // namespace tamblor::sim
