#include "BootExchange.h"

#include <algorithm>

int64_t TBootExchange::Received(int32_t waiting) const { return Read_ + (waiting > 0 ? waiting : 0); }

void TBootExchange::Arrived(int32_t waiting, int64_t now)
{
    const int64_t received = Received(waiting);
    const int64_t stamped = Stamps_.empty() ? Read_ : Stamps_.back().End;
    if (received > stamped)
        Stamps_.push_back({received, now});
}

void TBootExchange::Sent(TBootCommand command, int32_t bytes, int32_t waiting, int64_t now, bool opensPage)
{
    FrameOpensPage_ = command == TBootCommand::Frame && opensPage;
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
    if (command == TBootCommand::Frame) {
        TimedOutFrameAt_ = -1;
        PreviousWasFrame_ = Out_ == TBootCommand::Frame && Answered_;
        TakenForPrevious_ = LastReply_;
        if (LastReply_ != WireBytes::Rejected)
            Rejections_ = 0;
    } else {
        Rejections_ = 0;
        FrameAccepted_ = false;
        PreviousWasFrame_ = false;
    }
    if (command == TBootCommand::AnswerAnnounce || command == TBootCommand::Filler) {
        PageSizeLeft_ = 0;
        SkipLeft_ = 0;
        AnnouncedSinceY_ = false;
    }
    if (!again || command == TBootCommand::AnswerAnnounce)
        AnnouncesSeen_ = 0;
    Orders_ = again ? Orders_ + 1 : 1;
    HeldReply_ = -1;
    SuspectAt_ = -1;
    TalkAfterEnd_ = false;
    Out_ = command;
    Answered_ = false;
    SentAt_ = now;
}

TBootVerdict TBootExchange::Take(uint8_t byte, int64_t now)
{
    const int64_t position = Read_++;
    const int64_t knownBy = KnownBy(position, now);
    const int64_t heardBefore = LastHeardAt_;
    LastHeardAt_ = now;
    HeardSinceStartOver_ = true;
    if (Over_)
        return TBootVerdict::Ignore;
    if (Out_ == TBootCommand::End)
        return TakeAfterEnd(byte, now, heardBefore);
    LearnFromLateAnswer(byte, now);
    if (Out_ == TBootCommand::Filler)
        return TakeInQuiet(byte);
    if (PageSizeLeft_ > 0)
        return TakePageSize(byte, now);
    byte = Decoded(byte);
    const bool fresh = Fresh(position, knownBy);
    if (HeldReply_ >= 0) {
        // Something came after all: the reply held back was said too soon
        // to answer the command out.
        const uint8_t held = static_cast<uint8_t>(HeldReply_);
        HeldReply_ = -1;
        const TBootVerdict verdict = TakeUnasked(held, false, false);
        if (verdict != TBootVerdict::Ignore)
            return verdict;
    }
    if (SkipLeft_ > 0) {
        --SkipLeft_;
        if (!fresh)
            return TBootVerdict::Ignore;
    }
    if (!Answered_ && Answers(byte)) {
        if (fresh || Out_ == TBootCommand::AnswerAnnounce)
            return TakeAnswer(byte, now);
        // Not in the port when the command went out, yet sooner than the
        // line can carry it: a reply said twice, or a link faster than
        // the line. Which one shows when nothing else comes.
        if (position >= StaleBefore_) {
            HeldReply_ = byte;
            HeldAt_ = now;
            return TBootVerdict::Ignore;
        }
    }
    if (byte == Variant_)
        return TakeAnnounce(position, knownBy, now);
    return TakeUnasked(byte, fresh, position < StaleBefore_);
}

// A frame's answer after the frame's wait ran out tells how slow the unit
// is: a page write longer than the host waited.
void TBootExchange::LearnFromLateAnswer(uint8_t byte, int64_t now)
{
    if (TimedOutFrameAt_ < 0 || (byte != WireBytes::Accepted && byte != WireBytes::Rejected))
        return;
    LongestFrameAnswer_ = std::max(LongestFrameAnswer_, now - TimedOutFrameAt_);
    TimedOutFrameAt_ = -1;
}

// An announcing unit is a state the host knows: answered at once.
TBootVerdict TBootExchange::TakeInQuiet(uint8_t byte)
{
    if (byte != Variant_)
        return TBootVerdict::Ignore;
    Recovering_ = true;
    return TBootVerdict::AnswerAnnounce;
}

