// Network ports against the simulator on a loopback TCP port: RFC 2217 with the
// board's reset circuit modelled, raw sockets, and servers that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

constexpr const char* kC3Mac = "MAC: 58:CF:79:12:34:56\n";
constexpr const char* kAppRuns = "the application in flash runs";
constexpr const char* kStubRuns = "the downloaded code runs";

struct BoardCase {
    const char* board;
    const char* boot;
    bool reachesLoader;  // tamblor's reset brings the chip into its loader, or it is there already
};

// The chip starts in its application unless said otherwise; only a board
// without the circuit leaves it there.
const BoardCase kBoards[] = {
    {"auto-reset", "flash", true},
    {"usb-jtag", "flash", true},
    {"none", "loader", true},
    {"none", "flash", false},
};

std::vector<std::string> rfc2217Sim(const BoardCase& c, const std::string& flashPath) {
    return {"--chip", "32C3", "--rfc2217", "0", "--board", c.board, "--boot", c.boot, "--flash", flashPath};
}

// The application runs after the last time the stub did.
bool applicationRunsAtTheEnd(const std::string& log) {
    std::size_t app = log.rfind(kAppRuns), stub = log.rfind(kStubRuns);
    return app != std::string::npos && (stub == std::string::npos || app > stub);
}

using NetworkPortSim = FlashSim;

TEST_F(NetworkPortSim, Rfc2217OnEveryBoardKind) {
    const std::string app = pattern(70000, 9);
    writeFile(work.file("app.bin"), app);
    for (const BoardCase& c : kBoards) {
        SCOPED_TRACE(std::string(c.board) + " --boot " + c.boot);
        Simulator sim(rfc2217Sim(c, flashPath));
        ASSERT_TRUE(sim.running());
        ASSERT_TRUE(sim.port().starts_with("rfc2217://127.0.0.1:")) << sim.banner();
        RunResult mac = tamblor(sim, {"read_mac"});
        if (!c.reachesLoader) {
            EXPECT_EQ(mac.exitCode, 2);
            EXPECT_TRUE(mac.out.ends_with(connectFailedLines() + nobodyToAskLine())) << mac.out;
            sim.stop();
            EXPECT_EQ(sim.log().find("reset: the ROM loader starts"), std::string::npos) << "the lines reach nothing";
            continue;
        }
        EXPECT_EQ(mac.exitCode, 0) << mac.out;
        EXPECT_TRUE(mac.out.starts_with("Open " + sim.port() + ": Connect...success, detected ESP32C3")) << mac.out;
        EXPECT_TRUE(mac.out.ends_with(kC3Mac)) << mac.out;

        // At another rate, the server's line follows; -r leaves the chip in its application.
        RunResult write = tamblor(sim, {"-b", "921600", "-r", "write_flash", "0x10000:app.bin"});
        EXPECT_EQ(write.exitCode, 0) << write.out;
        EXPECT_NE(write.out.find("Change baudrate from 115200 to 921600"), std::string::npos) << write.out;
        EXPECT_NE(write.out.find(verifiedLine(0x10000, app)), std::string::npos) << write.out;
        EXPECT_TRUE(applicationRunsAtTheEnd(sim.log())) << sim.log();
        EXPECT_EQ(flash(sim), flashWith(0x10000, app));
    }
}

