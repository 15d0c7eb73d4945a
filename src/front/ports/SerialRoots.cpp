#include "SerialRoots.h"

#include <cstdlib>

namespace {

constexpr char SystemRootVariable[] = "BOOTLOAD_SYSTEM_ROOT";

}  // namespace

TSerialRoots SystemSerialRoots()
{
    TSerialRoots roots;
    const char* root = std::getenv(SystemRootVariable);
    if (root == nullptr || root[0] == '\0')
        return roots;
    const std::string base = root;
    roots.Sys = base + roots.Sys;
    roots.Dev = base + roots.Dev;
    roots.Proc = base + roots.Proc;
    for (std::string& folder : roots.LockDirs)
        folder = base + folder;
    return roots;
}
