/*
 * Models a UART whose receive side is driven by a clock it only reads. Host bytes queue in
 * incoming_ with their arrival times; settle moves those that are due into fifo_ or counts them as
 * overflow, and it runs when the level or the bytes are asked for, so the owner just advances the
 * clock. takeArriving bypasses the FIFO. Sent bytes go to the onTransmit hook or collect in tx_.
 */
#include "uart0.h"

#include <algorithm>

namespace tamblor::stubemu {
namespace {

constexpr std::uint32_t kFragShift = 20;
constexpr std::uint32_t kBootBaud = 115200;
constexpr std::uint64_t kBitsPerByte = 10;  // start, 8 data, stop

}  // namespace

Uart0::Uart0(const UartLayout &layout, std::uint64_t &clockNs) : layout_(layout), clockNs_(clockNs)
{
    // The divider the ROM left for its boot rate, in 1/16 steps.
    const std::uint32_t div16 = std::uint32_t((std::uint64_t(layout.clockHz) * 16 + kBootBaud / 2) / kBootBaud);
    // At 80 MHz div16 is 11111, so the integer field is 694 and the fraction 7; baud() turns that
    // back into 115201.
    clkdiv_ = (div16 >> 4) | ((div16 & 0xF) << kFragShift);
}

void Uart0::receive(const Bytes &bytes, std::uint64_t firstNs, std::uint64_t byteNs)
{
    // The line carries one byte after the other.
    std::uint64_t at = std::max(firstNs, incoming_.empty() ? 0 : incoming_.back().atNs);
    for (std::uint8_t b : bytes) {
        // Added before the push, as a byte arrives when its last bit does: from 1000 with 100 a
        // byte, the arrivals are 1100 and 1200. They never decrease, which settle relies on.
        at += byteNs;
        incoming_.push_back({b, at});
    }
}

void Uart0::receive(const Bytes &bytes)
{
    const std::uint32_t rate = baud();
    // At 115201 baud a byte takes 86804 ns. A zero rate must not divide; its bytes arrive without
    // delay.
    const std::uint64_t byteNs = rate ? kBitsPerByte * 1000000000 / rate : 0;
    receive(bytes, std::max(clockNs_, incoming_.empty() ? 0 : incoming_.back().atNs), byteNs);
}

void Uart0::settle()
{
    // Stops at the first byte still to come; one due exactly now is taken.
    while (!incoming_.empty() && incoming_.front().atNs <= clockNs_) {
        if (fifo_.size() < layout_.rxFifoBytes)
            fifo_.push_back(incoming_.front().byte);
        else
            ++overflow_;
        incoming_.pop_front();
    }
}

std::size_t Uart0::rxLevel()
{
    settle();
    return fifo_.size();
}

Uart0::Bytes Uart0::take(std::size_t max)
{
    settle();
    const std::size_t n = std::min(max, fifo_.size());
    Bytes out(fifo_.begin(), fifo_.begin() + std::ptrdiff_t(n));
    fifo_.erase(fifo_.begin(), fifo_.begin() + std::ptrdiff_t(n));
    return out;
}

void Uart0::takeArriving(std::size_t max, Bytes &bytes, std::vector<std::uint64_t> &atNs)
{
    // Ignores the clock: the caller must honour the arrivals, which are appended in step with the
    // bytes.
    for (; max != 0 && !incoming_.empty(); --max) {
        bytes.push_back(incoming_.front().byte);
        atNs.push_back(incoming_.front().atNs);
        incoming_.pop_front();
    }
}

std::optional<std::uint64_t> Uart0::nextArrivalNs() const
{
    if (incoming_.empty())
        return std::nullopt;
    return incoming_.front().atNs;
}

std::uint32_t Uart0::read(std::uint32_t addr)
{
    if (owns(addr)) {
        const std::uint32_t reg = addr - layout_.base;
        // Sending is instant here, so the transmit level always reads 0.
        if (reg == kStatus)
            return std::uint32_t(rxLevel());
        if (reg == kFifo) {
            // Reading pops the byte. An empty FIFO reads 0, just like a zero byte, so only the
            // status register tells them apart.
            const Bytes b = take(1);
            return b.empty() ? 0 : b[0];
        }
        if (reg == kClkdiv)
            return clkdiv_;
        return 0;
    }
    if (readRegister)
        return readRegister(addr);
    auto it = registers_.find(addr);
    return it == registers_.end() ? 0 : it->second;
}

void Uart0::write(std::uint32_t addr, std::uint32_t value)
{
    if (owns(addr)) {
        const std::uint32_t reg = addr - layout_.base;
        if (reg == kFifo)
            transmit(std::uint8_t(value));
        else if (reg == kClkdiv)
            clkdiv_ = value;
        return;
    }
    if (writeRegister)
        writeRegister(addr, value);
    else
        registers_[addr] = value;
}

void Uart0::transmit(std::uint8_t byte)
{
    if (onTransmit)
        onTransmit(byte);
    else
        tx_.push_back(byte);
}

Uart0::Bytes Uart0::takeOutput()
{
    Bytes out;
    out.swap(tx_);
    return out;
}

std::uint32_t Uart0::baud() const
{
    const std::uint32_t div16 = ((clkdiv_ & layout_.dividerMask) << 4) | ((clkdiv_ >> kFragShift) & 0xF);
    // A zero divider gives 0, which receive checks for.
    return div16 ? std::uint32_t(std::uint64_t(layout_.clockHz) * 16 / div16) : 0;
}

}  // namespace tamblor::stubemu
