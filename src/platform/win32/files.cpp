// Regular files opened for reading; devices, pipes and folders are refused
// by their attributes or type before anything is read from them.
#include "platform/files.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

// Sole owner of the handle. Copying is forbidden because two owners would close the same handle
// twice.
struct InputFile {
    explicit InputFile(HANDLE h) : handle(h) {}
    ~InputFile() { CloseHandle(handle); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    HANDLE handle;
};

void InputFileCloser::operator()(InputFile* file) const noexcept { std::unique_ptr<InputFile> owned(file); }

namespace {

FileKind kindOfHandle(HANDLE handle) {
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return FileKind::Regular;
    case FILE_TYPE_CHAR: return FileKind::Device;
    case FILE_TYPE_PIPE: return FileKind::Fifo;
    default: return FileKind::Other;
    }
}

// Must directly follow the failed call, as a later system call may overwrite the last error.
FileKind missingOrUnreadable() {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Missing : FileKind::Unreadable;
}

}  // namespace

FileKind fileKind(const std::string& utf8Path) {
    std::wstring path = toWide(utf8Path);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return missingOrUnreadable();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Device;
    return FileKind::Regular;
}

// Checks twice: by path before opening, then by handle, because the name may lead to something
// else by then. `file` is set only when every step has succeeded; otherwise it stays null and
// `kind` tells why.
OpenedInput openInput(const std::string& utf8Path) {
    OpenedInput result;
    result.kind = fileKind(utf8Path);
    if (result.kind != FileKind::Regular) return result;
    // Sharing for writing lets the open succeed while another program has the file open for
    // writing.
    HANDLE handle = CreateFileW(toWide(utf8Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.kind = missingOrUnreadable();
        return result;
    }
    // From here on the early returns close the handle through `file`.
    InputHandle file(std::make_unique<InputFile>(handle).release());
    result.kind = kindOfHandle(handle);
    LARGE_INTEGER size{};
    if (result.kind != FileKind::Regular) return result;
    if (!GetFileSizeEx(handle, &size)) {
        result.kind = FileKind::Unreadable;
        return result;
    }
    result.size = static_cast<std::uint64_t>(size.QuadPart);
    result.file = std::move(file);
    return result;
}

// One call reads at most 1 GiB, so a larger request comes back short and the caller has to repeat
// it. True with `got` at 0 means the end of the file, provided that `capacity` was not 0.
bool readInput(InputFile& file, std::uint8_t* out, std::size_t capacity, std::size_t& got) {
    constexpr std::size_t kMaxCall = 1u << 30;  // ReadFile counts in 32 bits
    DWORD n = 0;
    bool ok = ReadFile(file.handle, out, static_cast<DWORD>(capacity < kMaxCall ? capacity : kMaxCall), &n, nullptr);
    got = n;
    return ok;
}

}  // namespace tamblor::platform
