#include "ReleaseFile.h"

#include "RegularFile.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Reads to the end, or to one byte past the limit: a file may grow while it is read.
bool ReadUpToLimit(int fd, std::vector<uint8_t>& bytes)
{
    size_t size = 0;
    while (size <= ReleaseSizeLimit) {
        bytes.resize(size + 65536);
        const ssize_t count = read(fd, bytes.data() + size, bytes.size() - size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        size += static_cast<size_t>(count);
    }
    bytes.resize(size);
    return true;
}

}  // namespace

TReleaseRead ReadReleaseFile(const std::string& name, std::vector<uint8_t>& bytes)
{
    uint64_t size = 0;
    const int fd = OpenRegularFile(name.c_str(), size);
    if (fd < 0)
        return TReleaseRead::NotOpened;
    TReleaseRead result = TReleaseRead::NotOpened;
    if (size > ReleaseSizeLimit)
        result = TReleaseRead::TooLarge;
    else if (ReadUpToLimit(fd, bytes))
        result = bytes.size() > ReleaseSizeLimit ? TReleaseRead::TooLarge : TReleaseRead::Read;
    close(fd);
    return result;
}
