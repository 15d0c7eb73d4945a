#pragma once

// One unit as its session tells it: its stage, whether it announced
// itself, its blocks, its programming time and how it ended. What the
// table of several units and the station's line show of a unit.

#include "UploadObserver.h"

#include <chrono>
#include <cstdint>
#include <string>

struct TUnitRow : public TUploadObserver {
    using TClock = std::chrono::steady_clock;

    explicit TUnitRow(std::string port = "") : Port(std::move(port)) {}

    void StageEntered(int32_t state, const TUploadTexts& texts) override;
    void FirstFrameSent() override;
    void BlocksAcknowledged(int32_t done, int32_t count) override;
    // The session's end, with its exit code.
    void End(int exitCode);

    std::string Port;        // as the command line names it, or the device an adapter's name came to
    int32_t State = 0;       // the upload window's stage (UploadStates)
    std::string Caption;     // its caption
    bool Announced = false;  // the unit announced itself: a unit was there
    int32_t Acknowledged = 0;  // blocks the unit acknowledged
    int32_t Count = 0;       // blocks the session sends
    bool Programming = false;
    TClock::time_point ProgrammingStart;
    double Seconds = 0;      // from the first frame to the session's end
    bool Ended = false;
    int ExitCode = 0;
};
