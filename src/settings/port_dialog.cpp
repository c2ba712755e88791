/*
 * Lists and probes the serial ports and lets the user pick one together with a baud rate, in the
 * system's port window or else as a text dialogue in the terminal. In the dialogue each typed line
 * passes through ask to an accept function, which parses it and writes straight into the caller's
 * PortChoice. A port accepted at the first prompt therefore stays in the choice even when the user
 * cancels at the second. showPortDialog stores the choice after an OK or a cancel, but not when
 * there is nobody to ask.
 */
#include "settings/port_dialog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <thread>

#include "base/console.h"
#include "base/numbers.h"
#include "platform/port_list.h"
#include "platform/port_window.h"
#include "platform/serial.h"
#include "platform/terminal.h"
#include "platform/user_language.h"
#include "settings/port_name.h"
#include "settings/settings.h"

namespace tamblor {

namespace {

// Both language tables fill these fields by position, so a new field has to go in at the same
// place in each of them.
struct ChooserTexts {
    const char* title;
    const char* port;
    const char* baud;
    const char* hint[3];
    const char* busy;
    const char* keys;
    const char* noPorts;
};

constexpr ChooserTexts kEnglish{"COM port selection",
                                "Port",
                                "Baud rate",
                                {"ESP8266 (initial 74880) and", "ESP32 (initial 115200)",
                                 "detect baud rate automatically."},
                                "busy",
                                "Enter: OK, q: Cancel",
                                "no ports found"};
constexpr ChooserTexts kGerman{"COM-Port-Auswahl",
                               "Port",
                               "Baudrate",
                               {"ESP8266 (initial 74880) und", "ESP32 (initial 115200)",
                                "detektieren die Baudrate automatisch."},
                               "belegt",
                               "Eingabe: OK, q: Abbrechen",
                               "keine Ports gefunden"};

const ChooserTexts& texts() {
    // The low ten bits of a Windows language identifier are the primary language, the rest the
    // country: 0x0407 (Germany) and 0x0807 (Switzerland) both give 0x07 and get the German texts.
    constexpr std::uint16_t kPrimaryLanguageMask = 0x3FF, kGermanPrimary = 0x07;
    return (platform::userLanguageId() & kPrimaryLanguageMask) == kGermanPrimary ? kGerman : kEnglish;
}

// "ttyUSB10" -> ("ttyUSB", 10), so that COM10 sorts after COM4.
std::pair<std::string, unsigned> sortKey(const std::string& path) {
    std::size_t end = path.size();
    std::size_t digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(path[digits - 1]))) --digits;
    // A path that does not end in a digit sorts with number 0.
    unsigned number = digits < end ? parseUnsigned(path.c_str() + digits, nullptr, 10) : 0;
    return {path.substr(0, digits), number};
}

bool isCancel(const std::string& line) { return line == "q" || line == "Q"; }

// A device path in the choice takes precedence; the COM index counts only while the path is empty.
bool matchesChoice(const PortEntry& entry, const PortChoice& choice) {
    if (!choice.portPath.empty()) return entry.path == choice.portPath;
    return entry.comIndex == choice.portIndex;
}

// A COM port is kept by its index, and the path must be cleared or it would still win in
// matchesChoice and choiceName. For another device the path is set and the old index stays behind
// it, unused by those two.
void applyEntry(PortChoice& choice, const PortEntry& entry) {
    if (entry.comIndex >= 0) {
        choice.portIndex = static_cast<std::uint8_t>(entry.comIndex);
        choice.portPath.clear();
    } else {
        choice.portPath = entry.path;
    }
}

std::string choiceName(const PortChoice& choice) {
    return choice.portPath.empty() ? "COM" + std::to_string(choice.portIndex + 1u) : choice.portPath;
}

// A typed port: a number from the list, a device path, COMn, or the name of
// a listed device ("ttyUSB0"); anything else is asked again.
bool readPortAnswer(const std::string& line, const std::vector<PortEntry>& ports, PortChoice& choice) {
    const char* end = nullptr;
    std::uint32_t number = parseUnsigned(line.c_str(), &end, 10);
    // Only a line that is a number to its very end is a list position; "3a" goes on to be read as
    // a name.
    if (end != line.c_str() && *end == '\0') {
        // The list is shown counting from 1, so 3 means ports[2]. With an empty list every number
        // is refused.
        if (number == 0 || number > ports.size()) return false;
        applyEntry(choice, ports[number - 1]);
        return true;
    }
    PortName port = readPortName(line);
    // These two kinds are taken without a look at the list, so a port that is not present now can
    // still be chosen.
    if (port.kind == PortNameKind::Com || port.kind == PortNameKind::Path) {
        choosePort(port, choice);
        return true;
    }
    if (port.kind != PortNameKind::Device) return false;
    // readPortName has already turned the bare name into a device path, so it compares with the
    // listed paths. An unlisted name is refused, which catches typing errors.
    auto listed = std::find_if(ports.begin(), ports.end(),
                               [&](const PortEntry& entry) { return entry.path == port.path; });
    if (listed == ports.end()) return false;
    applyEntry(choice, *listed);
    return true;
}

