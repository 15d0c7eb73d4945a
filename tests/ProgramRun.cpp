#include "ProgramRun.h"

#include "Desktop.h"
#include "MessageLoop.h"
#include "Main.h"
#include "Program.h"
#include "Prefix.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Keeps a value on one line of the report. The backslash is doubled too, so that Unescape can tell
// a real newline from a backslash followed by an n.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '\n' ? std::string("\\n") : (c == '\\' ? std::string("\\\\") : std::string(1, c));
    return out;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[i + 1] == 'n' ? '\n' : s[i + 1];
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

void Report(int fd, int exitCode, bool endedByProgram)
{
    std::string report = "exit " + std::to_string(exitCode) + " " + (endedByProgram ? "1" : "0") + "\n";
    report += "caption " + Escape(Form1 ? Form1->Caption() : "") + "\n";
    for (const std::string& box : Desktop::MessageBoxes())
        report += "box " + Escape(box) + "\n";
    for (const std::string& event : Desktop::Events())
        report += "event " + Escape(event) + "\n";
    for (size_t done = 0; done < report.size();) {
        // A pipe may take only part of the text, so the loop goes on from what was written.
        const ssize_t n = write(fd, report.data() + done, report.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

TProgramRun Parse(const std::string& text, int status)
{
    TProgramRun run;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : Unescape(line.substr(space + 1));
        if (kind == "exit") {
            run.EndedByProgram = value.size() >= 1 && value.back() == '1';
        } else if (kind == "caption") {
            run.Caption = value;
        } else if (kind == "box") {
            run.MessageBoxes.push_back(value);
        } else if (kind == "event") {
            run.Events.push_back(value);
        }
    }
    // The code comes from the wait status, not from the report, so a child that died without
    // reporting still has one: ended by signal 11, it gives 139.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

TProgramRun RunProgram(const std::function<void()>& setup)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const int fd = fds[1];
        Desktop::Reset();
        setup();
        Desktop::SetEndProcess([fd](int code) {
            Report(fd, code, true);
            _exit(code);
        });
        const int code = BootloadMain();
        Report(fd, code, false);
        _exit(code);
    }
    // While the parent holds a write end, read would never see the end of the pipe.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a child whose report overfills the pipe blocks until someone
    // reads, and would never exit.
    waitpid(child, &status, 0);
    return Parse(text, status);
}

TProgramRun RunUploadInRealTime(const std::vector<uint8_t>& container, const std::function<void()>& duringSession)
{
    return RunProgram([&] {
        Desktop::SetResource("HEX_FILE", "HEX", container);
        MessageLoop::SetRealTime(true);
        MessageLoop::SetScript([duringSession] {
            static bool pressed = false;
            if (pressed) {
                duringSession();
                return;
            }
            // Set before the click, so that a round run while Click is still busy goes to
            // duringSession and does not press again.
            pressed = true;
            Form1->ButtonUpload->Click();
            Form1->Close();
        });
    });
}

namespace {

// The prefixes this test process made, removed when it exits.
std::vector<std::string>& MadePrefixes()
{
    static std::vector<std::string> made;
    return made;
}

void RemoveMadePrefixes()
{
    std::error_code ignored;
    for (const std::string& dir : MadePrefixes())
        std::filesystem::remove_all(dir, ignored);
}

}  // namespace

std::string MakeFreshPrefix()
{
    char pattern[] = "/tmp/bootload-prefix-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr)
        return "";
    if (MadePrefixes().empty())
        std::atexit(RemoveMadePrefixes);
    MadePrefixes().push_back(dir);
    setenv("BOOTLOAD_PREFIX", dir, 1);
    mkdir((std::string(dir) + "/drive_c").c_str(), 0755);
    mkdir((std::string(dir) + "/drive_c/windows").c_str(), 0755);
    return dir;
}

std::string SettingsFilePath() { return WindowsDirectory() + "/VEXO9 update.ini"; }

