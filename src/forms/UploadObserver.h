#pragma once

// What an upload session tells those who show it: the stage it enters, the
// first frame going out, the blocks acknowledged of those it sends, and how
// it ended. The terminal's view and the report to the parent that flashes
// several units listen; none of them reads the window to learn these.

#include <cstdint>

// The values of TUpload::UploadState.
namespace UploadStates {
constexpr int32_t Idle = 0;         // no session: ticks do nothing
constexpr int32_t Preparing = 1;    // the next tick loads the image
constexpr int32_t Ready = 2;        // the image is loaded: waiting for the announce
constexpr int32_t Announced = 3;    // 'Y' sent
constexpr int32_t Erasing = 4;      // the erase ordered
constexpr int32_t Programming = 5;  // programming ordered, or the unit went straight to it
constexpr int32_t Failed = -1;      // preparation failed, or out of step: ticks do nothing
}  // namespace UploadStates

enum class TUploadEnd {
    Uploaded,     // every block acknowledged, the end bytes written
    NotPrepared,  // the image could not be loaded
    OutOfStep,    // frames stopped: the unit may count blocks otherwise
};

// Each event does nothing unless a listener wants it.
class TUploadObserver {
public:
    virtual ~TUploadObserver() = default;
    virtual void StageEntered(int32_t /*state*/, const char* /*caption*/) {}
    virtual void FirstFrameSent() {}  // the programming clock starts
    virtual void BlocksAcknowledged(int32_t /*done*/, int32_t /*count*/) {}
    virtual void SessionEnded(TUploadEnd /*how*/) {}
};
