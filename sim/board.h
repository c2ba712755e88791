// The board around the chip: how the host's DTR and RTS reach its EN and IO0
// (or, on a USB-Serial-JTAG, its own reset logic). No OS here; the serving
// loop hands in the line states and asks when the chip boots.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamblor::sim {

enum class BoardKind {
    None,       // the lines reach nothing: the user holds BOOT and presses EN
    AutoReset,  // the usual two transistors from a USB-UART bridge's DTR and RTS
    UsbJtag,    // the chip's own USB-Serial-JTAG reads the CDC line states
};

std::optional<BoardKind> boardKindByName(std::string_view name);

enum class BootMode { Loader, Application };

class Board {
public:
    explicit Board(BoardKind kind) : kind_(kind) {}

    // The host's lines are now these (asserted = true). True when the chip has
    // just been put into reset.
    bool setLines(bool dtr, bool rts, std::uint64_t nowUs);
    // The chip leaves reset and boots, once, when its time has come.
    std::optional<BootMode> boot(std::uint64_t nowUs);
    std::optional<std::uint64_t> wakeUs() const;
    bool holdsReset() const { return inReset_; }

private:
    void startBoot(BootMode mode, std::uint64_t atUs);

    BoardKind kind_;
    bool inReset_ = false;
    bool io0Low_ = false;
    bool downloadFlag_ = false;  // the USB-Serial-JTAG's
    BootMode latched_ = BootMode::Application;
    std::optional<std::uint64_t> bootAt_;
    bool sampleIo0_ = false;  // the boot mode is read from IO0 at bootAt_
    BootMode bootMode_ = BootMode::Application;
};

}  // namespace tamblor::sim
