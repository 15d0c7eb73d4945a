#pragma once

#include "Stream.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The executable's own resources.

// True when the running executable has a resource of that name and type;
// each side of the platform supplies it.
bool FindModuleResource(const char* name, const char* type);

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

// What each side supplies: the bytes of a resource, valid until released.
namespace Native {
bool LockModuleResource(const char* name, const char* type, const uint8_t*& data, size_t& size);
void ReleaseModuleResource(const char* name, const char* type);
}  // namespace Native
