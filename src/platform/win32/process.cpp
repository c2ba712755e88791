/*
 * Runs a child process and captures its standard output through a pipe, and manages temporary
 * files that are deleted along with their owner. The child inherits the pipe's write end and
 * copies of our standard input and error; after the start our own ends of these are closed, the
 * output is read to its end, and only then is the exit code fetched. Text is UTF-8 outside and
 * UTF-16 towards the system.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/process.h"
#include "platform/windows_command_line.h"

namespace tamblor::platform {

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only counts units. With an explicit length no terminator is counted, so the
    // two bytes of "é" give a size of 1.
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    return wide;
}

std::string narrow(const wchar_t* wide) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // With -1 the count includes the terminator: 1 is an empty text and 0 a failure. "é" gives 3,
    // cut back to 2 below.
    if (bytes <= 1) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(bytes) - 1);
    return utf8;
}

// A kernel handle that closes itself.
struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
        // Makes a second reset harmless: runProcess closes handles early and the destructor runs
        // again later.
        value = nullptr;
    }
};

// The child gets copies of our standard input and error that it may inherit;
// the originals need not be inheritable.
void inheritableCopy(DWORD which, Handle& copy) {
    HANDLE original = GetStdHandle(which);
    // The copy stays null here, and the child is then started without that standard handle.
    if (original == nullptr || original == INVALID_HANDLE_VALUE) return;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, original, self, &copy.value, 0, TRUE, DUPLICATE_SAME_ACCESS)) copy.value = nullptr;
}

void readAll(HANDLE from, std::string& out) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv) {
    ProcessResult result;
    if (argv.empty()) return result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(&readEnd.value, &writeEnd.value, &inherit, 0)) return result;
    // Both ends were created inheritable; the child must get only the write end, or it would hold
    // a reader of its own pipe.
    SetHandleInformation(readEnd.value, HANDLE_FLAG_INHERIT, 0);
    Handle input, error;
    inheritableCopy(STD_INPUT_HANDLE, input);
    inheritableCopy(STD_ERROR_HANDLE, error);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = writeEnd.value;
    startup.hStdError = error.value;
    std::wstring commandLine = widen(windowsCommandLine(argv));  // CreateProcessW may write into it
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return result;
    // Tells a child that ran from one that could not be launched; every earlier return leaves it
    // as constructed.
    result.started = true;
    Handle processHandle(process.hProcess);
    CloseHandle(process.hThread);
    writeEnd.reset();  // the child holds the only writer now, so its end ends the read
    input.reset();
    error.reset();
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // would never exit.
    readAll(readEnd.value, result.output);
    WaitForSingleObject(processHandle.value, INFINITE);
    DWORD code = 0;
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    if (GetExitCodeProcess(processHandle.value, &code)) result.exitCode = static_cast<int>(code);
    return result;
}

// An empty path means that no file is owned, as after a move or a failed createTempFile.
TempFile::~TempFile() {
    if (!path.empty()) DeleteFileW(widen(path).c_str());
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        if (!path.empty()) DeleteFileW(widen(path).c_str());
        path = std::move(other.path);
        // Without this the moved-from object would delete the file that now belongs to this one.
        other.path.clear();
    }
    return *this;
}

TempFile createTempFile(const char* prefix) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // For a buffer that is too small the call returns the size it needs, so a result above
    // MAX_PATH is a failure too.
    if (length == 0 || length > MAX_PATH) return TempFile();
    wchar_t name[MAX_PATH];
    // Unique number 0: the system picks one and creates the empty file.
    if (GetTempFileNameW(folder, widen(prefix).c_str(), 0, name) == 0) return TempFile();
    return TempFile(narrow(name));
}

}  // namespace tamblor::platform
