/*
 * Turns argv into a CommandLine, writing option values straight into the caller's options and port
 * choice. readCommandLine walks the words with one cursor, which readOption and the readers under
 * it share by reference, so that an option can take the next word as its value. Options come
 * before the action word; everything behind that word goes to the action unread. Bad input ends
 * the program at the word where it is met, except for flash values, which are only recorded.
 */
#include "app/command_line.h"

#include <cstring>
#include <string_view>

#include "app/action_table.h"
#include "app/flash_values.h"
#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/numbers.h"
#include "settings/port_name.h"

namespace tamblor {

namespace {

constexpr const char* kListPortsValue = "list";  // -p list: show the ports instead of using one
constexpr const char* kAllPortsValue = "all";    // -p all: every free USB serial port, each its own board
constexpr char kPortSeparator = ',';

// One -ff/-fm/-fs value: its index (-1 becomes kNotInList), or for "keep"
// the state of an option not given.
void readFlashValue(const char* value, const char* const* list, std::uint8_t& index, bool& given, const char*& typed) {
    typed = value;
    given = std::strcmp(value, kKeepFlashValue) != 0;
    // An unlisted value does not end the run here: -1 narrows to 255 while `given` stays true, so
    // later code can tell it from "keep", which leaves index 0 and `given` false.
    index = given ? static_cast<std::uint8_t>(findInList(value, list)) : 0;
}

// A name no port has ends the run here, before anything is opened. The last
// port named is the choice; every one is kept for a rack of boards.
void readPort(const std::string& value, PortChoice& choice, CommandLine& line) {
    PortName port = readPortName(value);
    if (port.kind == PortNameKind::Empty) fatalMsg(msg::NoPortName);
    if (port.kind == PortNameKind::ComOutOfRange) fatalMsg(msg::ComOutOfRange, value.c_str(), kComPortCount);
    choosePort(port, choice);
    line.ports.push_back(value);
}

// "-p A,B" names two ports, as "-p A -p B" does.
void readPorts(const char* value, PortChoice& choice, CommandLine& line) {
    std::string_view rest = value;
    for (;;) {
        // For "A,B" the comma is at 1: "A" is read, "B" remains, and the next pass finds no comma
        // and takes the whole rest. "all" sets a flag and adds nothing to the port list or the
        // choice.
        std::size_t comma = rest.find(kPortSeparator);
        std::string name(rest.substr(0, comma));
        if (name == kAllPortsValue) line.allPorts = true;
        else readPort(name, choice, line);
        if (comma == std::string_view::npos) return;
        rest.remove_prefix(comma + 1);
    }
}

std::uint32_t readBaud(const char* value) {
    std::uint32_t baud = 0;
    if (numberProblem(value, baud) != nullptr || !plausibleBaud(baud))
        fatal("Invalid baud rate %s: give a rate from %u to %u", value, static_cast<unsigned>(kMinBaud),
              static_cast<unsigned>(kMaxBaud));
    return baud;
}

// A bare "-f" has its terminating null at word[2] and lands in the default case, so word[3] and
// word + 3 are used only within the string.
void readFlashOption(const char* word, char* const*& cursor, CommandOptions& options) {
    switch (word[2]) {
    case 'a':
        if (word[3] != '\0') fatalMsg(msg::UnknownOption, word);
        options.writeEverySector = true;
        break;
    case 'f':
        readFlashValue(fetchOptionValue(word + 3, cursor), kFlashFrequencies, options.flashFrequency,
                       options.flashFrequencyGiven, options.flashFrequencyText);
        break;
    case 'm':
        readFlashValue(fetchOptionValue(word + 3, cursor), kFlashModes, options.flashMode, options.flashModeGiven,
                       options.flashModeText);
        break;
    case 's':
        readFlashValue(fetchOptionValue(word + 3, cursor), kFlashSizes, options.flashSize, options.flashSizeGiven,
                       options.flashSizeText);
        break;
    default: fatalMsg(msg::UnknownOption, word);
    }
}

void readOption(const char* word, char* const*& cursor, CommandOptions& options, PortChoice& choice,
                CommandLine& line) {
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
        options.help = true;
        return;
    }
    if (std::strcmp(word, "-r") == 0) {
        options.startApp = true;
        return;
    }
    if (std::strcmp(word, "-m") == 0) {
        options.monitorAfter = true;
        return;
    }
    if (std::strcmp(word, "-nr") == 0) {
        options.monitorReset = false;
        return;
    }
    // Must come before the switch, which has no case for 'm'; "-m" itself was compared whole
    // above, so "-mb115200" does not match it.
    if (std::strncmp(word, "-mb", 3) == 0) {
        options.monitorBaud = readBaud(fetchOptionValue(word + 3, cursor));
        return;
    }
    switch (word[1]) {
    case 'b': choice.baud = readBaud(fetchOptionValue(word + 2, cursor)); break;
    case 'c': {
        const char* value = fetchOptionValue(word + 2, cursor);
        const ChipEntry* chip = findChipByName(value);
        if (chip == nullptr) fatalMsg(msg::UnknownChip, value);
        options.chipImageId = chip->imageChipId;
        break;
    }
    case 'f': readFlashOption(word, cursor, options); break;
    case 'i': options.inputPath = fetchOptionValue(word + 2, cursor); break;
    case 'o': options.outputPath = fetchOptionValue(word + 2, cursor); break;
    case 'p': {
        const char* value = fetchOptionValue(word + 2, cursor);
        if (std::strcmp(value, kListPortsValue) == 0) options.listPorts = true;
        else readPorts(value, choice, line);
        break;
    }
    default: fatalMsg(msg::UnknownOption, word);
    }
}

}  // namespace

