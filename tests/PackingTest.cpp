// The packer's byte work: the name test, the packed executable's name, the
// test of the HEX text and the filling of a container inside an
// executable's image.

#include "Container.h"
#include "ContainerTestSupport.h"
#include "HexCheck.h"
#include "HexFile.h"
#include "Packing.h"
#include "Scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// A name placed right before an inaccessible page: a test that reads past
// its end crashes the test.
class TGuardedName {
public:
    // Maps two pages, makes the second inaccessible and ends the name exactly at the border, so
    // its NUL is the last readable byte. The name and its NUL must fit into one page.
    explicit TGuardedName(const std::string& name)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        pages_ = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(pages_ + page, page, PROT_NONE);
        // With a page of 4096 bytes, "200822a" starts at offset 4096 - 7 - 1 = 4088 and its NUL
        // lies at 4095; offset 4096 is already out of reach.
        text_ = pages_ + page - name.size() - 1;
        std::memcpy(text_, name.c_str(), name.size() + 1);
        size_ = 2 * page;
    }
    // Both pages came from one mapping and go back in one call, so size_ has to hold the length of
    // the two together.
    ~TGuardedName() { munmap(pages_, size_); }
    // The object owns its mapping. A copy would unmap the same pages a second time.
    TGuardedName(const TGuardedName&) = delete;
    TGuardedName& operator=(const TGuardedName&) = delete;
    // Points into the mapping, so it may be used only while this object lives.
    const char* Text() const { return text_; }

private:
    char* pages_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
};

struct NameCase {
    const char* label;
    std::string name;
    // Positions count from 1, as in WithCharAt. Where several positions fail, the highest is
    // expected.
    int32_t failing;  // 0: accepted
};
// GoogleTest finds this overload by the argument's type and prints the label in its messages
// instead of the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// Changes one character of a name that is accepted as it stands, so a failure can come only from
// that position. Position 7 is index 6, the small letter behind the six digits; the name has 23
// characters, which limits position to 1 to 23.
std::string WithCharAt(int position, char c)
{
    std::string name = "200822a_VEXO9_v80_1.hex";
    name[static_cast<size_t>(position - 1)] = c;
    return name;
}

class HexName : public ::testing::TestWithParam<NameCase> {};

// Each name goes through the guard page, so the short ones also prove that the test stops at the
// NUL: "200822a" must give 19 without a look at the twelve characters it lacks.
TEST_P(HexName, ReportsTheHighestFailingPosition)
{
    const NameCase& c = GetParam();
    const TGuardedName name(c.name);
    EXPECT_EQ(HexNameFailingPosition(name.Text()), c.failing) << c.name;
}

