#pragma once

#include "DeviceListener.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

constexpr TSimTime NoDeadline = INT64_MAX;
constexpr long NoFault = -1;
constexpr int NoByte = -1;

// --repeat-reply: the Index-th reply (from 0) that begins with Letter is said
// once more Delay after it.
struct TRepeatReply {
    int Letter = NoByte;
    long Index = 0;
    TSimTime Delay = 0;
};

// --noise-byte: Byte is put on the line Delay after the first byte of frame
// Frame arrived, or just before that frame's answer.
struct TNoiseByte {
    int Byte = NoByte;
    long Frame = 0;
    TSimTime Delay = 0;
    bool BeforeAnswer = false;
};

// The Index-th reply (from 0) that begins with Letter; an announce begins
// with the variant character.
struct TReplyFault {
    int Letter = NoByte;
    long Index = 0;
};

// Byte put on the line Delay after that reply, or just before it.
struct TReplyNoise {
    int Byte = NoByte;
    TReplyFault Reply;
    TSimTime Delay = 0;
    bool BeforeReply = false;
};

// --busy-hears: what the receiver keeps of the bytes that arrive while the
// unit is erasing or writing a page and not looking at them.
enum class TBusyHearing {
    All,      // an interrupt-driven ring buffer: every byte, acted on afterwards
    LastTwo,  // a small UART FIFO overrunning: only the last two
    None,     // nothing
};

struct TDeviceConfig {
    std::uint8_t VariantChar = '1';          // announce byte
    std::uint16_t PageSize = 128;            // reported after 'P', high byte first
    std::size_t FlashSize = 16384;           // whole flash, as written to the flash file
    std::size_t AppSize = 16128;             // erasable, programmable part; the rest is ours
    std::uint8_t InitialFill = 0xA5;         // flash content before the first erase
    TSimTime AnnounceInterval = 250000;      // between announces until 'Y'
    TSimTime FrameGap = 50000;               // longest pause inside a frame
    long CorruptFrame = NoFault;             // received frame number treated as damaged
    long DropAck = NoFault;                  // received frame number whose ack is not sent
    long ReannounceAfter = NoFault;          // restart once after this many 'N' sent
    long SilentAfter = NoFault;              // answer nothing from this received frame on
    long VanishAfter = NoFault;              // gone from the line after this frame's answer
    long DeafAfter = NoFault;                // reads nothing from this frame on, asks again with 'X'
    long RestartAfterAck = NoFault;          // after this 'N' (from 0), restarts and announces at once
    TSimTime PageSizeDelay = 0;              // between 'P' and its page-size bytes
    TSimTime EraseTime = 0;                  // 'D': the erase, busy, then the answer
    TSimTime PageWriteTime = 0;              // after the last block of each page, busy
    bool AckBeforeWrite = false;             // a page's last 'N' goes before its write, not after
    TBusyHearing BusyHearing = TBusyHearing::All;
    TRepeatReply RepeatReply;
    TNoiseByte NoiseByte;
    bool AnnounceOnce = false;               // one announce a start, no cadence
    bool ResetOnFirstY = false;              // the first 'Y' heard restarts the unit
    bool AnswerAgain = false;                // every 'Y' gets 'O'; announces are never discarded
    bool StraightToProgram = false;          // 'Y' gets 'P' and the page size at once
    TSimTime SwitchedOnAt = 0;               // off until then, losing what arrives
    TSimTime ProgramTime = 0;                // to program a block, busy (its receiver keeps every byte), then the 'N'
    long RestartAtFrame = NoFault;           // as this frame completes, switched off and on: not judged, not answered
    TReplyFault RestartAfterReply;           // right behind this reply, switched off and on
    TSimTime RestartQuiet = 0;               // how long those two keep it off; 0: it announces at once
    TReplyNoise ReplyNoise;
};

// The deaf device's 'X' cadence.
constexpr TSimTime DeafRepeatInterval = 1000;

enum class TOutputKind {
    Answer,    // waits until the line takes it
    Announce,  // an unread earlier announce may be discarded in its favour
    Repeat,    // one of a stream: lost when the line is full, as on a wire nobody drains
};

// One byte the device wants on the line, with the reason for the trace.
struct TDeviceOutput {
    std::uint8_t Byte;
    const char* Why;
    TOutputKind Kind;
    bool StartsReply = false;  // an announce's or an answer's first byte, not noise nor said again
};

// The bootloader as a state machine: bytes and time in, bytes and flash out.
// It owns no I/O; the caller feeds it received bytes, calls Poll when
// NextDeadline has come and sends what TakeOutput returns.
class TBootDevice {
public:
    enum class TState {
        Announcing,   // announcing until 'Y'
        Connected,    // 'Y' seen: takes 'D', 'P', 'E'
        Programming,  // 'P' seen: also takes frames
        Restarting,   // switched off (--reannounce-after, not yet on): quiet until the first announce
        Silent,       // --silent-after: hears, never answers
        Deaf,         // --deaf-after: hears nothing, asks for the frame again and again
        Vanished,     // --vanish-after: gone from the line
        Finished,     // 'E' 'E' seen
    };

