// Regular files opened for reading. A FIFO or a terminal is never opened: it
// would wait for a writer, or reset a chip through its modem lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace tamblor::platform {

struct InputFile {
    explicit InputFile(int descriptor) : fd(descriptor) {}
    ~InputFile() { ::close(fd); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    int fd;
};

void InputFileCloser::operator()(InputFile* file) const noexcept { std::unique_ptr<InputFile> owned(file); }

namespace {

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

}  // namespace

FileKind fileKind(const std::string& utf8Path) {
    struct stat info {};
    if (::stat(utf8Path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileKind::Missing : FileKind::Unreadable;
    return kindOf(info.st_mode);
}

OpenedInput openInput(const std::string& utf8Path) {
    OpenedInput result;
    result.kind = fileKind(utf8Path);
    if (result.kind != FileKind::Regular) return result;
    // O_NONBLOCK in case the name was swapped for a FIFO since the look.
    int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result.kind = errno == ENOENT ? FileKind::Missing : FileKind::Unreadable;
        return result;
    }
    InputHandle file(std::make_unique<InputFile>(fd).release());
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.kind = FileKind::Unreadable;
        return result;
    }
    result.kind = kindOf(info.st_mode);
    if (result.kind != FileKind::Regular) return result;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result.size = static_cast<std::uint64_t>(info.st_size);
    result.file = std::move(file);
    return result;
}

bool readInput(InputFile& file, std::uint8_t* out, std::size_t capacity, std::size_t& got) {
    got = 0;
    for (;;) {
        ssize_t n = ::read(file.fd, out, capacity);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

}  // namespace tamblor::platform
