// The USB-Serial-JTAG of an emulated chip (C3, S3, C6, H2, P4), one model for the stub emulators
// (the RISC-V one uses it so far): EP1 (a byte in or out), EP1_CONF (WR_DONE, IN_EP_DATA_FREE, OUT_EP_DATA_AVAIL) and INT_RAW
// (OUT_RECV_PKT, IN_EMPTY). The host's bytes wait in its own queue and reach the OUT FIFO a packet
// at a time, never lost (USB holds the host back): on a chip's clock once the packet's last byte
// has crossed the bus and the FIFO is empty (the device NAKs the host's next OUT packet until the
// CPU has read the last one). What the CPU writes stays in the 64-byte IN
// FIFO until WR_DONE sends it as one packet; the packet rules are checked as it goes: a byte
// written into a full FIFO, a SLIP frame's end not sent before the next byte, a write to CONF0
// (the pads and their pull-up: the host would lose its device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tamblor::stubemu {

inline constexpr std::size_t kUsbPacketBytes = 64;

// The ROM's UartDevice record: buff_uart_no, the loader's port, after six 4-byte enums.
inline constexpr std::uint32_t kUartDevicePortOffset = 24;
inline constexpr std::uint32_t kUartDeviceBytes = 32;

struct UsbPacketRules {
    std::uint64_t packets = 0;
    std::size_t longestPacket = 0;
    std::uint64_t overfilled = 0;        // bytes written while the IN FIFO was full
    std::uint64_t framesLeftInFifo = 0;  // frame ends not sent before the next byte
    std::uint64_t conf0Writes = 0;
};

class UsbSerialJtag {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Without a clock the host's bytes are there at once.
    explicit UsbSerialJtag(std::uint32_t base, const std::uint64_t *clockNs = nullptr) : base_(base), clockNs_(clockNs)
    {
    }

    bool owns(std::uint32_t addr) const { return addr - base_ < kBlock; }
    bool isConf(std::uint32_t addr) const { return addr == base_ + kEp1Conf; }
    bool isEp1(std::uint32_t addr) const { return addr == base_ + kEp1; }
    // A look at EP1_CONF that finds nothing from the host.
    static bool nothingIn(std::uint32_t conf) { return (conf & kOutAvail) == 0; }
    // EP1_CONF as it reads with bytes from the host in the OUT FIFO (an emulator that moved them on).
    static std::uint32_t withDataIn(std::uint32_t conf) { return conf | kOutAvail; }

    std::uint32_t read(std::uint32_t addr);
    void write(std::uint32_t addr, std::uint32_t value);

    // Bytes the host sends now, in packets of up to 64.
    void receive(const Bytes &bytes) { receive(bytes, 0, 0); }
    // The same on the chip's clock: byte i has crossed the bus at firstNs + (i + 1) * byteNs.
    void receive(const Bytes &bytes, std::uint64_t firstNs, std::uint64_t byteNs);
    bool received() const { return out_.empty() && queued_.empty(); }
    // When the next packet not yet in the OUT FIFO has crossed; none while nothing is on its way.
    std::optional<std::uint64_t> nextArrivalNs() const;
    // Each packet's bytes go here when set (a simulator's wire), else they collect for takeOutput.
    std::function<void(const Bytes &)> onPacket;
    // The packets sent so far, one after the other.
    Bytes takeOutput();
    const UsbPacketRules &rules() const { return rules_; }

private:
    static constexpr std::uint32_t kBlock = 0x100;
    static constexpr std::uint32_t kEp1 = 0x00, kEp1Conf = 0x04, kIntRaw = 0x08, kConf0 = 0x18;
    static constexpr std::uint32_t kWrDone = 1u << 0, kInFree = 1u << 1, kOutAvail = 1u << 2;
    static constexpr std::uint32_t kOutRecvPkt = 1u << 2, kInEmpty = 1u << 3;

    void refill();
    void send();

    struct Packet {
        Bytes bytes;
        std::uint64_t atNs;  // its last byte has crossed
    };

    std::uint32_t base_;
    const std::uint64_t *clockNs_;
    std::deque<Packet> queued_;     // the host's, not yet in the OUT FIFO
    std::deque<std::uint8_t> out_;  // the OUT FIFO
    Bytes in_;                      // the IN FIFO
    Bytes sent_;
    bool inFrame_ = false, frameEndInFifo_ = false;
    UsbPacketRules rules_;
};

}  // namespace tamblor::stubemu
