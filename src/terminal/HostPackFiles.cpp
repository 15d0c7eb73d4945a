#include "HostPackFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opened without waiting, then taken only when it is a regular file, which
// reads as ever with O_NONBLOCK set.
std::FILE* THostPackFiles::OpenInput(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat file = {};
    std::FILE* input = nullptr;
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
        input = fdopen(fd, "rb");
    if (input == nullptr)
        close(fd);
    return input;
}
