#pragma once

#include "Stream.h"

#include <cstdint>

// Packed load results: the line's low 16 bits plus one of these kinds, or a
// 1-based column, times 65536.
constexpr int32_t LoadOk = 0;
constexpr int32_t LoadNoImage = -1;
constexpr int32_t LoadUnexpectedEnd = -3;
constexpr int32_t LoadKindUnknownRecordType = 0x5000;
constexpr int32_t LoadKindChecksum = 0x6000;
constexpr int32_t LoadKindAddressOverflow = 0x7000;

constexpr int32_t UploadImageSize = 16128;  // 0x3F00, the device's flash below the bootloader
constexpr int32_t UploadBlockSize = 16;
constexpr int32_t HexLineLimit = 255;  // characters of a container line, without the NUL

// The flash image an upload sends, loaded from the container's Intel HEX
// text with every pair of data bytes swapped, and its map of used blocks.
class THexFile {
public:
    THexFile() = default;
    ~THexFile();
    THexFile(const THexFile&) = delete;  // owns its buffers
    THexFile& operator=(const THexFile&) = delete;

    // Frees a present image and allocates size bytes; on failure Image stays null.
    void AllocateImage(int32_t size);
    // Reads the container's payload from offset 32 into the image, which is
    // first erased to 0xFF. Returns 0 at the end record, -1 without an image,
    // -3 when the container ends first, or a packed line failure.
    int32_t LoadFromContainer(TStream& stream);
    // Builds BlockUsed and returns the number of blocks holding a byte other
    // than 0xFF, or -1 when the map (or the image) is missing.
    int32_t CountUsedBlocks(int32_t blockSize);

    int32_t ImageSize = 0;          // valid addresses are below it (unsigned)
    uint8_t* Image = nullptr;       // owned; erased flash is 0xFF
    int32_t BlockSlots = 0;         // entries of BlockUsed
    int32_t BlockSize = 0;          // bytes per block, as last counted
    uint8_t* BlockUsed = nullptr;   // owned; 1 per block that holds programmed bytes
    // The full number of the line a load failed on: the packed result keeps
    // only its low 16 bits, and a container can hold more lines than that. 0
    // after a load that did not fail on a line.
    int32_t ErrorLine = 0;

private:
    void ReleaseBlockMap();

    int32_t BlockCapacity_ = 0;  // bytes allocated for BlockUsed, reused by later counts
};
