/*
 * Turns the command line into a SimOptions and builds the usage text. A table pairs each option
 * name with its need for a value and a function that checks the text and stores the result; the
 * small parsers return nothing for bad text, which the table's functions turn into a message.
 * parseOptions walks the arguments twice: first for --chip alone, whose family fills the default
 * chip config, then for all options in order, so that they change those defaults. Parsing stops at
 * the first error, and the SimOptions then keeps whatever was stored before it.
 */
#include "options.h"

#include "usb_serial_jtag.h"

#include <charconv>
#include <functional>
#include <optional>
#include <string_view>

namespace tamblor::sim {
namespace {

// Both limits are inclusive and in bytes. usageText spells out the same range, so the two have to
// change together.
constexpr std::uint32_t MinFlashSize = 256u << 10;
constexpr std::uint32_t MaxFlashSize = 64u << 20;

// Reads a whole unsigned number, decimal or hexadecimal with 0x, and returns nothing for a sign, a
// trailing character or a value beyond 64 bits. There is no octal: "010" is ten.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    int base = 10;
    // from_chars does not accept a 0x prefix, so it is cut off here. A bare "0x" is too short for
    // this branch and then fails as decimal, because parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseU32(std::string_view text) {
    const auto v = parseNumber(text);
    // The range is checked before narrowing: 4294967295 passes, while 4294967296 is refused
    // instead of wrapping to 0.
    if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
    return std::uint32_t(*v);
}

std::optional<double> parseRate(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both ends are accepted, so 0 and 1 are valid rates, while a percentage such as 5 is refused.
    // Text left over after the number, as in "0.5x", is an error too.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 1)
        return std::nullopt;
    return value;
}

// "4MB", "512KB", "4M", or a plain number of bytes; a power of two.
std::optional<std::uint32_t> parseFlashSize(std::string_view text) {
    std::uint64_t unit = 1;
    for (const auto& [suffix, factor] :
         {std::pair{"MB", 1u << 20}, {"M", 1u << 20}, {"KB", 1u << 10}, {"K", 1u << 10}}) {
        const std::string_view s(suffix);
        // The strict size comparison leaves at least one character for the number, so a bare "K"
        // is not cut down to nothing. "4MB" becomes "4" with a unit of 1048576, which gives
        // 4194304 bytes. The suffixes are upper case only.
        if (text.size() > s.size() && text.substr(text.size() - s.size()) == s) {
            unit = factor;
            text.remove_suffix(s.size());
            break;
        }
    }
    const auto n = parseNumber(text);
    if (!n) return std::nullopt;
    const std::uint64_t size = *n * unit;
    // A power of two shares no bit with the number just below it. 3 MiB fails because 0x300000 &
    // 0x2FFFFF leaves 0x200000; 4 MiB leaves 0. Zero would pass that test, but the minimum has
    // already excluded it.
    if (size < MinFlashSize || size > MaxFlashSize || (size & (size - 1)) != 0) return std::nullopt;
    return std::uint32_t(size);
}

// Packs six bytes into the low 48 bits, the first one written being the most significant:
// "01:02:03:04:05:06" gives 0x010203040506. Colons and dashes both separate and may be mixed.
std::optional<std::uint64_t> parseMac(std::string_view text) {
    std::uint64_t mac = 0;
    int bytes = 0;
    while (!text.empty()) {
        if (bytes > 0) {
            if (text[0] != ':' && text[0] != '-') return std::nullopt;
            text.remove_prefix(1);
        }
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + std::min<std::size_t>(2, text.size()), v, 16);
        // Each byte needs exactly two hex digits: in "1:2" the number ends after one character and
        // is refused. A trailing separator leaves empty text, which from_chars reports as an
        // error. Passing this check is also what makes removing two characters below valid.
        if (ec != std::errc() || end != text.data() + 2) return std::nullopt;
        mac = mac << 8 | v;
        ++bytes;
        text.remove_prefix(2);
    }
    // Too few and too many bytes are both caught here, after the loop; a seventh byte is still
    // parsed before the text is refused.
    if (bytes != 6) return std::nullopt;
    return mac;
}

// A frequency needs both a case here and its bit in the family's mask to be accepted. Anything
// without a case is refused for every family.
bool crystalAllowed(const FamilyInfo& info, std::uint32_t mhz) {
    switch (mhz) {
    case 26: return info.crystalMask & CrystalMask26;
    case 40: return info.crystalMask & CrystalMask40;
    case 32: return info.crystalMask & CrystalMask32;
    default: return false;
    }
}

