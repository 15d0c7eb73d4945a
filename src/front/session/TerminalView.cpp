/*
 * Turns the session's calls into text on Out_. Stage captions, line errors and endings are written
 * at once through Line, while FirstFrameSent and BlocksAcknowledged only store state that Refresh
 * draws later, so the loop has to keep calling Refresh for the bar to move. DrawProgress leaves
 * its line open and sets ProgressShown_; Line closes it first, so a text never lands on the bar's
 * row.
 */
#include "TerminalView.h"

#include "BootSession.h"
#include "FrontTexts.h"
#include "StationTexts.h"
#include "UploadHEXTexts.h"

namespace {

constexpr double LineBaud = 38400;
constexpr double BitsPerByte = 10;          // start, eight data bits, stop
constexpr int WireBytesPerBlock = BlockFrameSize + 1;  // the frame and the device's answer
constexpr int BarWidth = 30;
constexpr auto RedrawInterval = std::chrono::milliseconds(50);

}  // namespace

// Quiet clears Terminal_ as well, so the progress code needs to test Terminal_ alone.
TTerminalView::TTerminalView(std::FILE* out, bool terminal, bool quiet)
    : Out_(out), Terminal_(terminal && !quiet), Quiet_(quiet)
{
}

void TTerminalView::StageEntered(int32_t, const TUploadTexts& texts)
{
    if (Quiet_)
        return;
    if (texts.Caption != nullptr)
        Line(texts.Caption);
    if (!Terminal_)
        return;
    for (const char* text : {texts.Info, texts.Step, texts.Hint})
        if (text != nullptr)
            Line(std::string("  ") + text);
}

void TTerminalView::FirstFrameSent()
{
    Programming_ = true;
    ProgrammingStart_ = TClock::now();
}

void TTerminalView::BlocksAcknowledged(int32_t done, int32_t count)
{
    Acknowledged_ = done;
    Count_ = count;
}

// Line errors are told even off a terminal: a script's log shows why the
// upload took longer.
void TTerminalView::StartedOver(int32_t times)
{
    if (!Quiet_)
        Line(std::string("  ") + UploadHEXTexts::StartedOverText(times));
}

void TTerminalView::LinkFasterThanLine()
{
    if (!Quiet_)
        Line(std::string("  ") + FrontTexts::LinkFasterThanLine);
}

void TTerminalView::Refresh()
{
    // DrawnBlocks_ starts at -1, so 0 acknowledged blocks still count as a change and the empty
    // bar is drawn once programming starts.
    if (!Terminal_ || !Programming_ || Acknowledged_ == DrawnBlocks_)
        return;
    // The interval holds only while the bar is the open line; after Line has closed it, the next
    // change is drawn without delay.
    if (ProgressShown_ && TClock::now() - DrawnAt_ < RedrawInterval)
        return;
    DrawProgress();
}

void TTerminalView::Finished()
{
    // Skips Refresh's checks, so the final count is drawn even within 50 ms of the last redraw.
    if (Terminal_ && Programming_)
        DrawProgress();
    char text[160];
    std::snprintf(text, sizeof text, FrontTexts::UploadedFormat, Count_, ProgrammingSeconds());
    Line(text);
}

void TTerminalView::Cancelled() { Line(FrontTexts::Cancelled); }

void TTerminalView::GaveUp() { Line(StationTexts::NoAnnounce); }

double TTerminalView::ProgrammingSeconds() const
{
    // Before the first frame ProgrammingStart_ is still the clock's epoch, and the difference
    // would be meaningless.
    if (!Programming_)
        return 0;
    return std::chrono::duration<double>(TClock::now() - ProgrammingStart_).count();
}

void TTerminalView::DrawProgress()
{
    const int32_t acknowledged = Acknowledged_;
    const int32_t count = Count_;
    const int percent = ProgressPercent(acknowledged, count);
    const double seconds = ProgrammingSeconds();
    // The line carries 38400 / 10 = 3840 bytes a second, so 1920 bytes in one second show as 50
    // percent.
    const double lineShare =
        seconds > 0 ? acknowledged * WireBytesPerBlock * BitsPerByte / seconds / LineBaud * 100 : 0;

    char bar[BarWidth + 1];
    // Multiplied in 64 bits before dividing, which rounds down: 50 of 200 blocks fill 50 * 30 /
    // 200 = 7 places. A count of 0 leaves the bar empty instead of dividing by zero.
    const int filled = count > 0 ? static_cast<int>(int64_t{acknowledged} * BarWidth / count) : 0;
    for (int i = 0; i < BarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[BarWidth] = '\0';
    std::fprintf(Out_, FrontTexts::ProgressLineFormat, bar, percent, acknowledged, count, seconds, lineShare);
    std::fflush(Out_);
    ProgressShown_ = true;
    DrawnBlocks_ = acknowledged;
    DrawnAt_ = TClock::now();
}

void TTerminalView::Line(const std::string& text)
{
    if (ProgressShown_) {
        std::fputc('\n', Out_);
        ProgressShown_ = false;
    }
    std::fprintf(Out_, "%s\n", text.c_str());
    std::fflush(Out_);
}
