/*
 * Turns the session's events into JSON lines, written to Out_ as they come. Block counts are
 * stored on every acknowledgement but printed only when the interval allows, and Result prints a
 * count still held back before its own line.
 */
#include "JsonView.h"

#include "FrontTexts.h"
#include "JsonLines.h"
#include "UploadHEXTexts.h"

#include <utility>

namespace {

constexpr auto ProgressInterval = std::chrono::milliseconds(100);

}  // namespace

TJsonView::TJsonView(std::FILE* out, std::string port) : Out_(out), Port_(std::move(port)) {}

void TJsonView::StageEntered(int32_t state, const TUploadTexts& texts)
{
    if (texts.Caption != nullptr)
        Put(JsonStageLine(Port_, state, texts.Caption));
}

void TJsonView::FirstFrameSent()
{
    Programming_ = true;
    Start_ = TClock::now();
}

void TJsonView::BlocksAcknowledged(int32_t done, int32_t count)
{
    Acknowledged_ = done;
    Count_ = count;
    // Shown_ starts at -1, so the first count goes out at once. With 10 shown, an 11 arriving 40
    // ms later is only stored.
    if (Programming_ && (Shown_ < 0 || TClock::now() - ShownAt_ >= ProgressInterval))
        Progress();
}

void TJsonView::StartedOver(int32_t times)
{
    Put(JsonStartedOverLine(Port_, times, UploadHEXTexts::StartedOverText(times)));
}

void TJsonView::LinkFasterThanLine() { Put(JsonNoticeLine(Port_, FrontTexts::LinkFasterThanLine)); }

void TJsonView::Result(int exitCode)
{
    if (Programming_ && Shown_ != Acknowledged_)
        Progress();
    Put(JsonResultLine(Port_, exitCode, Acknowledged_, Count_, Seconds()));
}

double TJsonView::Seconds() const
{
    // Stays 0 when the session ends before its first frame, as Start_ isn't set yet.
    return Programming_ ? std::chrono::duration<double>(TClock::now() - Start_).count() : 0;
}

void TJsonView::Progress()
{
    Shown_ = Acknowledged_;
    ShownAt_ = TClock::now();
    Put(JsonProgressLine(Port_, Acknowledged_, Count_, Seconds()));
}

void TJsonView::Put(const std::string& line)
{
    if (Out_ == nullptr)
        return;
    std::fputs(line.c_str(), Out_);
    // Flushed per line, since a pipe would otherwise hold lines back until its buffer fills.
    std::fflush(Out_);
}