// parseOptions acts on this: None refuses --name=value, Required takes the text after the equals
// sign or else the next argument, and Optional without an equals sign hands an empty value to
// apply.
enum class Value { None, Required, Optional };  // an optional value comes only as --name=value

// The name is only a view, so it has to point at text that lives as long as the table, as the
// string literals do. apply runs as soon as its option is met; with a repeated option the later
// value replaces the earlier one, unless apply appends, as for --reg and --reset-after-block.
struct Spec {
    std::string_view name;
    Value value;
    // Returns an error text, empty on success.
    std::function<std::string(SimOptions&, std::string_view)> apply;
};

std::string bad(std::string_view name, std::string_view value) {
    return "bad value for " + std::string(name) + ": " + std::string(value);
}

// Shared by --tcp and --rfc2217, which write the same two fields, so the last of them on the
// command line wins. Port 0 is let through and means a port the system picks. The limit is checked
// before narrowing, or 65536 would turn into 0.
std::string servingPort(SimOptions& o, SimOptions::Serving serving, std::string_view name, std::string_view v) {
    const auto port = parseU32(v);
    if (!port || *port > 0xFFFF) return bad(name, v);
    o.serving = serving;
    o.tcpPort = std::uint16_t(*port);
    return std::string();
}

// Builds a table entry from a parser that returns an optional and a setter. T has to be named by
// the caller, since it cannot be deduced from a lambda passed as std::function. The inner function
// captures by value because it outlives this call.
template <typename T, typename Parse>
Spec valueOption(std::string_view name, Parse parse, std::function<void(SimOptions&, T)> store) {
    return {name, Value::Required, [name, parse, store](SimOptions& o, std::string_view v) -> std::string {
                const auto parsed = parse(v);
                if (!parsed) return bad(name, v);
                store(o, T(*parsed));
                return {};
            }};
}

// The second argument of the inner function is ignored: parseOptions has already refused a flag
// written with a value, such as --wire=1.
Spec flag(std::string_view name, std::function<void(SimOptions&)> set) {
    return {name, Value::None, [set](SimOptions& o, std::string_view) -> std::string {
                set(o);
                return {};
            }};
}

// Stores the text unchecked through a pointer to member, so one helper serves each plain string
// option. An empty value, as in --log=, is accepted and has the same effect in main as leaving the
// option out.
Spec text(std::string_view name, std::string SimOptions::*field) {
    return {name, Value::Required, [field](SimOptions& o, std::string_view v) -> std::string {
                o.*field = std::string(v);
                return {};
            }};
}

