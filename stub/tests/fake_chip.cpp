/*
 * Plays the chip under the stub core with plain memory. Bytes given to feed() go one at a time
 * into stub_feed(), and the core acts back through a stub_hal table whose user pointer leads
 * HalOps to the FakeChip that owns it. Flash calls work on the flash vector, the other calls leave
 * their trace in events, regs and counters, and sent bytes gather in out_ until takeFrames() or
 * takeRaw() empties it. The free functions build requests, undo the framing of replies and make
 * test data, so a test can compare both the wire and the flash.
 */
#include "fake_chip.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace stubtest {

namespace {
FakeChip *self(void *user)
{
    return static_cast<FakeChip *>(user);
}
}  // namespace

// A friend of FakeChip, so that tx() can reach the private out_. Flash calls return 0 for success
// and 1 for a failure the core has to report; a misaligned call throws instead, which ends the
// test rather than passing for a flash error.
struct HalOps {
    static int rxPoll(void *, uint8_t *) { return 0; }
    static void tx(void *u, uint8_t b) { self(u)->out_.push_back(b); }
    static void txFlush(void *u) { self(u)->events.push_back("flush"); }
    static void setBaud(void *u, uint32_t n, uint32_t o)
    {
        self(u)->events.push_back("baud " + std::to_string(n) + " " + std::to_string(o));
    }
    static bool inFlash(FakeChip *c, uint32_t addr, uint32_t len)
    {
        if ((addr & 3) || (len & 3))
            throw std::logic_error("unaligned flash access");
        // Subtracting instead of adding keeps the check from wrapping at 32 bits. With 0x40000
        // bytes of flash, addr 0x3F000 leaves 0x1000, so a len of 0x2000 is refused.
        return addr <= c->flash.size() && len <= c->flash.size() - addr;
    }
    static int read(void *u, uint32_t addr, uint32_t *buf, uint32_t len)
    {
        FakeChip *c = self(u);
        if (reinterpret_cast<uintptr_t>(buf) & 3)
            throw std::logic_error("unaligned buffer");
        // The starting value of -1 never matches 0 and is never counted down, so reads succeed
        // without limit; 2 allows two more reads and then fails all that follow.
        if (c->failReadAfter == 0 || !inFlash(c, addr, len))
            return 1;
        if (c->failReadAfter > 0)
            c->failReadAfter--;
        std::memcpy(buf, c->flash.data() + addr, len);
        c->bytesRead += len;
        return 0;
    }
    static int write(void *u, uint32_t addr, const uint32_t *buf, uint32_t len)
    {
        FakeChip *c = self(u);
        if (reinterpret_cast<uintptr_t>(buf) & 3)
            throw std::logic_error("unaligned buffer");
        if (!inFlash(c, addr, len))
            return 1;
        const auto *src = reinterpret_cast<const uint8_t *>(buf);
        // An erase the core left out shows up as wrong data: 0xF0 programmed over 0x0F leaves
        // 0x00.
        for (uint32_t i = 0; i < len; i++)
            c->flash[addr + i] &= src[i];  // NOR flash: programming only clears bits
        c->programmed += len;
        return 0;
    }
    static int erase(void *u, uint32_t addr, uint32_t size, const char *name)
    {
        FakeChip *c = self(u);
        // The mask works because size is a power of two: for 0x1000 it is 0xFFF.
        if (addr & (size - 1))
            throw std::logic_error(std::string("unaligned ") + name);
        if (c->failEraseAfter == 0 || !inFlash(c, addr, size))
            return 1;
        if (c->failEraseAfter > 0)
            c->failEraseAfter--;
        std::memset(c->flash.data() + addr, 0xFF, size);
        // The event holds the index in units of size, so address 0x10000 is "erase 16" as a sector
        // and "erase-block 1" as a block.
        c->events.push_back(std::string(name) + " " + std::to_string(addr / size));
        return 0;
    }
    static int eraseSector(void *u, uint32_t addr) { return erase(u, addr, FLASH_SECTOR_SIZE, "erase"); }
    static int eraseBlock(void *u, uint32_t addr) { return erase(u, addr, FLASH_BLOCK_SIZE, "erase-block"); }
    static int eraseChip(void *u)
    {
        FakeChip *c = self(u);
        // Fails when the count is at 0, but a successful chip erase uses none of it up.
        if (c->failEraseAfter == 0)
            return 1;
        std::fill(c->flash.begin(), c->flash.end(), 0xFF);
        c->events.push_back("erase-chip");
        return 0;
    }
    static int unlock(void *u)
    {
        // Counted before the outcome is known, so refused unlocks count too.
        self(u)->unlocks++;
        return self(u)->failUnlock ? 1 : 0;
    }
    static uint32_t flashSize(void *u) { return uint32_t(self(u)->flash.size()); }
    // A register not yet written reads as 0, because the map's operator[] inserts a zero entry.
    static uint32_t regRead(void *u, uint32_t addr) { return self(u)->regs[addr]; }
    static void regWrite(void *u, uint32_t addr, uint32_t v) { self(u)->regs[addr] = v; }
    static void delay(void *u, uint32_t us) { self(u)->events.push_back("delay " + std::to_string(us)); }
    static void reboot(void *u) { self(u)->events.push_back("reboot"); }
    static void service(void *u) { self(u)->serviceMarks.push_back(self(u)->core()->z.total_out); }
};

