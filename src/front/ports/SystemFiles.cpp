#include "SystemFiles.h"

#include "RegularFile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace {

constexpr size_t SmallFileLimit = 4096;

// The run of digits at text[at], its value compared by length and then by
// its digits, so that no number is too long to compare.
size_t DigitsEnd(const std::string& text, size_t at)
{
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

int CompareNumbers(const std::string& a, size_t& i, const std::string& b, size_t& j)
{
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && std::isdigit(static_cast<unsigned char>(a[i + 1])))
        ++i;
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && std::isdigit(static_cast<unsigned char>(b[j + 1])))
        ++j;
    const size_t aEnd = DigitsEnd(a, i);
    const size_t bEnd = DigitsEnd(b, j);
    int order = 0;
    if (aEnd - i != bEnd - j)
        order = aEnd - i < bEnd - j ? -1 : 1;
    else
        order = a.compare(i, aEnd - i, b, j, bEnd - j);
    i = aEnd;
    j = bEnd;
    return order;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string& text)
{
    uint64_t size = 0;
    const int fd = OpenRegularFile(path.c_str(), size);
    if (fd < 0)
        return false;
    // sysfs gives every attribute the size of a page: read what is there.
    text.assign(SmallFileLimit, '\0');
    size_t filled = 0;
    bool readable = true;
    while (filled < text.size()) {
        const ssize_t count = read(fd, &text[filled], text.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            readable = false;
        if (count <= 0)
            break;
        filled += static_cast<size_t>(count);
    }
    close(fd);
    text.resize(readable ? filled : 0);
    return readable;
}

bool ReadFirstLine(const std::string& path, std::string& line)
{
    if (!ReadSmallFile(path, line))
        return false;
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    return true;
}

std::vector<std::string> FolderNames(const std::string& path)
{
    std::vector<std::string> names;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr)
        return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    return names;
}

std::string LinkTarget(const std::string& path)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = readlink(path.c_str(), &target[0], target.size());
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);  // cut short: ask again with more room
    }
}

std::string ResolvedPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string text = resolved;
    std::free(resolved);
    return text;
}

std::string LastPart(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameNode(const struct stat& a, const struct stat& b)
{
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool aDigit = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool bDigit = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (aDigit && bDigit) {
            const int order = CompareNumbers(a, i, b, j);
            if (order != 0)
                return order < 0;
        } else if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        } else {
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}
