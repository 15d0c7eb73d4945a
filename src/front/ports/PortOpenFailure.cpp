#include "PortOpenFailure.h"

#include "FormatString.h"
#include "PortHolders.h"
#include "PortTexts.h"
#include "PrintableText.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

// EIO too: a UART slot with no UART behind it opens, and then fails the
// first call on it with EIO; so does an adapter unplugged while it opens.
bool IsNoDevice(int error) { return error == ENOENT || error == ENODEV || error == ENXIO || error == EIO; }
bool IsInUse(int error) { return error == EBUSY || error == EAGAIN || error == EWOULDBLOCK; }  // TIOCEXCL, a lock
bool IsNotSerial(int error) { return error == ENOTTY || error == EISDIR; }

// As ls -l shows it: crw-rw----.
std::string ModeText(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : "-";
    const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); ++i)
        text += (mode & bits[i]) != 0 ? "rwx"[i % 3] : '-';
    return text;
}

std::string UserName(uid_t uid)
{
    const passwd* user = getpwuid(uid);
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* found = getgrgid(gid);
    return found != nullptr ? found->gr_name : std::to_string(gid);
}

// Names the group to join where joining it would let these ids open the node.
std::string PermissionReason(const std::string& path, const struct stat& node, const TProcessIds& ids)
{
    const std::string mode = ModeText(node.st_mode);
    const std::string owner = UserName(node.st_uid);
    const std::string group = GroupName(node.st_gid);
    TProcessIds joined = ids;
    joined.Groups.push_back(node.st_gid);
    if (!ModeGrantsReadWrite(node, ids) && ModeGrantsReadWrite(node, joined))
        return FormatString(PortTexts::JoinGroupFormat, path.c_str(), mode.c_str(), owner.c_str(), group.c_str(),
                            group.c_str());
    return FormatString(PortTexts::PermissionDeniedFormat, path.c_str(), mode.c_str(), owner.c_str(), group.c_str());
}

std::string HolderText(const TPortHolder& holder)
{
    if (holder.Name.empty())
        return FormatString(PortTexts::NamelessHolderFormat, holder.Pid);
    return FormatString(PortTexts::HolderFormat, holder.Pid, PrintableText(holder.Name).c_str());
}

std::string InUseReason(const std::string& path, const TSerialRoots& roots)
{
    const std::vector<TPortHolder> holders = FindPortHolders(path, roots);
    if (holders.empty())
        return FormatString(PortTexts::InUseFormat, path.c_str());
    std::string names;
    for (const TPortHolder& holder : holders)
        names += (names.empty() ? "" : PortTexts::HolderSeparator) + HolderText(holder);
    return FormatString(PortTexts::InUseByFormat, path.c_str(), names.c_str());
}

}  // namespace

std::string PortOpenFailureReason(const std::string& devicePath, int error, const TSerialRoots& roots,
                                  const TProcessIds& ids)
{
    struct stat node;
    const bool found = stat(devicePath.c_str(), &node) == 0;
    const int statError = errno;
    if (IsNoDevice(error) || (!found && statError == ENOENT))
        return FormatString(PortTexts::NoSuchDeviceFormat, devicePath.c_str());
    if (IsNotSerial(error) || (found && !S_ISCHR(node.st_mode)))
        return FormatString(PortTexts::NotSerialPortFormat, devicePath.c_str());
    if ((error == EACCES || error == EPERM) && found)
        return PermissionReason(devicePath, node, ids);
    if (IsInUse(error))
        return InUseReason(devicePath, roots);
    if (error == 0)
        return FormatString(PortTexts::UnsaidFailureFormat, devicePath.c_str());
    return FormatString(PortTexts::OtherFailureFormat, devicePath.c_str(), std::strerror(error));
}
