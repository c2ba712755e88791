/*
 * Plays the host in the simulator tests: it starts the program, opens its serial device and
 * exchanges SLIP-framed packets with it. A request passes through requestPacket, slipEncode and
 * writeRaw; an answer comes back byte by byte through readByte, is unescaped by readFrame and
 * parsed by readReply, and command() pairs the two by opcode. Each waiting call sets one deadline
 * and hands the time left to the calls below it, so noise and unrelated frames use up the same
 * budget. The free functions at the end build payloads and the checksums and digests to compare
 * with.
 */
#include "sim_client.h"

#include "digest/md5.h"

#include <array>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace simtest {
namespace {

constexpr std::uint8_t End = 0xC0, Esc = 0xDB, EscEnd = 0xDC, EscEsc = 0xDD;

using Clock = std::chrono::steady_clock;

// A deadline already past gives 0, with which poll() looks once and returns. A negative number
// would make it wait forever.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args)
    : SimulatorProcess([&] {
          // The base class needs the finished argument list, so it is built inside the
          // initializer, with the program's path first.
          std::vector<std::string> argv{TAMBLOR_SIM_BIN};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {}

Port::Port(const std::string& device, std::uint32_t baud) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // After a failed open the descriptor stays negative. poll() ignores such an entry, so reads
    // time out and a test fails on a missing reply.
    if (fd_ < 0) return;
    struct termios2 t {};
    ::ioctl(fd_, TCGETS2, &t);
    // Turns off everything the terminal layer does to the data. ICRNL would turn 0D into 0A, IXON
    // would swallow 11 and 13 as flow control, and ICANON would hold input back until a line ends.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    ::ioctl(fd_, TCSETS2, &t);
    setBaud(baud);
}

Port::~Port() {
    if (fd_ >= 0) ::close(fd_);
}

void Port::setBaud(std::uint32_t baud) {
    struct termios2 t {};
    ::ioctl(fd_, TCGETS2, &t);
    // BOTHER makes the kernel take the rate as a plain number from c_ospeed and c_ispeed, so rates
    // without a constant of their own work too. The input rate has its own copy of the field,
    // shifted by IBSHIFT.
    t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = baud;
    ::ioctl(fd_, TCSETS2, &t);
}

void Port::writeRaw(const Bytes& bytes) {
    std::size_t done = 0;
    // Gives up silently when the device takes nothing for too long; the caller notices by the
    // reply that never comes.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReplyTimeoutMs);
    while (done < bytes.size() && Clock::now() < deadline) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

void Port::writeFrame(const Bytes& frame) { writeRaw(slipEncode(frame)); }

void Port::sendRequest(std::uint8_t opcode, const Bytes& payload, std::uint32_t value) {
    writeFrame(requestPacket(opcode, payload, value));
}

// Returns 0 to 255, or -1 on a timeout or error. The int keeps a byte of FF apart from -1.
int Port::readByte(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return -1;
    std::uint8_t b = 0;
    return ::read(fd_, &b, 1) == 1 ? b : -1;
}

std::optional<Bytes> Port::readFrame(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int b = 0;
    // Whatever comes before the first delimiter, such as boot text, is kept in skipped_ and not
    // lost.
    while ((b = readByte(remainingMs(deadline))) != End) {
        if (b < 0) return std::nullopt;
        skipped_.push_back(std::uint8_t(b));
    }
    Bytes frame;
    for (;;) {
        b = readByte(remainingMs(deadline));
        if (b < 0) return std::nullopt;
        if (b == End) {
            if (frame.empty()) continue;  // the closing C0 of an earlier frame
            return frame;
        }
        // Escapes are resolved after the test for End, so DB DC adds a C0 as data and does not
        // close the frame.
        if (b == Esc) {
            const int e = readByte(remainingMs(deadline));
            if (e == EscEnd) {
                b = End;
            } else if (e == EscEsc) {
                b = Esc;
            } else {
                frame.clear();  // a bad escape ruins the frame
                continue;
            }
        }
        frame.push_back(std::uint8_t(b));
    }
}

std::optional<Reply> Port::readReply(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (remainingMs(deadline) > 0) {
        const auto frame = readFrame(remainingMs(deadline));
        if (!frame) return std::nullopt;
        const Bytes& f = *frame;
        // Accepts only frames marked as replies whose 16-bit length, lowest byte first, matches
        // what follows the 8-byte header. The stub's four-byte greeting, for one, is passed over.
        // The size test comes first because the others index into the frame.
        if (f.size() < 8 || f[0] != 1 || std::size_t(f[2] | f[3] << 8) != f.size() - 8) continue;
        Reply r;
        r.opcode = f[1];
        r.value = wordAt(f, 4);
        r.payload.assign(f.begin() + 8, f.end());
        return r;
    }
    return std::nullopt;
}

std::optional<Reply> Port::command(std::uint8_t opcode, const Bytes& payload, std::uint32_t value, int timeoutMs) {
    sendRequest(opcode, payload, value);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Replies to other opcodes are dropped. A late reply to an earlier command with the same
    // opcode would still match, which is why syncUp drains the extra SYNC replies.
    while (remainingMs(deadline) > 0) {
        auto r = readReply(remainingMs(deadline));
        if (!r) return std::nullopt;
        if (r->opcode == opcode) return r;
    }
    return std::nullopt;
}

Bytes Port::readUntilQuiet(int quietMs, int limitMs) {
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // Waits for the quiet time or what is left of the limit, whichever is shorter. Past the
        // limit the wait is 0, and the call ends as soon as no byte is ready.
        const int b = readByte(std::min(quietMs, remainingMs(deadline)));
        if (b < 0) return out;
        out.push_back(std::uint8_t(b));
    }
}

// 01 C0 becomes C0 01 DB DC C0. Empty data gives two delimiters in a row, which readers skip.
Bytes slipEncode(const Bytes& data) {
    Bytes out{End};
    for (std::uint8_t b : data) {
        if (b == End) {
            out.insert(out.end(), {Esc, EscEnd});
        } else if (b == Esc) {
            out.insert(out.end(), {Esc, EscEsc});
        } else {
            out.push_back(b);
        }
    }
    out.push_back(End);
    return out;
}

// Each word goes out with its lowest byte first: 0x4010D000 becomes 00 D0 10 40.
Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values)
        for (int s = 0; s < 32; s += 8) out.push_back(std::uint8_t(v >> s));
    return out;
}

