/*
 * Finds a named resource in the bytes of a PE file and reports where its data lies in that file,
 * without loading or mapping it. The headers lead to the section table and the resource directory;
 * the tree is then walked by type, name and first remaining entry, and the data's virtual address
 * is converted to a file offset. Positions are kept in 64 bits and tested against the file size
 * through TFileView. The span is written only when the result is Found.
 */
#include "PeResource.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t DosHeaderSize = 0x40;
constexpr uint32_t NewHeaderOffsetField = 0x3C;
constexpr uint32_t FileHeaderSize = 20;
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t ResourceDirectoryIndex = 2;
constexpr uint32_t DirectoryHeaderSize = 16;
constexpr uint32_t DirectoryEntrySize = 8;
constexpr uint32_t DataEntrySize = 16;
constexpr uint32_t HighBit = 0x80000000u;

// The file as bytes, read little-endian only where a whole field is inside.
class TFileView {
public:
    // The view borrows the bytes, so they must outlive it.
    TFileView(const uint8_t* bytes, size_t size) : Bytes(bytes), Size(size) {}

    // Subtracting from Size after the first test avoids the wrap that offset + length could
    // produce. A zero length at the very end is accepted.
    bool Holds(uint64_t offset, uint64_t length) const { return offset <= Size && length <= Size - offset; }

    bool U16(uint64_t offset, uint32_t& value) const
    {
        if (!Holds(offset, 2))
            return false;
        // Assembled from single bytes, so neither alignment nor the host's byte order matters.
        value = Bytes[offset] | uint32_t{Bytes[offset + 1]} << 8;
        return true;
    }

    bool U32(uint64_t offset, uint32_t& value) const
    {
        if (!Holds(offset, 4))
            return false;
        value = Bytes[offset] | uint32_t{Bytes[offset + 1]} << 8 | uint32_t{Bytes[offset + 2]} << 16 |
                uint32_t{Bytes[offset + 3]} << 24;
        return true;
    }

    const uint8_t* Bytes;
    size_t Size;
};

struct TSections {
    // A file offset, not a virtual address.
    uint64_t Table = 0;
    uint32_t Count = 0;
};

// The file offset of length bytes at a relative virtual address: they must
// lie in one section's raw data, and that section wholly in the file.
bool RvaToOffset(const TFileView& file, const TSections& sections, uint32_t rva, uint64_t length, uint64_t& offset)
{
    for (uint32_t i = 0; i < sections.Count; ++i) {
        const uint64_t header = sections.Table + uint64_t{i} * SectionHeaderSize;
        uint32_t address = 0, rawSize = 0, rawOffset = 0;
        // These fields are the section's virtual address, raw size and raw data offset.
        if (!file.U32(header + 12, address) || !file.U32(header + 16, rawSize) || !file.U32(header + 20, rawOffset))
            return false;
        // The first test keeps the subtraction from wrapping. Raw size bounds the match, so an
        // address in a section's zero-filled tail, which has no bytes in the file, is not found.
        if (rva < address || uint64_t{rva} - address >= rawSize)
            continue;
        const uint64_t into = uint64_t{rva} - address;
        if (!file.Holds(rawOffset, rawSize) || length > rawSize - into)
            return false;
        // With address 0x3000, raw offset 0x1000 and rva 0x3010, into is 0x10 and the result
        // 0x1010.
        offset = uint64_t{rawOffset} + into;
        return true;
    }
    return false;
}

// A directory name: a count of UTF-16 units, then the units.
bool NameMatches(const TFileView& file, uint64_t offset, const char* wanted)
{
    uint32_t length = 0;
    // The length is compared before any unit is read, and the range test here lets the loop ignore
    // U16's result.
    if (!file.U16(offset, length) || length != std::strlen(wanted) || !file.Holds(offset + 2, uint64_t{length} * 2))
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t unit = 0;
        file.U16(offset + 2 + uint64_t{i} * 2, unit);
        // Folds ASCII letters only; other units must match exactly.
        auto upper = [](uint32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (upper(unit) != upper(static_cast<unsigned char>(wanted[i])))
            return false;
    }
    return true;
}

// Missing means the directory was readable but had no suitable entry; Damaged means a structure
// ran past the file's end.
enum class TStep { Entered, Missing, Damaged };

