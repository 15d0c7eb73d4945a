#include "BootExchange.h"

namespace {

constexpr uint8_t DeviceReady = 'O';
constexpr uint8_t DeviceErased = 'D';
constexpr uint8_t DeviceProgramming = 'P';
constexpr uint8_t BlockAccepted = 'N';
constexpr uint8_t BlockRejected = 'X';
constexpr int PageSizeBytes = 2;

}  // namespace

int64_t TBootExchange::Received(int32_t waiting) const { return Read_ + (waiting > 0 ? waiting : 0); }

void TBootExchange::Arrived(int32_t waiting, int64_t now)
{
    const int64_t received = Received(waiting);
    const int64_t stamped = Stamps_.empty() ? Read_ : Stamps_.back().End;
    if (received > stamped)
        Stamps_.push_back({received, now});
}

void TBootExchange::Sent(TBootCommand command, int32_t bytes, int32_t waiting, int64_t now)
{
    Arrived(waiting, now);
    const int64_t staleBefore = Received(waiting);
    const int64_t earliestReply = now + (bytes + 1) * MinByteMicros;
    const bool again = command == Out_ && !Answered_;
    // A 'Y' said again keeps the first one's window: the unit's 'O' may
    // answer any of them.
    if (!(again && command == TBootCommand::AnswerAnnounce)) {
        StaleBefore_ = staleBefore;
        EarliestReply_ = earliestReply;
    }
    LatestStaleBefore_ = staleBefore;
    LatestEarliestReply_ = earliestReply;
    if (command == TBootCommand::Frame) {
        PreviousWasFrame_ = Out_ == TBootCommand::Frame && Answered_;
        TakenForPrevious_ = LastReply_;
    }
    if (command == TBootCommand::Erase || command == TBootCommand::Program || command == TBootCommand::AnswerAnnounce)
        FrameAccepted_ = false;
    if (command == TBootCommand::AnswerAnnounce) {
        AnnouncesSeen_ = 0;
        PageSizeLeft_ = 0;
        SkipLeft_ = 0;
        PreviousWasFrame_ = false;
    } else if (!again) {
        AnnouncesSeen_ = 0;
    }
    Out_ = command;
    Answered_ = false;
    SentAt_ = now;
}

TBootVerdict TBootExchange::Take(uint8_t byte, int64_t now)
{
    const int64_t position = Read_++;
    const int64_t knownBy = KnownBy(position, now);
    if (Out_ == TBootCommand::End)
        return TBootVerdict::Ignore;
    if (PageSizeLeft_ > 0)
        return TakePageSize(byte, now);
    const bool fresh = Fresh(position, knownBy);
    if (SkipLeft_ > 0) {
        --SkipLeft_;
        if (!fresh)
            return TBootVerdict::Ignore;
    }
    if (!Answered_ && (fresh || Out_ == TBootCommand::AnswerAnnounce) && Answers(byte))
        return TakeAnswer(byte);
    if (byte == Variant_)
        return TakeAnnounce(position, knownBy, now);
    return TakeUnasked(byte);
}

TBootVerdict TBootExchange::Idle(int64_t now)
{
    if (PageSizeLeft_ > 0 && Out_ == TBootCommand::AnswerAnnounce && now - PageSizeFrom_ >= ReplyWaitMicros)
        return DropNoiseTakenForProgramming();
    if (Out_ == TBootCommand::None || Out_ == TBootCommand::End || Answered_)
        return TBootVerdict::Ignore;
    // The unit announced and has not answered since: it has started again
    // and lost the command (a unit that announces only once says no more).
    if (RestartSuspected() && now - FirstAnnounceAt_ >= ReplyWaitMicros) {
        AnnouncesSeen_ = 0;
        return TBootVerdict::Announce;
    }
    // A frame is sent again only on the unit's 'X': a frame it did receive
    // would be programmed twice. A command byte lost on the line is asked
    // for by nobody, and repeating it does no harm.
    if (Out_ != TBootCommand::Frame && now - SentAt_ >= ReplyWaitMicros)
        return TBootVerdict::Resend;
    return TBootVerdict::Ignore;
}

bool TBootExchange::Fresh(int64_t position, int64_t knownBy) const
{
    return position >= StaleBefore_ && knownBy >= EarliestReply_;
}

bool TBootExchange::FreshAfterLatest(int64_t position, int64_t knownBy) const
{
    return position >= LatestStaleBefore_ && knownBy >= LatestEarliestReply_;
}

// The time by which the byte at position was known to be in the port: it
// arrived then or sooner.
int64_t TBootExchange::KnownBy(int64_t position, int64_t now)
{
    while (!Stamps_.empty() && Stamps_.front().End <= position)
        Stamps_.pop_front();
    return Stamps_.empty() ? now : Stamps_.front().Time;
}

