// The resource lookup in executables: a well-formed file, every kind of
// damage refused, and the Windows build's own container found.

#include "ContainerTestSupport.h"
#include "PeImageSupport.h"
#include "PeResource.h"
#include "Release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace {

using PeImageDetail::Put16;
using PeImageDetail::Put32;

const std::vector<uint8_t> Payload = {1, 2, 3, 4, 5, 6, 7};

// Asks for the same type and name each time, so the cases vary only the file. The span is read
// only after Found.
TPeLookup Lookup(const std::vector<uint8_t>& file, TPeSpan& span)
{
    return FindPeResource(file.data(), file.size(), "HEX", "HEX_FILE", span);
}

TEST(PeResource, FindsTheResourceByTypeAndNameWithoutRegardToCase)
{
    // The file holds other capitals than Lookup asks for, in the type as well as in the name.
    const TPeImage pe = MakePeImage(Payload, "hex", "Hex_File");
    TPeSpan span;
    ASSERT_EQ(Lookup(pe.Bytes, span), TPeLookup::Found);
    // The offset counts from the file's start, while the data entry holds an address. Here the
    // data lies 0x74 into the section: address 0x1074, less the section's 0x1000, plus its file
    // offset 0x200, gives 0x274.
    EXPECT_EQ(span.Offset, pe.Data);
    EXPECT_EQ(std::vector<uint8_t>(pe.Bytes.begin() + span.Offset, pe.Bytes.begin() + span.Offset + span.Size),
              Payload);
}

struct TDamage {
    const char* Name;
    // Changes a well-formed image through the offsets that MakePeImage kept, so the rest of the
    // file stays valid.
    std::function<void(TPeImage&)> Apply;
    // NotPe applies up to the PE signature; behind it, broken structures are Damaged. A missing
    // resource directory is NoResources, and a type name that cannot be read counts as one that
    // does not match, hence NotFound.
    TPeLookup Expected;
};

class PeDamage : public ::testing::TestWithParam<TDamage> {};

TEST_P(PeDamage, IsReportedWithoutReadingPastTheFile)
{
    // A new image for each case, so that damages do not add up.
    TPeImage pe = MakePeImage(Payload);
    GetParam().Apply(pe);
    // The file goes on the heap at its exact size, so a read past it shows
    // under the sanitizers.
    TPeSpan span;
    EXPECT_EQ(Lookup(pe.Bytes, span), GetParam().Expected);
}

// Far behind the end of these files, yet with the highest bit clear. The entries can therefore
// combine it with 0x80000000, the flag for a name or subdirectory, without losing either part.
const uint32_t Far = 0x7FFFFFF0;

// Several values aim at the arithmetic of the bounds checks. A section size of 0xFFFFFFFF plus the
// file offset 0x200 would wrap to 0x1FF in 32 bits and seem to fit. 0xFFFF root entries of 8 bytes
// need 524280 bytes in a file of 635. The DOS header cut at 0x3E leaves half of the four-byte
// field at 0x3C. Two data directories end before the third, the one for resources. ResourceCut
// takes a single byte, as the resource ends with the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeDamage,
    ::testing::Values(
        TDamage{"Empty", [](TPeImage& pe) { pe.Bytes.clear(); }, TPeLookup::NotPe},
        TDamage{"TextFile", [](TPeImage& pe) { pe.Bytes.assign(100, 'x'); }, TPeLookup::NotPe},
        TDamage{"DosHeaderCut", [](TPeImage& pe) { pe.Bytes.resize(0x3E); }, TPeLookup::NotPe},
        TDamage{"PeHeaderPastTheEnd", [](TPeImage& pe) { Put32(pe.Bytes, pe.NewHeaderField, Far); },
                TPeLookup::NotPe},
        TDamage{"NoPeSignature", [](TPeImage& pe) { pe.Bytes[0x41] = 'X'; }, TPeLookup::NotPe},
        TDamage{"CutInTheHeaders", [](TPeImage& pe) { pe.Bytes.resize(0x80); }, TPeLookup::Damaged},
        TDamage{"UnknownOptionalHeader", [](TPeImage& pe) { Put16(pe.Bytes, pe.OptionalHeader, 0x107); },
                TPeLookup::Damaged},
        TDamage{"TwoDataDirectories", [](TPeImage& pe) { Put32(pe.Bytes, pe.OptionalHeader + 92, 2); },
                TPeLookup::NoResources},
        TDamage{"NoResourceDirectory", [](TPeImage& pe) { Put32(pe.Bytes, pe.OptionalHeader + 96 + 16, 0); },
                TPeLookup::NoResources},
        TDamage{"SectionTablePastTheEnd", [](TPeImage& pe) { Put16(pe.Bytes, 0x46, 0xFFFF); },
                TPeLookup::Damaged},
        TDamage{"ResourcesOutsideEverySection",
                [](TPeImage& pe) { Put32(pe.Bytes, pe.OptionalHeader + 96 + 16, 0x9000); }, TPeLookup::Damaged},
        TDamage{"SectionDataPastTheEnd", [](TPeImage& pe) { Put32(pe.Bytes, pe.SectionHeader + 20, Far); },
                TPeLookup::Damaged},
        TDamage{"SectionLongerThanTheFile",
                [](TPeImage& pe) { Put32(pe.Bytes, pe.SectionHeader + 16, 0xFFFFFFFF); }, TPeLookup::Damaged},
        TDamage{"RootEntriesPastTheEnd", [](TPeImage& pe) { Put16(pe.Bytes, pe.ResourceTree + 14, 0xFFFF); },
                TPeLookup::Damaged},
        TDamage{"TypeNamePastTheEnd", [](TPeImage& pe) { Put32(pe.Bytes, pe.TypeEntry, 0x80000000u | Far); },
                TPeLookup::NotFound},
        TDamage{"TypeNameLongerThanTheFile",
                [](TPeImage& pe) { Put16(pe.Bytes, pe.ResourceTree + 0x58, 0xFFFF); }, TPeLookup::NotFound},
        TDamage{"SubdirectoryPastTheEnd",
                [](TPeImage& pe) { Put32(pe.Bytes, pe.TypeEntry + 4, 0x80000000u | Far); }, TPeLookup::Damaged},
        TDamage{"TypeIsDataNotDirectory", [](TPeImage& pe) { Put32(pe.Bytes, pe.TypeEntry + 4, 0x48); },
                TPeLookup::Damaged},
        TDamage{"DataPastTheSection", [](TPeImage& pe) { Put32(pe.Bytes, pe.DataEntry + 4, 0x10000); },
                TPeLookup::Damaged},
        TDamage{"DataAtAWildAddress", [](TPeImage& pe) { Put32(pe.Bytes, pe.DataEntry, 0xFFFFFFF0); },
                TPeLookup::Damaged},
        TDamage{"ResourceCut", [](TPeImage& pe) { pe.Bytes.resize(pe.Bytes.size() - 1); }, TPeLookup::Damaged}),
    [](const ::testing::TestParamInfo<TDamage>& info) { return std::string(info.param.Name); });

