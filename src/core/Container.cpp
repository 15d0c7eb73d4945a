#include "Container.h"

#include <cstring>

// Stored in one piece; the packer tells this copy from a container by the
// two 'x' at offsets 31 and 32.
const char MarkerText[] = "ultimate value error ???\nStore!xxx";
static_assert(sizeof(MarkerText) == MarkerTextLength + 1, "marker text length");

const char* VariantName(char variantChar)
{
    switch (variantChar) {
    case '1':
        return "VEXO9_race_update";
    case '2':
        return "Flux_Cube_update";
    case '3':
        return "QANT3_update";
    default:
        return "VEXO9_update";
    }
}

std::vector<uint8_t> MakeEmptyContainer()
{
    std::vector<uint8_t> container(ContainerSize, 0);
    std::memcpy(container.data(), MarkerText, MarkerSize);
    return container;
}
