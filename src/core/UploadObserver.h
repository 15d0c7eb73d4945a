#pragma once

// What an upload session tells those who show it: the stage it enters with
// the texts that show it, the first frame going out, the blocks acknowledged
// of those it sends, each start-over, and how it ended. The window's own labels and bar, the
// terminal's view and the report to the parent that flashes several units
// listen; none of them reads the window to learn these.

#include <cstdint>

// The values of TUploadSession::UploadState.
namespace UploadStates {
constexpr int32_t Idle = 0;         // no session: ticks do nothing
constexpr int32_t Preparing = 1;    // the next tick loads the image
constexpr int32_t Ready = 2;        // the image is loaded: waiting for the announce
constexpr int32_t Announced = 3;    // 'Y' sent
constexpr int32_t Erasing = 4;      // the erase ordered
constexpr int32_t Programming = 5;  // programming ordered, or the unit went straight to it
constexpr int32_t Failed = -1;      // preparation failed, or the line too noisy: ticks do nothing
}  // namespace UploadStates

enum class TUploadEnd {
    Uploaded,     // every block acknowledged, the end bytes written
    NotPrepared,  // the image could not be loaded
    LineTooNoisy,  // the unit could not be brought back into step often enough: stopped
};

// The texts the window shows for a stage: its caption, the line under the
// bar and the two lines of instructions. Null where a text stays as it was.
struct TUploadTexts {
    const char* Caption = nullptr;
    const char* Info = nullptr;
    const char* Step = nullptr;
    const char* Hint = nullptr;
};

// Each event does nothing unless a listener wants it.
class TUploadObserver {
public:
    virtual ~TUploadObserver() = default;
    // Also told, with every text, to a listener as it is added.
    virtual void StageEntered(int32_t /*state*/, const TUploadTexts& /*texts*/) {}
    virtual void FirstFrameSent() {}  // the programming clock starts
    virtual void BlocksAcknowledged(int32_t /*done*/, int32_t /*count*/) {}
    // The host lost track of where the unit stands and starts over at
    // block 0; the times so far in this session.
    virtual void StartedOver(int32_t /*times*/) {}
    // Said once: a reply came sooner than 38400 baud can carry it.
    virtual void LinkFasterThanLine() {}
    virtual void SessionEnded(TUploadEnd /*how*/) {}
};
