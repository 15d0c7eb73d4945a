/*
 * Checks that hex records packed in a container become the right bytes of a THexFile image, that a
 * failed load reports where and why it stopped, and that the map of used blocks follows from the
 * image. Record builds well-formed lines, Load wraps text in a container, allocates an image and
 * runs the loader, and the two parameter tables compare the outcome case by case. An image has to
 * be allocated before a load can succeed, and CountUsedBlocks works on the bytes that loading left
 * there. Single tests cover the rest, such as several loads or block sizes on one object.
 */
#include "HexFile.h"

#include "ContainerTestSupport.h"
#include "LoadMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

static_assert(!std::is_copy_constructible_v<THexFile> && !std::is_copy_assignable_v<THexFile>,
              "a copy would free the image twice");

// A load result packs the line into the low 16 bits and the column, counted from 1, into the bits
// above. FieldError(1, 14) is 1 + 14 * 65536 = 917505.
constexpr int32_t FieldError(int32_t line, int32_t column) { return line + column * 65536; }
// Same packing with a failure kind in the place of the column. The sum is only right for lines up
// to 65535, as a higher line would carry into the kind.
constexpr int32_t Failure(int32_t line, int32_t kind) { return line + kind * 65536; }
constexpr int32_t Overflow(int32_t line) { return Failure(line, LoadKindAddressOverflow); }
constexpr int32_t ChecksumError(int32_t line) { return Failure(line, LoadKindChecksum); }
constexpr int32_t UnknownType(int32_t line) { return Failure(line, LoadKindUnknownRecordType); }

const std::string End = ":00000001FF\n";

// A record line with a correct checksum; bytes in text order.
std::string Record(int type, int address, const std::vector<int>& bytes)
{
    char field[16];
    std::string line = ":";
    // The address counts as two separate bytes in the checksum, not as one 16-bit number.
    int sum = static_cast<int>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(field, sizeof field, "%02X%04X%02X", static_cast<unsigned>(bytes.size()),
                  static_cast<unsigned>(address), static_cast<unsigned>(type));
    line += field;
    for (int b : bytes) {
        std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(b));
        line += field;
        sum += b;
    }
    // The checksum is the low byte of the negated sum, which makes all bytes of the record add up
    // to 0 modulo 256. For Record(0, 0, {1, 2}) the sum is 2 + 1 + 2 = 5, so the line is
    // ":020000000102FB".
    std::snprintf(field, sizeof field, "%02X\n", static_cast<unsigned>(-sum & 0xFF));
    return line + field;
}

// Allocates a new image for each call, so hex may be used again with another size. Container and
// stream end with the call, while image and error line stay in hex for the checks that follow.
int32_t Load(THexFile& hex, const std::string& text, int32_t imageSize = UploadImageSize)
{
    const std::vector<uint8_t> container = MakeContainer(text);
    TByteStream stream(container.data(), container.size());
    hex.AllocateImage(imageSize);
    return hex.LoadFromContainer(stream);
}

using ImageBytes = std::vector<std::pair<uint32_t, uint8_t>>;

// One text and its complete expected outcome; bytes lists address and value pairs as they lie in
// the image, after the swap within each pair.
struct LoadCase {
    const char* name;
    std::string text;
    int32_t result;
    ImageBytes bytes;  // every other image byte must still be 0xFF
    int32_t imageSize = UploadImageSize;
};

class HexLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(HexLoad, ResultAndImage)
{
    const LoadCase& c = GetParam();
    THexFile hex;
    EXPECT_EQ(Load(hex, c.text, c.imageSize), c.result);
    // Starts from the erased state, so a byte stored at a wrong address fails the test even though
    // the case doesn't list it.
    std::vector<uint8_t> expected(static_cast<size_t>(c.imageSize), 0xFF);
    for (const auto& [address, value] : c.bytes)
        expected[address] = value;
    // ASSERT stops at the first difference, which keeps a shifted image from printing thousands of
    // failures.
    for (int32_t i = 0; i < c.imageSize; ++i)
        ASSERT_EQ(hex.Image[i], expected[i]) << "image byte 0x" << std::hex << i;
}