// The caller makes sure that four bytes exist at the offset; nothing is checked here.
std::uint32_t wordAt(const Bytes& bytes, std::size_t offset) {
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
           std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

// XOR of all bytes, starting from EF. Equal bytes cancel in pairs, so an even run of one value
// gives EF again, as does empty data.
std::uint8_t checksum(const Bytes& data) {
    std::uint8_t c = 0xEF;
    for (std::uint8_t b : data) c ^= b;
    return c;
}

// The header is direction 0, the opcode, a 16-bit length and a 32-bit value, which carries the
// checksum for data commands. Only 16 bits of the size are sent, so a payload has to stay below 64
// KiB.
Bytes requestPacket(std::uint8_t opcode, const Bytes& payload, std::uint32_t value) {
    Bytes packet{0, opcode, std::uint8_t(payload.size()), std::uint8_t(payload.size() >> 8)};
    for (int s = 0; s < 32; s += 8) packet.push_back(std::uint8_t(value >> s));
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes syncPayload() {
    Bytes p{0x07, 0x07, 0x12, 0x20};
    p.insert(p.end(), 32, 0x55);
    return p;
}

// Four words, the size, the sequence number and two zeros, come before the data. The checksum
// covers the data alone, so callers compute it from the block and not from this result.
Bytes dataBlock(std::uint32_t sequence, const Bytes& data) {
    Bytes b = words({std::uint32_t(data.size()), sequence, 0, 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes zlibCompress(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

Bytes md5Raw(const Bytes& data) {
    tamblor::Md5 h;
    h.init();
    h.update(data.data(), data.size());
    std::array<std::uint8_t, tamblor::kMd5Size> d{};
    h.digest(d);
    return Bytes(d.begin(), d.end());
}

std::string md5Hex(const Bytes& data) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : md5Raw(data)) {
        s.push_back(Hex[b >> 4]);
        s.push_back(Hex[b & 15]);
    }
    return s;
}

}  // namespace simtest
