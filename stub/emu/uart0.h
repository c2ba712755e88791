// UART0 of an emulated chip and the registers around it, as both stub emulators present them.
// The receive FIFO holds 128 bytes, as on silicon, and takes each byte from the host when the
// chip's clock reaches its arrival; a byte that finds it full is lost and counted. The status
// register shows the FIFO's level, the FIFO register pops it, the divider sets the rate.
// Registers outside UART0 reach the host's register model when it has one, else they are kept
// and read back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamblor::stubemu {

inline constexpr std::size_t kUartRxFifoBytes = 128;

struct UartLayout {
    std::uint32_t base;
    std::uint32_t clockHz;
    std::uint32_t dividerMask;  // the divider's integer field
    std::size_t rxFifoBytes = kUartRxFifoBytes;
};

class Uart0 {
public:
    using Bytes = std::vector<std::uint8_t>;

    Uart0(const UartLayout &layout, std::uint64_t &clockNs);

    // Bytes from the host: byte i has arrived at firstNs + (i + 1) * byteNs.
    void receive(const Bytes &bytes, std::uint64_t firstNs, std::uint64_t byteNs);
    // Bytes the host sends now, behind what is still on its way, at the UART's own rate.
    void receive(const Bytes &bytes);

    bool owns(std::uint32_t addr) const { return addr - layout_.base < kBlock; }
    bool isStatus(std::uint32_t addr) const { return addr == layout_.base + kStatus; }
    bool isFifo(std::uint32_t addr) const { return addr == layout_.base + kFifo; }
    // A register access of the CPU, UART0 or not, at the clock's time.
    std::uint32_t read(std::uint32_t addr);
    void write(std::uint32_t addr, std::uint32_t value);

    // Bytes in the receive FIFO at the clock's time.
    std::size_t rxLevel();
    // Takes up to `max` bytes out of the receive FIFO.
    Bytes take(std::size_t max);
    // When the next byte not yet in the FIFO arrives; none while nothing is on its way.
    std::optional<std::uint64_t> nextArrivalNs() const;
    std::uint64_t overflowBytes() const { return overflow_; }
    // The bytes still on their way (up to `max`), with their arrivals, for a FIFO kept elsewhere
    // (in the emulated CPU); what that loses is counted here.
    void takeArriving(std::size_t max, Bytes &bytes, std::vector<std::uint64_t> &atNs);
    void countLost(std::uint64_t n) { overflow_ += n; }
    std::size_t arriving() const { return incoming_.size(); }

    // Sent bytes go here when set, else they collect for takeOutput.
    std::function<void(std::uint8_t)> onTransmit;
    void transmit(std::uint8_t byte);
    Bytes takeOutput();

    std::uint32_t baud() const;
    std::uint32_t clockDivider() const { return clkdiv_; }
    void setClockDivider(std::uint32_t value) { clkdiv_ = value; }

    std::function<std::uint32_t(std::uint32_t)> readRegister;
    std::function<void(std::uint32_t, std::uint32_t)> writeRegister;

private:
    static constexpr std::uint32_t kBlock = 0x100;
    static constexpr std::uint32_t kFifo = 0x00, kClkdiv = 0x14, kStatus = 0x1C;

    struct Arrival {
        std::uint8_t byte;
        std::uint64_t atNs;
    };
    void settle();

    UartLayout layout_;
    std::uint64_t &clockNs_;  // the chip's clock
    std::deque<Arrival> incoming_;
    std::deque<std::uint8_t> fifo_;
    std::uint64_t overflow_ = 0;
    Bytes tx_;
    std::uint32_t clkdiv_ = 0;
    std::map<std::uint32_t, std::uint32_t> registers_;
};

}  // namespace tamblor::stubemu
