#include "ReleaseFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads to the end, or to one byte past the limit: a file may grow while it is read.
bool ReadUpToLimit(int fd, std::vector<uint8_t>& bytes)
{
    size_t size = 0;
    // With exactly the limit read, one more read still runs: it tells a file that ends there from
    // a larger one.
    while (size <= ReleaseSizeLimit) {
        bytes.resize(size + 65536);
        const ssize_t count = read(fd, bytes.data() + size, bytes.size() - size);
        // size has not moved, so the same place is read again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        size += static_cast<size_t>(count);
    }
    // Drops the part of the last 65536-byte step that was not filled.
    bytes.resize(size);
    return true;
}

}  // namespace

TReleaseRead ReadReleaseFile(const std::string& name, std::vector<uint8_t>& bytes)
{
    // Not held up by a pipe without a writer or a device that waits.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return TReleaseRead::NotOpened;
    struct stat file = {};
    TReleaseRead result = TReleaseRead::NotOpened;
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        if (static_cast<uint64_t>(file.st_size) > ReleaseSizeLimit)
            result = TReleaseRead::TooLarge;
        else if (ReadUpToLimit(fd, bytes))
            result = bytes.size() > ReleaseSizeLimit ? TReleaseRead::TooLarge : TReleaseRead::Read;
    }
    close(fd);
    return result;
}