// One name is a character shorter than the wanted one and one is longer, so a comparison that
// stops at the end of either would wrongly match.
TEST(PeResource, OtherTypesAndNamesAreNotFound)
{
    TPeSpan span;
    EXPECT_EQ(Lookup(MakePeImage(Payload, "ICON", "HEX_FILE").Bytes, span), TPeLookup::NotFound);
    EXPECT_EQ(Lookup(MakePeImage(Payload, "HEX", "HEX_FIL").Bytes, span), TPeLookup::NotFound);
    EXPECT_EQ(Lookup(MakePeImage(Payload, "HEX", "HEX_FILES").Bytes, span), TPeLookup::NotFound);
}

TEST(Release, ReadsTheContainersHeaderAndTitle)
{
    const TPeImage pe = MakePeImage(MakeContainer(":00000001FF\n", "200822", '1'));
    TRelease release;
    ASSERT_EQ(ReadRelease(pe.Bytes.data(), pe.Bytes.size(), release), TReleaseCheck::Ok);
    // The size is that of the whole resource, header and unused payload included, not of the short
    // text in it.
    EXPECT_EQ(release.ContainerSize, static_cast<size_t>(ContainerSize));
    EXPECT_EQ(ReleaseTitle(release.VariantChar, release.VersionText), "VEXO9_race_update 200822  (1)");
}

TEST(Release, RefusesWhatCarriesNoFirmware)
{
    TRelease release;
    // One byte less than a header. The length has to be judged before any header field is read.
    const std::vector<uint8_t> header(ContainerHeaderSize - 1, 'x');
    const TPeImage shortContainer = MakePeImage(header);
    EXPECT_EQ(ReadRelease(shortContainer.Bytes.data(), shortContainer.Bytes.size(), release),
              TReleaseCheck::ShortContainer);
    // The message uses the size from the refused call, so ReadRelease must set it in this case
    // too. The check stands before the next call, which reuses the same object.
    EXPECT_EQ(ReleaseCheckMessage(TReleaseCheck::ShortContainer, "r.exe", release.ContainerSize),
              "Firmware container too short: 31 bytes (at least 32)");
    const TPeImage empty = MakePeImage(MakeEmptyContainer());
    EXPECT_EQ(ReadRelease(empty.Bytes.data(), empty.Bytes.size(), release), TReleaseCheck::EmptyContainer);
    // A valid executable with a resource of another type and name: the failed lookup is reported
    // as a missing container.
    const TPeImage other = MakePeImage(Payload, "RCDATA", "OTHER");
    EXPECT_EQ(ReadRelease(other.Bytes.data(), other.Bytes.size(), release), TReleaseCheck::NoContainer);
}

// The Windows build's linker and resource compiler lay the file out for
// real: its container is the build's empty one.
TEST(Release, FindsTheEmptyContainerOfTheWindowsBuild)
{
    std::ifstream exe(BOOTLOAD_WIN32_DIR "/BootloadUploader.exe", std::ios::binary);
    // The Windows build is optional for these tests; without its executable the case is skipped,
    // not failed.
    if (!exe)
        GTEST_SKIP() << "no Windows build in " BOOTLOAD_WIN32_DIR;
    // Stream buffer iterators take each byte as it is; formatted reading would drop those that
    // look like white space.
    const std::vector<uint8_t> file(std::istreambuf_iterator<char>(exe), {});
    TRelease release;
    ASSERT_EQ(ReadRelease(file.data(), file.size(), release), TReleaseCheck::EmptyContainer);
    const std::vector<uint8_t> expected = MakeEmptyContainer();
    // Has to hold before the comparison, which runs over the expected length and would otherwise
    // read past a shorter container.
    ASSERT_EQ(release.ContainerSize, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), release.Container));
}

}  // namespace