// Entries are applied in command line order, not table order, and that matters where they overlap.
// --flash-timing replaces the whole timing, so "--erase-sector-us 100 --flash-timing" loses the
// 100, while the reverse order keeps it. --paced switches on wire as well.
const std::vector<Spec>& specs() {
    // Built once, on the first call, and kept until the program ends, since findSpec hands out
    // pointers into it. The --chip entry stores nothing, but without it the second pass would
    // refuse the option as unknown.
    static const std::vector<Spec> table = {
        {"--chip", Value::Required, [](SimOptions&, std::string_view) { return std::string(); }},  // taken first
        valueOption<std::uint32_t>("--flash-size", parseFlashSize,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.flashSize = v; }),
        text("--flash", &SimOptions::flashFile),
        text("--app-console", &SimOptions::appConsoleFile),
        valueOption<std::uint64_t>("--mac", parseMac, [](SimOptions& o, std::uint64_t v) { o.chip.config.mac = v; }),
        {"--crystal", Value::Required,
         [](SimOptions& o, std::string_view v) {
             // The family is already settled by the first pass of parseOptions, so --crystal is
             // checked against the right chip even when it stands before --chip.
             const auto mhz = parseU32(v);
             if (!mhz || !crystalAllowed(familyInfo(o.chip.config.family), *mhz))
                 return "--crystal " + std::string(v) + " is not a crystal of this chip";
             o.chip.config.crystalMhz = *mhz;
             return std::string();
         }},
        valueOption<std::uint32_t>("--eco", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.eco = std::uint8_t(v); }),
        flag("--stub-running", [](SimOptions& o) { o.chip.stubRunning = true; }),
        flag("--emulate-stub", [](SimOptions& o) { o.chip.emulateStub = true; }),
        valueOption<std::uint32_t>("--baud", parseU32, [](SimOptions& o, std::uint32_t v) { o.chip.startBaud = v; }),
        text("--log", &SimOptions::logFile),
        text("--link", &SimOptions::linkPath),
        text("--stats", &SimOptions::statsFile),
        flag("--wire", [](SimOptions& o) { o.wire = true; }),
        flag("--paced", [](SimOptions& o) { o.wire = o.paced = true; }),
        flag("--usb-serial-jtag", [](SimOptions& o) { o.usbSerialJtag = true; }),
        valueOption<std::uint32_t>("--latency-ms", parseU32, [](SimOptions& o, std::uint32_t v) { o.latencyMs = v; }),
        valueOption<std::uint64_t>("--seed", parseNumber, [](SimOptions& o, std::uint64_t v) { o.chip.seed = v; }),
        flag("--noise-before-reply", [](SimOptions& o) { o.chip.faults.noiseBeforeReply = true; }),
        flag("--no-rx-ring", [](SimOptions& o) { o.chip.faults.noRxRing = true; }),
        flag("--ignore-divider", [](SimOptions& o) { o.chip.faults.ignoreDivider = true; }),
        valueOption<std::uint32_t>("--announce-window", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.faults.announceWindow = v; }),
        valueOption<std::uint32_t>("--damage-read", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.faults.damageRead = v; }),
        valueOption<double>("--drop-rate", parseRate, [](SimOptions& o, double v) { o.chip.faults.dropRate = v; }),
        valueOption<double>("--corrupt-rate", parseRate,
                            [](SimOptions& o, double v) { o.chip.faults.corruptRate = v; }),
        valueOption<std::uint32_t>("--stall-after", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.faults.stallAfter = v; }),
        valueOption<std::uint32_t>("--reset-after", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.faults.resetAfter = v; }),
        valueOption<std::uint32_t>("--reset-after-block", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.faults.resetAfterBlocks.push_back(v); }),
        {"--bad-greeting", Value::Optional,
         [](SimOptions& o, std::string_view v) {
             // Both --bad-greeting and --bad-greeting= arrive with an empty value and select the
             // random kind; the name lookup has no entry for empty text.
             const auto kind = v.empty() ? std::optional(GreetingFault::Random) : greetingFaultByName(v);
             if (!kind) return bad("--bad-greeting", v);
             o.chip.faults.greeting = *kind;
             return std::string();
         }},
        valueOption<std::uint32_t>("--idle-exit", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.idleExitSeconds = v; }),
        {"--reg", Value::Required,
         [](SimOptions& o, std::string_view v) {
             // parseOptions splits only at the first equals sign, so "--reg=0x10=5" arrives here
             // as "0x10=5" and stores address 16 with value 5. Without an equals sign the whole
             // text is tried as the address and the missing value then refuses it.
             const std::size_t eq = v.find('=');
             const auto address = parseU32(v.substr(0, eq));
             const auto value = eq == std::string_view::npos ? std::nullopt : parseU32(v.substr(eq + 1));
             if (!address || !value) return bad("--reg", v);
             o.chip.config.registerOverrides.push_back({*address, *value});
             return std::string();
         }},
        flag("--flash-timing", [](SimOptions& o) { o.chip.config.timing = DatasheetTiming; }),
        valueOption<std::uint32_t>("--erase-sector-us", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.timing.sectorEraseUs = v; }),
        valueOption<std::uint32_t>("--erase-block-us", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.timing.blockEraseUs = v; }),
        valueOption<std::uint32_t>("--erase-block32-us", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.timing.block32EraseUs = v; }),
        valueOption<std::uint32_t>("--program-page-us", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.timing.pageProgramUs = v; }),
        valueOption<std::uint32_t>("--erase-chip-ms", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.timing.chipEraseUs = v * 1000; }),
        valueOption<std::uint32_t>("--watchdog-ms", parseU32,
                                   [](SimOptions& o, std::uint32_t v) { o.chip.config.watchdogMs = v; }),
        flag("--reset-on-open", [](SimOptions& o) { o.resetOnOpen = true; }),
        flag("--exit-on-leave", [](SimOptions& o) { o.exitOnLeave = true; }),
        flag("--help", [](SimOptions& o) { o.help = true; }),
        {"--tcp", Value::Required,
         [](SimOptions& o, std::string_view v) { return servingPort(o, SimOptions::Serving::Tcp, "--tcp", v); }},
        {"--rfc2217", Value::Required,
         [](SimOptions& o, std::string_view v) {
             return servingPort(o, SimOptions::Serving::Rfc2217, "--rfc2217", v);
         }},
        {"--board", Value::Required,
         [](SimOptions& o, std::string_view v) {
             const std::optional<BoardKind> kind = boardKindByName(v);
             if (!kind) return bad("--board", v);
             o.board = *kind;
             return std::string();
         }},
        {"--boot", Value::Required,
         [](SimOptions& o, std::string_view v) {
             if (v != "loader" && v != "flash") return bad("--boot", v);
             // Either word sets the field, so a later "--boot loader" undoes an earlier "--boot
             // flash".
             o.chip.bootApplication = v == "flash";
             return std::string();
         }},
    };
    return table;
}

