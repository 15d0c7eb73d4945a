#include "HexFile.h"

#include "Container.h"
#include "ContainerLine.h"
#include "Scrambler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t RecordDataSize = 256;  // a two-digit byte count is at most 0xFF

constexpr int32_t ColumnStartCode = 1;
constexpr int32_t ColumnByteCount = 2;
constexpr int32_t ColumnAddress = 4;
constexpr int32_t ColumnRecordType = 8;
constexpr int32_t ColumnData = 10;

constexpr int32_t RecordData = 0x00;
constexpr int32_t RecordEndOfFile = 0x01;
constexpr int32_t RecordSegmentAddress = 0x02;
constexpr int32_t RecordLinearAddress = 0x04;

// What one line gives: carry on, stop at the end record, or fail with a
// column or kind for the packed result.
constexpr int32_t LineDone = 0;
constexpr int32_t LineEndRecord = -1;

struct TRecord {
    int32_t Count = 0;
    int32_t Address = 0;
    int32_t Type = 0;
    uint32_t Sum = 0;  // only its low 8 bits matter
    uint8_t Data[RecordDataSize] = {};  // pairs already swapped
};

struct TAddressing {
    bool Segment = false;  // linear until a type 02 record
    uint32_t Base = 0;
};

int32_t PackLineResult(int32_t line, int32_t kindOrColumn)
{
    return static_cast<int32_t>((static_cast<uint32_t>(kindOrColumn) << 16) |
                                (static_cast<uint32_t>(line) & 0xFFFFu));
}

int32_t TextLength(const char* text)
{
    const void* end = std::memchr(text, '\0', HexLineLimit + 1);
    return end ? static_cast<int32_t>(static_cast<const char*>(end) - text) : HexLineLimit;
}

// Converts the field at the 1-based column as "%x" does, on the field's own
// text only: cut where the line ends, empty when it begins behind the end.
bool ReadHexField(const char* text, int32_t length, int32_t column, int32_t width, int32_t& value)
{
    const int32_t start = column - 1;
    if (start < 0 || start >= length)
        return false;
    char field[8];
    const int32_t size = length - start < width ? length - start : width;
    std::memcpy(field, text + start, static_cast<size_t>(size));
    field[size] = '\0';
    unsigned int converted = 0;
    if (std::sscanf(field, "%x", &converted) != 1)
        return false;
    value = static_cast<int32_t>(converted);
    return true;
}

// Reads data byte j of the text into record data byte slot; 0 or the column.
int32_t ReadDataByte(const char* text, int32_t length, int32_t j, int32_t slot, TRecord& record)
{
    const int32_t column = ColumnData + 2 * j;
    int32_t value = 0;
    if (!ReadHexField(text, length, column, 2, value))
        return column;
    record.Data[slot] = static_cast<uint8_t>(value);
    record.Sum += static_cast<uint32_t>(value);
    return 0;
}

int32_t ReadRecordHead(const char* text, int32_t length, TRecord& record)
{
    if (!ReadHexField(text, length, ColumnByteCount, 2, record.Count) || record.Count < 0)
        return ColumnByteCount;  // a negative count would put the checksum in front of the line
    if (!ReadHexField(text, length, ColumnAddress, 4, record.Address))
        return ColumnAddress;
    if (!ReadHexField(text, length, ColumnRecordType, 2, record.Type))
        return ColumnRecordType;
    const uint32_t address = static_cast<uint32_t>(record.Address);
    record.Sum = static_cast<uint32_t>(record.Count) + ((address >> 8) & 0xFFu) + (address & 0xFFu) +
                 static_cast<uint32_t>(record.Type);
    return 0;
}

// The data bytes, each pair stored swapped; within a pair the second byte is
// read first. An unpaired last byte keeps its own offset.
int32_t ReadRecordData(const char* text, int32_t length, TRecord& record)
{
    const int32_t pairs = record.Count / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        if (int32_t column = ReadDataByte(text, length, 2 * k + 1, 2 * k, record))
            return column;
        if (int32_t column = ReadDataByte(text, length, 2 * k, 2 * k + 1, record))
            return column;
    }
    if (record.Count % 2 != 0)
        return ReadDataByte(text, length, record.Count - 1, record.Count - 1, record);
    return 0;
}

