#include "PortHolders.h"

#include "SystemFiles.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace {

constexpr char LockPrefix[] = "/LCK..";
constexpr long HighestPid = 1L << 22;  // the kernel's PID_MAX_LIMIT
constexpr int MostLinkHops = 40;       // as many as the kernel follows

bool ParsePid(const std::string& text, int& pid)
{
    long value = 0;
    size_t digits = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');  // checked at each digit, so it cannot overflow
        ++digits;
        if (value > HighestPid)
            return false;
    }
    pid = static_cast<int>(value);
    return digits > 0 && pid > 0;
}

// A lock file holds the pid as ten characters and a line end, or in older
// programs as the four bytes of an int.
bool ParseLockFile(const std::string& text, int& pid)
{
    const size_t start = text.find_first_not_of(' ');
    if (start != std::string::npos) {
        const size_t end = text.find('\n', start);
        if (ParsePid(text.substr(start, end == std::string::npos ? end : end - start), pid))
            return true;
    }
    int32_t binary = 0;
    if (text.size() != sizeof(binary))
        return false;
    std::memcpy(&binary, text.data(), sizeof(binary));
    pid = binary;
    return pid > 0 && pid <= HighestPid;
}

bool ProcessExists(const TSerialRoots& roots, int pid)
{
    struct stat process;
    return stat((roots.Proc + "/" + std::to_string(pid)).c_str(), &process) == 0 && S_ISDIR(process.st_mode);
}

// The names a lock file may carry the port by: each name along its links
// (/dev/serial/by-id/... to /dev/ttyUSB0).
std::set<std::string> LockNames(const std::string& devicePath)
{
    std::set<std::string> names;
    std::string path = devicePath;
    for (int hop = 0; hop < MostLinkHops && !path.empty(); ++hop) {
        names.insert(LastPart(path));
        const std::string target = LinkTarget(path);
        if (target.empty())
            break;
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    names.erase(std::string());
    return names;
}

void AddLockHolders(const std::string& devicePath, const TSerialRoots& roots, std::set<int>& pids)
{
    for (const std::string& name : LockNames(devicePath))
        for (const std::string& dir : roots.LockDirs) {
            std::string text;
            int pid = 0;
            if (ReadSmallFile(dir + LockPrefix + name, text) && ParseLockFile(text, pid) && ProcessExists(roots, pid))
                pids.insert(pid);
        }
}

bool HoldsNode(const std::string& fdDir, const struct stat& node)
{
    for (const std::string& fd : FolderNames(fdDir)) {
        struct stat opened;
        if (stat((fdDir + "/" + fd).c_str(), &opened) == 0 && SameNode(opened, node))
            return true;
    }
    return false;
}

void AddDescriptorHolders(const std::string& devicePath, const TSerialRoots& roots, std::set<int>& pids)
{
    struct stat node;
    if (stat(devicePath.c_str(), &node) != 0)
        return;
    for (const std::string& entry : FolderNames(roots.Proc)) {
        int pid = 0;
        if (ParsePid(entry, pid) && HoldsNode(roots.Proc + "/" + entry + "/fd", node))
            pids.insert(pid);
    }
}

}  // namespace

std::vector<TPortHolder> FindPortHolders(const std::string& devicePath, const TSerialRoots& roots)
{
    std::set<int> pids;
    AddLockHolders(devicePath, roots, pids);
    AddDescriptorHolders(devicePath, roots, pids);
    std::vector<TPortHolder> holders;
    for (const int pid : pids) {
        TPortHolder holder;
        holder.Pid = pid;
        ReadFirstLine(roots.Proc + "/" + std::to_string(pid) + "/comm", holder.Name);
        holders.push_back(holder);
    }
    return holders;
}
