#pragma once

// A model unit on a model line, on a simulated clock: the session's port
// for runs that take microseconds of real time. The unit is bootsim's
// TBootDevice, set up from a TUnitBehaviour: it counts as a real bootloader
// does (each 'P' it hears sets its count to 0, each accepted frame is
// programmed there), says a reply again, puts a noise byte on the line,
// restarts, erases and writes its pages slowly and hears little meanwhile.
// The line is this model's own: it takes 260.4 µs a byte each way, or what a
// faster link takes; the host's end may be a USB serial adapter that holds
// what the unit sends until its latency timer runs out or 62 bytes are held;
// it loses a byte of the host's, garbles a chosen byte and flips bits.

#include "DeviceLink.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

constexpr int64_t ModelByteMicros = 260;  // 10 bits at 38400 baud, 260.4 µs
constexpr int ModelAppBlocks = 1008;

// What a unit makes of the bytes that arrive while it erases or writes a
// page: a UART that keeps them all, one whose two-byte receive buffer is
// overrun (the last two stay), or one that is not read at all. bootsim's
// TBusyHearing in the same order; its header cannot stand beside the
// session's, which names the frame's lead byte too.
enum class TUnitBusyHearing { KeepsAll, KeepsLastTwo, HearsNothing };

struct TUnitBehaviour {
    uint8_t Variant = '1';
    uint16_t PageSize = 128;
    int64_t AnnounceEvery = 250000;  // µs between announces; 0: one announce only
    bool AnswerEveryY = false;       // a repeated 'Y' gets 'O' again
    bool StraightToProgram = false;  // 'Y' gets 'P' and the page size
    bool ResetOnFirstY = false;      // the first 'Y' makes it start again
    int64_t ProgramMicros = 0;       // to program one block; what arrives meanwhile is read afterwards
    int64_t AdapterLatency = 0;      // µs; 0: no adapter
    int64_t FrameGap = 50000;        // a frame quiet this long is dropped and answered 'X'
    int64_t PageSizeDelay = 0;       // the page-size bytes this late behind 'P'
    int64_t SwitchedOnAt = 0;        // off until then
    int64_t EraseMicros = 0;         // to erase: the 'D' answered when done
    int64_t PageWriteMicros = 0;     // to write a page, after its last block (PageSize / 16 blocks, at least 1)
    bool AckBeforeWrite = false;     // the page's last 'N' goes before the write, not after it
    TUnitBusyHearing BusyHearing = TUnitBusyHearing::KeepsAll;  // while erasing or writing a page
    // The flash before any erase; -1: as the unit comes, erased if it goes
    // straight to programming (it never erases on its own), 0xA5 otherwise.
    int InitialFill = -1;
    int64_t ByteMicros = ModelByteMicros;  // a byte's time on the line, each way; 0: at once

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
    int64_t RestartQuiet = 0;        // how long it is off (not for ResetOnFirstY: that one announces at once)
    int RejectFrame = -1;            // the nth frame is answered 'X'
    long LoseHostByte = -1;          // the host's nth byte never arrives
    long GarbleHostByte = -1;        // the host's nth byte arrives as ...
    uint8_t GarbleHostInto = 0;      // ... this one
    char GarbleLetter = 0;           // the first byte of the reply of this letter ('V': the announce) ...
    int GarbleNth = -1;              // ... the nth of them, from 0, arrives as ...
    uint8_t GarbleInto = 0;          // ... this one
    double BitErrorsToUnit = 0;      // the chance each bit of a byte is flipped on its way to the unit ...
    double BitErrorsToHost = 0;      // ... and on its way to the host
    uint64_t Seed = 1;               // of the bit errors: the same seed, the same run
};

// Flips each bit crossing one direction of the line with a given chance.
// Draws the gaps between flipped bits, not each bit: a run of 40000 bytes
// at a low rate draws a few times.
class TBitErrors {
public:
    TBitErrors(double rate, uint64_t seed);
    uint8_t Cross(uint8_t byte);  // the byte as it arrives

private:
    struct TDraws {
        std::mt19937_64 Random;
        std::geometric_distribution<int64_t> Gap;
    };

    double Rate_;
    std::unique_ptr<TDraws> Draws_;  // only where a flip is a chance, not none or a certainty
    int64_t BitsBeforeFlip_ = 0;     // bits that cross unchanged before the next flipped one
};

class TModelLine : public TDeviceLink {
    struct TUnit;  // the device, and what it tells of its frames
    std::unique_ptr<TUnit> Unit_;  // ahead of Flash, which is its flash

public:
    explicit TModelLine(const TUnitBehaviour& behaviour);
    ~TModelLine() override;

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
    const std::vector<uint8_t>& Flash;
    int Count = 0;  // the unit's block count, kept through a restart until its next 'P'
    int EndBytesHeard = 0;
    bool LostFrameLead = false;  // a frame's first byte was the one lost
    std::string HostLog;         // the host's commands, frames as '#'
    // Blocks programmed from a frame the host never wrote (a damaged frame
    // whose checksum still held, one pieced together after a lost lead):
    // no host can tell.
    int ForeignBlocksProgrammed = 0;
    // An erase answered after the host wrote its end bytes (an end byte
    // that arrived as 'D'): the unit is left erased and no host can tell.
    bool EraseAnsweredAfterEndBytes = false;
    int ErasesDone = 0;
    int Garbled = 0;  // bytes changed on the line, both ways
    // Frame answers the line turned into the other answer, or into a byte
    // one bit from 'N' (which a host takes for 'N'): no host can tell.
    int AnswersMistaken = 0;
    bool ReplySaidAgain = false;  // the reply fault took place

private:
    struct TTimed {
        int64_t At;
        uint8_t Byte;
    };

    void Write(const uint8_t* bytes, size_t count, bool frame);
    void Step(int64_t at);
    void TakeUnitOutput(int64_t at);
    void NoteCount();
    void Emit(uint8_t byte, int64_t at, int garbleInto = -1);  // garbleInto >= 0: arrives as that
    void EnterAdapter(uint8_t byte, int64_t at);
    void ReleaseAdapter(int64_t at);
    void ProgrammedFrom(const std::vector<uint8_t>& frame);

    TUnitBehaviour B_;
    TBitErrors ToUnitErrors_;
    TBitErrors ToHostErrors_;
    std::deque<TTimed> ToUnit_;  // host bytes, at their arrival at the unit
    std::deque<TTimed> Wire_;    // unit bytes on the wire, at their arrival at the adapter
    std::deque<TTimed> Held_;    // in the adapter
    std::deque<TTimed> ToHost_;  // in the host's port, at their arrival
    int64_t HostLineFree_ = 0;
    int64_t UnitLineFree_ = 0;
    int64_t EndBytesWrittenAt_ = INT64_MAX;
    int64_t LastEraseAnswerAt_ = INT64_MIN;
    std::vector<TBlockFrame> HostFrames_;  // as written; the one just written is nearly always the one heard
    int64_t HoldStart_ = 0;
    long HostBytes_ = 0;
    int GarbleLetterReplies_ = 0;  // replies of GarbleLetter said so far
};