// Returns 0 with the record read and its checksum tested, or the column of
// the field that cannot be read, or the checksum kind.
int32_t ReadRecord(const char* text, int32_t length, TRecord& record)
{
    if (text[0] != ':')
        return ColumnStartCode;
    if (int32_t column = ReadRecordHead(text, length, record))
        return column;
    if (int32_t column = ReadRecordData(text, length, record))
        return column;
    const int32_t checksumColumn = ColumnData + 2 * record.Count;
    int32_t checksum = 0;
    if (!ReadHexField(text, length, checksumColumn, 2, checksum))
        return checksumColumn;
    record.Sum += static_cast<uint32_t>(checksum);
    return (record.Sum & 0xFFu) != 0 ? LoadKindChecksum : 0;
}

// The value of a type 02 or 04 record: its first two data bytes in text order.
uint32_t AddressValue(const TRecord& record)
{
    return (static_cast<uint32_t>(record.Data[1]) << 8) | record.Data[0];
}

int32_t StoreData(const TRecord& record, const TAddressing& addressing, uint8_t* image, int32_t imageSize)
{
    for (int32_t i = 0; i < record.Count; ++i) {
        const uint32_t offset = static_cast<uint32_t>(record.Address) + static_cast<uint32_t>(i);
        // In segment mode the offset wraps within its 64 KiB segment.
        const uint32_t address = addressing.Base + (addressing.Segment ? (offset & 0xFFFFu) : offset);
        if (address >= static_cast<uint32_t>(imageSize))
            return LoadKindAddressOverflow;
        image[address] = record.Data[i];
    }
    return LineDone;
}

int32_t ApplyRecord(const TRecord& record, TAddressing& addressing, uint8_t* image, int32_t imageSize)
{
    switch (record.Type) {
    case RecordData:
        return StoreData(record, addressing, image, imageSize);
    case RecordEndOfFile:
        return LineEndRecord;
    case RecordSegmentAddress:
    case RecordLinearAddress:
        // Without two data bytes there is no value: report where the missing byte belongs.
        if (record.Count < 2)
            return ColumnData + 2 * record.Count;
        addressing.Segment = record.Type == RecordSegmentAddress;
        addressing.Base = addressing.Segment ? AddressValue(record) << 4 : AddressValue(record) << 16;
        return LineDone;
    default:
        return LoadKindUnknownRecordType;
    }
}

}  // namespace

THexFile::~THexFile()
{
    std::free(Image);
    std::free(BlockUsed);
}

void THexFile::AllocateImage(int32_t size)
{
    std::free(Image);
    Image = nullptr;
    ImageSize = size;
    if (size >= 0)
        Image = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1u));
}

int32_t THexFile::LoadFromContainer(TStream& stream)
{
    ErrorLine = 0;
    if (Image == nullptr)
        return LoadNoImage;
    stream.Seek(PayloadOffset, soFromBeginning);
    std::memset(Image, 0xFF, static_cast<size_t>(ImageSize));
    ResetScrambler();

    TAddressing addressing;
    TRecord record;
    char text[HexLineLimit + 1];
    int32_t line = 0;
    for (;;) {
        if (ReadContainerLine(text, HexLineLimit, stream) == nullptr)
            return LoadUnexpectedEnd;
        ++line;
        const int32_t length = TextLength(text);
        if (length == 0)
            continue;
        int32_t outcome = ReadRecord(text, length, record);
        if (outcome == 0)
            outcome = ApplyRecord(record, addressing, Image, ImageSize);
        if (outcome == LineEndRecord)
            return LoadOk;
        if (outcome != LineDone) {
            ErrorLine = line;
            return PackLineResult(line, outcome);
        }
    }
}

int32_t THexFile::CountUsedBlocks(int32_t blockSize)
{
    if (blockSize < 1)
        return -1;
    BlockSize = blockSize;
    if (Image == nullptr) {
        ReleaseBlockMap();
        return -1;
    }
    const int64_t slots = (static_cast<int64_t>(ImageSize) + blockSize - 1) / blockSize;
    if (slots > BlockCapacity_) {
        ReleaseBlockMap();
        BlockUsed = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(slots)));
        if (BlockUsed == nullptr)
            return -1;
        BlockCapacity_ = static_cast<int32_t>(slots);
    }
    BlockSlots = static_cast<int32_t>(slots);
    if (BlockSlots == 0)
        return 0;
    std::memset(BlockUsed, 0, static_cast<size_t>(BlockSlots));
    for (int32_t i = 0; i < ImageSize; ++i)
        if (Image[i] != 0xFF)
            BlockUsed[i / blockSize] = 1;
    int32_t used = 0;
    for (int32_t n = 0; n < BlockSlots; ++n)
        used += BlockUsed[n] != 0 ? 1 : 0;
    return used;
}

void THexFile::ReleaseBlockMap()
{
    std::free(BlockUsed);
    BlockUsed = nullptr;
    BlockSlots = 0;
    BlockCapacity_ = 0;
}
