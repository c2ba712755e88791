#include "app/rack.h"

#include <exception>
#include <thread>

#include "app/connection.h"
#include "app/rack_ports.h"
#include "app/rack_view.h"
#include "base/messages.h"
#include "link/port.h"
#include "settings/port_dialog.h"
#include "settings/port_name.h"
#include "settings/settings.h"
#include "chip/chip_info.h"
#include "chip/connect.h"
#include "chip/shared_write.h"

namespace tamblor {

namespace {

// What every board's worker shares, read-only once the workers run.
struct RackJob {
    const Action& action;
    const CommandLine& line;
    const CommandOptions& options;
    const PortChoice& choice;
    std::uint32_t rememberedBaud = 0;
    bool perBoardFiles = false;           // the arguments name files with the port pattern
    std::vector<SharedSegment> segments;  // write_flash: the files, loaded and compressed once
    ConsoleState console;                 // the coordinator's, for the workers' layout
};

// The board's own words when it reads into files, else the shared ones.
struct BoardArgs {
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

ActionArgs boardArgs(const RackJob& job, const std::string& tag, BoardArgs& own) {
    if (!job.perBoardFiles) return job.line.args;
    for (const char* arg : job.line.args) own.words.push_back(withPortTag(arg, tag));
    for (std::string& word : own.words) own.pointers.push_back(word.data());
    return {own.pointers.data(), own.pointers.size()};
}

bool runOnLink(const RackJob& job, TargetLink& link, CommandOptions& options, PortChoice& choice, ActionArgs args) {
    if (job.line.action == ActWriteFlash) return writeSharedSegments(link, options, job.segments);
    ActionContext context{options, choice, job.line.word, args};
    context.link = &link;
    return job.action.handler(context);
}

// One board from its port to its result; a failure that would end a single
// run ends only this board.
bool runBoard(const RackJob& job, RackView& view, std::size_t board, const std::string& port, const std::string& tag) {
    PortChoice choice = job.choice;
    choosePort(readPortName(port), choice);
    CommandOptions options = job.options;  // the segment loaders write into theirs
    BoardArgs own;
    ActionArgs args = boardArgs(job, tag, own);
    TargetLink link;
    openLink(link, choice.portIndex, choice.portPath);  // a fresh link: its settings follow
    link.oneOfARack = true;
    link.rememberedBaud = job.rememberedBaud;
    if (!portOpen(link)) return false;
    bool ok = connect(link, choice.baud);
    if (ok) {
        char mac[kMacTextSize];
        boardConnected(view, board, std::string("ESP") + link.chip->name, formatMac(readMac(link), mac));
        takeGivenFlashSize(link, options);
        ok = finishAction(&link, options, job.line.action, runOnLink(job, link, options, choice, args));
    }
    closeLink(link);
    return ok;
}

void boardWorker(const RackJob& job, RackView& view, std::size_t board, const std::string& port,
                 const std::string& tag) {
    g_console.width = job.console.width;
    g_console.height = job.console.height;
    BoardSink sink(view, board);
    routeConsole(&sink);
    bool ok = false;
    std::string failure;
    try {
        ok = runBoard(job, view, board, port, tag);
    } catch (const FatalError& error) {
        failure = error.text;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    routeConsole(nullptr);
    if (!failure.empty()) boardLine(view, board, failure);
    boardFinished(view, board, ok, failure);
}

// Before any board is opened: arguments that would make the boards write the
// same file are refused, and write_flash's files are loaded once.
void prepare(RackJob& job) {
    ActionIndex index = job.action.index;
    if (index == ActReadFlash || index == ActDumpMem) {
        if (const char* arg = argumentWithoutPattern(job.line.args)) fatalMsg(msg::RackNeedsPortPattern, arg);
        job.perBoardFiles = true;
    }
    if (index == ActWriteFlash && !loadSharedSegments(job.line.args, job.segments)) fatalMsg(msg::RackFilesRefused);
}

}  // namespace

bool runRack(const Action& action, const CommandLine& line, const CommandOptions& options, const PortChoice& choice) {
    std::vector<std::string> ports = rackPorts(line.ports, line.allPorts,
                                               line.allPorts ? presentPorts() : std::vector<PortEntry>{});
    if (ports.empty()) fatalMsg(msg::RackNoFreePorts);
    RackJob job{action, line, options, choice};
    job.console = g_console;
    readLastBaud(job.rememberedBaud);
    prepare(job);
    std::vector<std::string> tags = portFileTags(ports);
    RackView view;
    startRackView(view, ports);
    std::vector<std::thread> workers;
    for (std::size_t board = 0; board < ports.size(); ++board)
        workers.emplace_back(boardWorker, std::cref(job), std::ref(view), board, std::cref(ports[board]),
                             std::cref(tags[board]));
    watchRack(view);
    for (std::thread& worker : workers) worker.join();
    return reportRack(view);
}

}  // namespace tamblor