// The name may end behind position 19, so the extension is optional. At position 7 the codes 0x61
// to 0x7F pass, and the cases hold both borders. A directory in front shifts the name: behind ".\"
// the '0' of "v80" lands on 19, where it passes as a variant, but the '8' lands on 18 in place of
// the underscore, hence 18.
INSTANTIATE_TEST_SUITE_P(
    Packing, HexName,
    ::testing::Values(NameCase{"Race", "200822a_VEXO9_v80_1.hex", 0},
                      NameCase{"PlusVariantB", "200822a+VEXO9_v80_B.hex", 0},
                      NameCase{"Variant0", "200822a_VEXO9_v80_0.hex", 0},
                      NameCase{"Variant3", "200822a_VEXO9_v80_3.hex", 0},
                      NameCase{"NineteenWithoutExtension", "200822a_VEXO9_v80_1", 0},
                      NameCase{"Fails6And17Reports17", "20082xa_VEXO9_v81_1.hex", 17},
                      NameCase{"CapitalAt7", "200822A_VEXO9_v80_1.hex", 7},
                      NameCase{"DirectoryInFront", ".\\200822a_VEXO9_v80_1.hex", 18},
                      NameCase{"Code60At7", WithCharAt(7, '\x60'), 7},
                      NameCase{"Code61At7", WithCharAt(7, '\x61'), 0},
                      NameCase{"Code7BAt7", WithCharAt(7, '\x7B'), 0},
                      NameCase{"Code7FAt7", WithCharAt(7, '\x7F'), 0},
                      NameCase{"Code80At7", WithCharAt(7, '\x80'), 7},
                      NameCase{"DashAt8", WithCharAt(8, '-'), 8},
                      NameCase{"SmallFamilyLetter", WithCharAt(11, 'x'), 11},
                      NameCase{"CapitalV", WithCharAt(15, 'V'), 15},
                      NameCase{"Variant4", WithCharAt(19, '4'), 19},
                      NameCase{"SmallB", WithCharAt(19, 'b'), 19},
                      NameCase{"Empty", "", 19},
                      NameCase{"TemplateInCapitals", "-N", 19},
                      NameCase{"SevenCharacters", "200822a", 19},
                      NameCase{"EighteenCharacters", "200822a_VEXO9_v80_", 19}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(PackedName, VariantNameAndTheNamesPositions1To7And14To19)
{
    // The last character before the extension chooses the leading name: '1', '2' and '3' have
    // their own, '0' and 'B' share one and differ only at the end. Position 8, underscore or plus,
    // leaves no trace in the result, and a name without extension still gets ".exe".
    const struct {
        const char* hexName;
        const char* packed;
    } cases[] = {
        {"200822a_VEXO9_v80_1.hex", "VEXO9_race_update_200822a_v80_1.exe"},
        {"200822a+VEXO9_v80_B.hex", "VEXO9_update_200822a_v80_B.exe"},
        {"210101z_VEXO9_v80_2", "Flux_Cube_update_210101z_v80_2.exe"},
        {"210101z_VEXO9_v80_3.hex", "QANT3_update_210101z_v80_3.exe"},
        {"210101z_VEXO9_v80_0.hex", "VEXO9_update_210101z_v80_0.exe"},
    };
    for (const auto& c : cases) {
        char packed[512];
        // An assertion, because the comparison below may read the buffer only after it has been
        // filled.
        ASSERT_TRUE(FormatPackedName(packed, sizeof packed, c.hexName));
        EXPECT_STREQ(packed, c.packed);
    }
    // The name has 35 characters and needs 36 bytes with its NUL. A buffer of 35 must therefore be
    // refused rather than given a name without its end.
    char small[35];  // one short of "VEXO9_race_update_200822a_v80_1.exe"
    EXPECT_FALSE(FormatPackedName(small, sizeof small, "200822a_VEXO9_v80_1.hex"));
    char packed[512];
    // Seven characters cover the first part of the packed name but not positions 14 to 19. The
    // guard page turns a read of those into a crash.
    const TGuardedName shortName("200822a");
    EXPECT_FALSE(FormatPackedName(packed, sizeof packed, shortName.Text()));
}

// An executable's image: filler bytes, the program's own MarkerText, and a
// container wherever a case puts it.
class FillImage : public ::testing::Test {
protected:
    // A fixed pattern in which neighbouring bytes differ: 3, 10, 17 and so on, wrapping from 255
    // at index 36 to 6 at index 37. Being the same on each run, it lets a stray write show up in a
    // comparison of whole images.
    static std::vector<uint8_t> Filler(size_t length)
    {
        std::vector<uint8_t> image(length);
        for (size_t i = 0; i < length; ++i)
            image[i] = static_cast<uint8_t>(i * 7 + 3);
        return image;
    }
    // The caller leaves at least MarkerTextLength bytes behind the position; nothing here checks
    // it.
    static void PutMarkerText(std::vector<uint8_t>& image, size_t at)
    {
        std::memcpy(image.data() + at, MarkerText, MarkerTextLength);
    }
    static void PutContainer(std::vector<uint8_t>& image, size_t at, const std::vector<uint8_t>& container)
    {
        // Copies only what fits before the image's end, which lets a case place a container that
        // is cut off. The position must not exceed the image's size, or the unsigned subtraction
        // would wrap.
        std::copy(container.begin(), container.begin() + std::min(container.size(), image.size() - at),
                  image.begin() + static_cast<long>(at));
    }
    // Fills in place and returns the packer's own result. Variant and name are passed separately,
    // so a case that changes one has to pass the other to match, as the repack does with 'B'.
    static int32_t Fill(std::vector<uint8_t>& image, const std::string& text, char variant = '1',
                        const char* name = "200822a_VEXO9_v80_1.hex")
    {
        return FillContainer(image.data(), static_cast<int32_t>(image.size()),
                             reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                             variant, name);
    }
    // The image as a fill at `at` must leave it: the given container's bytes
    // replaced by those of a container made for text.
    static std::vector<uint8_t> Expected(std::vector<uint8_t> image, size_t at, const std::string& text,
                                         const char* version = "200822", char variant = '1')
    {
        // The default version is the first six characters of Fill's default name. A case with
        // another name must pass the version that belongs to it.
        const std::vector<uint8_t> made = MakeContainer(text, version, variant);
        // The copy starts behind the marker and ends with the text's last byte. So the marker must
        // survive a fill, and so must the payload behind the text.
        std::copy(made.begin() + MarkerSize, made.begin() + PayloadOffset + static_cast<long>(text.size()),
                  image.begin() + static_cast<long>(at) + MarkerSize);
        return image;
    }
};

TEST_F(FillImage, ContainerAtTheLastPossiblePosition)
{
    std::vector<uint8_t> image = Filler(200000);
    PutMarkerText(image, 1000);
    // The last start at which a whole container fits. A search loop that ends one position early
    // would miss it.
    const size_t at = image.size() - ContainerSize;
    PutContainer(image, at, MakeEmptyContainer());
    const std::string text = ":0400000001020304F2\r\n:00000001FF\r\n";
    // Made before the fill, which changes the image in place.
    const std::vector<uint8_t> expected = Expected(image, at, text);

    EXPECT_EQ(FindContainer(image.data(), static_cast<int32_t>(image.size())), static_cast<int32_t>(at));
    ASSERT_EQ(Fill(image, text), FillOk);
    EXPECT_TRUE(image == expected);
}

// The search never reads or writes past the image's end, whatever it holds.
TEST_F(FillImage, ContainerCrossingTheImagesEndIsNoContainer)
{
    // The number of container bytes that lie outside the image. With 1, the container starts just
    // one position behind the last one that would hold it whole.
    for (size_t missing : {size_t{1}, size_t{31}, size_t{32}}) {
        std::vector<uint8_t> image = Filler(200000);
        PutMarkerText(image, 1000);
        PutContainer(image, image.size() - ContainerSize + missing, MakeEmptyContainer());
        // A refused fill must leave the image as it was, so the result code alone is not enough.
        const std::vector<uint8_t> before = image;
        EXPECT_EQ(Fill(image, "text"), FillNoContainer) << missing << " bytes beyond the end";
        EXPECT_TRUE(image == before);
    }
}

TEST_F(FillImage, OnlyMarkerTextIsNoContainer)
{
    std::vector<uint8_t> image = Filler(300000);
    PutMarkerText(image, 5000);
    const std::vector<uint8_t> before = image;
    EXPECT_EQ(Fill(image, "text"), FillNoContainer);
    EXPECT_TRUE(image == before);

    // The image starts with a container's first bytes, but PutContainer cuts it at PayloadSize,
    // which is less than a container needs.
    std::vector<uint8_t> small = Filler(PayloadSize);  // leaves no position to try
    PutContainer(small, 0, MakeEmptyContainer());
    EXPECT_EQ(Fill(small, "text"), FillNoContainer);
}

TEST_F(FillImage, MarkerTextIsPassedByAndOneXIsAContainer)
{
    // Both occur in one image, so the result has to be 2000, the container's start, and not 100,
    // where the program's own text lies.
    std::vector<uint8_t> image = Filler(300000);
    PutMarkerText(image, 100);
    std::vector<uint8_t> container = MakeEmptyContainer();
    container[31] = 'x';  // only offset 31: no copy of MarkerText
    PutContainer(image, 2000, container);
    EXPECT_EQ(FindContainer(image.data(), static_cast<int32_t>(image.size())), 2000);
}

// The first text covers payload bytes 0 to 4999 and the second 0 to 1199. Bytes 1200 to 4999 must
// come through the second fill unchanged, and the container must still be found once it has been
// filled.
TEST_F(FillImage, RepackKeepsTheEarlierTailOfThePayload)
{
    std::vector<uint8_t> image = Filler(250000);
    PutMarkerText(image, 300);
    PutContainer(image, 4096, MakeEmptyContainer());
    const std::string first(5000, 'A');
    ASSERT_EQ(Fill(image, first, '1'), FillOk);
    const std::vector<uint8_t> afterFirst = image;

    const std::string second(1200, 'B');
    // Starts from the image after the first fill, not from an empty container, so the earlier tail
    // is part of what is expected. Version and variant are those of the second name.
    const std::vector<uint8_t> expected = Expected(afterFirst, 4096, second, "210101", 'B');
    ASSERT_EQ(Fill(image, second, 'B', "210101a+VEXO9_v80_B.hex"), FillOk);
    EXPECT_TRUE(image == expected);
    // Behind the new text the earlier scrambled text stays.
    EXPECT_TRUE(std::equal(image.begin() + 4096 + PayloadOffset + 1200, image.begin() + 4096 + PayloadOffset + 5000,
                           afterFirst.begin() + 4096 + PayloadOffset + 1200));
}

TEST_F(FillImage, TextOfThePayloadsSizeFillsItAndOneMoreIsRefused)
{
    // The container has 32 filler bytes on either side, so a full payload that spills over by a
    // byte changes the comparison.
    std::vector<uint8_t> image = Filler(ContainerSize + 64);
    PutContainer(image, 32, MakeEmptyContainer());
    const std::string whole(PayloadSize, 'Z');
    const std::vector<uint8_t> expected = Expected(image, 32, whole);
    ASSERT_EQ(Fill(image, whole), FillOk);
    EXPECT_TRUE(image == expected);

    // The image is already full of 'Z'. The length must be refused before the header or the
    // payload is touched.
    const std::vector<uint8_t> before = image;
    EXPECT_EQ(Fill(image, whole + "Z"), FillHexTooLong);
    EXPECT_TRUE(image == before);
}

// The HEX text as the packer tests it. An accepted text must load the same
// from a container filled over an earlier firmware as from its own bytes
// alone: that is what the test is for.
struct HexCheckCase {
    const char* label;
    std::string text;
    int32_t result;
    // Counted from 1. A NUL byte sets it as well; the other results leave it at 0.
    int32_t line = 0;        // for a bare return or a cut end record
    int32_t loadResult = 0;  // the loader's result for the text alone, where it matters
};
void PrintTo(const HexCheckCase& c, std::ostream* os) { *os << c.label; }

// A record's bytes and its checksum add up to 0 modulo 256. Here 04 + 01 + 02 + 03 + 04 is 0E, and
// 0E + F2 is 100.
const char Data1[] = ":0400000001020304F2";
const char Data2[] = ":04001000A1A2A3A462";
const char EndRecord[] = ":00000001FF";

// An earlier firmware of lines as long as the first data line, so that a
// loader reading on behind a shorter new text finds whole records there.
const std::string EarlierFirmware = ":040000001122334452\r\n:04001000A1A2A3A462\r\n:00000001FF\r\n";

// The stream ends textLength bytes into the payload, which decides what the loader can see: the
// text's own length shows it nothing else, PayloadSize shows it also what an earlier fill left
// behind.
int32_t LoadTextOf(THexFile& hex, const std::vector<uint8_t>& container, size_t textLength)
{
    TByteStream stream(container.data(), PayloadOffset + textLength);
    hex.AllocateImage(UploadImageSize);
    return hex.LoadFromContainer(stream);
}

class HexText : public ::testing::TestWithParam<HexCheckCase> {};

// Checks the verdict first, then, for accepted texts only, loads the text twice and compares the
// images. A refused text has no image to compare.
TEST_P(HexText, IsJudgedAsTheUploadWouldLoadItOverAnyEarlierFirmware)
{
    const HexCheckCase& c = GetParam();
    const THexCheck check =
        CheckHexText(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(check.Result, c.result);
    EXPECT_EQ(check.Line, c.line);
    if (c.result == HexCheckNotLoaded || c.result == HexCheckNoEndRecord) {
        EXPECT_EQ(check.LoadResult, c.loadResult);
    }
    if (c.result != HexCheckOk)
        return;

    const std::vector<uint8_t> own = MakeContainer(c.text);
    THexFile alone;
    ASSERT_EQ(LoadTextOf(alone, own, c.text.size()), LoadOk);
    // The earlier content is longer than the short texts, so old records follow the new one
    // directly. In NoLineEndBehindTheEndRecord the new text has 19 + 2 + 11 = 32 characters, and
    // the loader finds "A2A3A462" from the earlier second line right behind its end record.
    std::vector<uint8_t> release = MakeContainer(EarlierFirmware + std::string(300, 'E'), "200101", '1');
    ASSERT_EQ(FillContainer(release.data(), ContainerSize, reinterpret_cast<const uint8_t*>(c.text.data()),
                            static_cast<int32_t>(c.text.size()), '1', "200202a_VEXO9_v80_1.hex"),
              FillOk);
    THexFile filled;
    // PayloadSize instead of the text's length: the loader may run on into the earlier firmware
    // and must stop at the end record by itself.
    ASSERT_EQ(LoadTextOf(filled, release, PayloadSize), LoadOk);
    // Compares the whole image, so a single byte taken from the earlier firmware fails the case,
    // even at an address the new text never mentions.
    EXPECT_EQ(std::memcmp(alone.Image, filled.Image, UploadImageSize), 0);
}

// Puts the line end behind each line, the last one included. A case whose text must stop without
// one appends its last piece itself.
std::string Lines(std::initializer_list<std::string> lines, const char* end = "\r\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

// Why a cut checksum is refused: ":0000FE011" has the sum FE + 01 = FF and needs the checksum 01,
// so the single digit 1 is right on its own. Over EarlierFirmware the next character would be the
// '1' of "A1", and the two would read as 11. The NUL cases build their byte with std::string(1,
// '\0'), since a plain literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Packing, HexText,
    ::testing::Values(
        HexCheckCase{"CrLf", Lines({Data1, Data2, EndRecord}), HexCheckOk},
        HexCheckCase{"LfOnly", Lines({Data1, EndRecord}, "\n"), HexCheckOk},
        HexCheckCase{"NoLineEndBehindTheEndRecord", Lines({Data1}) + EndRecord, HexCheckOk},
        HexCheckCase{"ReturnEndsTheText", Lines({Data1}) + EndRecord + "\r", HexCheckOk},
        // The loader stops at the end record: what follows never reaches the image.
        HexCheckCase{"DataBehindTheEndRecord", Lines({Data1, EndRecord, "not a record", Data2}) + "\x01",
                     HexCheckOk},
        // A one-digit checksum is the loader's to judge; its line feed keeps it whole.
        HexCheckCase{"OneDigitChecksumEndedByItsLine", Lines({Data1, ":0000FE011"}), HexCheckOk},
        HexCheckCase{"Empty", "", HexCheckNoEndRecord, 0, LoadUnexpectedEnd},
        HexCheckCase{"OnlyEmptyLines", "\r\n\n", HexCheckNoEndRecord, 0, LoadUnexpectedEnd},
        HexCheckCase{"CutAtALineEnd", Lines({Data1}), HexCheckNoEndRecord, 0, LoadUnexpectedEnd},
        HexCheckCase{"CutInsideARecord", Lines({Data1}) + ":000000", HexCheckNotLoaded, 0, 2 + 8 * 65536},
        HexCheckCase{"ChecksumError", Lines({":0400000001020304F3", EndRecord}), HexCheckNotLoaded, 0,
                     1 + LoadKindChecksum * 65536},
        HexCheckCase{"BareReturnBetweenRecords", std::string(Data1) + "\r" + Lines({EndRecord}), HexCheckBareReturn,
                     1},
        HexCheckCase{"ReturnTwiceBeforeTheLineFeed", Lines({Data1}) + EndRecord + "\r\r\n", HexCheckBareReturn, 2},
        HexCheckCase{"BareReturnBehindTheEndRecord", Lines({EndRecord}) + "x\ry\n", HexCheckBareReturn, 2},
        HexCheckCase{"NulInsideARecordsLine", Lines({Data1}) + std::string(EndRecord, 3) + std::string(1, '\0') +
                                                  std::string(EndRecord + 3) + "\r\n",
                     HexCheckNulByte, 2},
        HexCheckCase{"NulBetweenRecords", std::string(Data1) + std::string(1, '\0') + Lines({Data2, EndRecord}),
                     HexCheckNulByte, 1},
        // Over an earlier firmware the checksum would read on into it.
        HexCheckCase{"EndRecordCutToOneChecksumDigit", Lines({Data1}) + ":0000FE011", HexCheckEndRecordCut, 2},
        HexCheckCase{"EndRecordWithoutItsChecksum", Lines({Data1, Data2}) + ":00000001", HexCheckNotLoaded, 0,
                     3 + 10 * 65536}),
    [](const ::testing::TestParamInfo<HexCheckCase>& info) { return std::string(info.param.label); });

}  // namespace
