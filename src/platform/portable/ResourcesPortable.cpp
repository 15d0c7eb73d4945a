// The executable's resources as a test sets them.

#include "Desktop.h"
#include "DesktopParts.h"
#include "Resources.h"

#include <map>
#include <utility>

namespace {

struct TResourceState {
    // Keyed by name and type together, so one name can hold a resource of each type.
    std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> Resources;
    // Makes Lock fail while Find still reports the resource as present.
    bool Unloadable = false;
};

TResourceState& State() { return DesktopParts::StateOf<TResourceState>(); }

}  // namespace

void DesktopParts::ResetResources() { State() = TResourceState{}; }

namespace Desktop {

void SetResource(const std::string& name, const std::string& type, std::vector<uint8_t> bytes)
{
    State().Resources[{name, type}] = std::move(bytes);
}

void RemoveResource(const std::string& name, const std::string& type) { State().Resources.erase({name, type}); }

void SetResourcesUnloadable(bool unloadable) { State().Unloadable = unloadable; }

}  // namespace Desktop

// On success data points into the stored vector, with no copy made, so it holds only until that
// resource is replaced, removed or reset. On failure data and size keep their old values.
bool Resources::Lock(const char* name, const char* type, const uint8_t*& data, size_t& size)
{
    auto it = State().Resources.find({name, type});
    if (it == State().Resources.end() || State().Unloadable)
        return false;
    data = it->second.data();
    size = it->second.size();
    return true;
}

// Frees nothing; the recorded event lets a test see that the release took place.
void Resources::Release(const char* name, const char*)
{
    Desktop::RecordEvent(std::string("resource-release ") + name);
}

bool Resources::Find(const char* name, const char* type)
{
    return State().Resources.count({name, type}) != 0;
}
