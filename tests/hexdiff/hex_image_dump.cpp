// Loads a plain Intel HEX file the way an upload does, through a scrambled
// container, and writes the resulting 16128-byte image as raw bytes.
// Prints "result <load result> blocks <used blocks>"; exits 0 when the load
// succeeded, 2 when it failed, 1 on a usage or file error.

#include "ContainerTestSupport.h"
#include "HexFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HEX-FILE IMAGE-OUT\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > static_cast<size_t>(PayloadSize)) {
        std::fprintf(stderr, "%s does not fit the payload area\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> container = MakeContainer(text);
    TByteStream stream(container.data(), container.size());

    THexFile hex;
    hex.AllocateImage(UploadImageSize);
    const int32_t result = hex.LoadFromContainer(stream);
    const int32_t blocks = result == LoadOk ? hex.CountUsedBlocks(UploadBlockSize) : -1;
    std::printf("result %d blocks %d\n", static_cast<int>(result), static_cast<int>(blocks));

    std::ofstream out(argv[2], std::ios::binary);
    if (hex.Image != nullptr)
        out.write(reinterpret_cast<const char*>(hex.Image), hex.ImageSize);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return result == LoadOk ? 0 : 2;
}
