#include "gdb_remote.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamblor::stubemu {
namespace {

constexpr int kReplyMs = 5000;          // a packet exchange, or the emulator's start
constexpr int kExitMs = 1000;           // the child's own exit before it is killed
constexpr std::uint32_t kChunk = 1024;  // memory bytes per packet: the stub takes 4096-byte packets
constexpr char kInterrupt = 0x03;

const char kHex[] = "0123456789abcdef";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes n bytes from the 2n digits starting at position at; digits beyond them are ignored. On a
// bad digit, out may already be partly written.
bool fromHex(const std::string &s, std::size_t at, std::uint8_t *out, std::size_t n)
{
    if (s.size() < at + 2 * n)
        return false;
    for (std::size_t i = 0; i < n; i++) {
        int hi = hexValue(s[at + 2 * i]), lo = hexValue(s[at + 2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = std::uint8_t(hi << 4 | lo);
    }
    return true;
}

void appendHex(std::string &s, const std::uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++) {
        s += kHex[data[i] >> 4];
        s += kHex[data[i] & 0xF];
    }
}

// Eight digits and the terminator fit in the buffer. Leading zeros are left out, which the
// protocol allows for addresses and lengths.
std::string hex32(std::uint32_t v)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

}  // namespace

// A name with a slash is checked as a path, others are looked up in the PATH directories. Checking
// before the fork gives a clear error, as a failed exec would only show up later as a child that
// has gone.
bool programAvailable(const std::string &program)
{
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound includes dirs.size() so that the last directory is handled like the others; start
    // then becomes size + 1 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

GdbRemote::GdbRemote(const std::string &program, const std::vector<std::string> &args)
{
    if (!programAvailable(program)) {
        error_ = program + " not found";
        return;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        error_ = "cannot make a pipe";
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        error_ = "cannot make a pipe";
        return;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-gdb", "stdio"});
    // These pointers lead into argv's strings, so argv must not change from here to the exec.
    // Building the list before the fork also keeps allocation out of the child.
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the program that drives it
        // The copies made by dup2 do not inherit close-on-exec, so stdin and stdout survive the
        // exec while the original pipe ends close.
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp(program.c_str(), cargv.data());
        // Reached only when the exec fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held out[1] itself, reading would never
    // report end of file after the child's death.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (pid_ < 0) {
        error_ = "cannot start " + program;
        return;
    }
    signal(SIGPIPE, SIG_IGN);  // a dead child shows as a failed write, not as a signal
    // No handshake here: the child starts while its caller goes on, the first packet waits for it.
}

GdbRemote::~GdbRemote()
{
    if (toChild_ >= 0) {
        // 'k' ends the emulator; it stays on when only its stdin closes.
        const char kill[] = "$k#6b";
        (void)!write(toChild_, kill, sizeof kill - 1);
        close(toChild_);
    }
    if (fromChild_ >= 0)
        close(fromChild_);
    // After a failed fork pid_ is -1, and kill with -1 would signal every process it may reach.
    if (pid_ <= 0)
        return;
    // Without its stdin the emulator's gdbstub ends it; a child that hangs on is killed.
    for (int waited = 0; waited < kExitMs; waited += 10) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// Asks for the stop reason, which changes nothing in the emulator. The packet waits in the pipe
// until the child reads it, so the start must fit within kReplyMs.
bool GdbRemote::waitUp()
{
    std::string reply;
    return transact("?", reply);
}

// Later errors are mostly consequences of the first, so the first is the one kept.
void GdbRemote::fail(const std::string &why)
{
    if (error_.empty())
        error_ = why;
}

// Returns false both on a time-out and on a lost child, but only the latter sets error_; resume
// relies on this difference. The time-out applies to each wait for input, not to a whole packet.
bool GdbRemote::readByte(char &c, int timeoutMs)
{
    if (inpos_ < inbuf_.size()) {
        c = inbuf_[inpos_++];
        return true;
    }
    inbuf_.clear();
    inpos_ = 0;
    pollfd p{fromChild_, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(fromChild_, buf, sizeof buf);
    if (n <= 0) {
        fail("the emulator has gone");
        return false;
    }
    inbuf_.assign(buf, std::size_t(n));
    c = inbuf_[inpos_++];
    return true;
}

// Sends one framed packet and waits for its acknowledgement, repeating it up to three times when
// the answer is '-'. The checksum is the sum of the characters modulo 256, so "?" goes out as
// $?#3f.
bool GdbRemote::send(const std::string &packet)
{
    unsigned sum = 0;
    for (char c : packet)
        sum += std::uint8_t(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    std::string frame = "$" + packet + tail;
    for (int attempt = 0; attempt < 3; attempt++) {
        std::size_t done = 0;
        // A pipe may take only part of the frame, so writing goes on from where it stopped.
        while (done < frame.size()) {
            ssize_t n = write(toChild_, frame.data() + done, frame.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail("the emulator has gone");
                return false;
            }
            done += std::size_t(n);
        }
        char c;
        do {
            if (!readByte(c, kReplyMs)) {
                fail("the emulator does not acknowledge");
                return false;
            }
        } while (c != '+' && c != '-');
        if (c == '+')
            return true;
    }
    fail("the emulator refuses our packets");
    return false;
}

// Skips everything before '$', such as stray acknowledgements. timeoutMs governs the wait for the
// packet's start; once it has begun, each further byte gets kReplyMs.
bool GdbRemote::receive(std::string &packet, int timeoutMs)
{
    char c;
    do {
        if (!readByte(c, timeoutMs))
            return false;
    } while (c != '$');
    packet.clear();
    for (;;) {
        if (!readByte(c, kReplyMs))
            return false;
        if (c == '#')
            break;
        packet += c;
    }
    // Both checksum digits are consumed here so that they do not remain in front of the next
    // packet.
    char sum[2];
    if (!readByte(sum[0], kReplyMs) || !readByte(sum[1], kReplyMs))
        return false;
    return write(toChild_, "+", 1) == 1;
}

bool GdbRemote::transact(const std::string &packet, std::string &reply)
{
    if (!ok() || !send(packet))
        return false;
    if (!receive(reply, kReplyMs)) {
        fail("no reply from the emulator");
        return false;
    }
    return true;
}

// Each register is eight hex digits in little-endian byte order: "78563412" becomes 0x12345678.
// The length test turns away short error replies such as "E01".
bool GdbRemote::readRegisters(std::vector<std::uint32_t> &out)
{
    std::string reply;
    if (!transact("g", reply) || reply.size() % 8 != 0 || reply.empty())
        return false;
    out.resize(reply.size() / 8);
    for (std::size_t i = 0; i < out.size(); i++) {
        std::uint8_t b[4];
        if (!fromHex(reply, i * 8, b, 4))
            return false;
        // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an
        // int.
        out[i] = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
    }
    return true;
}

bool GdbRemote::writeRegisters(const std::vector<std::uint32_t> &regs)
{
    std::string packet = "G";
    for (std::uint32_t v : regs) {
        std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        appendHex(packet, b, 4);
    }
    std::string reply;
    return transact(packet, reply) && reply == "OK";
}

// Reads in pieces of at most kChunk: 2500 bytes take requests of 1024, 1024 and 452. When a later
// piece fails, the earlier ones are already in out.
bool GdbRemote::readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length)
{
    for (std::uint32_t done = 0; done < length;) {
        std::uint32_t n = length - done < kChunk ? length - done : kChunk;
        std::string reply;
        if (!transact("m" + hex32(address + done) + "," + hex32(n), reply) || !fromHex(reply, 0, out + done, n))
            return false;
        done += n;
    }
    return true;
}

// Pieces written before a failure stay written, so false does not mean that memory is unchanged.
bool GdbRemote::writeMemory(std::uint32_t address, const std::uint8_t *data, std::uint32_t length)
{
    for (std::uint32_t done = 0; done < length;) {
        std::uint32_t n = length - done < kChunk ? length - done : kChunk;
        std::string packet = "M" + hex32(address + done) + "," + hex32(n) + ":";
        appendHex(packet, data + done, n);
        std::string reply;
        if (!transact(packet, reply) || reply != "OK")
            return false;
        done += n;
    }
    return true;
}

// The number of kind goes into the packet as it is, so Point's values must match the protocol's
// type digits. A stub that lacks the type answers with an empty packet, which gives false.
bool GdbRemote::insert(Point kind, std::uint32_t address, std::uint32_t length)
{
    std::string reply;
    return transact("Z" + std::to_string(int(kind)) + "," + hex32(address) + "," + hex32(length), reply) &&
           reply == "OK";
}

// The protocol identifies a point by these three values, so they must equal those given to insert.
bool GdbRemote::remove(Point kind, std::uint32_t address, std::uint32_t length)
{
    std::string reply;
    return transact("z" + std::to_string(int(kind)) + "," + hex32(address) + "," + hex32(length), reply) &&
           reply == "OK";
}

bool GdbRemote::resume(bool step, int timeoutMs, Stop &stop)
{
    if (!send(step ? "s" : "c"))
        return false;
    std::string reply;
    if (!receive(reply, timeoutMs)) {
        if (!ok())
            return false;
        // Runaway code: stop it, so the emulator stays usable for a look at where it is.
        if (write(toChild_, &kInterrupt, 1) != 1 || !receive(reply, kReplyMs)) {
            fail("the emulator does not stop");
            return false;
        }
        stop.kind = Stop::Timeout;
        return true;
    }
    if (reply.empty() || reply[0] == 'W' || reply[0] == 'X') {
        stop.kind = Stop::Exited;
        fail("the emulator has ended");
        return true;
    }
    stop.kind = Stop::Trap;
    struct Tag {
        const char *name;
        Stop::Kind kind;
    };
    for (const Tag &t :
         {Tag{";rwatch:", Stop::ReadHit}, Tag{";awatch:", Stop::ReadHit}, Tag{";watch:", Stop::WriteHit}}) {
        std::size_t at = reply.find(t.name);
        if (at == std::string::npos)
            continue;
        stop.kind = t.kind;
        stop.address = std::uint32_t(std::strtoul(reply.c_str() + at + std::strlen(t.name), nullptr, 16));
        break;
    }
    return true;
}

}  // namespace tamblor::stubemu
