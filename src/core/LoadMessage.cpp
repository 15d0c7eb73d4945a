/*
 * Turns the numbers returned by a HEX load and a block count into the text to show, with an empty
 * string meaning there is nothing to report. The fixed negative codes are handled first; a
 * positive result is then split into a line in its low half and a kind or column in its high half.
 */
#include "LoadMessage.h"

#include "HexFile.h"

#include <cstdio>

namespace {

const char* const NotEnoughMemoryText = "Not enought memory !";
const char* const UnexpectedEndText = "Unexpected end of file !";
const char* const AddressOverflowFormat = "Address space overflow (line:%i) !";
const char* const ChecksumErrorFormat = "Checksum error (line:%i) !";
const char* const UnknownRecordTypeFormat = "Unknown rectype (line:%i) !";
const char* const FieldErrorFormat = "Error in file (line:%i, char:%i) !";
const char* const EmptyHexFileText = "Empty hex file !";

constexpr int MessageBufferSize = 512;

// The line a packed result names, or the full one when it belongs to the result.
int32_t FailedLine(int32_t loadResult, int32_t errorLine)
{
    const int32_t packedLine = loadResult & 0xFFFF;
    return errorLine > 0 && (errorLine & 0xFFFF) == packedLine ? errorLine : packedLine;
}

std::string Format(const char* format, int32_t line, int32_t column = 0)
{
    char text[MessageBufferSize];
    // Formats with one placeholder ignore the extra column argument, which printf functions
    // permit.
    std::snprintf(text, sizeof text, format, static_cast<int>(line), static_cast<int>(column));
    return text;
}

}  // namespace

std::string LoadResultMessage(int32_t loadResult, int32_t errorLine)
{
    if (loadResult == LoadNoImage)
        return NotEnoughMemoryText;
    if (loadResult == LoadUnexpectedEnd)
        return UnexpectedEndText;
    // Zero is success; negative codes not handled above also yield no text.
    if (loadResult <= 0)
        return std::string();
    const int32_t line = FailedLine(loadResult, errorLine);
    const int32_t kindOrColumn = static_cast<int32_t>(static_cast<uint32_t>(loadResult) >> 16);
    switch (kindOrColumn) {
    case LoadKindAddressOverflow:
        return Format(AddressOverflowFormat, line);
    case LoadKindChecksum:
        return Format(ChecksumErrorFormat, line);
    case LoadKindUnknownRecordType:
        return Format(UnknownRecordTypeFormat, line);
    // Anything but a known kind is a column. The loader's columns stay far below 0x5000: with a
    // count of 255 the checksum is at 10 + 510 = 520.
    default:
        return Format(FieldErrorFormat, line, kindOrColumn);
    }
}

std::string BlockCountMessage(int32_t usedBlocks)
{
    // A negative count means the image or its block map was missing; zero means every byte is
    // still 0xFF.
    if (usedBlocks < 0)
        return NotEnoughMemoryText;
    if (usedBlocks == 0)
        return EmptyHexFileText;
    return std::string();
}
