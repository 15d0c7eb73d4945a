/*
 * Finds resources of the running executable by name and type and gives the caller a pointer into
 * the loaded module, not a copy.
 */
#include "Resources.h"

#include <windows.h>

bool Resources::Find(const char* name, const char* type)
{
    return FindResourceA(GetModuleHandleA(nullptr), name, type) != nullptr;
}

// Resources stay mapped as long as the module is loaded: nothing to release.
bool Resources::Lock(const char* name, const char* type, const uint8_t*& data, size_t& size)
{
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(module, name, type);
    if (resource == nullptr)
        return false;
    HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr)
        return false;
    // The earlier returns leave data and size untouched; from here both are written, even when the
    // lock yields null.
    data = static_cast<const uint8_t*>(LockResource(loaded));
    size = SizeofResource(module, resource);
    return data != nullptr;
}

void Resources::Release(const char*, const char*) {}
