#pragma once

// bootsim as a child process on a link of its own, for tests that run a host
// against it: started, waited for, and killed if a test leaves it behind.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
                                          "--trace", (dir / "trace.txt").string(), "--timeout-s", "60"};
        args.insert(args.end(), extra.begin(), extra.end());
        Pid = ::fork();
        if (Pid < 0)
            return false;
        if (Pid == 0)
            Exec(args);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(dir / "ready") && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::filesystem::exists(dir / "ready");
    }

    // The exit code, or -1 when it does not end in time.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (Pid > 0 && std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    ~TBootsimProcess()
    {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }

    std::filesystem::path Dir;

private:
    void Exec(const std::vector<std::string>& args)
    {
        const int out = ::open((Dir / "bootsim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    pid_t Pid = -1;
};
