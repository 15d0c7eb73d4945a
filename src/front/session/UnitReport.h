#pragma once

// What one unit's session tells the parent that flashes several units at
// once: a line on a descriptor for each stage the session enters, one when
// its first frame goes out, and the blocks acknowledged as they go: at most
// every 50 ms, and as they stand before each stage and at the end. The
// terminal view it is given is told everything as well. The lines are
// UnitReportLine's.

#include "TerminalView.h"
#include "UploadObserver.h"

#include <chrono>
#include <string>

class TUnitReport : public TUploadObserver {
public:
    // fd: the parent's end; -1 reports nothing and only passes the view on.
    TUnitReport(int fd, TTerminalView& view);

    // Called every round of the loop.
    void Refresh();
    // The session ended: the blocks as they stand.
    void Finished();

    void StageEntered(int32_t state, const TUploadTexts& texts) override;
    void FirstFrameSent() override;
    void BlocksAcknowledged(int32_t done, int32_t count) override;
    void StartedOver(int32_t times) override;
    void LinkFasterThanLine() override;
    void SessionEnded(TUploadEnd how) override;

private:
    using TClock = std::chrono::steady_clock;
    void SendStage(int32_t state, const std::string& caption);
    void SendChangedBlocks();
    void SendBlocks();
    void Send(const std::string& line);

    int Fd_;
    TTerminalView& View_;
    int32_t Acknowledged_ = 0;  // as the session told
    int32_t Count_ = 0;
    int32_t ReportedBlocks_ = 0;  // as the parent starts: nothing known
    int32_t ReportedCount_ = 0;
    TClock::time_point ReportedAt_;
};
