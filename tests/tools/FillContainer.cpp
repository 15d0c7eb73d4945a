// Test support: writes a copy of the Windows executable whose firmware
// container is replaced by one with the given header and HEX text. It is a
// writer independent of the packer (its own search, the tests' container
// builder), against which the Wine test compares a packed release.
//
//   fill_container IN.exe OUT.exe [--version TEXT] [--variant C] [--hex FILE]

#include "ContainerTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The container is the marker that is not the program's own marker text.
long FindContainer(const std::vector<uint8_t>& exe)
{
    for (size_t p = 0; p + ContainerSize <= exe.size(); ++p)
        if (std::memcmp(&exe[p], MarkerText, MarkerSize) == 0 && !(exe[p + 31] == 'x' && exe[p + 32] == 'x'))
            return static_cast<long>(p);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: fill_container IN.exe OUT.exe [--version TEXT] [--variant C] [--hex FILE]\n";
        return 2;
    }
    std::string version = "200822", hexPath;
    char variant = '1';
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--version")
            version = argv[i + 1];
        else if (option == "--variant")
            variant = argv[i + 1][0];
        else if (option == "--hex")
            hexPath = argv[i + 1];
    }
    std::vector<uint8_t> exe = ReadFile(argv[1]);
    const long at = FindContainer(exe);
    if (at < 0) {
        std::cerr << "no container in " << argv[1] << "\n";
        return 1;
    }
    std::string text;
    if (!hexPath.empty()) {
        const std::vector<uint8_t> bytes = ReadFile(hexPath);
        text.assign(bytes.begin(), bytes.end());
    }
    if (text.size() > static_cast<size_t>(PayloadSize)) {
        std::cerr << "HEX text larger than the payload area\n";
        return 1;
    }
    const std::vector<uint8_t> container = MakeContainer(text, version.c_str(), variant);
    std::copy(container.begin(), container.end(), exe.begin() + at);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
    return out ? 0 : 1;
}
