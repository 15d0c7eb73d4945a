#pragma once

// What one unit's session tells the parent that flashes several units at
// once: a line on a descriptor for each caption the upload window shows,
// and the blocks acknowledged as they go: at most every 50 ms, and as they
// stand before each caption and at the end. The screen's watcher (the
// terminal view) is told as ever.
//   "caption STATE TEXT"   the window's caption and its upload state
//   "blocks DONE COUNT"    blocks acknowledged of all the session sends

#include "Desktop.h"
#include "UploadHEX.h"

#include <chrono>
#include <string>

class TUnitReport : public Desktop::TWatcher {
public:
    // fd: the parent's end; -1 reports nothing and only passes the view on.
    TUnitReport(int fd, Desktop::TWatcher& view, const TUpload& window);

    // The window as it first shows.
    void Shown();
    // Called every round of the loop.
    void Refresh();
    // The session ended: the blocks as they stand.
    void Finished();

    void CaptionChanged(const TForm& form, const std::string& caption) override;
    void TextChanged(const TControl& label, const std::string& text) override;

private:
    using TClock = std::chrono::steady_clock;
    void SendCaption(const std::string& caption);
    void SendChangedBlocks();
    void SendBlocks();
    void Send(const std::string& line);

    int Fd_;
    Desktop::TWatcher& View_;
    const TUpload& Window_;
    int32_t SentBlocks_ = 0;  // as the parent starts: nothing known
    int32_t SentCount_ = 0;
    TClock::time_point SentAt_;
};