// Names have to match exactly, with no abbreviations. The result points into the static table and
// stays valid; null means an unknown option.
const Spec* findSpec(std::string_view name) {
    for (const Spec& s : specs())
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace

std::optional<GreetingFault> greetingFaultByName(std::string_view name) {
    constexpr std::pair<std::string_view, GreetingFault> Names[] = {
        {"random", GreetingFault::Random},     {"silent", GreetingFault::Silent},
        {"wrong", GreetingFault::Wrong},       {"unterminated", GreetingFault::Unterminated},
        {"unopened", GreetingFault::Unopened},
    };
    for (const auto& [n, kind] : Names)
        if (n == name) return kind;
    return std::nullopt;
}

// The first pass looks for --chip alone and the second applies each option. With several --chip
// options the last one decides, though each name has to be known; with none the chip is an ESP32.
bool parseOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error) {
    // The chip decides the defaults that the other options then change.
    Family family = Family::Esp32;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        std::string_view value;
        // rfind with position 0 is a starts-with test, and 7 below is the length of "--chip=".
        if (a.rfind("--chip=", 0) == 0) {
            value = a.substr(7);
        } else if (a == "--chip" && i + 1 < args.size()) {
            value = args[i + 1];
        } else {
            // A --chip at the very end without a value also lands here; the second pass then
            // reports that it needs one.
            continue;
        }
        const auto f = familyByName(value);
        if (!f) {
            error = "unknown chip: " + std::string(value);
            return false;
        }
        family = *f;
    }
    // This replaces the whole chip config, so it has to come before the second pass, or it would
    // wipe out values such as --flash-size and --mac.
    options.chip.config = defaultConfig(family);

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        std::string_view name = a, value;
        const std::size_t eq = a.find('=');
        // Only arguments that begin with two dashes are split. Something like "a=b" is looked up
        // whole and reported as unknown.
        const bool inlineValue = a.rfind("--", 0) == 0 && eq != std::string_view::npos;
        if (inlineValue) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        const Spec* spec = findSpec(name);
        if (!spec) {
            error = "unknown option: " + std::string(a);
            return false;
        }
        if (spec->value == Value::Required && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = std::string(name) + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "--log --wire" names a file
            // "--wire" and does not set the flag. Advancing i keeps the value from being read as
            // an option.
            value = args[++i];
        } else if (spec->value == Value::None && inlineValue) {
            error = std::string(name) + " takes no value";
            return false;
        }
        // An optional value is never taken from the next argument: in "--bad-greeting silent" the
        // option is applied with an empty value, and "silent" is then refused as an unknown
        // option.
        if (std::string message = spec->apply(options, value); !message.empty()) {
            error = message;
            return false;
        }
    }
    // Checked after the loop because the flag may stand anywhere on the command line. Returning
    // here for a chip without the port is also what allows the result to be dereferenced below
    // without another test.
    if (options.usbSerialJtag && !usbSerialJtagRomId(family)) {
        error = "--usb-serial-jtag: the " + std::string(familyInfo(family).displayName) + " has no USB-Serial-JTAG";
        return false;
    }
    if (options.usbSerialJtag) options.chip.config.loaderPort = *usbSerialJtagRomId(family);
    return true;
}

