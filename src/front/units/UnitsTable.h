#pragma once

// Several units flashed at once, shown on a terminal: one line a unit,
// rewritten in place, with its bar, blocks and stage, and a message of a
// session above them. When the output is no terminal, a line a stage
// change and a line a result. At the end, a table: port, result, blocks,
// seconds. Quiet, only the messages and the table.

#include "UnitRow.h"
#include "UploadObserver.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// What a unit's session tells, shown in its line of the table.
class TTableUnit : public TUploadObserver {
public:
    TTableUnit(TUnitsTable& table, size_t unit) : Table_(table), Unit_(unit) {}

    void StageEntered(int32_t state, const TUploadTexts& texts) override;
    void BlocksAcknowledged(int32_t done, int32_t count) override;
    void StartedOver(int32_t times) override;
    void LinkFasterThanLine() override;

private:
    TUnitsTable& Table_;
    size_t Unit_;
};
