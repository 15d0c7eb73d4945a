#pragma once

// The arithmetic of an upload session: which blocks go out, how they are
// framed, how the count follows the device's page size, and the progress.

#include "DeviceLink.h"
#include "HexFile.h"
#include "WireBytes.h"

#include <cstdint>
#include <string>

class TStream;

constexpr int32_t UploadImageBlocks = UploadImageSize / UploadBlockSize;  // 1008
constexpr uint8_t FrameLead = WireBytes::FrameLead;

// The sum of count bytes taken as unsigned values, kept to 16 bits as the
// window's BlockChecksum returns it; the frame carries its low 8 bits.
uint16_t BlockChecksum(const uint8_t* bytes, int32_t count);

// ';', the 16 image bytes of block n, the low 8 bits of their sum. False,
// and the frame untouched, when the block does not lie wholly in the image.
bool BuildBlockFrame(const uint8_t* image, int32_t imageSize, int32_t block, TBlockFrame& frame);

// The blocks a session sends before rounding: up to and including the last
// block that holds a programmed byte, so that a gap in the code, or a block
// of erased bytes inside it, leaves nothing behind it unsent.
int32_t BlocksUpToLastUsed(const uint8_t* blockUsed, int32_t slots);

// The count rounded up to whole pages of the device, never past the image.
// A page smaller than one block leaves the count as it is.
int32_t RoundToPages(int32_t blockCount, int32_t pageSize);

// The share of blocks acknowledged, in percent, 0 to 100.
int32_t ProgressPercent(int32_t acknowledged, int32_t blockCount);

// Loads a container's image as a session sends it (a null container holds
// none) and counts its used blocks. False with the message to show when
// the image cannot be loaded or holds no programmed block.
bool PrepareSessionImage(THexFile& image, TStream* container, int32_t& usedBlocks, std::string& message);
