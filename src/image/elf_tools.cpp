#include "image/elf_tools.h"

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "image/file_io.h"
#include "platform/process.h"

namespace tamblor {

namespace {

constexpr const char* kXtCoreVariable = "XTENSA_CORE";
constexpr const char* kXtCoreName = "lx106";
constexpr const char* kTempPrefix = "sec";
constexpr const char* kEndOfOptions = "--";  // so that a path beginning with "-" is still a file
constexpr std::uint64_t kMaxSectionLength = 0xFFFFFFFF;

struct ToolNames {
    const char* xt;
    const char* gnu;
};

constexpr ToolNames kToolNames[] = {
    {"xt-nm", "xtensa-lx106-elf-nm"},
    {"xt-readelf", "xtensa-lx106-elf-readelf"},
    {"xt-objcopy", "xtensa-lx106-elf-objcopy"},
};

}  // namespace

bool useXtTools() {
    const char* core = std::getenv(kXtCoreVariable);
    return core != nullptr && std::strcmp(core, kXtCoreName) == 0;
}

const char* elfToolName(ElfTool tool, bool xtTools) {
    const ToolNames& names = kToolNames[static_cast<int>(tool)];
    return xtTools ? names.xt : names.gnu;
}

namespace {

struct ToolRun {
    const char* name = nullptr;
    platform::ProcessResult result;
};

ToolRun startElfTool(ElfTool tool, const std::vector<std::string>& args) {
    ToolRun run{elfToolName(tool, useXtTools()), {}};
    std::vector<std::string> argv{run.name};
    argv.insert(argv.end(), args.begin(), args.end());
    run.result = platform::runProcess(argv);
    return run;
}

void requireSuccess(const ToolRun& run) {
    if (!run.result.started) fatal("Error calling %s, do you have Xtensa toolchain in PATH?", run.name);
    // The tool has said why on standard error; a half-done conversion must not pass for a good one.
    if (run.result.exitCode != 0) fatal("Error running %s: exit code %d", run.name, run.result.exitCode);
}

// What the tool printed; fatal when it cannot be started or fails.
std::string runElfTool(ElfTool tool, const std::vector<std::string>& args) {
    ToolRun run = startElfTool(tool, args);
    requireSuccess(run);
    return std::move(run.result.output);
}

}  // namespace

void loadSymbols(ElfTools& tools) {
    if (tools.symbolsLoaded) return;
    SymbolListing listing = parseSymbolListing(runElfTool(ElfTool::SymbolLister, {kEndOfOptions, tools.elfPath}));
    for (const std::string& name : listing.undefined)
        printText("Warning: ELF binary has undefined symbol %s\n", name.c_str());
    tools.symbols = std::move(listing.symbols);
    tools.symbolsLoaded = true;
}

std::uint32_t findSymbol(ElfTools& tools, const char* name) {
    loadSymbols(tools);
    for (const SymbolEntry& symbol : tools.symbols) {
        if (symbol.name == name) return symbol.value;
    }
    return kNoAddress;
}

std::uint32_t readEntryPoint(const ElfTools& tools) {
    return parseEntryPoint(runElfTool(ElfTool::HeaderReader, {"-h", kEndOfOptions, tools.elfPath}));
}

std::vector<std::uint8_t> extractSection(const ElfTools& tools, const char* section) {
    ToolRun run;
    FileRead read;
    std::string temporaryName;
    {
        platform::TempFile temporary = platform::createTempFile(kTempPrefix);
        if (temporary.path.empty()) fatal("Cannot create a temporary file");
        temporaryName = temporary.path;
        run = startElfTool(ElfTool::SectionCopier,
                           {"--only-section", section, "-Obinary", kEndOfOptions, tools.elfPath, temporary.path});
        // Taken as raw bytes: a section that happens to look like gzip, ELF or
        // an image must not be converted or split.
        if (run.result.started && run.result.exitCode == 0)
            read = readFileStart(temporary.path.c_str(), kMaxSectionLength + 1);
    }  // the file goes here, before any fatal end (which unwinds nothing)
    requireSuccess(run);
    if (!read.opened || read.failed || read.size > kMaxSectionLength)
        fatalMsg(msg::ErrorReadingFile, temporaryName.c_str());
    return std::move(read.bytes);
}

}  // namespace tamblor
