// Random files into the resource lookup and the release reader: whatever
// the file holds, nothing is read outside it, and what is found lies in it.

#include "PeResource.h"
#include "Release.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that a read past its end shows.
    const std::vector<uint8_t> file(data, data + size);
    TPeSpan span;
    if (FindPeResource(file.data(), file.size(), "HEX", "HEX_FILE", span) == TPeLookup::Found) {
        if (span.Offset > file.size() || span.Size > file.size() - span.Offset)
            std::abort();
    }
    TRelease release;
    if (ReadRelease(file.data(), file.size(), release) == TReleaseCheck::Ok) {
        if (release.Container < file.data() || release.Container + release.ContainerSize > file.data() + file.size())
            std::abort();
        ReleaseTitle(release.VariantChar, release.VersionText);
    }
    return 0;
}
