#include "ReleaseFile.h"

#include "FrontTexts.h"
#include "RegularFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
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

TReleaseRead ReadReleaseFile(const std::string& name, std::vector<uint8_t>& bytes, int& error)
{
    uint64_t size = 0;
    errno = 0;
    const int fd = OpenRegularFile(name.c_str(), size);
    error = errno;  // 0 where the open succeeded on something else than a file (close keeps errno then)
    if (fd < 0)
        return TReleaseRead::NotOpened;
    TReleaseRead result = TReleaseRead::NotOpened;
    if (size > ReleaseSizeLimit)
        result = TReleaseRead::TooLarge;
    else if (ReadUpToLimit(fd, bytes))
        result = bytes.size() > ReleaseSizeLimit ? TReleaseRead::TooLarge : TReleaseRead::Read;
    else
        error = errno;
    close(fd);
    return result;
}

std::string ReleaseNotOpenedReason(const std::string& name, int error)
{
    struct stat file = {};
    if (stat(name.c_str(), &file) != 0)
        error = errno;  // what the name itself fails on, as the open saw it
    else if (S_ISDIR(file.st_mode))
        return FrontTexts::ReleaseIsAFolder;
    else if (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode))
        return FrontTexts::ReleaseIsADevice;
    else if (S_ISFIFO(file.st_mode) || S_ISSOCK(file.st_mode))
        return FrontTexts::ReleaseIsAPipe;
    if (error == ENOENT)
        return FrontTexts::ReleaseNoSuchFile;
    if (error == EACCES || error == EPERM)
        return FrontTexts::ReleasePermissionDenied;
    return error != 0 ? std::strerror(error) : FrontTexts::ReleaseNotAFile;
}
