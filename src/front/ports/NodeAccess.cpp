#include "NodeAccess.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TNodeAccess NodeAccess(const std::string& path)
{
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
        return TNodeAccess::ReadWrite;
    struct stat node;
    return stat(path.c_str(), &node) != 0 && errno == ENOENT ? TNodeAccess::Missing : TNodeAccess::Denied;
}

TProcessIds ThisProcessIds()
{
    TProcessIds ids;
    ids.Uid = geteuid();
    ids.Groups.push_back(getegid());
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int filled = getgroups(count, groups.data());
        if (filled > 0)
            ids.Groups.insert(ids.Groups.end(), groups.begin(), groups.begin() + filled);
    }
    return ids;
}

bool ModeGrantsReadWrite(const struct stat& node, const TProcessIds& ids)
{
    if (ids.Uid == 0)
        return true;
    mode_t wanted = S_IROTH | S_IWOTH;
    if (ids.Uid == node.st_uid)
        wanted = S_IRUSR | S_IWUSR;
    else if (std::find(ids.Groups.begin(), ids.Groups.end(), node.st_gid) != ids.Groups.end())
        wanted = S_IRGRP | S_IWGRP;
    return (node.st_mode & wanted) == wanted;
}
