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
    // After a line at 0 ms, counts arriving at 40 and 90 ms are only stored, and one at 100 ms is
    // written.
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
    // Start_ holds no time before the first frame, so a session that ended earlier reports 0
    // seconds.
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
    std::fflush(Out_);
}

// The rows are held by reference and the throttle's vectors are sized once, so the rows must
// outlive this object and their number must not grow.
TUnitsJson::TUnitsJson(std::FILE* out, const std::vector<TUnitRow>& units)
    : Out_(out), Units_(units), ShownAt_(units.size()), Shown_(units.size(), -1)
{
}

void TUnitsJson::StageChanged(size_t unit)
{
    Put(JsonStageLine(Units_[unit].Port, Units_[unit].State, Units_[unit].Caption));
}

void TUnitsJson::StartedOver(size_t unit, int32_t times)
{
    Put(JsonStartedOverLine(Units_[unit].Port, times, UploadHEXTexts::StartedOverText(times)));
}

void TUnitsJson::Notice(size_t unit, const std::string& text) { Put(JsonNoticeLine(Units_[unit].Port, text)); }

void TUnitsJson::BlocksChanged(size_t unit)
{
    if (Units_[unit].Programming && (Shown_[unit] < 0 || TClock::now() - ShownAt_[unit] >= ProgressInterval))
        Progress(unit);
}

void TUnitsJson::Ended(size_t unit)
{
    const TUnitRow& row = Units_[unit];
    if (row.Programming && Shown_[unit] != row.Acknowledged)
        Progress(unit);
    Put(JsonResultLine(row.Port, row.ExitCode, row.Acknowledged, row.Count, row.Seconds));
}

double TUnitsJson::Seconds(const TUnitRow& unit) const
{
    if (!unit.Programming)
        return 0;
    // An ended unit's time stands still in its row; a running one is measured now.
    return unit.Ended ? unit.Seconds : std::chrono::duration<double>(TClock::now() - unit.ProgrammingStart).count();
}

void TUnitsJson::Progress(size_t unit)
{
    const TUnitRow& row = Units_[unit];
    Shown_[unit] = row.Acknowledged;
    ShownAt_[unit] = TClock::now();
    Put(JsonProgressLine(row.Port, row.Acknowledged, row.Count, Seconds(row)));
}

void TUnitsJson::Put(const std::string& line)
{
    if (Out_ == nullptr)
        return;
    std::fputs(line.c_str(), Out_);
    std::fflush(Out_);
}