// While a frame is out, a byte one bit from 'N' and no byte of the
// exchange is the unit's 'N': 'X' is three bits away, so only two errors in
// one byte would make it look so, a hundred times rarer than a frame whose
// damage its checksum cannot show. A byte one bit from 'X' starts over: a
// frame taken for accepted that was not would leave a block out.
uint8_t TBootExchange::Decoded(uint8_t byte) const
{
    if (Out_ != TBootCommand::Frame || Answered_ || byte == Variant_)
        return byte;
    switch (byte) {
    case WireBytes::AnswerAnnounce:
    case WireBytes::Ready:
    case WireBytes::Erased:
    case WireBytes::Programming:
    case WireBytes::FrameLead:
    case WireBytes::EndOfProgramming:
    case WireBytes::Rejected: return byte;
    default: break;
    }
    const unsigned differing = static_cast<unsigned>(byte ^ WireBytes::Accepted);
    return differing != 0 && (differing & (differing - 1)) == 0 ? WireBytes::Accepted : byte;
}

TBootVerdict TBootExchange::Idle(int64_t now, bool idle)
{
    if (Over_)
        return TBootVerdict::Ignore;
    // A reply sooner than the line allows, with nothing behind it for half
    // a frame's wait, answers the command out.
    if (idle && HeldReply_ >= 0 && now - HeldAt_ >= FrameWait() / 2)
        return TakeHeld();
    switch (Out_) {
    case TBootCommand::None: return TBootVerdict::Ignore;
    case TBootCommand::End: return EndListened(now, idle);
    case TBootCommand::Filler:
        if (idle && now - std::max(SentAt_, LastHeardAt_) >= Quiet()) {
            Recovering_ = true;
            return TBootVerdict::AnswerAnnounce;
        }
        return now - SentAt_ >= QuietLimitMicros ? StartOver() : TBootVerdict::Ignore;
    default: break;
    }
    if (PageSizeLeft_ > 0) {
        if (idle && Out_ == TBootCommand::AnswerAnnounce && now - PageSizeFrom_ >= ReplyWaitMicros)
            return DropNoiseTakenForProgramming(now);
        return now - PageSizeFrom_ >= FrameWaitMicros ? StartOver() : TBootVerdict::Ignore;
    }
    return Answered_ ? TBootVerdict::Ignore : WaitRanOut(now, idle);
}

// No command is sent again while the unit may still carry it out: a
// second erase would cost a whole erase more, and a frame the unit did
// receive would be programmed twice. Past the longest a unit can take, the
// host starts over.
TBootVerdict TBootExchange::WaitRanOut(int64_t now, bool idle)
{
    const int64_t waited = now - SentAt_;
    if (AnnouncesSeen_ > 0 && Out_ != TBootCommand::AnswerAnnounce && now - FirstAnnounceAt_ >= AnnouncedWaitMicros)
        return StartOver();
    switch (Out_) {
    case TBootCommand::AnswerAnnounce:
        if (!idle || waited < ReplyWaitMicros)
            return TBootVerdict::Ignore;
        // A start-over's 'Y' is for a unit that announces; one that does
        // not ignores it and takes the erase. So does a unit that stopped
        // announcing at the 'Y' and whose 'O' was lost.
        if (Recovering_ || (Orders_ >= AnswerOrders && !AnnouncedSinceY_))
            return TBootVerdict::OrderErase;
        return TBootVerdict::SayAgain;
    case TBootCommand::Erase: return waited >= EraseWaitMicros ? StartOver() : TBootVerdict::Ignore;
    case TBootCommand::Program:
        if (waited >= ReplyWaitMicros * ProgramOrders)
            return StartOver();
        if (!idle || waited < ReplyWaitMicros)
            return TBootVerdict::Ignore;
        return Orders_ >= ProgramOrders ? StartOver() : TBootVerdict::SayAgain;
    case TBootCommand::Frame:
        if (waited < FrameWait())
            return TBootVerdict::Ignore;
        TimedOutFrameAt_ = SentAt_;
        FrameLost();
        return StartOver();
    default: return TBootVerdict::Ignore;
    }
}

bool TBootExchange::Fresh(int64_t position, int64_t knownBy) const
{
    return position >= StaleBefore_ && (FastLink_ || knownBy >= EarliestReply_);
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
    case TBootCommand::AnswerAnnounce: return byte == WireBytes::Ready || byte == WireBytes::Programming;
    case TBootCommand::Erase: return byte == WireBytes::Erased;
    case TBootCommand::Program: return byte == WireBytes::Programming;
    case TBootCommand::Frame: return byte == WireBytes::Accepted || byte == WireBytes::Rejected;
    default: return false;
    }
}

