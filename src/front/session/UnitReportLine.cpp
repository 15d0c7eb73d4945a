/*
 * Builds the report lines and parses them back. The builders end each line with a newline, but the
 * parser must get it without one, since it compares the lines that have no numbers as a whole.
 */
#include "UnitReportLine.h"

#include "FormatString.h"

#include <cstdio>

namespace {

constexpr char Programming[] = "programming";
constexpr char FastLink[] = "fastlink";

}  // namespace

std::string StageLine(int32_t state, const std::string& caption)
{
    return FormatString("stage %d %s\n", state, caption.c_str());
}

std::string ProgrammingLine() { return std::string(Programming) + "\n"; }

std::string BlocksLine(int32_t done, int32_t count) { return FormatString("blocks %d %d\n", done, count); }

std::string StartedOverLine(int32_t times) { return FormatString("startedover %d\n", times); }

std::string FastLinkLine() { return std::string(FastLink) + "\n"; }

TUnitReportLine ParseUnitReportLine(const std::string& line)
{
    TUnitReportLine parsed;
    int consumed = 0;
    // %n stores the characters read so far and is not counted in the result, hence the 1. In
    // "stage 3 Ready" it gives 8, where the caption begins; blanks in front of the caption are
    // skipped.
    if (std::sscanf(line.c_str(), "stage %d %n", &parsed.State, &consumed) == 1 && consumed > 0) {
        parsed.Kind = TUnitReportLine::TKind::Stage;
        parsed.Caption = line.substr(static_cast<size_t>(consumed));
    } else if (line == Programming) {
        parsed.Kind = TUnitReportLine::TKind::Programming;
    } else if (std::sscanf(line.c_str(), "blocks %d %d", &parsed.Done, &parsed.Count) == 2) {
        // Both numbers are required: "blocks 5" stays Other although Done is already 5, so look at
        // Kind before the fields.
        parsed.Kind = TUnitReportLine::TKind::Blocks;
    } else if (std::sscanf(line.c_str(), "startedover %d", &parsed.Times) == 1) {
        parsed.Kind = TUnitReportLine::TKind::StartedOver;
    } else if (line == FastLink) {
        parsed.Kind = TUnitReportLine::TKind::FastLink;
    }
    return parsed;
}
