/*
 * Models the USB port as two packet FIFOs. Host bytes are cut into packets in queued_, and refill
 * moves one into out_ when that is empty and the packet is due; reads of EP1 then pop it. Bytes
 * the CPU writes gather in in_ until WR_DONE makes send pass them on. Breaches of the packet rules
 * are counted in rules_ for the owner to inspect.
 */
#include "usb_serial_jtag.h"

#include <algorithm>

namespace tamblor::stubemu {
namespace {
constexpr std::uint8_t kSlipEnd = 0xC0;
}

void UsbSerialJtag::receive(const Bytes &bytes, std::uint64_t firstNs, std::uint64_t byteNs)
{
    // The bus carries one packet after the other.
    std::uint64_t at = std::max(firstNs, queued_.empty() ? 0 : queued_.back().atNs);
    for (std::size_t i = 0; i < bytes.size(); i += kUsbPacketBytes) {
        const std::size_t n = std::min(kUsbPacketBytes, bytes.size() - i);
        // A packet is due when its last byte is: 150 bytes from 0 at 10 ns each make packets of
        // 64, 64 and 22, due at 640, 1280 and 1500.
        at += n * byteNs;
        queued_.push_back({Bytes(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + n)), at});
    }
}

std::optional<std::uint64_t> UsbSerialJtag::nextArrivalNs() const
{
    if (queued_.empty())
        return std::nullopt;
    return queued_.front().atNs;
}

void UsbSerialJtag::refill()
{
    if (!out_.empty() || queued_.empty())
        return;
    if (clockNs_ && queued_.front().atNs > *clockNs_)
        return;
    out_.insert(out_.end(), queued_.front().bytes.begin(), queued_.front().bytes.end());
    queued_.pop_front();
}

// The host takes a packet at once: the FIFO is free again after WR_DONE.
void UsbSerialJtag::send()
{
    // WR_DONE on an empty FIFO counts no packet.
    if (in_.empty())
        return;
    ++rules_.packets;
    rules_.longestPacket = std::max(rules_.longestPacket, in_.size());
    if (onPacket)
        onPacket(in_);
    else
        sent_.insert(sent_.end(), in_.begin(), in_.end());
    in_.clear();
    frameEndInFifo_ = false;
}

std::uint32_t UsbSerialJtag::read(std::uint32_t addr)
{
    // Before any register is decoded, so that the status bits already show a packet that is due.
    refill();
    switch (addr - base_) {
    case kEp1: {
        if (out_.empty())
            return 0;
        const std::uint8_t b = out_.front();
        out_.pop_front();
        return b;
    }
    case kEp1Conf: return (in_.size() < kUsbPacketBytes ? kInFree : 0) | (out_.empty() ? 0 : kOutAvail);
    case kIntRaw: return (out_.empty() ? 0 : kOutRecvPkt) | (in_.empty() ? kInEmpty : 0);
    default: return 0;
    }
}

void UsbSerialJtag::write(std::uint32_t addr, std::uint32_t value)
{
    switch (addr - base_) {
    case kEp1:
        if (in_.size() == kUsbPacketBytes) {
            ++rules_.overfilled;
            return;
        }
        if (frameEndInFifo_)
            ++rules_.framesLeftInFifo;
        frameEndInFifo_ = false;
        in_.push_back(std::uint8_t(value));
        if (std::uint8_t(value) == kSlipEnd) {
            // The same byte opens and closes a frame, so it toggles: in C0 01 C0 the second C0
            // sets frameEndInFifo_. inFrame_ outlives send, as a frame may span packets.
            inFrame_ = !inFrame_;
            frameEndInFifo_ = !inFrame_;
        }
        return;
    case kEp1Conf:
        if (value & kWrDone)
            send();
        return;
    case kConf0: ++rules_.conf0Writes; return;
    default: return;
    }
}

UsbSerialJtag::Bytes UsbSerialJtag::takeOutput()
{
    Bytes out;
    out.swap(sent_);
    return out;
}

}  // namespace tamblor::stubemu
