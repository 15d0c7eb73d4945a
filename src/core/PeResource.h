#pragma once

// Finds a resource in a Windows executable held in memory, by its type and
// name, through the file's own resource directory. Every offset and size the
// file gives is checked against the file: a damaged file is refused, never
// read past.

#include <cstddef>
#include <cstdint>

enum class TPeLookup {
    Found,
    NotPe,        // no DOS header or no PE signature
    Damaged,      // a header, directory or entry that points outside the file
    NoResources,  // a PE file without a resource directory
    NotFound,     // resources, but none of that type and name
};

struct TPeSpan {
    size_t Offset = 0;
    size_t Size = 0;
};

// Looks up type/name (ASCII, matched without regard to case, as the system
// does) and takes the first language. On Found, span lies inside the file.
TPeLookup FindPeResource(const uint8_t* file, size_t fileSize, const char* type, const char* name, TPeSpan& span);