// Filled by position, so the entries must keep the order of stub_hal's fields; fields after the
// last entry are zeroed. The null user is replaced in the constructor's own copy.
const stub_hal FakeChip::kHal = {
    nullptr,          HalOps::rxPoll,      HalOps::tx,        HalOps::txFlush, HalOps::setBaud,   HalOps::read,
    HalOps::write,    HalOps::eraseSector, HalOps::eraseChip, HalOps::unlock,  HalOps::flashSize, HalOps::regRead,
    HalOps::regWrite, HalOps::delay,       nullptr,           HalOps::reboot,
};

void FakeChip::giveReceiveRingAndBlockErase(uint32_t ringBytes)
{
    hal_->rx_ring_size = ringBytes;
    hal_->flash_erase_block = HalOps::eraseBlock;
}

void FakeChip::serveTheRing()
{
    hal_->rx_service = HalOps::service;
}

// The flash starts as pseudo-random bytes, not blank, so a missing erase or a damaged neighbour is
// visible.
FakeChip::FakeChip() : flash(pattern(kFlashSize, 7)), stub_(std::make_unique<stub>())
{
    // Every chip gets its own table so that user points at it.
    hal_ = std::make_unique<stub_hal>(kHal);
    // The table points at this very object, which a copy or move would leave behind; hence the
    // deleted copy constructor.
    hal_->user = this;
    stub_init(stub_.get(), hal_.get());
}

void FakeChip::feed(const Bytes &raw)
{
    for (uint8_t b : raw)
        stub_feed(stub_.get(), b);
}

void FakeChip::sendFrame(const Bytes &payload)
{
    feed(slipEncode(payload));
}

void FakeChip::sendRequest(uint8_t opcode, const Bytes &payload, uint32_t value)
{
    sendFrame(requestPacket(opcode, payload, value));
}

