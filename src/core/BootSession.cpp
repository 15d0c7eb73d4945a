/*
 * Turns a firmware container into what a session sends. PrepareSessionImage loads the image and
 * counts its used blocks; the other functions settle how many blocks go out, frame each one and
 * express the progress. They keep no state of their own between calls.
 */
#include "BootSession.h"

#include "LoadMessage.h"
#include "Stream.h"

#include <algorithm>

uint16_t BlockChecksum(const uint8_t* bytes, int32_t count)
{
    uint16_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum = static_cast<uint16_t>(sum + bytes[i]);
    return sum;
}

bool BuildBlockFrame(const uint8_t* image, int32_t imageSize, int32_t block, TBlockFrame& frame)
{
    // Widened before multiplying so a large block number cannot overflow past the range test.
    // Block 1007 ends at 16128, the last that fits a full image.
    const int64_t first = static_cast<int64_t>(block) * UploadBlockSize;
    if (image == nullptr || block < 0 || first + UploadBlockSize > imageSize)
        return false;
    frame[0] = FrameLead;
    std::copy(image + first, image + first + UploadBlockSize, frame.begin() + 1);
    // The lead byte is not summed. Sixteen 0xFF bytes give 0x0FF0, so 0xF0 is sent.
    frame[BlockFrameSize - 1] = static_cast<uint8_t>(BlockChecksum(frame.data() + 1, UploadBlockSize) & 0xFF);
    return true;
}

int32_t BlocksUpToLastUsed(const uint8_t* blockUsed, int32_t slots)
{
    if (blockUsed == nullptr)
        return 0;
    for (int32_t n = slots; n > 0; --n)
        if (blockUsed[n - 1] != 0)
            return n;
    return 0;
}

int32_t RoundToPages(int32_t blockCount, int32_t pageSize)
{
    const int32_t blocksPerPage = pageSize / UploadBlockSize;
    if (blocksPerPage <= 0)
        return blockCount;
    // With 64-byte pages, 4 blocks each, 5 blocks become (5 + 3) / 4 * 4 = 8.
    const int64_t rounded =
        (static_cast<int64_t>(blockCount) + blocksPerPage - 1) / blocksPerPage * blocksPerPage;
    return static_cast<int32_t>(std::min<int64_t>(rounded, UploadImageBlocks));
}

int32_t ProgressPercent(int32_t acknowledged, int32_t blockCount)
{
    if (blockCount <= 0)
        return 0;
    // Rounds down, so 1007 of 1008 shows 99 and only a full count shows 100.
    const int64_t percent = static_cast<int64_t>(acknowledged) * 100 / blockCount;
    return static_cast<int32_t>(std::clamp<int64_t>(percent, 0, 100));
}

bool PrepareSessionImage(THexFile& image, TStream* container, int32_t& usedBlocks, std::string& message)
{
    image.AllocateImage(UploadImageSize);
    const int32_t loaded = container != nullptr ? image.LoadFromContainer(*container) : LoadNoImage;
    if (loaded != LoadOk) {
        message = LoadResultMessage(loaded, image.ErrorLine);
        return false;
    }
    usedBlocks = image.CountUsedBlocks(UploadBlockSize);
    if (usedBlocks <= 0) {
        message = BlockCountMessage(usedBlocks);
        return false;
    }
    return true;
}
