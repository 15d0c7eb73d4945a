#pragma once

// bootsim as a child process on a link of its own, for tests that run a host
// against it: started, waited for, and killed if a test leaves it behind.
// Always paced: a real unit never answers before the line could carry the
// command and its reply, and a session may take a sooner reply as stale.

#include "ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

class TBootsimProcess {
public:
    // Starts bootsim with its link at linkPath and its files in dir; true
    // once its ready file says the line is there.
    bool Start(const std::filesystem::path& dir, const std::filesystem::path& linkPath,
               const std::vector<std::string>& extra = {})
    {
        Dir = dir;
        std::vector<std::string> args = {BOOTSIM_PATH, "--link", linkPath.string(), "--ready-file",
                                          (dir / "ready").string(), "--flash-out", (dir / "flash.bin").string(),
                                          "--trace", (dir / "trace.txt").string(), "--timeout-s", "60", "--pace"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!Child_.Start(args, dir / "bootsim.out", dir / "bootsim.out"))
            return false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(dir / "ready") && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::filesystem::exists(dir / "ready");
    }

    // The exit code, or -1 when it does not end in time.
    int WaitForExit(std::chrono::milliseconds timeout) { return Child_.WaitForExit(timeout); }

    std::filesystem::path Dir;

private:
    TChildProcess Child_;
};