// main prints this to stdout for --help and to stderr after a bad command line. Nothing here is
// generated from specs(), so a new or changed option has to be edited in both places. The adjacent
// literals join into one string, so each line needs its own newline.
std::string usageText() {
    return "usage: tamblor-sim [options]\n"
           "Serves one simulated ESP8266/ESP32-family chip on a pseudo-terminal.\n"
           "  --chip NAME            8266, 32, 32S2, 32S3, 32C3, 32C6, 32H2, 32C2, 32P4 (default 32)\n"
           "  --flash-size SIZE      256KB to 64MB, a power of two (default 4MB)\n"
           "  --flash FILE           load the flash from FILE (erased if missing); written back on exit and SIGUSR1\n"
           "  --mac XX:XX:XX:XX:XX:XX\n"
           "  --crystal MHZ          26 or 40 (ESP8266, ESP32, ESP32-C2), 40 (others), 32 (ESP32-H2)\n"
           "  --eco N                chip revision (ESP32: 0 to 3, default 3; ESP32-C3: default 3)\n"
           "  --stub-running         a flasher stub from an earlier session still runs\n"
           "  --emulate-stub         run the downloaded stub's machine code in an emulator (RISC-V: unicorn;\n"
           "                         Xtensa: qemu-system-xtensa); refused when this chip's cannot run\n"
           "  --baud RATE            rate the chip starts at (default: the ROM's boot rate, 115200 for a stub)\n"
           "  --link PATH            also make PATH a symlink to the device\n"
           "  --log FILE             every frame in both directions, decoded\n"
           "  --stats FILE           at exit: bytes on the line and the least a flash transfer needed\n"
           "  --wire                 bytes take 10 bit times on the line\n"
           "  --paced                like --wire, and the chip takes the host's bytes only at the line's\n"
           "                         rate and while its FIFO (and the stub's ring) has room: none is lost,\n"
           "                         the host is held back (an emulator's UART, a native USB port)\n"
           "  --usb-serial-jtag      the line is the chip's USB-Serial-JTAG (ESP32-C3, -S3, -C6, -H2, -P4): paced as\n"
           "                         full-speed USB bulk, never a lost byte, the rate set changes nothing; a\n"
           "                         chip reset (the stub's reboot too) closes the device and a new one appears\n"
           "                         about 1 s later; the ROM's record names the port, so an emulated stub\n"
           "                         answers there\n"
           "  --latency-ms N         delay per direction, like a USB serial bridge\n"
           "  --flash-timing         erase and program times of a datasheet; or each of:\n"
           "  --erase-sector-us N  --erase-block-us N (64 KiB)  --erase-block32-us N\n"
           "  --program-page-us N  --erase-chip-ms N\n"
           "                         with --wire the chip's UART holds 128 received bytes while its code\n"
           "                         is busy; more are lost (rx_overflow_bytes in --stats); an emulated\n"
           "                         RISC-V stub's UART always does, its bytes arriving at the line's rate\n"
           "  --watchdog-ms N        the RTC watchdog the ROM leaves running resets downloaded code left unfed\n"
           "                         this long (default 1000; 0: the ROM leaves it off)\n"
           "  --idle-exit SECONDS    end after this long without a byte from the host\n"
           "  --reset-on-open        every open of the device resets the chip into its ROM loader\n"
           "  --exit-on-leave        end when the chip leaves its loader or crashes\n"
           "  --reg ADDR=VALUE       a register or eFuse word reads VALUE\n"
           "  --tcp PORT             serve on TCP PORT of 127.0.0.1 instead of a pseudo-terminal, the bytes\n"
           "                         alone (0: a free port, printed)\n"
           "  --rfc2217 PORT         the same as an RFC 2217 server: the host sets the rate, DTR and RTS\n"
           "  --board KIND           what DTR and RTS reach: none (default), auto-reset (RTS alone: EN low,\n"
           "                         DTR alone: IO0 low), usb-jtag (the USB-Serial-JTAG's reset logic)\n"
           "  --boot loader|flash    start in the ROM loader (default) or in the application in flash\n"
           "  --app-console FILE     the application prints the file's lines when it boots (after the ROM's\n"
           "                         reset line, at the ROM's rate) at 115200 baud and echoes what it receives\n"
           "faults (seeded by --seed N, default 1):\n"
           "  --noise-before-reply   --drop-rate P   --corrupt-rate P   --stall-after N   --reset-after N\n"
           "  --reset-after-block N  after the N-th flash data block the stub got the chip falls back into its\n"
           "                         ROM loader (repeatable: one reset each)\n"
           "  --bad-greeting[=random|silent|wrong|unterminated|unopened]\n"
           "  --no-rx-ring           the stub's receive interrupt never runs: while it writes, only the FIFO\n"
           "                         holds what arrives (with --wire)\n"
           "  --ignore-divider       writes to the UART's clock divider are dropped: the rate stays\n"
           "  --announce-window N    the stub's flash begin answer offers N blocks ahead, whatever its code takes\n"
           "  --damage-read ADDR     the first READ_FLASH packet carrying flash address ADDR reaches the host\n"
           "                         with that byte inverted (a whole frame, damaged on the line)\n";
}

}  // namespace tamblor::sim
