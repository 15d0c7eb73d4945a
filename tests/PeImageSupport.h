#pragma once

// A minimal 32-bit Windows executable for tests: headers, one section and a
// resource tree with one resource, laid out as the system's tools lay it
// out. The offsets of the fields that tests damage are kept.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TPeImage {
    std::vector<uint8_t> Bytes;
    size_t NewHeaderField = 0x3C;  // the PE header's offset, in the DOS header
    size_t OptionalHeader = 0;
    size_t SectionHeader = 0;
    size_t ResourceTree = 0;   // the root directory, in the file
    size_t TypeEntry = 0;      // the root's entry for the resource's type
    size_t DataEntry = 0;
    size_t Data = 0;           // the resource's bytes, in the file
};

namespace PeImageDetail {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

inline void PutName(std::vector<uint8_t>& b, size_t at, const std::string& name)
{
    Put16(b, at, static_cast<uint32_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        Put16(b, at + 2 + 2 * i, static_cast<unsigned char>(name[i]));
}

}  // namespace PeImageDetail

inline TPeImage MakePeImage(const std::vector<uint8_t>& resource, const std::string& type = "HEX",
                            const std::string& name = "HEX_FILE")
{
    using namespace PeImageDetail;
    constexpr uint32_t SectionAddress = 0x1000, SectionFileOffset = 0x200, HighBit = 0x80000000u;
    TPeImage pe;
    const size_t typeName = 0x58, resourceName = typeName + 2 + 2 * type.size();
    const size_t data = (resourceName + 2 + 2 * name.size() + 3) & ~size_t{3};
    const size_t sectionSize = data + resource.size();
    std::vector<uint8_t>& b = pe.Bytes;
    b.assign(SectionFileOffset + sectionSize, 0);

    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, pe.NewHeaderField, 0x40);
    std::memcpy(&b[0x40], "PE\0\0", 4);
    Put16(b, 0x44, 0x14C);  // i386
    Put16(b, 0x46, 1);      // one section
    Put16(b, 0x54, 224);    // optional header with 16 data directories
    pe.OptionalHeader = 0x58;
    Put16(b, pe.OptionalHeader, 0x10B);
    Put32(b, pe.OptionalHeader + 92, 16);
    Put32(b, pe.OptionalHeader + 96 + 2 * 8, SectionAddress);
    Put32(b, pe.OptionalHeader + 96 + 2 * 8 + 4, static_cast<uint32_t>(sectionSize));
    pe.SectionHeader = pe.OptionalHeader + 224;
    std::memcpy(&b[pe.SectionHeader], ".rsrc", 5);
    Put32(b, pe.SectionHeader + 8, static_cast<uint32_t>(sectionSize));
    Put32(b, pe.SectionHeader + 12, SectionAddress);
    Put32(b, pe.SectionHeader + 16, static_cast<uint32_t>(sectionSize));
    Put32(b, pe.SectionHeader + 20, SectionFileOffset);

    // Root -> type -> name -> language 0x409 -> data entry.
    const size_t r = pe.ResourceTree = SectionFileOffset;
    Put16(b, r + 12, 1);
    pe.TypeEntry = r + 0x10;
    Put32(b, r + 0x10, HighBit | static_cast<uint32_t>(typeName));
    Put32(b, r + 0x14, HighBit | 0x18);
    Put16(b, r + 0x18 + 12, 1);
    Put32(b, r + 0x28, HighBit | static_cast<uint32_t>(resourceName));
    Put32(b, r + 0x2C, HighBit | 0x30);
    Put16(b, r + 0x30 + 14, 1);
    Put32(b, r + 0x40, 0x409);
    Put32(b, r + 0x44, 0x48);
    pe.DataEntry = r + 0x48;
    Put32(b, pe.DataEntry, SectionAddress + static_cast<uint32_t>(data));
    Put32(b, pe.DataEntry + 4, static_cast<uint32_t>(resource.size()));
    PutName(b, r + typeName, type);
    PutName(b, r + resourceName, name);
    pe.Data = r + data;
    std::copy(resource.begin(), resource.end(), b.begin() + static_cast<std::ptrdiff_t>(pe.Data));
    return pe;
}