// run: the reset brings the chip from its application into the loader, which then leaves for it.
TEST_F(NetworkPortSim, RunStartsTheApplicationAgain) {
    Simulator sim(rfc2217Sim(kBoards[0], flashPath));
    RunResult r = tamblor(sim, {"run"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    sim.stop();
    std::string log = sim.log();
    std::size_t loader = log.find("reset: the ROM loader starts");
    ASSERT_NE(loader, std::string::npos) << log;
    EXPECT_NE(log.find("the loader is left: " + std::string(kAppRuns), loader), std::string::npos) << log;
}

// A chip's own USB-Serial-JTAG behind the server: the reset through the port's own reset logic
// takes the device, and the server with it, which tamblor connects to again by the same address
// once it is back; the stub's reboot (-r) takes it once more after its last answer.
TEST_F(NetworkPortSim, UsbSerialJtagServerGoneWithTheResetIsConnectedToAgain) {
    const std::string app = pattern(30000, 13);
    writeFile(work.file("app.bin"), app);
    Simulator sim({"--chip", "32C3", "--usb-serial-jtag", "--rfc2217", "0", "--board", "usb-jtag", "--boot", "flash",
                   "--flash", flashPath});
    ASSERT_TRUE(sim.running()) << sim.banner();
    RunResult r = tamblor(sim, {"-r", "write_flash", "0x10000:app.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("Open " + sim.port() +
                                  ": Connect...\nThe chip's USB-Serial-JTAG went away with its "
                                  "reset: waiting up to 5 s for it to come back.\n"))
        << r.out;
    EXPECT_NE(r.out.find(verifiedLine(0x10000, app)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("was lost"), std::string::npos) << r.out;
    EXPECT_EQ(flash(sim), flashWith(0x10000, app));
    const std::string log = sim.log();
    const std::size_t gone = log.find("note the USB device is gone with the chip's reset");
    ASSERT_NE(gone, std::string::npos) << log;
    EXPECT_NE(log.find("reset: the ROM loader starts", gone), std::string::npos) << "the loader, as the lines chose";
    EXPECT_NE(log.find("note the USB device is back as", gone), std::string::npos) << log;
    EXPECT_TRUE(applicationRunsAtTheEnd(log)) << log;
}

// A raw socket carries the bytes alone: the rate stays the server's, and writes still arrive whole.
TEST_F(NetworkPortSim, RawSocketKeepsTheServersRate) {
    const std::string app = pattern(50000, 10);
    writeFile(work.file("app.bin"), app);
    Simulator sim({"--chip", "32", "--tcp", "0", "--flash", flashPath});
    ASSERT_TRUE(sim.port().starts_with("socket://127.0.0.1:")) << sim.banner();
    RunResult r = tamblor(sim, {"-b", "921600", "write_flash", "0x10000:app.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("The port keeps the server's rate: staying at 115200 baud.\nCurrent baudrate is 115200\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(verifiedLine(0x10000, app)), std::string::npos) << r.out;
    EXPECT_EQ(flash(sim), flashWith(0x10000, app));
}

// The link's retries work across the network: lost frames are asked for again, and a chip that
// falls silent mid-write gets the link's own failure, not a claimed write.
TEST_F(NetworkPortSim, LossesAreRetriedAndStallsReported) {
    const std::string app = pattern(100000, 12);
    writeFile(work.file("app.bin"), app);
    {
        Simulator sim({"--chip", "32", "--rfc2217", "0", "--drop-rate", "0.05", "--seed", "3", "--flash", flashPath});
        RunResult r = tamblor(sim, {"write_flash", "0x10000:app.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(flash(sim), flashWith(0x10000, app));
        EXPECT_NE(sim.log().find("fault: frame"), std::string::npos) << "frames were lost on the way";
    }
    Simulator sim({"--chip", "32", "--rfc2217", "0", "--stall-after", "30"});
    RunResult r = tamblor(sim, {"write_flash", "0x10000:app.bin"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.out.find("Failed to write to target Flash after seq "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Wrote "), std::string::npos) << r.out;
}

// A server that goes away mid-write: the run ends with the reason, and claims no write.
TEST_F(NetworkPortSim, ServerClosingMidTransferIsReported) {
    writeFile(work.file("app.bin"), pattern(120000, 11));
    for (const char* kind : {"--rfc2217", "--tcp"}) {
        SCOPED_TRACE(kind);
        auto sim = std::make_unique<Simulator>(std::vector<std::string>{"--chip", "32", kind, "0", "--wire"});
        const std::string port = sim->port();
        std::string address = port.substr(port.find("://") + 3);
        auto run = startTamblor({"-p", port, "write_flash", "0x10000:app.bin"},
                                {.env = {settings.env(), stubDirEnv(stubs.path())}, .cwd = work.path()});
        ASSERT_TRUE(run->waitForOutput("Writing at 0x10000: "));
        sim->stop();
        RunResult r = run->finish();
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.out.find("The connection to " + address +
                             " was lost: nothing after the last completed step was "
                             "written.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Wrote "), std::string::npos) << r.out;
    }
}

// A loopback server of the test's own that answers whatever comes with noise (telnet commands,
// cut ones, overlong subnegotiations, stray frame ends), with nothing at all, or that talks without
// pause whatever comes, as an application's log would (no frame end in it).
enum class Misbehaviour { Noise, Silence, Chatter };

class MisbehavingServer {
public:
    explicit MisbehavingServer(Misbehaviour kind) : kind_(kind) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0) return;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] { serve(); });
    }
    ~MisbehavingServer() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        close(listener_);
    }
    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;
    unsigned port() const { return port_; }

private:
    void serve() {
        static const unsigned char kNoise[] = {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x01, 0xC0, 0xDB, 0xFF, 0xFF, 0x12,
                                               0xFF, 0xFB, 0x2C, 0xFF, 0xFD, 0x07, 0xFF, 0xFA, 0x2C, 0x69, 0x55,
                                               0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xC0, 0xFF};
        const std::string chatter(512, 'A');
        int client = -1;
        while (!stop_) {
            if (kind_ == Misbehaviour::Chatter && client >= 0)
                (void)!send(client, chatter.data(), chatter.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            pollfd entries[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
            if (poll(entries, client >= 0 ? 2 : 1, 20) <= 0) continue;
            if (entries[0].revents & POLLIN) {
                if (client >= 0) close(client);
                client = accept(listener_, nullptr, nullptr);
                continue;
            }
            char buffer[512];
            if (recv(client, buffer, sizeof buffer, 0) <= 0) {
                close(client);
                client = -1;
            } else if (kind_ == Misbehaviour::Noise) {
                (void)!send(client, kNoise, sizeof kNoise, MSG_NOSIGNAL);
            }
        }
        if (client >= 0) close(client);
    }
    Misbehaviour kind_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

TEST(NetworkPorts, MisbehavingServerEndsTheRunWithAnError) {
    for (Misbehaviour kind : {Misbehaviour::Noise, Misbehaviour::Silence, Misbehaviour::Chatter}) {
        for (const char* scheme : {"rfc2217://", "socket://"}) {
            SCOPED_TRACE(std::string(scheme) + " misbehaviour " + std::to_string(static_cast<int>(kind)));
            Settings settings;
            MisbehavingServer server(kind);
            ASSERT_NE(server.port(), 0u);
            const std::string port = scheme + std::string("127.0.0.1:") + std::to_string(server.port());
            RunResult r = runTamblor({"-p", port, "read_mac"}, {.env = {settings.env()}});
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.out.starts_with("Open " + port + ": Connect..")) << r.out;
            EXPECT_TRUE(r.out.ends_with(connectFailedLines() + nobodyToAskLine())) << r.out;
        }
    }
}

TEST(NetworkPorts, UnusableAddressesAreRefusedBeforeAnyTraffic) {
    Settings settings;
    for (const char* port : {"rfc2217://127.0.0.1", "socket://127.0.0.1:0", "rfc2217://127.0.0.1:70000",
                             "socket://host:1/path", "rfc2217://user@host:1", "socket://a;b:1"}) {
        RunResult r = runTamblor({"-p", port, "read_mac"}, {.env = {settings.env()}});
        EXPECT_EQ(r.out, std::string("Open ") + port +
                             ": not a network port: give rfc2217://HOST:PORT or socket://HOST:PORT\n" +
                             nobodyToAskLine());
        EXPECT_EQ(r.exitCode, 2);
    }
}

}  // namespace
}  // namespace tamblor::e2e
