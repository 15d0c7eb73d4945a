#pragma once

// One session shown as JSON Lines (JsonLines.h): its stages, its progress
// at most ten times a second and as it ends, and its result. The same for
// a session of its own and for each unit's session in a child process.

#include "UploadObserver.h"

#include <chrono>
#include <cstdio>
#include <string>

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