TBootVerdict TBootExchange::TakeAnswer(uint8_t byte, int64_t now)
{
    Answered_ = true;
    AnnouncesSeen_ = 0;
    LastReply_ = byte;
    if (byte == WireBytes::Programming) {
        PageSizeLeft_ = WireBytes::PageSizeBytes;
        PageSize_ = 0;
        PageSizeFrom_ = SentAt_;
        return TBootVerdict::Ignore;
    }
    switch (Out_) {
    case TBootCommand::AnswerAnnounce: return TBootVerdict::OrderErase;
    case TBootCommand::Erase:
        LongestErase_ = std::max(LongestErase_, now - SentAt_);
        Recovering_ = false;
        return TBootVerdict::OrderProgram;
    default: break;
    }
    LongestFrameAnswer_ = std::max(LongestFrameAnswer_, now - SentAt_);
    if (byte == WireBytes::Accepted) {
        FrameAccepted_ = true;
        return TBootVerdict::SendNextBlock;
    }
    if (++Rejections_ >= MaxRejections)
        return StartOver();
    // The first frame refused: the unit may never have been told to erase
    // and program (a byte taken for its 'P' was noise). Nothing is
    // programmed yet, so the erase and the program order go again.
    return FrameAccepted_ ? TBootVerdict::SendBlockAgain : TBootVerdict::OrderErase;
}

// The two bytes behind the unit's 'P', high byte first, whatever they are.
// A start-over erases even a unit that went straight to programming.
TBootVerdict TBootExchange::TakePageSize(uint8_t byte, int64_t now)
{
    PageSize_ = static_cast<uint16_t>((PageSize_ << 8) | byte);
    PageSizeFrom_ = now;
    if (--PageSizeLeft_ > 0)
        return TBootVerdict::Ignore;
    return Out_ == TBootCommand::AnswerAnnounce && Recovering_ ? TBootVerdict::OrderErase : TBootVerdict::SendFirstBlock;
}

// A unit that goes straight to programming sends its page size right
// behind its 'P'. When it does not come, the 'P' was noise, and the byte
// taken for the page size's first may be the unit's real answer to 'Y'.
TBootVerdict TBootExchange::DropNoiseTakenForProgramming(int64_t now)
{
    const bool oneTaken = PageSizeLeft_ == 1;
    const uint8_t taken = static_cast<uint8_t>(PageSize_ & 0xFF);
    PageSizeLeft_ = 0;
    Answered_ = false;
    if (oneTaken && Answers(taken))
        return TakeAnswer(taken, now);
    return TBootVerdict::Ignore;
}

// Waiting for the unit, an announce is answered. While a 'Y' is out, an
// announce that came after the first 'Y' could cross the line is answered
// too (the unit did not hear it, or started over); one 'Y' more is harmless
// to a unit that heard one. Later, one announce may be noise: the
// command out keeps its answer until the unit announces again, or its wait
// runs out and the host starts over.
TBootVerdict TBootExchange::TakeAnnounce(int64_t position, int64_t knownBy, int64_t now)
{
    if (Out_ == TBootCommand::None)
        return TBootVerdict::AnswerAnnounce;
    if (Out_ == TBootCommand::AnswerAnnounce && !Answered_) {
        AnnouncedSinceY_ = true;
        return Fresh(position, knownBy) ? TBootVerdict::AnswerAnnounce : TBootVerdict::Ignore;
    }
    if (AnnouncesSeen_++ == 0) {
        FirstAnnounceAt_ = now;
        return TBootVerdict::Ignore;
    }
    // Started again: the erase follows the 'Y' whether or not 'O' comes.
    Recovering_ = true;
    return TBootVerdict::AnswerAnnounce;
}

// A byte that answers nothing the host has out. Before the erase nothing
// the unit says can harm the flash, and between the erase and the first
// frame the program order, said again until answered, sets the unit's
// count whatever came before. Else only a reply said again before the
// unit heard the command out is harmless.
TBootVerdict TBootExchange::TakeUnasked(uint8_t byte, bool fresh, bool inPortBefore)
{
    if (Out_ != TBootCommand::Erase && Out_ != TBootCommand::Frame)
        return TBootVerdict::Ignore;
    const bool frameAnswer = byte == WireBytes::Accepted || byte == WireBytes::Rejected;
    // An answer to the frame before the one out, unlike the answer taken
    // for it: the reply taken may have been a repeat, and the unit may hold
    // that frame at another block than the host thinks.
    if (frameAnswer && !fresh && Out_ == TBootCommand::Frame && PreviousWasFrame_)
        return byte == TakenForPrevious_ ? TBootVerdict::Ignore : StartOver();
    // While a frame is out, a command's reply that came after the frame
    // went out answers a byte of it: the unit took the frame's data for
    // commands, and it may come before the frame could be all across.
    const bool commandReply =
        byte == WireBytes::Ready || byte == WireBytes::Erased || byte == WireBytes::Programming;
    if (commandReply && Out_ == TBootCommand::Frame && !inPortBefore) {
        if (byte != WireBytes::Ready)
            FrameLost();
        return StartOver();
    }
    if (!fresh && byte == WireBytes::Programming) {
        SkipLeft_ = WireBytes::PageSizeBytes;  // a 'P' said again: its page size follows
        return TBootVerdict::Ignore;
    }
    if (!fresh && (frameAnswer || commandReply))
        return TBootVerdict::Ignore;
    // While erasing, an 'O' is a late answer to one of the 'Y's, and a
    // frame's answer is from before the erase: whatever it programmed goes.
    if (Out_ == TBootCommand::Erase && (byte == WireBytes::Ready || frameAnswer))
        return TBootVerdict::Ignore;
    // A fresh reply nobody asked for (the unit took a byte of a frame for
    // a command), a second answer, or a garbled byte.
    return StartOver();
}

