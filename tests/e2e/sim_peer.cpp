/*
 * Gives each test a port path to hand to tamblor, with either a simulator process or a
 * pseudo-terminal behind it. Constructors don't throw on a failed setup but leave members unset,
 * so tests have to check running() first. Teardown ends the process or thread before its
 * descriptors go. The settings part clears and reads back the stored baud rate, from a file or,
 * under wine, the registry.
 */
#include "sim_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tamblor::e2e {

namespace {

constexpr const char* kIdleExitSeconds = "120";  // a simulator left behind by a crashed test ends by itself
constexpr int kStopTimeoutMs = 5000;

}  // namespace

Simulator::Simulator(const std::vector<std::string>& options) {
    // On a TCP port the port is the address the simulator prints; a pty gets a link in our folder.
    const bool network = std::find_if(options.begin(), options.end(), [](const std::string& option) {
                             return option == "--tcp" || option == "--rfc2217";
                         }) != options.end();
    link_ = folder_.file("port");
    std::string path = simulatorPath();
    // Without a simulator path child_ stays null, so running() is false and stop() does nothing.
    if (path.empty()) return;
    std::vector<std::string> args{path, "--log", logPath(), "--idle-exit", kIdleExitSeconds};
    if (!network) args.insert(args.begin() + 1, {"--link", link_});
    args.insert(args.end(), options.begin(), options.end());
    child_ = std::make_unique<test::SimulatorProcess>(args);
    banner_ = child_->firstLine();
    if (network) link_ = child_->device();
}

void Simulator::stop() {
    if (child_) child_->stop(kStopTimeoutMs);
    // Dropping the child makes a second stop() harmless, as when a test stops early and the
    // destructor follows.
    child_.reset();
}

Simulator::~Simulator() { stop(); }

PtyPeer::PtyPeer(Behaviour behaviour) {
    link_ = folder_.file("port");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr || symlink(name, link_.c_str()) != 0) return;
    if (behaviour == Behaviour::Noise) worker_ = std::thread([this] { serveNoise(); });
}

PtyPeer::~PtyPeer() {
    stop_ = true;
    // The worker uses master_, so it must end before the close; its 20 ms poll lets it notice
    // stop_ soon.
    if (worker_.joinable()) worker_.join();
    if (occupier_ >= 0) close(occupier_);
    if (master_ >= 0) close(master_);
}

bool PtyPeer::occupy() {
    occupier_ = open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return occupier_ >= 0 && flock(occupier_, LOCK_EX | LOCK_NB) == 0;
}

// Whatever arrives is answered with bytes that never form a valid reply.
void PtyPeer::serveNoise() {
    std::mt19937 random(12345);
    while (!stop_) {
        pollfd entry{master_, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0) continue;
        char buffer[256];
        if (read(master_, buffer, sizeof buffer) <= 0) {
            // With the slave closed, poll reports a hangup at once, so without this pause the loop
            // would spin.
            usleep(10000);  // no slave open right now
            continue;
        }
        char noise[64];
        for (char& c : noise) c = static_cast<char>(random() % 0xC0);  // no frame end among them
        // One frame end per 64 bytes: successive writes give frames of 53 + 10 = 63 junk bytes.
        noise[10] = static_cast<char>(0xC0);
        (void)!write(master_, noise, sizeof noise);
    }
}

namespace {
const char* const kWineKey = "HKCU\\Software\\vorrel";
}  // namespace

Settings::Settings() {
    if (underWine()) runProgram({"wine", "reg", "delete", kWineKey, "/f"});
}

std::string Settings::lastBaud() const {
    if (!underWine()) return readFile(folder.file("vorrel/tamblor/LastBaud"));
    RunResult r = runProgram({"wine", "reg", "query", std::string(kWineKey) + "\\tamblor", "/v", "LastBaud"});
    std::size_t at = r.out.find("REG_DWORD");
    if (r.exitCode != 0 || at == std::string::npos) return {};
    // Skips the 9 letters of REG_DWORD; base 0 accepts the 0x prefix. 0x1c200 (115200) becomes the
    // bytes 00 C2 01 00.
    std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(r.out.c_str() + at + 9, nullptr, 0));
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

}  // namespace tamblor::e2e
