#pragma once

// The upload window shown on a terminal: a line for each stage the session
// enters, the window's labels as lines when they change, and during
// programming one line, rewritten in place, with the progress. When the
// output is no terminal, a plain line per stage.

#include "Desktop.h"
#include "UploadHEX.h"
#include "UploadObserver.h"

#include <chrono>
#include <cstdio>
#include <string>

class TTerminalView : public Desktop::TWatcher, public TUploadObserver {
public:
    TTerminalView(std::FILE* out, bool terminal, const TUpload& window);

    // The window's texts as it first shows.
    void Shown();
    // Called every round of the loop: keeps the progress line current.
    void Refresh();
    // The session ended: how, in one line.
    void Finished();
    void Cancelled();

    // The stage's caption comes with the stage; the labels as they change.
    void CaptionChanged(const TForm&, const std::string&) override {}
    void TextChanged(const TControl& label, const std::string& text) override;

    void StageEntered(int32_t state, const char* caption) override;
    void FirstFrameSent() override;
    void BlocksAcknowledged(int32_t done, int32_t count) override;

private:
    using TClock = std::chrono::steady_clock;
    void Line(const std::string& text);
    void DrawProgress();
    double ProgrammingSeconds() const;

    std::FILE* Out_;
    bool Terminal_;
    const TUpload& Window_;
    bool ProgressShown_ = false;  // the cursor stands at the end of the progress line
    int32_t Done_ = 0;   // blocks acknowledged
    int32_t Count_ = 0;  // of those the session sends
    int32_t DrawnBlocks_ = -1;
    TClock::time_point DrawnAt_;
    TClock::time_point ProgrammingStart_;
    bool Programming_ = false;
};