// After the end bytes the unit says nothing, unless an end byte reached it
// as a command: 'D' erases and answers, 'P' answers with the page size, ';'
// starts a frame that ends as 'X', 'Y' may be answered 'O'. Such a reply
// with a quiet line before and after it says the end was not taken; bytes
// close around it are the new firmware's talk. An 'N' is the last block's
// answer said again.
TBootVerdict TBootExchange::TakeAfterEnd(uint8_t byte, int64_t now, int64_t heardBefore)
{
    if (SuspectAt_ >= 0) {
        if (SuspectBytesLeft_-- > 0)
            return TBootVerdict::Ignore;
        SuspectAt_ = -1;
        TalkAfterEnd_ = true;
        return TBootVerdict::Ignore;
    }
    const bool quietBefore = heardBefore <= SentAt_ || now - heardBefore >= Quiet();
    const bool reply = byte == WireBytes::Erased || byte == WireBytes::Programming || byte == WireBytes::Ready ||
                       byte == WireBytes::Rejected;
    if (reply && quietBefore && !TalkAfterEnd_) {
        SuspectAt_ = now;
        SuspectBytesLeft_ = byte == WireBytes::Programming ? WireBytes::PageSizeBytes : 0;
    } else {
        TalkAfterEnd_ = true;
    }
    return TBootVerdict::Ignore;
}

// Talk that goes on without a pause is the new firmware's, or a unit that
// started again: none of it is an erase answer.
TBootVerdict TBootExchange::EndListened(int64_t now, bool idle)
{
    if (SuspectAt_ >= 0)
        return idle && now - SuspectAt_ >= Quiet() ? StartOver() : TBootVerdict::Ignore;
    if (now - SentAt_ < EndListen() || !(idle || TalkAfterEnd_))
        return TBootVerdict::Ignore;
    Over_ = true;
    return TBootVerdict::Finish;
}

// Nothing else came: the reply held back answers the command out, and the
// link answers sooner than the line could carry it.
// The unit's timing counts from when the reply came.
TBootVerdict TBootExchange::TakeHeld()
{
    const uint8_t byte = static_cast<uint8_t>(HeldReply_);
    HeldReply_ = -1;
    FastLink_ = true;
    return TakeAnswer(byte, HeldAt_);
}

// A frame that went unanswered, or whose tail the unit read as commands,
// at the start of a page, twice or more: the unit was still writing the
// page before and lost it. The next pages wait longer for their writes.
void TBootExchange::FrameLost()
{
    if (!FrameOpensPage_ || ++PageStartLosses_ < 2)
        return;
    PageGap_ = PageGap_ == 0 ? FirstPageGapMicros : std::min(2 * PageGap_, FrameWaitMicros);
}

TBootVerdict TBootExchange::StartOver()
{
    ++StartOvers_;
    SilentStartOvers_ = HeardSinceStartOver_ ? 0 : SilentStartOvers_ + 1;
    HeardSinceStartOver_ = false;
    HeldReply_ = -1;
    PageSizeLeft_ = 0;
    SkipLeft_ = 0;
    AnnouncesSeen_ = 0;
    SuspectAt_ = -1;
    if (StartOvers_ > MaxStartOvers || SilentStartOvers_ >= MaxSilentStartOvers) {
        Over_ = true;
        return TBootVerdict::StopTooNoisy;
    }
    return TBootVerdict::StartOver;
}

// Long enough for what the unit still has to say: its slowest frame answer
// seen so far (a page write) counts.
int64_t TBootExchange::Quiet() const
{
    return std::min(std::max(QuietMicros, LongestFrameAnswer_ + LongestFrameAnswer_ / 4), QuietLimitMicros / 2);
}

// Long enough for an erase as slow as the unit's slowest so far.
int64_t TBootExchange::FrameWait() const
{
    return std::clamp(3 * LongestFrameAnswer_, ShortestFrameWaitMicros, FrameWaitMicros);
}

int64_t TBootExchange::EndListen() const
{
    return std::max(EndListenMicros, LongestErase_ + LongestErase_ / 4 + QuietMicros);
}
