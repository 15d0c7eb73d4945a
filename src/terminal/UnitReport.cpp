#include "UnitReport.h"

#include "FormatString.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr auto ReportInterval = std::chrono::milliseconds(50);

}  // namespace

TUnitReport::TUnitReport(int fd, Desktop::TWatcher& view, const TUpload& window)
    : Fd_(fd), View_(view), Window_(window)
{
}

void TUnitReport::Shown() { SendCaption(Window_.Caption()); }

void TUnitReport::CaptionChanged(const TForm& form, const std::string& caption)
{
    View_.CaptionChanged(form, caption);
    SendCaption(caption);
}

// The blocks first: a parent that shows the caption knows them as they stand.
void TUnitReport::SendCaption(const std::string& caption)
{
    SendChangedBlocks();
    Send(FormatString("caption %d %s\n", Window_.UploadState, caption.c_str()));
}

void TUnitReport::TextChanged(const TControl& label, const std::string& text) { View_.TextChanged(label, text); }

void TUnitReport::Refresh()
{
    if (TClock::now() - SentAt_ >= ReportInterval)
        SendChangedBlocks();
}

void TUnitReport::SendChangedBlocks()
{
    if (Window_.BlockIndex != SentBlocks_ || Window_.BlockCount != SentCount_)
        SendBlocks();
}

void TUnitReport::Finished() { SendChangedBlocks(); }

void TUnitReport::SendBlocks()
{
    SentBlocks_ = Window_.BlockIndex;
    SentCount_ = Window_.BlockCount;
    SentAt_ = TClock::now();
    Send(FormatString("blocks %d %d\n", SentBlocks_, SentCount_));
}

// A parent that went away takes no more lines; the session goes on, as it
// does for a reader of the output that leaves.
void TUnitReport::Send(const std::string& line)
{
    size_t done = 0;
    while (Fd_ >= 0 && done < line.size()) {
        const ssize_t written = write(Fd_, line.data() + done, line.size() - done);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            Fd_ = -1;
    }
}
