/*
 * Passes each call to the view first, then writes the matching line to Fd_. Block counts are the
 * exception: BlocksAcknowledged only stores them, and Refresh sends them once ReportInterval has
 * passed since the last send. A stage, a start over and Finished send changed counts without that
 * wait, so without the closing Finished call the parent could miss the last blocks.
 */
#include "UnitReport.h"

#include "UnitReportLine.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr auto ReportInterval = std::chrono::milliseconds(50);

}  // namespace

TUnitReport::TUnitReport(int fd, TTerminalView& view) : Fd_(fd), View_(view) {}

void TUnitReport::StageEntered(int32_t state, const TUploadTexts& texts)
{
    View_.StageEntered(state, texts);
    if (texts.Caption != nullptr)
        SendStage(state, texts.Caption);
}

void TUnitReport::FirstFrameSent()
{
    View_.FirstFrameSent();
    Send(ProgrammingLine());
}

void TUnitReport::BlocksAcknowledged(int32_t done, int32_t count)
{
    View_.BlocksAcknowledged(done, count);
    Acknowledged_ = done;
    Count_ = count;
}

void TUnitReport::StartedOver(int32_t times)
{
    View_.StartedOver(times);
    // Sent first, so that the parent has the latest count stored before it reads of the start
    // over.
    SendChangedBlocks();
    Send(StartedOverLine(times));
}

void TUnitReport::LinkFasterThanLine()
{
    View_.LinkFasterThanLine();
    Send(FastLinkLine());
}

void TUnitReport::SessionEnded(TUploadEnd how) { View_.SessionEnded(how); }

// The blocks first: a parent that shows the stage knows them as they stand.
void TUnitReport::SendStage(int32_t state, const std::string& caption)
{
    SendChangedBlocks();
    Send(StageLine(state, caption));
}

void TUnitReport::Refresh()
{
    if (TClock::now() - ReportedAt_ >= ReportInterval)
        SendChangedBlocks();
}

void TUnitReport::SendChangedBlocks()
{
    // Compares for difference, not growth: after "blocks 10 200" a fall to 0 of 200 is sent, a
    // repeated 10 of 200 is not.
    if (Acknowledged_ != ReportedBlocks_ || Count_ != ReportedCount_)
        SendBlocks();
}

void TUnitReport::Finished() { SendChangedBlocks(); }

void TUnitReport::SendBlocks()
{
    ReportedBlocks_ = Acknowledged_;
    ReportedCount_ = Count_;
    ReportedAt_ = TClock::now();
    Send(BlocksLine(ReportedBlocks_, ReportedCount_));
}

// A parent that went away takes no more lines; the session goes on, as it
// does for a reader of the output that leaves.
void TUnitReport::Send(const std::string& line)
{
    // A write may take only part of a line: if 5 of the 12 bytes of "blocks 3 90\n" go out, the
    // next round sends the remaining 7.
    size_t done = 0;
    while (Fd_ >= 0 && done < line.size()) {
        const ssize_t written = write(Fd_, line.data() + done, line.size() - done);
        // An interrupted write is tried again; any other failure sets Fd_ to -1, which ends this
        // loop and makes each later Send do nothing.
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            Fd_ = -1;
    }
}
