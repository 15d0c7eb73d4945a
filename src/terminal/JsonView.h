#pragma once

// One session shown as JSON Lines (JsonLines.h): its stages, its progress
// at most ten times a second and as it ends, and its result.

#include "UploadObserver.h"

#include "UnitsTable.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class TJsonView : public TUploadObserver {
public:
    // out null: the view says nothing.
    TJsonView(std::FILE* out, std::string port);

    void StageEntered(int32_t state, const TUploadTexts& texts) override;
    void FirstFrameSent() override;
    void BlocksAcknowledged(int32_t done, int32_t count) override;
    void StartedOver(int32_t times) override;
    void LinkFasterThanLine() override;
    // The session's end, with the exit code it ends with.
    void Result(int exitCode);

private:
    using TClock = std::chrono::steady_clock;
    double Seconds() const;
    void Progress();
    void Put(const std::string& line);

    std::FILE* Out_;
    std::string Port_;
    bool Programming_ = false;
    TClock::time_point Start_;
    TClock::time_point ShownAt_;
    int32_t Acknowledged_ = 0;
    int32_t Count_ = 0;
    int32_t Shown_ = -1;  // the blocks the last progress line gave
};

// Several units' sessions as JSON Lines, each line naming its unit's port:
// told by the parent as the sessions report.
class TUnitsJson {
public:
    // out null: says nothing.
    TUnitsJson(std::FILE* out, const std::vector<TUnitRow>& units);

    void StageChanged(size_t unit);
    void StartedOver(size_t unit, int32_t times);
    void Notice(size_t unit, const std::string& text);
    void BlocksChanged(size_t unit);  // at most ten lines a second a unit
    void Ended(size_t unit);

private:
    using TClock = std::chrono::steady_clock;
    double Seconds(const TUnitRow& unit) const;
    void Progress(size_t unit);
    void Put(const std::string& line);

    std::FILE* Out_;
    const std::vector<TUnitRow>& Units_;
    std::vector<TClock::time_point> ShownAt_;
    std::vector<int32_t> Shown_;
};
