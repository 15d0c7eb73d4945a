/*
 * Presents an executable resource as a byte stream. The public constructor locks the resource and
 * then delegates, because the base stream needs its address and size at construction.
 */
#include "Resources.h"

#include "Forms.h"

TResourceStream::TLocked TResourceStream::Lock(const char* name, const char* type)
{
    TLocked locked{nullptr, 0};
    if (!Resources::Lock(name, type, locked.Data, locked.Size))
        throw Exception(std::string("Resource ") + name + " not found");
    return locked;
}

TResourceStream::TResourceStream(const char* name, const char* type)
    : TResourceStream(Lock(name, type), name, type)
{
}

TResourceStream::TResourceStream(const TLocked& locked, const char* name, const char* type)
    : TByteStream(locked.Data, locked.Size), Name_(name), Type_(type)
{
}

// Uses the stream's own copies of name and type, so the caller's strings may be gone by now.
TResourceStream::~TResourceStream() { Resources::Release(Name_.c_str(), Type_.c_str()); }
