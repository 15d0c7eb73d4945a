/*
 * Replaces a file by writing a temporary one and renaming it, so that its path shows the old
 * content or the complete new one. CheckOutputPath resolves a symbolic link to the file behind it,
 * and WriteWhole needs that resolved path, since it refuses a link. Both report failure as false
 * with a message in error.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Missing is fine: the rename creates it.
bool MissingOrRegular(const std::string& path)
{
    // lstat looks at the link itself, so a symbolic link does not count as regular here.
    struct stat st{};
    return ::lstat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    // write may take only part of the data, so the loop offers the rest from where it stopped.
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The mask can be read only by setting it, hence the second call that puts it back. A mask of 022
// gives 0644.
mode_t CreationMode()
{
    // What fopen would have given: mkstemp makes the file 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool CheckOutputPath(const std::string& path, std::string& usable, std::string& error)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return error = SystemError(path), false;
        usable = path;
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        usable = path;
        return true;
    }
    if (!S_ISLNK(st.st_mode))
        return error = path + " exists and is not a regular file", false;
    // With a null buffer realpath allocates the result, which is freed once copied.
    char* target = ::realpath(path.c_str(), nullptr);
    if (!target)
        return error = SystemError(path + " is a symbolic link to nothing usable"), false;
    usable = target;
    std::free(target);
    if (::stat(usable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return error = path + " is a symbolic link to something that is not a regular file", false;
    return true;
}

bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string& error)
{
    // A fresh name nobody could have planted anything at, in the same folder
    // so the rename stays on one file system.
    const std::string pattern = path + ".bootsim-XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return error = SystemError(path), false;
    const bool written = ::fchmod(fd, CreationMode()) == 0 && WriteAll(fd, data, size);
    // Closes even after a failed write, and its result counts because some file systems report a
    // write error only here.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        error = SystemError(path);
    else if (!MissingOrRegular(path))
        error = path + " is no longer a regular file: not replaced";
    else if (::rename(temporary.data(), path.c_str()) != 0)
        error = SystemError(path);
    else
        return true;
    ::unlink(temporary.data());
    return false;
}
