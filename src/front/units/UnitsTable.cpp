#include "UnitsTable.h"

#include "BootSession.h"
#include "FormatString.h"
#include "ExitCodes.h"
#include "FrontTexts.h"
#include "UploadHEXTexts.h"

#include <algorithm>
#include <sys/ioctl.h>

namespace {

constexpr int BarWidth = 20;
constexpr auto RedrawInterval = std::chrono::milliseconds(50);

std::string Bar(int32_t sent, int32_t count)
{
    const int filled = count > 0 ? static_cast<int>(int64_t{std::min(sent, count)} * BarWidth / count) : 0;
    return std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(BarWidth - filled), '.');
}

}  // namespace

TUnitsTable::TUnitsTable(std::FILE* out, std::FILE* err, bool terminal, const std::vector<TUnitRow>& units,
                         bool quiet)
    : Out_(out), Err_(err), Terminal_(terminal && !quiet), Lines_(!terminal && !quiet), Units_(units)
{
    for (const TUnitRow& unit : units)
        PortWidth_ = std::max(PortWidth_, static_cast<int>(unit.Port.size()));
}

void TUnitsTable::StageChanged(size_t unit)
{
    Changed_ = true;
    if (Lines_) {
        std::fprintf(Out_, FrontTexts::UnitStageFormat, Units_[unit].Port.c_str(), Units_[unit].Caption.c_str());
        std::fflush(Out_);
    }
}

void TUnitsTable::Message(size_t unit, const std::string& text)
{
    Erase();
    std::fprintf(Err_, FrontTexts::UnitMessageFormat, Units_[unit].Port.c_str(), text.c_str());
    std::fflush(Err_);
    Changed_ = true;
}

void TUnitsTable::Ended(size_t unit)
{
    Changed_ = true;
    if (Lines_) {
        const std::string result = ExitName(Units_[unit].ExitCode);
        std::fprintf(Out_, FrontTexts::UnitStageFormat, Units_[unit].Port.c_str(), result.c_str());
        std::fflush(Out_);
    }
}

void TUnitsTable::Refresh()
{
    if (!Terminal_ || !Changed_)
        return;
    if (Drawn_ && TClock::now() - DrawnAt_ < RedrawInterval)
        return;
    Draw();
}

int TUnitsTable::RedrawWaitMs() const
{
    if (!Terminal_ || !Changed_)
        return -1;
    if (!Drawn_)
        return 0;
    // Rounded up: a wait that ends before the redraw is due would only wait again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(DrawnAt_ + RedrawInterval - TClock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

void TUnitsTable::Table()
{
    if (Terminal_ && Changed_)
        Draw();
    Drawn_ = false;
    std::fprintf(Out_, FrontTexts::TableHeadFormat, PortWidth_, FrontTexts::TablePort, FrontTexts::TableResult,
                 FrontTexts::TableBlocks, FrontTexts::TableSeconds);
    for (const TUnitRow& unit : Units_)
        std::fprintf(Out_, FrontTexts::TableRowFormat, PortWidth_, unit.Port.c_str(),
                     ExitName(unit.ExitCode).c_str(), unit.Acknowledged, unit.Count, unit.Seconds);
    std::fflush(Out_);
}

// A line longer than the terminal is wide would wrap, and moving back up
// by a line a unit would then land inside the unit lines.
void TUnitsTable::Draw()
{
    winsize size = {};
    const bool sized = ioctl(fileno(Out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1;
    if (Drawn_)
        std::fprintf(Out_, "\x1b[%zuA", Units_.size());  // back to the first unit's line
    for (const TUnitRow& unit : Units_) {
        std::string line = UnitLine(unit);
        if (sized && line.size() >= size.ws_col)
            line.resize(size.ws_col - 1u);
        std::fprintf(Out_, "\r%s\x1b[K\n", line.c_str());
    }
    std::fflush(Out_);
    Drawn_ = true;
    Changed_ = false;
    DrawnAt_ = TClock::now();
}

// The unit lines go, so that a message stands on lines of its own; they
// come back below it at the next refresh.
void TUnitsTable::Erase()
{
    if (!Drawn_)
        return;
    std::fprintf(Out_, "\x1b[%zuA\r\x1b[J", Units_.size());
    std::fflush(Out_);
    Drawn_ = false;
}

std::string TUnitsTable::UnitLine(const TUnitRow& unit) const
{
    const std::string stage = unit.Ended ? ExitName(unit.ExitCode) : unit.Caption;
    return FormatString(FrontTexts::UnitLineFormat, PortWidth_, unit.Port.c_str(), Bar(unit.Acknowledged, unit.Count).c_str(),
                        ProgressPercent(unit.Acknowledged, unit.Count), unit.Acknowledged, unit.Count, stage.c_str());
}

void TTableUnit::StageEntered(int32_t, const TUploadTexts&) { Table_.StageChanged(Unit_); }

void TTableUnit::BlocksAcknowledged(int32_t, int32_t) { Table_.BlocksChanged(); }

void TTableUnit::StartedOver(int32_t times) { Table_.Message(Unit_, UploadHEXTexts::StartedOverText(times)); }

void TTableUnit::LinkFasterThanLine() { Table_.Message(Unit_, FrontTexts::LinkFasterThanLine); }
