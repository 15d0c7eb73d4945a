#include "HostPackFiles.h"

#include "RegularFile.h"

#include <unistd.h>

std::FILE* THostPackFiles::OpenInput(const char* path)
{
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, size);
    if (fd < 0)
        return nullptr;
    std::FILE* input = fdopen(fd, "rb");
    if (input == nullptr)
        close(fd);
    return input;
}