bool TBootExchange::Answers(uint8_t byte) const
{
    switch (Out_) {
    case TBootCommand::AnswerAnnounce: return byte == DeviceReady || byte == DeviceProgramming;
    case TBootCommand::Erase: return byte == DeviceErased;
    case TBootCommand::Program: return byte == DeviceProgramming;
    case TBootCommand::Frame: return byte == BlockAccepted || byte == BlockRejected;
    default: return false;
    }
}

TBootVerdict TBootExchange::TakeAnswer(uint8_t byte)
{
    Answered_ = true;
    AnnouncesSeen_ = 0;
    LastReply_ = byte;
    if (byte == DeviceProgramming) {
        PageSizeLeft_ = PageSizeBytes;
        PageSize_ = 0;
        PageSizeFrom_ = SentAt_;
        return TBootVerdict::Ignore;
    }
    switch (Out_) {
    case TBootCommand::AnswerAnnounce: return TBootVerdict::Ready;
    case TBootCommand::Erase: return TBootVerdict::Erased;
    default: break;
    }
    if (byte == BlockAccepted) {
        FrameAccepted_ = true;
        return TBootVerdict::Accepted;
    }
    // The first frame refused: the unit may never have been told to erase
    // and program (a byte taken for its 'P' was noise). Nothing is
    // programmed yet, so the erase and the program order go again.
    return FrameAccepted_ ? TBootVerdict::Rejected : TBootVerdict::Ready;
}

// The two bytes behind the unit's 'P', high byte first, whatever they are.
TBootVerdict TBootExchange::TakePageSize(uint8_t byte, int64_t now)
{
    PageSize_ = static_cast<uint16_t>((PageSize_ << 8) | byte);
    PageSizeFrom_ = now;
    return --PageSizeLeft_ == 0 ? TBootVerdict::Programming : TBootVerdict::Ignore;
}

// A unit that goes straight to programming sends its page size right
// behind its 'P'. When it does not come, the 'P' was noise, and the byte
// taken for the page size's first may be the unit's real answer to 'Y'.
TBootVerdict TBootExchange::DropNoiseTakenForProgramming()
{
    const bool oneTaken = PageSizeLeft_ == 1;
    const uint8_t taken = static_cast<uint8_t>(PageSize_ & 0xFF);
    PageSizeLeft_ = 0;
    Answered_ = false;
    SentAt_ = PageSizeFrom_;
    if (oneTaken && Answers(taken))
        return TakeAnswer(taken);
    return TBootVerdict::Ignore;
}

// Waiting for the unit, an announce is answered. While a 'Y' is out, an
// announce that came after the last 'Y' could cross the line is answered
// too (the unit did not hear it, or started over); a second 'Y' is harmless
// to a unit that heard the first. Later, one announce may be noise: the
// command out keeps its answer until the unit announces again or goes on
// saying nothing.
TBootVerdict TBootExchange::TakeAnnounce(int64_t position, int64_t knownBy, int64_t now)
{
    if (Out_ == TBootCommand::None)
        return TBootVerdict::Announce;
    if (Out_ == TBootCommand::AnswerAnnounce && !Answered_)
        return FreshAfterLatest(position, knownBy) ? TBootVerdict::Announce : TBootVerdict::Ignore;
    if (AnnouncesSeen_++ == 0) {
        FirstAnnounceAt_ = now;
        return TBootVerdict::Ignore;
    }
    return TBootVerdict::Announce;
}

// A byte that answers nothing the host has out.
TBootVerdict TBootExchange::TakeUnasked(uint8_t byte)
{
    const bool pastAnnounce =
        Out_ == TBootCommand::Erase || Out_ == TBootCommand::Program || Out_ == TBootCommand::Frame;
    // A unit that started again took a byte of ours for 'Y'.
    if (byte == DeviceReady && RestartSuspected() && pastAnnounce && !Answered_) {
        Answered_ = true;
        AnnouncesSeen_ = 0;
        return TBootVerdict::Ready;
    }
    // An answer to the frame before the one out, unlike the answer taken
    // for it: the reply taken may have been a repeat, and the unit may hold
    // that frame at another block than the host thinks.
    const bool frameAnswer = byte == BlockAccepted || byte == BlockRejected;
    if (frameAnswer && Out_ == TBootCommand::Frame && PreviousWasFrame_ && byte != TakenForPrevious_)
        return TBootVerdict::OutOfStep;
    if (byte == DeviceProgramming)
        SkipLeft_ = PageSizeBytes;  // a 'P' said again: its page size follows
    return TBootVerdict::Ignore;
}
