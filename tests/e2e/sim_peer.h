// The far end of the serial line for end-to-end tests: the chip simulator
// started as a child process, or a bare pseudo-terminal that stays silent or
// answers with noise. Both expose the port as a link in a private folder and
// are stopped (by pid, or by closing) when the object ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "sim_process.h"

namespace tamblor::e2e {

// tamblor-sim serving one chip model, e.g. Simulator sim({"--chip", "esp32"}).
class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool running() const { return child_ && child_->started() && !banner_.empty(); }
    const std::string& port() const { return link_; }      // what tamblor gets with -p
    const std::string& banner() const { return banner_; }  // its first line
    std::string logPath() const { return folder_.file("frames.log"); }
    std::string log() const { return readFile(logPath()); }
    void stop();  // ends it now; the log is complete afterwards

private:
    TempDir folder_;
    std::string link_;
    std::string banner_;
    std::unique_ptr<test::SimulatorProcess> child_;
};

// A pseudo-terminal with nobody or noise behind it.
class PtyPeer {
public:
    enum class Behaviour { Silent, Noise };
    explicit PtyPeer(Behaviour behaviour);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& port() const { return link_; }
    // Holds the port the way another program would; false if it cannot.
    bool occupy();

private:
    void serveNoise();
    TempDir folder_;
    std::string link_;
    int master_ = -1;
    int occupier_ = -1;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// Fresh settings per test, so that a remembered rate does not leak: a
// private folder, and under wine an emptied registry key.
class Settings {
public:
    Settings();
    std::string env() const { return "TAMBLOR_CONFIG_DIR=" + folder.path(); }
    // The stored "LastBaud" as its 4 bytes (least significant first), or
    // empty when none is stored.
    std::string lastBaud() const;
    TempDir folder;
};

}  // namespace tamblor::e2e