INSTANTIATE_TEST_SUITE_P(
    Records, HexLoad,
    ::testing::Values(
        LoadCase{"OnlyEndRecord", End, LoadOk, {}},
        LoadCase{"PairsStoredSwapped", ":0400000001020304F2\n" + End, LoadOk,
                 {{0, 0x02}, {1, 0x01}, {2, 0x04}, {3, 0x03}}},
        LoadCase{"LowerCaseDigits", ":04000000aabbccddee\n:00000001ff\n", LoadOk,
                 {{0, 0xBB}, {1, 0xAA}, {2, 0xDD}, {3, 0xCC}}},
        LoadCase{"CrLfLineEnds", ":0400000001020304F2\r\n:00000001FF\r\n", LoadOk,
                 {{0, 0x02}, {1, 0x01}, {2, 0x04}, {3, 0x03}}},
        LoadCase{"CharactersBehindChecksumIgnored", ":0400000001020304F2 junk\n:00000001FFxyz", LoadOk,
                 {{0, 0x02}, {1, 0x01}, {2, 0x04}, {3, 0x03}}},
        LoadCase{"NothingReadBehindEndRecord", End + "garbage\n", LoadOk, {}},
        LoadCase{"BlanksInsideFieldsAreSkipped", ": 2000000 1 2FB\n" + End, LoadOk, {{0, 0x02}, {1, 0x01}}},
        LoadCase{"FieldReadUpToFirstNonDigit", ":2G000000AABB99\n" + End, LoadOk, {{0, 0xBB}, {1, 0xAA}}},
        LoadCase{"ChecksumCutToOneDigit", ":0200000000F1D\n" + End, LoadOk, {{0, 0xF1}, {1, 0x00}}},
        LoadCase{"SignedDataByte", ":0200000001-1FE\n" + End, LoadOk, {{0, 0xFF}, {1, 0x01}}},
        LoadCase{"EmptyDataRecordStoresNothing", ":0000000000\n" + End, LoadOk, {}},
        // Overflow: the bytes of the record before the failing one stay stored.
        LoadCase{"OverflowAtSecondByte", ":023EFF000102BE\n" + End, Overflow(1), {{0x3EFF, 0x02}}},
        LoadCase{"OverflowAtFirstByte", ":023F00000102BC\n" + End, Overflow(1), {}},
        LoadCase{"LinearBase0001Overflows", ":020000040001F9\n" + Record(0, 0, {1, 2}) + End, Overflow(2), {}},
        LoadCase{"LinearBase0000", ":020000040000FA\n" + Record(0, 0x10, {1, 2}) + End, LoadOk,
                 {{0x10, 0x02}, {0x11, 0x01}}},
        LoadCase{"SegmentBase0100", ":020000020100FB\n:02001000AABB89\n" + End, LoadOk,
                 {{0x1010, 0xBB}, {0x1011, 0xAA}}},
        LoadCase{"LinearRecordEndsSegmentMode",
                 ":020000020100FB\n:020000040000FA\n" + Record(0, 0x10, {1, 2}) + End, LoadOk,
                 {{0x10, 0x02}, {0x11, 0x01}}},
        LoadCase{"SegmentOffsetWrapsWithin64K", ":020000021000EC\n:02FFFF00AABB9B\n" + End, LoadOk,
                 {{0x1FFFF, 0xBB}, {0x10000, 0xAA}}, 0x20000},
        LoadCase{"LinearOffsetDoesNotWrap", ":020000040001F9\n:02FFFF00AABB9B\n" + End, Overflow(2),
                 {{0x1FFFF, 0xBB}}, 0x20000},
        // An odd count: the unpaired last byte is read, summed and kept at its own offset.
        LoadCase{"OddCountKeepsLastByte", ":03000000AABBCCCC\n" + End, LoadOk,
                 {{0, 0xBB}, {1, 0xAA}, {2, 0xCC}}},
        LoadCase{"OddCountLastByteInChecksum", ":03000000AABBCC98\n" + End, ChecksumError(1), {}},
        LoadCase{"OddCountLastByteMissing", ":03000000AABB\n" + End, FieldError(1, 14), {}},
        // Field errors name the column where the field begins.
        LoadCase{"LeadingBlank", " :00000001FF\n", FieldError(1, 1), {}},
        LoadCase{"NoStartCode", "00000001FF\n", FieldError(1, 1), {}},
        LoadCase{"StartCodeOnly", ":\n", FieldError(1, 2), {}},
        LoadCase{"ByteCountUnreadable", ":G0000000FF\n", FieldError(1, 2), {}},
        LoadCase{"NegativeByteCount", ":-1000000FF\n", FieldError(1, 2), {}},
        LoadCase{"AddressMissing", ":0\n", FieldError(1, 4), {}},
        LoadCase{"AddressUnreadable", ":02ZZZZ000102FB\n", FieldError(1, 4), {}},
        LoadCase{"RecordTypeUnreadable", ":020000ZZ0102FB\n", FieldError(1, 8), {}},
        LoadCase{"BadPairReportsSecondByte", ":02000000ZZZZFE\n", FieldError(1, 12), {}},
        LoadCase{"BadFirstByteOfPair", ":02000000ZZ01FE\n", FieldError(1, 10), {}},
        LoadCase{"DataMissing", ":02000000\n", FieldError(1, 12), {}},
        LoadCase{"ChecksumMissing", ":0400000001020304\n", FieldError(1, 18), {}},
        LoadCase{"CountTooLongForTheLine", ":FF00000000\n", FieldError(1, 12), {}},
        LoadCase{"SegmentRecordWithoutData", ":00000002FE\n", FieldError(1, 10), {}},
        LoadCase{"LinearRecordWithOneByte", ":0100000412E9\n", FieldError(1, 12), {}},
        // Checksum before record type.
        LoadCase{"BadChecksumWithType03", ":0000000300\n", ChecksumError(1), {}},
        LoadCase{"BadChecksum", ":0400000001020304F3\n", ChecksumError(1), {}},
        LoadCase{"Type03", ":00000003FD\n", UnknownType(1), {}},
        LoadCase{"Type05", ":00000005FB\n", UnknownType(1), {}},
        LoadCase{"EmptyLinesAreCounted", ":0000000000\n\n\r\n:00000003FD\n", UnknownType(4), {}},
        LoadCase{"CutLineRestIsItsOwnLine", ":0000000000" + std::string(244, ' ') + "X\n" + End,
                 FieldError(2, 1), {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(HexLoadEnd, PayloadOfEmptyLinesEndsUnexpectedly)
{
    THexFile hex;
    // The newlines fill the payload completely, so the loader runs out of text without having met
    // an end record.
    EXPECT_EQ(Load(hex, std::string(PayloadSize, '\n')), LoadUnexpectedEnd);
}

TEST(HexLoadEnd, RecordsToTheLastPayloadByteWithoutEndRecord)
{
    std::string text;
    const std::string record = Record(0, 0x100, {1, 2, 3, 4});
    // Adds whole records only; each is 20 characters long with its newline, so fewer than 20 bytes
    // remain for the filler below.
    while (text.size() + record.size() <= static_cast<size_t>(PayloadSize))
        text += record;
    text += std::string(PayloadSize - text.size(), '\n');
    THexFile hex;
    EXPECT_EQ(Load(hex, text), LoadUnexpectedEnd);
    // A load that fails at the end keeps what it stored before. The value is 2, not 1, because the
    // first pair is swapped.
    EXPECT_EQ(hex.Image[0x100], 2);
}

TEST(HexLoadLines, LineAbove65535KeepsLowBitsAndFullErrorLine)
{
    const int32_t line = 70000;
    THexFile hex;
    const int32_t result = Load(hex, std::string(line - 1, '\n') + ":00000003FD\n");
    // Only 70000 - 65536 = 4464 fits in the low bits. The line must be masked before the kind is
    // added, or its carry would change the kind.
    EXPECT_EQ(result, (line & 0xFFFF) + LoadKindUnknownRecordType * 65536);
    EXPECT_EQ(hex.ErrorLine, line);
    EXPECT_EQ(LoadResultMessage(result, hex.ErrorLine), "Unknown rectype (line:70000) !");
}

TEST(HexLoadLines, ErrorLineClearedBySuccessfulLoad)
{
    THexFile hex;
    EXPECT_EQ(Load(hex, "\n\n:0000000300\n"), ChecksumError(3));
    EXPECT_EQ(hex.ErrorLine, 3);
    EXPECT_EQ(Load(hex, End), LoadOk);
    EXPECT_EQ(hex.ErrorLine, 0);
}

TEST(HexImage, NewFileIsEmpty)
{
    THexFile hex;
    EXPECT_EQ(hex.Image, nullptr);
    EXPECT_EQ(hex.BlockUsed, nullptr);
    EXPECT_EQ(hex.ImageSize, 0);
    EXPECT_EQ(hex.BlockSlots, 0);
    EXPECT_EQ(hex.BlockSize, 0);
}

TEST(HexImage, LoadWithoutImageReportsNoImage)
{
    const std::vector<uint8_t> container = MakeContainer(End);
    TByteStream stream(container.data(), container.size());
    THexFile hex;
    EXPECT_EQ(hex.LoadFromContainer(stream), LoadNoImage);
    // A negative size leaves the object without an image, so loading and counting must still
    // refuse to work.
    hex.AllocateImage(-1);
    EXPECT_EQ(hex.Image, nullptr);
    EXPECT_EQ(hex.LoadFromContainer(stream), LoadNoImage);
    EXPECT_EQ(hex.CountUsedBlocks(UploadBlockSize), -1);
}

TEST(HexImage, ReloadFromSameStreamErasesAndRestarts)
{
    const std::vector<uint8_t> first = MakeContainer(Record(0, 0x20, {1, 2}) + End);
    const std::vector<uint8_t> second = MakeContainer(Record(0, 0x40, {3, 4}) + End);
    THexFile hex;
    // The only allocation in this test: all three loads share this image, so the erasing seen
    // below is done by the load itself.
    hex.AllocateImage(UploadImageSize);
    TByteStream one(first.data(), first.size());
    ASSERT_EQ(hex.LoadFromContainer(one), LoadOk);
    one.Seek(100, soFromBeginning);  // the loader positions the stream itself
    ASSERT_EQ(hex.LoadFromContainer(one), LoadOk);
    EXPECT_EQ(hex.Image[0x20], 2);
    TByteStream two(second.data(), second.size());
    ASSERT_EQ(hex.LoadFromContainer(two), LoadOk);
    // The second container has no data for 0x20, so the 2 of the earlier load must have gone back
    // to 0xFF.
    EXPECT_EQ(hex.Image[0x20], 0xFF);
    EXPECT_EQ(hex.Image[0x40], 4);
}

TEST(HexImage, SecondAllocationReplacesImage)
{
    THexFile hex;
    hex.AllocateImage(64);
    hex.AllocateImage(32);
    EXPECT_EQ(hex.ImageSize, 32);
    ASSERT_NE(hex.Image, nullptr);
    // Address 31 is the last one of a 32-byte image, so this also shows that the upper bound is
    // not one too low. A single byte has no partner and isn't swapped.
    EXPECT_EQ(Load(hex, Record(0, 31, {0x11}) + End, 32), LoadOk);
    EXPECT_EQ(hex.Image[31], 0x11);
}

// The text has no end record, since the test appends it. used is the number of blocks in use,
// while usedBlocks holds their indexes.
struct BlockCase {
    const char* name;
    std::string text;
    int32_t used;
    std::vector<int32_t> usedBlocks;
};

class HexBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HexBlocks, CountAndMap)
{
    const BlockCase& c = GetParam();
    THexFile hex;
    ASSERT_EQ(Load(hex, c.text + End), LoadOk);
    EXPECT_EQ(hex.CountUsedBlocks(UploadBlockSize), c.used);
    EXPECT_EQ(hex.BlockSize, 16);
    // The image has 1008 * 16 = 16128 bytes, or 0x3F00. ASSERT is needed because the map is read
    // below over BlockSlots entries.
    ASSERT_EQ(hex.BlockSlots, 1008);
    std::vector<uint8_t> expected(1008, 0);
    for (int32_t block : c.usedBlocks)
        expected[block] = 1;
    EXPECT_EQ(std::vector<uint8_t>(hex.BlockUsed, hex.BlockUsed + hex.BlockSlots), expected);
}

// A block is used if at least one of its bytes differs from 0xFF, not if a record wrote to it.
// OneByteMarksItsBlock stores FF at 0x2E and 00 at 0x2F after the swap, and 0x2F / 16 is block 2.
// The four bytes from 0x0E reach 0x11 and so mark blocks 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Blocks, HexBlocks,
    ::testing::Values(BlockCase{"NoData", "", 0, {}},
                      BlockCase{"OnlyErasedBytesWritten", Record(0, 0x30, {0xFF, 0xFF}), 0, {}},
                      BlockCase{"OneByteMarksItsBlock", Record(0, 0x2E, {0x00, 0xFF}), 1, {2}},
                      BlockCase{"TwoBytes16Apart", Record(0, 0x08, {0xFF, 0x00}) + Record(0, 0x18, {0xFF, 0x00}),
                                2, {0, 1}},
                      BlockCase{"RecordAcrossBlockBoundary", Record(0, 0x0E, {1, 2, 3, 4}), 2, {0, 1}},
                      BlockCase{"LastBlock", Record(0, 0x3EFE, {0x12, 0x34}), 1, {1007}},
                      BlockCase{"UsedCountIsNotLastBlock", Record(0, 0x200, {1, 2}), 1, {32}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(HexBlockMap, PartialLastBlockAndReusedMap)
{
    THexFile hex;
    // The swap puts 0x01 at address 18 and 0xFF at 19, so one byte of the 20 is in use. It falls
    // in block 1, 18 or 2 for block sizes 16, 1 and 8, and the slot count rounds up: 20 / 16 gives
    // 2 and 20 / 8 gives 3.
    ASSERT_EQ(Load(hex, Record(0, 18, {0xFF, 0x01}) + End, 20), LoadOk);
    EXPECT_EQ(hex.CountUsedBlocks(16), 1);
    EXPECT_EQ(hex.BlockSlots, 2);
    EXPECT_EQ(hex.BlockUsed[1], 1);
    EXPECT_EQ(hex.CountUsedBlocks(1), 1);  // a larger map
    EXPECT_EQ(hex.BlockSlots, 20);
    EXPECT_EQ(hex.BlockUsed[18], 1);
    EXPECT_EQ(hex.CountUsedBlocks(8), 1);  // a smaller one in the same storage
    EXPECT_EQ(hex.BlockSlots, 3);
    EXPECT_EQ(hex.BlockUsed[2], 1);
    EXPECT_EQ(hex.BlockUsed[0], 0);
}

TEST(HexBlockMap, InvalidBlockSizeIsRefused)
{
    THexFile hex;
    ASSERT_EQ(Load(hex, End), LoadOk);
    EXPECT_EQ(hex.CountUsedBlocks(0), -1);
    // The refusal comes before a map is allocated, so the pointer is still null.
    EXPECT_EQ(hex.BlockUsed, nullptr);
}

}  // namespace
