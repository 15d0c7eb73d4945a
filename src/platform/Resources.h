#pragma once

#include "Stream.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The executable's own resources.

// A read-only stream over a resource of the running executable. Raises an
// Exception when there is none: callers look the resource up first.
class TResourceStream : public TByteStream {
public:
    TResourceStream(const char* name, const char* type);
    ~TResourceStream() override;
    TResourceStream(const TResourceStream&) = delete;
    TResourceStream& operator=(const TResourceStream&) = delete;

private:
    struct TLocked {
        const uint8_t* Data;
        size_t Size;
    };
    static TLocked Lock(const char* name, const char* type);
    TResourceStream(const TLocked& locked, const char* name, const char* type);
    std::string Name_, Type_;
};

// What each side supplies: the lookup, and the bytes of a resource, valid
// until released.
namespace Resources {
bool Find(const char* name, const char* type);  // the running executable has it
bool Lock(const char* name, const char* type, const uint8_t*& data, size_t& size);
void Release(const char* name, const char* type);
}  // namespace Resources
