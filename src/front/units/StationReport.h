#pragma once

// What a station keeps of each unit it finished: one line on the terminal,
// and one record a unit appended to the report file (JSON Lines), written
// through to the disk before the next unit starts, so that a power cut
// loses at most the unit in progress.

#include <cstdint>
#include <string>

struct TStationUnit {
    std::string Time;     // when it ended, UTC, as 2026-12-20T21:42:25Z
    std::string Port;     // as the command line names it
    std::string Adapter;  // the USB adapter's product name, or empty
    int32_t Acknowledged = 0;  // blocks the unit acknowledged
    int32_t Count = 0;         // of those the session sends
    double Seconds = 0;        // programming, from the first frame
    int ExitCode = 0;          // as a session of its own would exit
};

struct TStationRelease {
    std::string File;     // as the command line names it
    std::string Version;  // the version text
    char Variant = 0;
};

struct TStationTally {
    long Flashed = 0;
    long Failed = 0;
};

// The time as the records give it.
std::string StationTime();

// One record, without its line's end.
std::string StationRecord(const TStationUnit& unit, const TStationRelease& release);
// One line for the terminal, without its end.
std::string StationLine(const TStationUnit& unit, const TStationRelease& release, const TStationTally& tally);

class TStationReport {
public:
    // Appends to path, made if missing; nothing with an empty path.
    explicit TStationReport(const std::string& path);
    ~TStationReport();
    TStationReport(const TStationReport&) = delete;
    TStationReport& operator=(const TStationReport&) = delete;

    // False, with the system's reason, when the file cannot be opened.
    bool Opened(std::string& reason) const;
    // Written and synced; false with the reason when it could not be.
    bool Append(const std::string& record, std::string& reason);

private:
    int Fd_ = -1;
    int OpenError_ = 0;
};
