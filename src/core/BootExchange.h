#pragma once

// The host's model of the exchange with the bootloader. The block frame
// carries no address: the unit places each frame by counting. So the host
// takes exactly one reply for each command it sends, misses none, and
// answers nothing the unit did not ask for. This class decides, byte by
// byte, what the unit's bytes are; the upload window carries out the
// reactions.
//
// A reply is genuine only when it answers the command out and is fresh:
// it was not yet in the port when the command went out, and it came no
// sooner than the command and the reply can cross the line. A reply said
// twice, an answer of the other letter than the one taken, a fresh reply
// nobody asked for, a garbled byte or a wait past what any unit takes
// mean the host can no longer be sure where the unit stands. Then it
// starts over: filler bytes end any frame the unit may be reading, the
// line goes quiet, and 'Y', one erase and the program order take the unit
// to block 0 again. A bounded number of times: then the line is too noisy.

#include "WireBytes.h"

#include <cstdint>
#include <deque>

// What the host sent last.
enum class TBootCommand {
    None,            // nothing yet: waiting for the unit's announce
    AnswerAnnounce,  // 'Y'
    Erase,           // 'D'
    Program,         // 'P'
    Frame,           // a block frame
    End,             // 'E' 'E': the host listens for an erase answer a moment
    Filler,          // the start of a start-over: waiting for a quiet line
};

// What the host is to do with a byte, or after a wait: each named for it.
enum class TBootVerdict {
    Ignore,          // stale, a repeat, noise, or more of a reply to come
    AnswerAnnounce,  // send 'Y': the unit waits for it, has started again, or the start-over goes on
    OrderErase,      // send 'D': the unit takes commands
    OrderProgram,    // send 'P': the flash is erased
    SendFirstBlock,  // the page size is known: send block 0
    SendNextBlock,   // the frame out was programmed
    SendBlockAgain,  // the frame out was refused
    SayAgain,        // the command out went unanswered: send it again
    StartOver,       // send the filler: the unit is taken back to a state the host knows
    Finish,          // the end bytes were taken: the upload is over
    StopTooNoisy,    // the start-overs are used up
};

class TBootExchange {
public:
    explicit TBootExchange(uint8_t variantChar) : Variant_(variantChar) {}

    // The line's byte time shortened for baud tolerance, in microseconds.
    static constexpr int64_t MinByteMicros = 240;
    // 'Y' and 'P' go again after this long without an answer: a command
    // byte lost on the line is asked for by nobody.
    static constexpr int64_t ReplyWaitMicros = 250000;
    // 'P' is said this many times before the unit counts as lost; 'Y' as
    // many times, while the unit has stopped announcing, before the host
    // takes it as heard and its 'O' as lost.
    static constexpr int ProgramOrders = 4;
    static constexpr int AnswerOrders = 4;
    // The longest an erase may take: no second erase while one may run.
    static constexpr int64_t EraseWaitMicros = 15000000;
    // How long a frame's answer may take: three times the slowest the unit
    // has been seen to take (a page write), within these. A page size may
    // take the longest.
    static constexpr int64_t ShortestFrameWaitMicros = 500000;
    static constexpr int64_t FrameWaitMicros = 2000000;
    // After an announce while a command is out, no answer this long: the
    // unit started again and announced once, or went quiet after noise.
    static constexpr int64_t AnnouncedWaitMicros = 1000000;
    // A line quiet this long after the filler: whatever the unit had to
    // say has come. Longer when the unit has been seen to take longer.
    static constexpr int64_t QuietMicros = 50000;
    // A start-over whose line is never quiet this long counts as failed.
    static constexpr int64_t QuietLimitMicros = 2000000;
    // After the end bytes, at least this long for an erase answer.
    static constexpr int64_t EndListenMicros = 150000;
    // A frame refused this many times in a row: the unit no longer hears.
    static constexpr int MaxRejections = 16;
    // Start-overs before the line counts as too noisy; fewer when the unit
    // said nothing at all between them.
    static constexpr int MaxStartOvers = 20;
    static constexpr int MaxSilentStartOvers = 1;

    // The port holds `waiting` received bytes at `now`.
    void Arrived(int32_t waiting, int64_t now);
    // The host is about to write a command of `bytes` bytes; a frame may
    // hold the first block of one of the unit's pages.
    void Sent(TBootCommand command, int32_t bytes, int32_t waiting, int64_t now, bool opensPage = false);
    // The next byte read from the port.
    TBootVerdict Take(uint8_t byte, int64_t now);
    // Before the next byte is read, or with none waiting (idle): whether
    // a wait has run out. A wait past what any unit takes runs out even
    // while bytes keep coming; the others only on a quiet line.
    TBootVerdict Idle(int64_t now, bool idle = true);

