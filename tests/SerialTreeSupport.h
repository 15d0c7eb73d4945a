#pragma once

// A system tree in a temporary folder for the port lookups: sys/, dev/,
// proc/, run/lock and var/lock, laid out as the kernel and udev lay out
// theirs, links relative as the kernel writes them. Device nodes are
// regular files or links to real devices: making nodes needs privileges.

#include "SerialRoots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

class TSerialTree {
public:
    TSerialTree()
    {
        char pattern[] = "/tmp/bootload-ports-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        Root_ = pattern;
        for (const char* folder : {"sys/class/tty", "sys/devices", "dev/serial/by-id", "dev/serial/by-path", "proc",
                                   "run/lock", "var/lock"})
            Folder(folder);
    }
    ~TSerialTree() { std::filesystem::remove_all(Root_); }
    TSerialTree(const TSerialTree&) = delete;
    TSerialTree& operator=(const TSerialTree&) = delete;

    TSerialRoots Roots() const
    {
        TSerialRoots roots;
        roots.Sys = Path("sys");
        roots.Dev = Path("dev");
        roots.Proc = Path("proc");
        roots.LockDirs = {Path("run/lock"), Path("var/lock")};
        return roots;
    }

    std::string Path(const std::string& relative) const { return Root_ + "/" + relative; }

    void Folder(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }

    void File(const std::string& relative, const std::string& text, mode_t mode = 0644) const
    {
        Folder(std::filesystem::path(relative).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << text;
        ::chmod(Path(relative).c_str(), mode);
    }

    // A link at relative to target, both inside the tree, written relative.
    void Link(const std::string& relative, const std::string& target) const
    {
        const std::filesystem::path at(relative);
        Folder(at.parent_path());
        std::filesystem::create_symlink(std::filesystem::path(target).lexically_relative(at.parent_path()),
                                        Path(relative));
    }

    // A link at relative to a path outside the tree (a real device).
    void LinkOut(const std::string& relative, const std::string& target) const
    {
        Folder(std::filesystem::path(relative).parent_path());
        std::filesystem::create_symlink(target, Path(relative));
    }

    // sysfs: a device folder bound to a driver of a bus.
    void Driver(const std::string& device, const std::string& bus, const std::string& driver) const
    {
        const std::string driverDir = "sys/bus/" + bus + "/drivers/" + driver;
        Folder(driverDir);
        Folder(device);
        Link(device + "/driver", driverDir);
    }

    // sysfs: the tty NAME in ttyDir below its device, and its class link.
    void Tty(const std::string& device, const std::string& name) const
    {
        const std::string ttyDir = (device.empty() ? "sys/devices/virtual/tty" : device + "/tty") + "/" + name;
        File(ttyDir + "/uevent", "MAJOR=4\nMINOR=64\nDEVNAME=" + name + "\n");
        if (!device.empty())
            Link(ttyDir + "/device", device);
        Link("sys/class/tty/" + name, ttyDir);
    }

private:
    std::string Root_;
};