// Steps from a directory to its named entry's subdirectory (or, with
// wanted null, to its first entry of any kind), within the resource tree.
TStep EnterEntry(const TFileView& file, uint64_t root, uint64_t& directory, const char* wanted, bool& isDirectory)
{
    uint32_t named = 0, numbered = 0;
    // Named and numbered entries are counted separately but stored as one array, so the sum gives
    // its length.
    if (!file.U16(directory + 12, named) || !file.U16(directory + 14, numbered))
        return TStep::Damaged;
    const uint32_t count = named + numbered;
    if (!file.Holds(directory + DirectoryHeaderSize, uint64_t{count} * DirectoryEntrySize))
        return TStep::Damaged;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = directory + DirectoryHeaderSize + uint64_t{i} * DirectoryEntrySize;
        uint32_t nameField = 0, target = 0;
        file.U32(entry, nameField);
        file.U32(entry + 4, target);
        if (wanted != nullptr) {
            if ((nameField & HighBit) == 0)
                continue;  // a numbered entry never matches a name
            // A name running past the file's end counts as a mismatch, not as damage, and the
            // search goes on.
            if (!NameMatches(file, root + (nameField & ~HighBit), wanted))
                continue;
        }
        isDirectory = (target & HighBit) != 0;
        // Offsets in the tree count from its root, not from the current directory. The high bit
        // only tells a subdirectory from a data entry, so it is masked off.
        directory = root + (target & ~HighBit);
        // Testing the target here lets FindInTree read the data entry's fields without checking
        // each read.
        if (!file.Holds(directory, isDirectory ? DirectoryHeaderSize : DataEntrySize))
            return TStep::Damaged;
        return TStep::Entered;
    }
    return TStep::Missing;
}

TPeLookup FindInTree(const TFileView& file, const TSections& sections, uint64_t root, const char* type,
                     const char* name, TPeSpan& span)
{
    uint64_t node = root;
    bool isDirectory = true;
    // The levels are type, name and language; null accepts whichever language comes first. The
    // fixed depth also ends the walk when entries point back to an earlier directory. The cast
    // gives the list one element type.
    for (const char* level : {type, name, static_cast<const char*>(nullptr)}) {
        if (!isDirectory)
            return TPeLookup::Damaged;
        const TStep step = EnterEntry(file, root, node, level, isDirectory);
        if (step == TStep::Missing)
            return level != nullptr ? TPeLookup::NotFound : TPeLookup::Damaged;
        if (step == TStep::Damaged)
            return TPeLookup::Damaged;
    }
    if (isDirectory)
        return TPeLookup::Damaged;
    uint32_t dataRva = 0, dataSize = 0;
    file.U32(node, dataRva);
    file.U32(node + 4, dataSize);
    uint64_t offset = 0;
    // Unlike the tree's own offsets, the data address is relative to the image, so it needs the
    // section table.
    if (!RvaToOffset(file, sections, dataRva, dataSize, offset))
        return TPeLookup::Damaged;
    span.Offset = static_cast<size_t>(offset);
    span.Size = dataSize;
    return TPeLookup::Found;
}

}  // namespace

TPeLookup FindPeResource(const uint8_t* bytes, size_t fileSize, const char* type, const char* name, TPeSpan& span)
{
    const TFileView file(bytes, fileSize);
    uint32_t peOffset = 0;
    if (!file.Holds(0, DosHeaderSize) || bytes[0] != 'M' || bytes[1] != 'Z')
        return TPeLookup::NotPe;
    // Cannot fail, as the field ends exactly at the 0x40 bytes tested above.
    file.U32(NewHeaderOffsetField, peOffset);
    if (!file.Holds(peOffset, 4) || std::memcmp(bytes + peOffset, "PE\0\0", 4) != 0)
        return TPeLookup::NotPe;

    // Skips the four signature bytes to reach the file header.
    const uint64_t header = uint64_t{peOffset} + 4;
    uint32_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!file.U16(header + 2, sectionCount) || !file.U16(header + 16, optionalSize))
        return TPeLookup::Damaged;
    const uint64_t optional = header + FileHeaderSize;
    if (!file.Holds(optional, optionalSize) || !file.U16(optional, magic))
        return TPeLookup::Damaged;
    // PE32 and PE32+ differ in where the data directories begin.
    uint32_t directoriesAt = 0;
    if (magic == 0x10B)
        directoriesAt = 96;
    else if (magic == 0x20B)
        directoriesAt = 112;
    else
        return TPeLookup::Damaged;
    uint32_t directoryCount = 0;
    // The directory count is the field just before the directories, at 92 or 108.
    if (optionalSize < directoriesAt || !file.U32(optional + directoriesAt - 4, directoryCount))
        return TPeLookup::Damaged;
    const uint64_t resourceField = optional + directoriesAt + ResourceDirectoryIndex * 8;
    // The entry must be both counted and inside the optional header: for PE32 it starts at 96 + 16
    // = 112, so the header needs 120 bytes.
    if (directoryCount <= ResourceDirectoryIndex || resourceField + 8 > optional + optionalSize)
        return TPeLookup::NoResources;
    uint32_t resourceRva = 0;
    file.U32(resourceField, resourceRva);
    if (resourceRva == 0)
        return TPeLookup::NoResources;

    // The section table follows the optional header, whose stated size decides the position, not
    // the size its magic implies.
    const TSections sections{optional + optionalSize, sectionCount};
    if (!file.Holds(sections.Table, uint64_t{sectionCount} * SectionHeaderSize))
        return TPeLookup::Damaged;
    uint64_t root = 0;
    // Only the root's header is required to lie in the section here; EnterEntry tests its entries
    // against the file.
    if (!RvaToOffset(file, sections, resourceRva, DirectoryHeaderSize, root))
        return TPeLookup::Damaged;
    return FindInTree(file, sections, root, type, name, span);
}
