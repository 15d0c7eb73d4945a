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
// sooner than the command and the reply can cross the line. Anything else
// the unit says is stale (said before it heard the command), a repeat,
// noise, or the first sign of a restart, and gets no answer. A restart is
// taken from what a restarted unit does: it announces again, at its
// cadence, or it answers 'O' to a byte of ours it took for 'Y'.

#include <cstdint>
#include <deque>

// What the host sent last.
enum class TBootCommand {
    None,            // nothing yet: waiting for the unit's announce
    AnswerAnnounce,  // 'Y'
    Erase,           // 'D'
    Program,         // 'P'
    Frame,           // a block frame
    End,             // 'E' 'E': nothing is answered any more
};

// What the host is to do with a byte, or after a wait.
enum class TBootVerdict {
    Ignore,       // stale, a repeat, noise, or more of a reply to come
    Announce,     // answer 'Y': the unit waits for it, or has started again
    Ready,        // the unit takes commands: order the erase
    Erased,       // order programming
    Programming,  // the page size is known: send block 0
    Accepted,     // the frame out was programmed
    Rejected,     // the frame out was refused: send it again
    Resend,       // the command out went unanswered: send it again
    OutOfStep,    // the unit may have placed a frame where the host did not
};

class TBootExchange {
public:
    explicit TBootExchange(uint8_t variantChar) : Variant_(variantChar) {}

    // The line's byte time shortened for baud tolerance, in microseconds.
    static constexpr int64_t MinByteMicros = 240;
    // How long a command other than a frame may go unanswered before it is
    // sent again, and how long the command out may go unanswered after an
    // announce before the unit counts as started again.
    static constexpr int64_t ReplyWaitMicros = 250000;

    // The port holds `waiting` received bytes at `now`.
    void Arrived(int32_t waiting, int64_t now);
    // The host is about to write a command of `bytes` bytes.
    void Sent(TBootCommand command, int32_t bytes, int32_t waiting, int64_t now);
    // The next byte read from the port.
    TBootVerdict Take(uint8_t byte, int64_t now);
    // Nothing waits in the port: whether a wait has run out.
    TBootVerdict Idle(int64_t now);

    TBootCommand CommandOut() const { return Out_; }
    uint16_t PageSize() const { return PageSize_; }

private:
    struct TStamp {
        int64_t End;   // bytes received up to here
        int64_t Time;  // had arrived by this time
    };

    int64_t Received(int32_t waiting) const;  // bytes read so far and waiting
    bool Fresh(int64_t position, int64_t knownBy) const;
    bool FreshAfterLatest(int64_t position, int64_t knownBy) const;
    int64_t KnownBy(int64_t position, int64_t now);
    bool Answers(uint8_t byte) const;
    TBootVerdict TakeAnswer(uint8_t byte);
    TBootVerdict TakePageSize(uint8_t byte, int64_t now);
    TBootVerdict DropNoiseTakenForProgramming();
    TBootVerdict TakeAnnounce(int64_t position, int64_t knownBy, int64_t now);
    TBootVerdict TakeUnasked(uint8_t byte);
    bool RestartSuspected() const { return AnnouncesSeen_ > 0; }

    uint8_t Variant_;
    TBootCommand Out_ = TBootCommand::None;
    bool Answered_ = false;       // the command out has had its reply
    int64_t SentAt_ = 0;          // when the command out was last written
    int64_t StaleBefore_ = 0;     // bytes before this were in the port when it went out
    int64_t EarliestReply_ = 0;   // a reply to it arrives no sooner
    int64_t LatestStaleBefore_ = 0;    // the same for the last 'Y' of several
    int64_t LatestEarliestReply_ = 0;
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
};