// A number from the list, or a rate typed as a number.
bool readBaudAnswer(const std::string& line, PortChoice& choice) {
    const char* end = nullptr;
    std::uint32_t number = parseUnsigned(line.c_str(), &end, 10);
    if (*end != '\0' || end == line.c_str() || number == 0) return false;
    constexpr std::size_t kRateCount = std::size(kChooserRates);
    // Numbers up to the length of the list are positions, larger ones are the rate itself: 3 gives
    // 115200 and 12 gives 4000000, while 250000 stays 250000 and is left to plausibleBaud.
    std::uint32_t rate = number <= kRateCount ? kChooserRates[number - 1] : number;
    if (!plausibleBaud(rate)) return false;
    choice.baud = rate;
    return true;
}

void printPorts(const ChooserTexts& text, const std::vector<PortEntry>& ports, const PortChoice& choice) {
    if (ports.empty()) printLine("  (%s)", text.noPorts);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortEntry& entry = ports[i];
        // The star marks the current choice, which is also what an empty answer keeps.
        printLine("%c%3u  %s%s%s%s%s", matchesChoice(entry, choice) ? '*' : ' ', static_cast<unsigned>(i + 1),
                  entry.path.c_str(), entry.label.empty() ? "" : "  ", entry.label.c_str(), entry.busy ? "  - " : "",
                  entry.busy ? text.busy : "");
    }
}

// The numbers printed are positions counted from 1, as readBaudAnswer expects them.
void printRates(const ChooserTexts& text) {
    std::string list;
    for (std::size_t i = 0; i < std::size(kChooserRates); ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(i + 1) + ") " + baudText(kChooserRates[i]);
    printLine("  %s", list.c_str());
    for (const char* hint : text.hint) printLine("  %s", hint);
}

// Asks until an answer is accepted; false on cancel or end of input.
bool ask(const std::string& prompt, const LineSource& readLine, const std::function<bool(const std::string&)>& accept) {
    for (;;) {
        printText("%s", prompt.c_str());
        std::string line;
        // End of input has to count as a cancel, or the loop would ask a closed input forever.
        if (!readLine(line) || isCancel(line)) {
            newLine();
            return false;
        }
        if (accept(line)) return true;
    }
}

}  // namespace

std::vector<PortEntry> presentPorts() {
    std::vector<PortEntry> ports;
    for (const platform::SerialPortInfo& info : platform::listSerialPorts()) {
        PortEntry entry{info.path, info.friendlyName, info.comIndex, false, info};
        // The COM name stands in only when the system gave no friendly name: index 2 becomes
        // "COM3".
        if (entry.comIndex >= 0 && entry.label.empty()) entry.label = "COM" + std::to_string(entry.comIndex + 1);
        if (!info.stableName.empty()) entry.label += (entry.label.empty() ? "" : "  ") + info.stableName;
        ports.push_back(std::move(entry));
    }
    // Sorting comes before the probes because they refer to the entries by index.
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return sortKey(a.path) < sortKey(b.path); });
    // One probe per port; a port another program holds cannot be opened.
    std::vector<std::thread> probes;
    // One char per port, not vector<bool>: that packs its flags into shared words, and threads
    // writing neighbouring flags would race.
    std::vector<char> busy(ports.size(), 0);
    // The probes run side by side, so a port that is slow to open does not hold up the others.
    // Neither vector may grow or move while they run.
    for (std::size_t i = 0; i < ports.size(); ++i)
        probes.emplace_back([&busy, &ports, i] { busy[i] = platform::openSerial(ports[i].path) ? 0 : 1; });
    // All threads must have ended before the flags are read; destroying a thread that was not
    // joined would also end the program.
    for (std::thread& probe : probes) probe.join();
    for (std::size_t i = 0; i < ports.size(); ++i) ports[i].busy = busy[i] != 0;
    return ports;
}

bool runPortChooser(PortChoice& choice, const std::vector<PortEntry>& ports, const LineSource& readLine) {
    const ChooserTexts& text = texts();
    printLine("%s (%s)", text.title, text.keys);
    // Exactly one port: it is the choice, whatever was stored.
    if (ports.size() == 1 && !matchesChoice(ports[0], choice)) applyEntry(choice, ports[0]);
    printPorts(text, ports, choice);
    // An empty line keeps the port shown in brackets, even when it is not in the list.
    auto portAnswer = [&](const std::string& line) { return line.empty() || readPortAnswer(line, ports, choice); };
    if (!ask(std::string(text.port) + " [" + choiceName(choice) + "]: ", readLine, portAnswer)) return false;
    printRates(text);
    auto baudAnswer = [&](const std::string& line) { return line.empty() || readBaudAnswer(line, choice); };
    return ask(std::string(text.baud) + " [" + baudText(choice.baud) + "]: ", readLine, baudAnswer);
}

ChooserOutcome showPortDialog(PortChoice& choice) {
    // No value means that there is no such window here; otherwise it holds true for OK and false
    // for cancel.
    std::optional<bool> ok = platform::showPortWindow(choice, kChooserRates);
    if (!ok) {
        // This return comes before the write below, so a run without a terminal leaves the stored
        // choice alone.
        if (!platform::interactiveTerminal()) return ChooserOutcome::NobodyToAsk;
        ok = runPortChooser(choice, presentPorts(), platform::readInputLine);
    }
    (void)writePortChoice(choice);
    return *ok ? ChooserOutcome::Chosen : ChooserOutcome::Cancelled;
}

}  // namespace tamblor
