#pragma once

// Whether this user may open a serial port, found without opening it:
// opening a port raises its control lines, and some units take that for a
// reset.

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

enum class TNodeAccess {
    ReadWrite,  // may be opened for reading and writing
    Denied,
    Missing,    // no node under that name
};

// Asks about one device node; the listing takes another for its tests.
using TAccessCheck = std::function<TNodeAccess(const std::string& path)>;

// As the kernel answers for this process's effective ids (faccessat with
// AT_EACCESS), so ACLs and security modules count as they do for an open.
TNodeAccess NodeAccess(const std::string& path);

// The ids an open is decided by: the effective uid, and the effective gid
// with the supplementary groups.
struct TProcessIds {
    uid_t Uid = 0;
    std::vector<gid_t> Groups;
};

TProcessIds ThisProcessIds();

// What the node's permission bits alone grant these ids: root may, the
// owner gets the owner's bits only, a member of its group the group's,
// everyone else the rest.
bool ModeGrantsReadWrite(const struct stat& node, const TProcessIds& ids);
