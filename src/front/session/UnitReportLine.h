#pragma once

// The lines a unit's session sends its parent on the report pipe, written
// and read here, so that both ends know one format:
//   "stage STATE TEXT"     the stage entered (an UploadStates value) and its caption
//   "programming"          the first frame went out: the programming clock starts
//   "blocks DONE COUNT"    blocks acknowledged of all the session sends
//   "startedover TIMES"    the session started over at block 0 after line errors
//   "fastlink"             a reply came sooner than the line can carry it

#include <cstdint>
#include <string>

std::string StageLine(int32_t state, const std::string& caption);
std::string ProgrammingLine();
std::string BlocksLine(int32_t done, int32_t count);
std::string StartedOverLine(int32_t times);
std::string FastLinkLine();

struct TUnitReportLine {
    enum class TKind { Other, Stage, Programming, Blocks, StartedOver, FastLink };
    TKind Kind = TKind::Other;
    int32_t State = 0;    // Stage: the stage entered
    std::string Caption;  // Stage: the stage's caption
    int32_t Done = 0;     // Blocks
    int32_t Count = 0;
    int32_t Times = 0;    // StartedOver
};

// A line as the parent reads it, without its line's end.
TUnitReportLine ParseUnitReportLine(const std::string& line);
