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

    ~OutputFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        if (!temporary.empty()) DeleteFileW(temporary.c_str());
        unregisterPending(slot);
    }
};

void OutputFileCloser::operator()(OutputFile* file) const noexcept { std::unique_ptr<OutputFile> owned(file); }

OutputHandle createOutput(const std::string& utf8Target) {
    if (utf8Target.empty()) return nullptr;
    auto file = std::make_unique<OutputFile>();
    file->target = toWide(utf8Target);
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::wstring name = file->target + L".tmp" + std::to_wstring(attempt);
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        file->handle = handle;
        file->temporary = name;
        file->deleteOnClose = markForDeletion(handle, true);
        file->slot = registerPending(name);
        return OutputHandle(file.release());
    }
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
        if (!WriteFile(file.handle, bytes, chunk, &written, &at) || written == 0) file.failed = true;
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
    if (!SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle)) file.failed = true;
    return !file.failed;
}

bool commitOutput(OutputFile& file) {
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    bool ok = !file.failed && (!file.deleteOnClose || markForDeletion(file.handle, false)) &&
              FlushFileBuffers(file.handle);
    ok = CloseHandle(file.handle) && ok;
    file.handle = INVALID_HANDLE_VALUE;
    if (ok && MoveFileExW(file.temporary.c_str(), file.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        file.temporary.clear();
        unregisterPending(file.slot);
        file.slot = -1;
        return true;
    }
    return false;
}

bool outputIsUnnamed(const OutputFile&) { return false; }

}  // namespace tamblor::platform