    TBootDevice(const TDeviceConfig& config, TDeviceListener* listener);

    void Start(TSimTime now);
    void Receive(std::uint8_t byte, TSimTime now);
    void Poll(TSimTime now);
    TSimTime NextDeadline() const;
    std::vector<TDeviceOutput> TakeOutput();

    TState State() const { return State_; }
    bool Finished() const { return State_ == TState::Finished; }
    bool Vanished() const { return State_ == TState::Vanished; }
    // False once deaf: the line is not to be read any more.
    bool Listening() const { return State_ != TState::Deaf; }
    const std::vector<std::uint8_t>& Flash() const { return Flash_; }
    long FramesReceived() const { return FramesReceived_; }
    long BlocksProgrammed() const { return BlocksProgrammed_; }
    long BlocksRefused() const { return BlocksRefused_; }
    long BlockCounter() const { return BlockCounter_; }
    long Erases() const { return Erases_; }
    bool ReplySaidAgain() const { return ReplySaidAgain_; }
    // Erasing or writing a page: bytes that arrive are held or lost (--busy-hears).
    bool Busy() const { return Work_ != TWork::None; }

private:
    enum class TWork { None, Erase, PageWrite, Program };

    void Announce(TSimTime now);
    void ReceiveCommand(std::uint8_t byte, TSimTime now);
    void AnswerAnnounce(std::uint8_t byte, TSimTime now);
    void StartProgramming(TSimTime now);
    void ReceiveFrameByte(std::uint8_t byte, TSimTime now);
    void JudgeFrame(TSimTime now);
    TFrameVerdict Verdict(long number) const;
    void ProgramBlock();
    long BlocksPerPage() const;
    bool EndsAPage() const;
    void BlockProgrammed(long number, bool ackDropped, TSimTime now);
    void AnswerBlock(long number, bool ackDropped, TSimTime now);
    void WritePage(long number, bool ackDropped, TSimTime now);
    void Erase();
    void StartWork(TWork work, TSimTime duration, TSimTime now);
    void FinishWorkIfDone(TSimTime now);
    void ActOnHeld(TSimTime now);
    void HearWhileBusy(std::uint8_t byte, TSimTime now);
    void StopWork(TSimTime now);
    void Restart(TSimTime now);
    void RestartAtOnce(TSimTime now, const char* why);
    void SwitchOffAndOn(TSimTime now, TSimTime quiet, const char* why);
    void Reply(std::uint8_t letter, const char* why, TSimTime now);
    void SendFirst(std::uint8_t byte, const char* why, TOutputKind kind = TOutputKind::Answer);
    void Said(const std::vector<std::uint8_t>& reply, TSimTime now);
    void NoiseAtFrameStart(TSimTime now);
    void NoiseBeforeAnswer(long number);
    void Schedule(TSimTime at, std::uint8_t byte, const char* why);
    void SendScheduled(TSimTime now);
    void VanishIfDue(long number, TSimTime now);
    void Send(std::uint8_t byte, const char* why, TOutputKind kind = TOutputKind::Answer);
    void Heard(TSimTime now, std::uint8_t byte, const char* reaction);
    void Tell(TSimTime now, const std::string& text, bool warning);

    // A byte the device puts on the line at a time of its own, whatever it is doing.
    struct TScheduledByte {
        TSimTime At;
        std::uint8_t Byte;
        const char* Why;
    };

    TDeviceConfig Config_;
    TDeviceListener* Listener_;
    TState State_ = TState::Announcing;
    std::vector<std::uint8_t> Flash_;
    std::vector<TDeviceOutput> Output_;
    std::vector<TScheduledByte> Scheduled_;  // in the order of their times
    std::vector<std::uint8_t> Frame_;   // a frame being received; empty outside one
    TSimTime FrameDeadline_ = NoDeadline;
    TSimTime AnnounceAt_ = NoDeadline;
    TSimTime RepeatAt_ = NoDeadline;    // next 'X' of a deaf device
    bool EndPending_ = false;           // first 'E' seen
    long BlockCounter_ = 0;
    long FramesReceived_ = 0;
    long AcksSent_ = 0;
    long BlocksProgrammed_ = 0;
    long BlocksRefused_ = 0;
    long RepliesSaid_[256] = {};        // replies said so far, by their first byte
    bool ReplySaidAgain_ = false;
    long Erases_ = 0;
    bool NoiseScheduled_ = false;
    bool ResetOnYDone_ = false;
    TWork Work_ = TWork::None;
    TSimTime BusyUntil_ = NoDeadline;
    std::deque<std::uint8_t> Held_;     // bytes that arrived while busy, kept by --busy-hears
    std::size_t HeldWhileProgramming_ = 0;  // the first of them, which no overrun pushes out
    bool AnswerAfterWork_ = false;      // the page's last block is answered once it is written
    long WrittenFrame_ = 0;             // that block's (or the block being programmed's) frame number
    bool WrittenAckDropped_ = false;    // and whether its 'N' is dropped (--drop-ack)
};

std::uint8_t FrameChecksum(const std::uint8_t* data, std::size_t count);