    TBootCommand CommandOut() const { return Out_; }
    uint16_t PageSize() const { return PageSize_; }
    int StartOvers() const { return StartOvers_; }
    // A reply came sooner than the line can carry it, and was taken: the
    // link is faster than the line (a simulator without baud pacing).
    bool LinkFasterThanLine() const { return FastLink_; }
    // How long to leave the line quiet before a frame that opens a page:
    // learnt from a unit that answers a page's last block before it writes
    // the page, and loses what comes meanwhile.
    int64_t PageGapMicros() const { return PageGap_; }
    static constexpr int64_t FirstPageGapMicros = 50000;

private:
    struct TStamp {
        int64_t End;   // bytes received up to here
        int64_t Time;  // had arrived by this time
    };

    int64_t Received(int32_t waiting) const;  // bytes read so far and waiting
    bool Fresh(int64_t position, int64_t knownBy) const;
    int64_t KnownBy(int64_t position, int64_t now);
    bool Answers(uint8_t byte) const;
    TBootVerdict TakeAnswer(uint8_t byte, int64_t now);
    TBootVerdict TakePageSize(uint8_t byte, int64_t now);
    TBootVerdict DropNoiseTakenForProgramming(int64_t now);
    TBootVerdict TakeAnnounce(int64_t position, int64_t knownBy, int64_t now);
    TBootVerdict TakeUnasked(uint8_t byte, bool fresh, bool inPortBefore);
    TBootVerdict TakeAfterEnd(uint8_t byte, int64_t now, int64_t heardBefore);
    TBootVerdict TakeHeld();
    TBootVerdict TakeInQuiet(uint8_t byte);
    void LearnFromLateAnswer(uint8_t byte, int64_t now);
    TBootVerdict WaitRanOut(int64_t now, bool idle);
    TBootVerdict EndListened(int64_t now, bool idle);
    TBootVerdict StartOver();
    void FrameLost();
    int64_t Quiet() const;
    int64_t FrameWait() const;
    uint8_t Decoded(uint8_t byte) const;
    int64_t EndListen() const;

    uint8_t Variant_;
    TBootCommand Out_ = TBootCommand::None;
    bool Answered_ = false;       // the command out has had its reply
    bool Over_ = false;           // done or too noisy: nothing is answered any more
    int64_t SentAt_ = 0;          // when the command out was last written
    int64_t StaleBefore_ = 0;     // bytes before this were in the port when it went out
    int64_t EarliestReply_ = 0;   // a reply to it arrives no sooner
    int64_t Read_ = 0;            // bytes taken from the port so far
    std::deque<TStamp> Stamps_;
    int PageSizeLeft_ = 0;        // page-size bytes still to come after the unit's 'P'
    int SkipLeft_ = 0;            // page-size bytes of a 'P' said again
    uint16_t PageSize_ = 0;
    int64_t PageSizeFrom_ = 0;   // when the last byte of the 'P' came, or its command went
    uint8_t LastReply_ = 0;       // the reply taken last
    bool FrameAccepted_ = false;  // since the last order to program
    bool PreviousWasFrame_ = false;  // the frame out follows a frame whose reply was taken
    uint8_t TakenForPrevious_ = 0;   // that reply
    int AnnouncesSeen_ = 0;       // announces since the command out went, while not waiting for one
    int64_t FirstAnnounceAt_ = 0;
    int Orders_ = 0;              // times the command out has been said
    int Rejections_ = 0;          // of the frame out, in a row
    bool Recovering_ = false;     // a start-over's 'Y': the erase follows whatever the answer
    int StartOvers_ = 0;
    int SilentStartOvers_ = 0;    // in a row, with not a byte from the unit between them
    bool HeardSinceStartOver_ = false;
    int64_t LastHeardAt_ = 0;     // the last byte read
    int HeldReply_ = -1;          // a reply sooner than the line allows, while nothing else comes
    int64_t HeldAt_ = 0;
    bool FastLink_ = false;
    bool FrameOpensPage_ = false;
    int PageStartLosses_ = 0;
    int64_t PageGap_ = 0;
    int64_t LongestErase_ = 0;    // the unit's slowest answers so far
    int64_t LongestFrameAnswer_ = 0;
    int64_t TimedOutFrameAt_ = -1;  // sent then, unanswered: the start-over may hear its late answer
    int64_t SuspectAt_ = -1;       // after the end bytes: a reply came then, alone so far
    int SuspectBytesLeft_ = 0;     // of it (a 'P''s page size)
    bool TalkAfterEnd_ = false;    // other bytes came
    bool AnnouncedSinceY_ = false;  // since the last 'Y'
};
