#pragma once

#include "DeviceListener.h"

#include <cstdio>
#include <string>

// The exchange as one line per byte or frame, with the time in ms since the
// start. Warnings go to stderr as well, trace file or not.
//
// Lines are kept until Flush (or until many are kept), so that whoever runs
// the device writes the file once for many lines, not once a line.
class TTrace : public TDeviceListener {
public:
    TTrace() = default;
    ~TTrace() override;
    TTrace(const TTrace&) = delete;
    TTrace& operator=(const TTrace&) = delete;

    // "-" traces to stderr. Returns false when the file cannot be created.
    bool Open(const std::string& path);
    // Writes the lines kept so far.
    void Flush();
    bool Pending() const { return !Kept_.empty(); }
    // Flushes and closes the file; later lines are dropped.
    void Close();

    void ByteReceived(TSimTime at, std::uint8_t byte, const char* reaction) override;
    void FrameReceived(TSimTime at, const TFrameReport& frame) override;
    void Note(TSimTime at, const std::string& text, bool warning) override;
    void ByteSent(TSimTime at, std::uint8_t byte, const char* why);

private:
    // A line's time and direction; false without a file.
    bool Begin(TSimTime at, const char* direction);
    void End();

    std::FILE* File_ = nullptr;
    bool OwnsFile_ = false;
    std::string Kept_;  // lines not written yet
};

// "3B ';'" for a printable byte, "00 ---" for any other.
std::string DescribeByte(std::uint8_t byte);
std::string DescribeFrame(const TFrameReport& frame);
const char* FrameVerdictText(TFrameVerdict verdict);