int findAction(const char* word) {
    for (const Action& action : kActions) {
        if (std::strcmp(action.name, word) == 0) return action.index;
    }
    return -1;
}

const char* firstExtraWord(const Action& action, ActionArgs args) {
    // `most` doubles as the index of the first surplus word: with a limit of 2, three words give
    // args[2]. A limit of SIZE_MAX is never exceeded.
    return args.size() > action.takes.most ? args[action.takes.most] : nullptr;
}

int findInList(const char* text, const char* const* list) {
    for (int i = 0; list[i] != nullptr; ++i) {
        if (std::strcmp(list[i], text) == 0) return i;
    }
    return -1;
}

const char* fetchOptionValue(const char* rest, char* const*& cursor) {
    if (*rest != '\0') return *rest == '=' ? rest + 1 : rest;
    // Reached only when nothing follows the letters: "-b=" has already returned an empty value
    // instead of taking the next word. argv ends in null, so looking one word ahead stays inside
    // it.
    if (cursor[1] == nullptr) fatalMsg(msg::MissingArgument, *cursor);
    return *++cursor;
}

CommandLine readCommandLine(char* const* argv, CommandOptions& options, PortChoice& choice) {
    CommandLine line;
    bool afterPorts = false;  // a pattern after -p (/dev/serial/by-id/*) comes as several words
    for (char* const* cursor = argv + 1; *cursor != nullptr; ++cursor) {
        const char* word = *cursor;
        if (word[0] == '-') {
            readOption(word, cursor, options, choice, line);
            // Any other option ends the stretch of port words; "-p list" never starts one.
            afterPorts = word[1] == 'p' && !options.listPorts;
        } else if (afterPorts && line.action == kNoAction && std::strchr(word, '/') != nullptr) {
            readPorts(word, choice, line);  // no action word has a slash
        } else if (line.action == kNoAction) {
            line.word = word;
            line.action = findAction(word);
            if (line.action < 0) fatalMsg(msg::UnknownAction, word);
        } else {
            // All remaining words, dashes included, become arguments, so an option typed after the
            // action's first argument is not read as one. The terminating null is left out.
            char* const* end = cursor;
            while (*end != nullptr) ++end;
            line.args = ActionArgs(cursor, end);
            break;
        }
    }
    return line;
}

}  // namespace tamblor
