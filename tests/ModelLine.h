#pragma once

// A model unit on a model line, on a simulated clock: the session's port
// for runs that take microseconds of real time. The unit counts as a real
// bootloader does (each 'P' it hears sets its count to 0, each accepted
// frame is programmed there); the line takes 260.4 µs a byte each way; the
// host's end may be a USB serial adapter that holds what the unit sends
// until its latency timer runs out or 62 bytes are held. Faults of a real
// unit and line are part of the model: a reply said again, a noise byte, a
// restart, a byte of the host's lost.

#include "DeviceLink.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

constexpr int64_t ModelByteMicros = 260;  // 10 bits at 38400 baud, 260.4 µs
constexpr int ModelAppBlocks = 1008;

struct TUnitBehaviour {
    uint8_t Variant = '1';
    uint16_t PageSize = 128;
    int64_t AnnounceEvery = 250000;  // µs between announces; 0: one announce only
    bool AnswerEveryY = false;       // a repeated 'Y' gets 'O' again
    bool StraightToProgram = false;  // 'Y' gets 'P' and the page size
    bool ResetOnFirstY = false;      // the first 'Y' makes it start again
    int64_t ProgramMicros = 0;       // to program one block
    int64_t AdapterLatency = 0;      // µs; 0: no adapter
    int64_t FrameGap = 50000;        // a frame quiet this long is dropped and answered 'X'
    int64_t PageSizeDelay = 0;       // the page-size bytes this late behind 'P'
    int64_t SwitchedOnAt = 0;        // off until then

    // faults, each off when negative
    char RepeatLetter = 0;           // this reply ('V' for the announce) ...
    int RepeatNth = -1;              // ... the nth of its letter, from 0 ...
    int64_t RepeatAfter = 0;         // ... is said again this much later
    int NoiseByte = -1;              // this byte goes on the line ...
    char NoiseLetter = 0;            // ... with the reply of this letter ...
    int NoiseNth = -1;               // ... the nth of them, from 0, ...
    int64_t NoiseOffset = 0;         // ... this much after it (negative: just before it)
    char RestartLetter = 0;          // switched off and on right after the reply of this letter ...
    int RestartNth = -1;             // ... the nth of them
    int RestartAtFrame = -1;         // switched off and on as the nth frame completes
    int64_t RestartQuiet = 0;        // how long it is off
    int RejectFrame = -1;            // the nth frame is answered 'X'
    long LoseHostByte = -1;          // the host's nth byte never arrives
};

class TModelLine : public TDeviceLink {
public:
    explicit TModelLine(const TUnitBehaviour& behaviour);

    // the session's side
    int32_t InputCount() override;
    bool ReadByte(uint8_t& byte) override;
    void WriteByte(uint8_t byte) override;
    void WriteFrame(const TBlockFrame& frame) override;
    int64_t ClockMicros() override { return Now; }

    // Runs the unit and the line up to t.
    void RunUntil(int64_t t);
    // The next time something happens on the unit's side, INT64_MAX if none.
    int64_t NextEvent() const;
    // The next time a byte reaches the host's port after now.
    int64_t NextArrival() const;
    // A byte that reaches the host's port at `at` from elsewhere on the line.
    void ArriveAtHost(int64_t at, uint8_t byte);

    int64_t Now = 0;
    std::vector<uint8_t> Flash;
    int Count = 0;               // the unit's block count
    int EndBytesHeard = 0;
    bool LostFrameLead = false;  // a frame's first byte was the one lost
    std::string HostLog;         // the host's commands, frames as '#'

private:
    struct TTimed {
        int64_t At;
        uint8_t Byte;
    };
    enum class TState { Off, Announcing, Connected, Programming, Finished };

    void Write(const uint8_t* bytes, size_t count, bool frame);
    void Step(int64_t at);
    int64_t UnitReadyAt() const;
    void Receive(uint8_t byte, int64_t at);
    void ReceiveCommand(uint8_t byte, int64_t at);
    void ReceiveFrameByte(uint8_t byte, int64_t at);
    void JudgeFrame(int64_t at);
    void Reply(const std::string& bytes, char letter, int64_t at);
    void Emit(uint8_t byte, int64_t at);
    void EnterAdapter(uint8_t byte, int64_t at);
    void ReleaseAdapter(int64_t at);
    void Restart(int64_t at);
    void Announce(int64_t at);

    TUnitBehaviour B_;
    TState State_ = TState::Announcing;
    std::deque<TTimed> ToUnit_;     // host bytes, at their arrival at the unit
    std::deque<TTimed> Scheduled_;  // unit bytes due later (repeats, noise, late page size)
    std::deque<TTimed> Wire_;       // unit bytes on the wire, at their arrival at the adapter
    std::deque<TTimed> Held_;       // in the adapter
    std::deque<TTimed> ToHost_;     // in the host's port, at their arrival
    int64_t HostLineFree_ = 0;
    int64_t UnitLineFree_ = 0;
    int64_t BusyUntil_ = 0;
    int64_t NextAnnounce_ = 0;
    int64_t FrameDeadline_ = INT64_MAX;
    int64_t HoldStart_ = 0;
    int64_t OnAgainAt_ = INT64_MAX;
    std::vector<uint8_t> Frame_;
    bool InFrame_ = false;
    bool EndPending_ = false;
    bool ResetDone_ = false;
    long HostBytes_ = 0;
    int Frames_ = 0;
    int LetterCounts_[256] = {};
};
