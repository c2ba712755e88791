#include "board.h"

namespace tamblor::sim {
namespace {

// EN's RC delay on the usual board (10 kOhm, 1 uF): the chip leaves reset, and samples IO0, this
// long after the transistor releases EN.
constexpr std::uint64_t EnRiseUs = 5000;
// The USB-Serial-JTAG's reset is a pulse of its own; the chip boots right after it.
constexpr std::uint64_t UsbResetUs = 1000;

}  // namespace

std::optional<BoardKind> boardKindByName(std::string_view name) {
    if (name == "none") return BoardKind::None;
    if (name == "auto-reset") return BoardKind::AutoReset;
    if (name == "usb-jtag") return BoardKind::UsbJtag;
    return std::nullopt;
}

void Board::startBoot(BootMode mode, std::uint64_t atUs) {
    bootMode_ = mode;
    bootAt_ = atUs;
}

bool Board::setLines(bool dtr, bool rts, std::uint64_t nowUs) {
    switch (kind_) {
    case BoardKind::None: return false;
    case BoardKind::AutoReset: {
        // The two cross-coupled transistors: RTS alone pulls EN low, DTR alone pulls IO0 low; equal
        // lines drive nothing.
        const bool enLow = rts && !dtr;
        io0Low_ = dtr && !rts;
        if (enLow && !inReset_) {
            inReset_ = true;
            bootAt_.reset();
            return true;
        }
        if (!enLow && inReset_) {
            inReset_ = false;
            sampleIo0_ = true;  // when EN has risen, what IO0 is then
            bootAt_ = nowUs + EnRiseUs;
        }
        return false;
    }
    case BoardKind::UsbJtag: {
        // After the chips' technical reference manuals, chapter "USB Serial/JTAG Controller": DTR
        // alone sets the download flag, neither line clears it, RTS alone resets the chip; the flag
        // at that moment chooses the loader.
        if (dtr && !rts) downloadFlag_ = true;
        if (!dtr && !rts) downloadFlag_ = false;
        const bool resetState = rts && !dtr;
        if (resetState && !inReset_) {
            inReset_ = true;
            latched_ = downloadFlag_ ? BootMode::Loader : BootMode::Application;
            bootAt_.reset();
            return true;
        }
        if (!resetState && inReset_) {
            inReset_ = false;
            sampleIo0_ = false;
            startBoot(latched_, nowUs + UsbResetUs);
        }
        return false;
    }
    }
    return false;
}

std::optional<BootMode> Board::boot(std::uint64_t nowUs) {
    if (!bootAt_ || nowUs < *bootAt_) return std::nullopt;
    bootAt_.reset();
    if (sampleIo0_) bootMode_ = io0Low_ ? BootMode::Loader : BootMode::Application;
    sampleIo0_ = false;
    return bootMode_;
}

std::optional<std::uint64_t> Board::wakeUs() const { return bootAt_; }

}  // namespace tamblor::sim