// Header of 8 bytes: direction, opcode, 16-bit length and 32-bit value, low bytes first. A payload
// of 1040 bytes (0x410) gives the length bytes 0x10, 0x04; the field holds at most 65535.
Bytes requestPacket(uint8_t opcode, const Bytes &payload, uint32_t value)
{
    Bytes packet = {DIR_REQUEST, opcode, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
    Bytes v = le32({value});
    packet.insert(packet.end(), v.begin(), v.end());
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// Counts all frames since the last take, so replies to an earlier sendRequest() must be taken
// first.
Reply FakeChip::request(uint8_t opcode, const Bytes &payload, uint32_t value)
{
    sendRequest(opcode, payload, value);
    auto frames = takeFrames();
    if (frames.size() != 1)
        throw std::runtime_error("expected one reply frame, got " + std::to_string(frames.size()));
    return parseReply(frames[0]);
}

std::vector<Bytes> FakeChip::takeFrames()
{
    std::vector<Bytes> frames = splitFrames(out_);
    out_.clear();
    return frames;
}

Bytes FakeChip::takeRaw()
{
    Bytes raw;
    raw.swap(out_);
    return raw;
}

// From 00 C0 01 02 C0 it skips the 00 and returns {01, 02}. An END right after the opening one
// leaves cur empty and is taken as another opening.
std::vector<Bytes> splitFrames(const Bytes &raw)
{
    std::vector<Bytes> frames;
    bool in = false, esc = false;
    Bytes cur;
    for (uint8_t b : raw) {
        if (!in) {
            if (b == SLIP_END) {
                in = true;
                cur.clear();
            }
            continue;
        }
        if (esc) {
            if (b != SLIP_ESC_END && b != SLIP_ESC_ESC)
                throw std::runtime_error("stub sent a bad escape");
            cur.push_back(b == SLIP_ESC_END ? SLIP_END : SLIP_ESC);
            esc = false;
        } else if (b == SLIP_ESC) {
            esc = true;
        } else if (b == SLIP_END) {
            if (!cur.empty()) {
                frames.push_back(cur);
                in = false;  // the stub closes every frame; the next one opens with its own END
            }
        } else {
            cur.push_back(b);
        }
    }
    if (in && !cur.empty())
        throw std::runtime_error("unterminated frame");
    return frames;
}

Bytes le32(std::initializer_list<uint32_t> words)
{
    Bytes out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

Bytes slipEncode(const Bytes &payload)
{
    Bytes out = {SLIP_END};
    for (uint8_t b : payload) {
        if (b == SLIP_END) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_END);
        } else if (b == SLIP_ESC) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_ESC);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(SLIP_END);
    return out;
}

// The length field counts the data and the two trailer bytes, not the 8-byte header: a reply with
// 4 data bytes is 14 bytes long and says 6.
Reply parseReply(const Bytes &frame)
{
    if (frame.size() < 10)
        throw std::runtime_error("reply too short");
    Reply r;
    r.direction = frame[0];
    r.opcode = frame[1];
    size_t len = frame[2] | (frame[3] << 8);
    if (len != frame.size() - 8)
        throw std::runtime_error("reply length field does not match the frame");
    // The top byte is widened first, since shifting it as an int could run into the sign bit.
    r.value = frame[4] | (frame[5] << 8) | (frame[6] << 16) | (uint32_t(frame[7]) << 24);
    r.data.assign(frame.begin() + 8, frame.end() - 2);
    r.status = frame[frame.size() - 2];
    r.error = frame[frame.size() - 1];
    return r;
}

uint8_t blockChecksum(const Bytes &data, size_t offset, size_t len)
{
    uint8_t c = CHECKSUM_SEED;
    for (size_t i = offset; i < offset + len && i < data.size(); i++)
        c ^= data[i];
    return c;
}

Bytes zlibCompress(const Bytes &data, int level, int strategy)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 9, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound() needs the initialised stream; room for the worst case lets the single
    // Z_FINISH call below reach the stream's end.
    Bytes out(deflateBound(&zs, data.size()) + 16);
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes pattern(size_t len, uint32_t seed)
{
    Bytes out(len);
    // Xorshift never leaves state 0, so the +1 keeps seed 0 usable. The same seed gives the same
    // bytes, a shorter len a prefix of them.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return out;
}

std::string md5Hex(const uint8_t digest[16])
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; i++) {
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

}  // namespace stubtest
