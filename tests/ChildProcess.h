#pragma once

// A program a test runs as a child process: its output in files, its end
// waited for with a time-out, and killed if the test leaves it behind.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TChildProcess {
public:
    TChildProcess() = default;
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    ~TChildProcess()
    {
        if (Pid_ > 0) {
            ::kill(Pid_, SIGKILL);
            ::waitpid(Pid_, nullptr, 0);
        }
    }

    // Runs args[0] with its arguments; input from /dev/null, standard output
    // and error into the files named (the same file for both if so named).
    // inChild, when given, sets the child up further (a limit) just before
    // the program starts.
    bool Start(const std::vector<std::string>& args, const std::filesystem::path& out,
               const std::filesystem::path& err, const std::function<void()>& inChild = {})
    {
        Pid_ = ::fork();
        if (Pid_ == 0)
            Exec(args, out, err, inChild);
        return Pid_ > 0;
    }

    // The exit code (128 + the signal when a signal ended it), or -1 when it
    // does not end in time.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (Pid_ > 0 && std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            if (::waitpid(Pid_, &status, WNOHANG) == Pid_) {
                Pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    void Signal(int signal)
    {
        if (Pid_ > 0)
            ::kill(Pid_, signal);
    }

private:
    [[noreturn]] static void Exec(const std::vector<std::string>& args, const std::filesystem::path& out,
                                  const std::filesystem::path& err, const std::function<void()>& inChild)
    {
        const int none = ::open("/dev/null", O_RDONLY);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = err == out ? outFd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(none, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (inChild)
            inChild();
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    pid_t Pid_ = -1;
};
