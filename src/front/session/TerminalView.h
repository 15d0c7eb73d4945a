#pragma once

// The upload window shown on a terminal: a line for each stage the session
// enters and, indented, the window's other texts that the stage changes,
// and during programming one line, rewritten in place, with the progress.
// When the output is no terminal, a plain line per stage. Quiet, only
// the line that says how the session ended.

#include "UploadObserver.h"

#include <chrono>
#include <cstdio>
#include <string>

class TTerminalView : public TUploadObserver {
public:
    TTerminalView(std::FILE* out, bool terminal, bool quiet = false);

    // Called every round of the loop: keeps the progress line current.
    void Refresh();
    // The session ended: how, in one line.
    void Finished();
    void Cancelled();
    void GaveUp();  // no unit announced in time

    void StageEntered(int32_t state, const TUploadTexts& texts) override;
    void FirstFrameSent() override;
    void BlocksAcknowledged(int32_t done, int32_t count) override;
    void StartedOver(int32_t times) override;
    void LinkFasterThanLine() override;

private:
    using TClock = std::chrono::steady_clock;
    void Line(const std::string& text);
    void DrawProgress();
    double ProgrammingSeconds() const;

    std::FILE* Out_;
    bool Terminal_;  // on a terminal and not quiet: the window's other texts, and the progress drawn in place
    bool Quiet_;
    bool ProgressShown_ = false;  // the cursor stands at the end of the progress line
    int32_t Acknowledged_ = 0;   // blocks acknowledged
    int32_t Count_ = 0;  // of those the session sends
    int32_t DrawnBlocks_ = -1;
    TClock::time_point DrawnAt_;
    TClock::time_point ProgrammingStart_;
    bool Programming_ = false;
};
