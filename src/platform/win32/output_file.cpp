// Output files on Windows: a temporary file beside the target, moved over it
// when complete. Until then it is marked for deletion, so the system removes
// it when the handle closes, even when the program is killed; the mark is
// taken back just before the move. Where the mark cannot be set, a console
// control handler (Ctrl-C, Ctrl-Break, closing the window) removes the
// temporary files that exist at that moment.
#include <array>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

namespace {

constexpr int kTemporaryNameTries = 100;

// The handler runs on a thread of its own, so the names are published with
// an atomic flag after their text is complete.
constexpr std::size_t kPendingSlots = 16;
struct PendingSlot {
    std::atomic<bool> claimed{false};  // taken by a writer (several boards write at once)
    std::atomic<bool> used{false};
    std::wstring path;
};
std::array<PendingSlot, kPendingSlots> g_pending;  // process-wide: the console event reaches the process

void removePendingFiles() {
    for (PendingSlot& slot : g_pending)
        if (slot.used.load()) DeleteFileW(slot.path.c_str());
}

BOOL WINAPI onConsoleEvent(DWORD) {
    removePendingFiles();
    return FALSE;  // the default handling ends the program
}

void installHandlerOnce() {
    static const bool installed = [] {
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
        std::atexit(removePendingFiles);  // an exit() on a fatal error skips the destructors
        return true;
    }();
    (void)installed;
}

int registerPending(const std::wstring& path) {
    installHandlerOnce();
    for (std::size_t i = 0; i < g_pending.size(); ++i) {
        PendingSlot& slot = g_pending[i];
        bool free = false;
        if (!slot.claimed.compare_exchange_strong(free, true)) continue;
        slot.path = path;
        slot.used.store(true);
        return static_cast<int>(i);
    }
    return -1;
}

void unregisterPending(int slot) {
    if (slot < 0) return;
    g_pending[static_cast<std::size_t>(slot)].used.store(false);
    g_pending[static_cast<std::size_t>(slot)].claimed.store(false);
}

bool markForDeletion(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

struct OutputFile {
    std::wstring target;
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool failed = false;
    bool deleteOnClose = false;
    int slot = -1;
    std::string error;  // the system's words for the first failure

    // Records the failure the last call reported; false, for the caller to return.
    bool fail() {
        DWORD code = GetLastError();
        failed = true;
        if (error.empty()) error = systemText(code);
        return false;
    }

    ~OutputFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        if (!temporary.empty()) DeleteFileW(temporary.c_str());
        unregisterPending(slot);
    }
};

void OutputFileCloser::operator()(OutputFile* file) const noexcept { std::unique_ptr<OutputFile> owned(file); }

OutputHandle createOutput(const std::string& utf8Target, std::string* whyNot) {
    if (utf8Target.empty()) {
        if (whyNot != nullptr) *whyNot = systemText(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    auto file = std::make_unique<OutputFile>();
    file->target = toWide(utf8Target);
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::wstring name = file->target + L".tmp" + std::to_wstring(attempt);
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS) continue;
            if (whyNot != nullptr) *whyNot = systemText(code);
            return nullptr;
        }
        file->handle = handle;
        file->temporary = name;
        file->deleteOnClose = markForDeletion(handle, true);
        file->slot = registerPending(name);
        return OutputHandle(file.release());
    }
    if (whyNot != nullptr) *whyNot = systemText(ERROR_FILE_EXISTS);  // every temporary name was taken
    return nullptr;
}

bool writeOutput(OutputFile& file, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    if (file.handle == INVALID_HANDLE_VALUE || file.failed) return false;
    while (length > 0 && !file.failed) {
        constexpr std::size_t kMaxCall = 1u << 30;
        DWORD chunk = static_cast<DWORD>(length < kMaxCall ? length : kMaxCall);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(file.handle, bytes, chunk, &written, &at)) return file.fail();
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);  // nothing taken, and no reason given: the room ran out
            return file.fail();
        }
        bytes += written;
        length -= written;
        offset += written;
    }
    return !file.failed;
}

bool truncateOutput(OutputFile& file, std::uint64_t length) {
    if (file.handle == INVALID_HANDLE_VALUE || file.failed) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle)) return file.fail();
    return true;
}

bool reserveOutput(OutputFile& file, std::uint64_t length) {
    if (file.handle == INVALID_HANDLE_VALUE || file.failed) return false;
    // A new end of file takes its clusters at once; what lies before it reads as zeros.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (SetFileInformationByHandle(file.handle, FileEndOfFileInfo, &end, sizeof end)) return true;
    return file.fail();
}

bool commitOutput(OutputFile& file) {
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    bool ok = !file.failed && (!file.deleteOnClose || markForDeletion(file.handle, false) || file.fail()) &&
              (FlushFileBuffers(file.handle) || file.fail());
    if (!CloseHandle(file.handle) && ok) ok = file.fail();
    file.handle = INVALID_HANDLE_VALUE;
    if (!ok) return false;
    if (MoveFileExW(file.temporary.c_str(), file.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        file.temporary.clear();
        unregisterPending(file.slot);
        file.slot = -1;
        return true;
    }
    return file.fail();
}

bool outputIsUnnamed(const OutputFile&) { return false; }

std::string outputError(const OutputFile& file) { return file.error; }

}  // namespace tamblor::platform
