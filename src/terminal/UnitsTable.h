#pragma once

// Several units flashed at once, shown on a terminal: one line a unit,
// rewritten in place, with its bar, blocks and stage, and a message of a
// session above them. When the output is no terminal, a line a stage
// change and a line a result. At the end, a table: port, result, blocks,
// seconds. Quiet, only the messages and the table.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One unit as its session reports it.
struct TUnitRow {
    using TClock = std::chrono::steady_clock;
    std::string Port;        // as the command line names it
    int32_t State = 0;       // the upload window's stage (UploadStates)
    std::string Caption;     // its caption
    int32_t Acknowledged = 0;  // blocks the unit acknowledged
    int32_t Count = 0;       // blocks the session sends
    bool Programming = false;
    TClock::time_point ProgrammingStart;
    double Seconds = 0;      // from the order to program to the session's end
    bool Ended = false;
    int ExitCode = 0;
};

class TUnitsTable {
public:
    TUnitsTable(std::FILE* out, std::FILE* err, bool terminal, const std::vector<TUnitRow>& units, bool quiet = false);

    void StageChanged(size_t unit);
    void BlocksChanged() { Changed_ = true; }
    // A line the unit's session wrote to its errors.
    void Message(size_t unit, const std::string& text);
    void Ended(size_t unit);
    // Called every round: keeps the unit lines current on a terminal.
    void Refresh();
    // How long until Refresh would draw what changed; -1 when nothing waits.
    int RedrawWaitMs() const;
    // The closing table, after the last unit ended.
    void Table();

private:
    using TClock = std::chrono::steady_clock;
    void Draw();
    void Erase();
    std::string UnitLine(const TUnitRow& unit) const;

    std::FILE* Out_;
    std::FILE* Err_;
    bool Terminal_;  // unit lines drawn in place (a terminal, not quiet)
    bool Lines_;     // off a terminal, a line a stage and a result (not quiet)
    const std::vector<TUnitRow>& Units_;
    int PortWidth_ = 4;
    bool Drawn_ = false;  // the unit lines stand above the cursor
    bool Changed_ = false;  // drawn once the first report came
    TClock::time_point DrawnAt_;
};

// What a unit's exit code says in the table.
std::string UnitResultText(int exitCode);
