// Writes the empty firmware container that a fresh build carries.

#include "Container.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_container OUTPUT\n");
        return 2;
    }
    const std::vector<uint8_t> container = MakeEmptyContainer();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(container.data(), 1, container.size(), out) == container.size();
    // fclose comes first so the file is closed even after a short write; it also flushes buffered
    // bytes, so a full disk may only show up here.
    return std::fclose(out) == 0 && written ? 0 : 1;
}
