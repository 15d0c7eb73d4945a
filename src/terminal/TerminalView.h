#pragma once

// The upload window shown on a terminal: its caption and labels as lines
// when they change, and during programming one line, rewritten in place,
// with the progress. When the output is no terminal, a plain line per stage.

#include "Desktop.h"
#include "UploadHEX.h"

#include <chrono>
#include <cstdio>
#include <string>

class TTerminalView : public Desktop::TWatcher {
public:
    TTerminalView(std::FILE* out, bool terminal, const TUpload& window);

    // The window as it first shows.
    void Shown();
    // Called every round of the loop: keeps the progress line current.
    void Refresh();
    // The session ended: how, in one line.
    void Finished();
    void Cancelled();

    void CaptionChanged(const TForm& form, const std::string& caption) override;
    void TextChanged(const TControl& label, const std::string& text) override;

private:
    using TClock = std::chrono::steady_clock;
    void Line(const std::string& text);
    void DrawProgress();
    double ProgrammingSeconds() const;

    std::FILE* Out_;
    bool Terminal_;
    const TUpload& Window_;
    bool ProgressShown_ = false;  // the cursor stands at the end of the progress line
    int32_t DrawnBlocks_ = -1;
    TClock::time_point DrawnAt_;
    TClock::time_point ProgrammingStart_;
    bool Programming_ = false;
};
