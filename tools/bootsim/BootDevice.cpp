#include "BootDevice.h"

#include "Trace.h"

#include <algorithm>

// Keeps the low eight bits of the byte sum: sixteen bytes of 0xFF add up to 0x0FF0, which gives
// 0xF0.
std::uint8_t FrameChecksum(const std::uint8_t* data, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += data[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

TBootDevice::TBootDevice(const TDeviceConfig& config, TDeviceListener* listener)
    : Config_(config), Listener_(listener)
{
    // Erase fills AppSize bytes and Verdict bounds blocks by it, so this cap is what keeps both
    // inside Flash_.
    Config_.AppSize = std::min(Config_.AppSize, Config_.FlashSize);
    Flash_.assign(Config_.FlashSize, Config_.InitialFill);
}

void TBootDevice::Start(TSimTime now)
{
    if (Config_.SwitchedOnAt > now) {
        State_ = TState::Restarting;
        AnnounceAt_ = Config_.SwitchedOnAt;
        Tell(now, "switched off until " + std::to_string(Config_.SwitchedOnAt / 1000) + " ms", false);
        return;
    }
    State_ = TState::Announcing;
    Announce(now);
}

void TBootDevice::Receive(std::uint8_t byte, TSimTime now)
{
    FinishWorkIfDone(now);
    if (Busy()) {
        HearWhileBusy(byte, now);
        return;
    }
    switch (State_) {
    case TState::Finished:
        Heard(now, byte, "ignored (session has ended)");
        return;
    case TState::Silent:
        Heard(now, byte, "ignored (silent)");
        return;
    case TState::Restarting:
        Heard(now, byte, "lost (restarting)");
        return;
    case TState::Deaf:
        Heard(now, byte, "lost (deaf)");
        return;
    case TState::Vanished:
        Heard(now, byte, "lost (vanished)");
        return;
    default:
        break;
    }
    if (!Frame_.empty())
        ReceiveFrameByte(byte, now);
    else
        ReceiveCommand(byte, now);
}

void TBootDevice::Poll(TSimTime now)
{
    FinishWorkIfDone(now);
    // No frame is open while the unit is busy (its bytes are held, not taken),
    // so a frame's gap counts from when the unit looks at the line again.
    if (!Frame_.empty() && now >= FrameDeadline_) {
        TFrameReport report{-1, Frame_, TFrameVerdict::Incomplete, BlockCounter_, false};
        Frame_.clear();
        FrameDeadline_ = NoDeadline;
        if (Listener_)
            Listener_->FrameReceived(now, report);
        Reply('X', "frame rejected", now);
    }
    if ((State_ == TState::Announcing || State_ == TState::Restarting) && now >= AnnounceAt_) {
        State_ = TState::Announcing;
        Announce(now);
    }
    if (State_ == TState::Deaf && now >= RepeatAt_) {
        Send('X', "frame asked for again (deaf)", TOutputKind::Repeat);
        RepeatAt_ += DeafRepeatInterval;
    }
    SendScheduled(now);
}

TSimTime TBootDevice::NextDeadline() const
{
    TSimTime next = Frame_.empty() ? NoDeadline : FrameDeadline_;
    if (State_ == TState::Announcing || State_ == TState::Restarting)
        next = std::min(next, AnnounceAt_);
    if (State_ == TState::Deaf)
        next = std::min(next, RepeatAt_);
    if (Busy())
        next = std::min(next, BusyUntil_);
    if (!Scheduled_.empty())
        next = std::min(next, Scheduled_.front().At);
    return next;
}

std::vector<TDeviceOutput> TBootDevice::TakeOutput()
{
    std::vector<TDeviceOutput> out;
    out.swap(Output_);
    return out;
}

void TBootDevice::Announce(TSimTime now)
{
    // A unit on a port the host has opened already keeps every announce in the line.
    SendFirst(Config_.VariantChar, "announce", Config_.AnswerAgain ? TOutputKind::Repeat : TOutputKind::Announce);
    // Before Said: a restart behind this announce sets its own time.
    AnnounceAt_ = Config_.AnnounceOnce ? NoDeadline : now + Config_.AnnounceInterval;
    Said({Config_.VariantChar}, now);
}

void TBootDevice::ReceiveCommand(std::uint8_t byte, TSimTime now)
{
    if (EndPending_ && byte != 'E') {
        EndPending_ = false;
        Tell(now, "a single 'E' was not followed by another: programming goes on", false);
    }
    if (State_ == TState::Announcing) {
        AnswerAnnounce(byte, now);
        return;
    }
    switch (byte) {
    case 'D':
        Erase();
        Heard(now, byte, "erase the application area");
        if (Config_.EraseTime > 0)
            StartWork(TWork::Erase, Config_.EraseTime, now);
        else
            Reply('D', "erased", now);
        break;
    case 'P':
        Heard(now, byte, "start programming at block 0");
        StartProgramming(now);
        break;
    case FrameLead:
        Frame_.assign(1, byte);
        FrameDeadline_ = now + Config_.FrameGap;
        NoiseAtFrameStart(now);
        break;
    case 'E':
        if (EndPending_) {
            EndPending_ = false;
            State_ = TState::Finished;
            Heard(now, byte, "end of programming");
        } else {
            EndPending_ = true;
            Heard(now, byte, "end, first of two");
        }
        break;
    case 'Y':
        if (!Config_.AnswerAgain) {
            Heard(now, byte, "ignored (already answered)");
            break;
        }
        // Nothing else changes: no erase, the block counter stays.
        Heard(now, byte, "answered again (--answer-again)");
        Reply('O', "ready for commands", now);
        break;
    default:
        Heard(now, byte, "ignored (unexpected)");
        break;
    }
}

void TBootDevice::AnswerAnnounce(std::uint8_t byte, TSimTime now)
{
    if (byte != 'Y') {
        Heard(now, byte, "ignored (no 'Y' yet)");
        return;
    }
    AnnounceAt_ = NoDeadline;
    if (Config_.ResetOnFirstY && !ResetOnYDone_) {
        // Survives the restart, so the next 'Y' gets past this branch instead of resetting the
        // unit for ever.
        ResetOnYDone_ = true;
        Heard(now, byte, "host answered the announce: the unit resets (--reset-on-first-y)");
        RestartAtOnce(now, "restarting at once, announcing again (--reset-on-first-y)");
        return;
    }
    if (Config_.StraightToProgram) {
        Heard(now, byte, "host answered the announce: programming at once (--straight-to-program)");
        StartProgramming(now);
        return;
    }
    State_ = TState::Connected;
    Heard(now, byte, "host answered the announce");
    Reply('O', "ready for commands", now);
}

void TBootDevice::StartProgramming(TSimTime now)
{
    State_ = TState::Programming;
    BlockCounter_ = 0;
    const std::uint8_t high = static_cast<std::uint8_t>(Config_.PageSize >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(Config_.PageSize & 0xFF);
    SendFirst('P', "programming");
    if (Config_.PageSizeDelay > 0) {
        Schedule(now + Config_.PageSizeDelay, high, "page size, high byte, late (--page-size-delay-ms)");
        Schedule(now + Config_.PageSizeDelay, low, "page size, low byte, late (--page-size-delay-ms)");
    } else {
        Send(high, "page size, high byte");
        Send(low, "page size, low byte");
    }
    Said({'P', high, low}, now);
}

void TBootDevice::ReceiveFrameByte(std::uint8_t byte, TSimTime now)
{
    Frame_.push_back(byte);
    // The limit applies to each pause, not to the whole frame: with a gap of 50000, bytes arriving
    // 40000 apart still complete it.
    FrameDeadline_ = now + Config_.FrameGap;
    if (Frame_.size() == FrameSize)
        JudgeFrame(now);
}

// The order of the tests sets which verdict wins: injected faults come before the frame's content.
// Called before the block counter moves, since the area check uses it.
TFrameVerdict TBootDevice::Verdict(long number) const
{
    // The test against NoFault is needed because every frame number is at least -1.
    if (Config_.SilentAfter != NoFault && number >= Config_.SilentAfter)
        return TFrameVerdict::Unanswered;
    if (Config_.DeafAfter != NoFault && number >= Config_.DeafAfter)
        return TFrameVerdict::NotTaken;
    if (number == Config_.CorruptFrame)
        return TFrameVerdict::InjectedFault;
    // The sum covers the data bytes only, at indices 1 to 16; the lead byte is left out and the
    // checksum sits at 17.
    if (FrameChecksum(&Frame_[1], FrameDataSize) != Frame_[FrameSize - 1])
        return TFrameVerdict::BadChecksum;
    if (State_ != TState::Programming)
        return TFrameVerdict::BeforeProgram;
    // With an AppSize of 16128, block 1007 ends exactly at 16128 and fits, while block 1008 would
    // end at 16144 and is refused.
    const std::size_t end = static_cast<std::size_t>(BlockCounter_ + 1) * FrameDataSize;
    if (end > Config_.AppSize)
        return TFrameVerdict::PastAppArea;
    return TFrameVerdict::Programmed;
}

void TBootDevice::JudgeFrame(TSimTime now)
{
    const long number = FramesReceived_++;
    if (number == Config_.RestartAtFrame) {
        SwitchOffAndOn(now, Config_.RestartQuiet, "switched off and on as the frame completed");
        return;
    }
    TFrameReport report{number, Frame_, Verdict(number), BlockCounter_, false};
    if (report.Verdict == TFrameVerdict::Programmed) {
        ProgramBlock();
        ++BlocksProgrammed_;
        ++BlockCounter_;
        report.AckDropped = number == Config_.DropAck;
    }
    Frame_.clear();
    FrameDeadline_ = NoDeadline;
    if (Listener_)
        Listener_->FrameReceived(now, report);
    if (report.Verdict == TFrameVerdict::Programmed) {
        if (Config_.ProgramTime > 0) {
            WrittenFrame_ = number;
            WrittenAckDropped_ = report.AckDropped;
            StartWork(TWork::Program, Config_.ProgramTime, now);
        } else {
            BlockProgrammed(number, report.AckDropped, now);
        }
        return;
    }
    NoiseBeforeAnswer(number);

    switch (report.Verdict) {
    case TFrameVerdict::Unanswered:
        State_ = TState::Silent;
        Tell(now, "silent from now on (--silent-after)", false);
        break;
    case TFrameVerdict::NotTaken:
        State_ = TState::Deaf;
        RepeatAt_ = now + DeafRepeatInterval;
        Tell(now, "deaf from now on, asking for the frame again every 1 ms (--deaf-after)", false);
        Reply('X', "frame rejected", now);
        break;
    case TFrameVerdict::PastAppArea:
        ++BlocksRefused_;
        Tell(now, "refused block " + std::to_string(report.Block) + ": it would overwrite the bootloader's own area",
             true);
        Reply('X', "frame rejected", now);
        break;
    default:
        Reply('X', "frame rejected", now);
        break;
    }
    VanishIfDue(number, now);
}

void TBootDevice::BlockProgrammed(long number, bool ackDropped, TSimTime now)
{
    if (Config_.PageWriteTime > 0 && EndsAPage())
        WritePage(number, ackDropped, now);
    else
        AnswerBlock(number, ackDropped, now);
}

void TBootDevice::AnswerBlock(long number, bool ackDropped, TSimTime now)
{
    NoiseBeforeAnswer(number);
    if (!ackDropped) {
        Reply('N', "block accepted", now);
        if (++AcksSent_ == Config_.ReannounceAfter)
            Restart(now);
        else if (AcksSent_ - 1 == Config_.RestartAfterAck)
            RestartAtOnce(now, "switched off and on, announcing at once (--restart-after-ack)");
    }
    VanishIfDue(number, now);
}

long TBootDevice::BlocksPerPage() const
{
    // A page smaller than a block is written with every block.
    return std::max(1L, static_cast<long>(Config_.PageSize / FrameDataSize));
}

bool TBootDevice::EndsAPage() const
{
    // The block counter has already moved past the block just programmed.
    return BlockCounter_ % BlocksPerPage() == 0;
}

void TBootDevice::WritePage(long number, bool ackDropped, TSimTime now)
{
    if (Config_.AckBeforeWrite) {
        AnswerBlock(number, ackDropped, now);
        // A restart or a vanish right behind the 'N' leaves no write going on.
        if (State_ == TState::Programming)
            StartWork(TWork::PageWrite, Config_.PageWriteTime, now);
        return;
    }
    AnswerAfterWork_ = true;
    WrittenFrame_ = number;
    WrittenAckDropped_ = ackDropped;
    StartWork(TWork::PageWrite, Config_.PageWriteTime, now);
}

void TBootDevice::StartWork(TWork work, TSimTime duration, TSimTime now)
{
    Work_ = work;
    BusyUntil_ = now + duration;
    const std::string span = std::to_string(duration / 1000) + " ms";
    if (work == TWork::Erase) {
        Tell(now, "erasing, busy for " + span + " (--erase-ms)", false);
        return;
    }
    if (work == TWork::Program) {
        Tell(now, "programming block " + std::to_string(BlockCounter_ - 1) + ", busy for " + span, false);
        return;
    }
    const long last = BlockCounter_ - 1;
    const long first = last - last % BlocksPerPage();
    Tell(now, "writing the page of blocks " + std::to_string(first) + " to " + std::to_string(last) + ", busy for " +
                  span + " (--page-write-ms)",
         false);
}

void TBootDevice::FinishWorkIfDone(TSimTime now)
{
    if (!Busy() || now < BusyUntil_)
        return;
    // What the work held back happens when it ended, however late this looks.
    const TWork work = Work_;
    const TSimTime done = BusyUntil_;
    Work_ = TWork::None;
    BusyUntil_ = NoDeadline;
    if (work == TWork::Erase) {
        Reply('D', "erased", done);
    } else if (work == TWork::Program) {
        BlockProgrammed(WrittenFrame_, WrittenAckDropped_, done);
    } else if (AnswerAfterWork_) {
        AnswerAfterWork_ = false;
        AnswerBlock(WrittenFrame_, WrittenAckDropped_, done);
    }
    ActOnHeld(done);
}

void TBootDevice::ActOnHeld(TSimTime now)
{
    if (!Held_.empty())
        Tell(now, "looking at the line again: " + std::to_string(Held_.size()) + " bytes held while busy", false);
    // In the order they came; one that makes the unit busy again leaves the rest held.
    while (!Held_.empty() && !Busy()) {
        const std::uint8_t byte = Held_.front();
        Held_.pop_front();
        if (HeldWhileProgramming_ > 0)
            --HeldWhileProgramming_;
        Receive(byte, now);
    }
}

void TBootDevice::HearWhileBusy(std::uint8_t byte, TSimTime now)
{
    if (Work_ == TWork::Program) {
        // Programming a block keeps the receiver going: nothing is lost, then or after.
        Held_.push_back(byte);
        HeldWhileProgramming_ = Held_.size();
        Heard(now, byte, "held (busy programming a block)");
        return;
    }
    const bool erasing = Work_ == TWork::Erase;
    if (Config_.BusyHearing == TBusyHearing::None) {
        Heard(now, byte, erasing ? "lost (busy erasing, --busy-hears none)"
                                 : "lost (busy writing a page, --busy-hears none)");
        return;
    }
    Held_.push_back(byte);
    Heard(now, byte, erasing ? "held (busy erasing)" : "held (busy writing a page)");
    // A FIFO of two: each byte past them pushes the oldest out.
    if (Config_.BusyHearing == TBusyHearing::LastTwo && Held_.size() > HeldWhileProgramming_ + 2) {
        const auto oldest = Held_.begin() + static_cast<std::ptrdiff_t>(HeldWhileProgramming_);
        Tell(now, "lost " + DescribeByte(*oldest) + ", held while busy: overrun (--busy-hears last2)", false);
        Held_.erase(oldest);
    }
}

void TBootDevice::StopWork(TSimTime now)
{
    if (!Held_.empty())
        Tell(now, "lost " + std::to_string(Held_.size()) + " bytes held while busy: the unit restarted", false);
    Work_ = TWork::None;
    BusyUntil_ = NoDeadline;
    Held_.clear();
    HeldWhileProgramming_ = 0;
    AnswerAfterWork_ = false;
}

void TBootDevice::VanishIfDue(long number, TSimTime now)
{
    if (number != Config_.VanishAfter)
        return;
    // Whatever else this frame set off, the device is gone once its answer has left.
    State_ = TState::Vanished;
    // Only delayed bytes are dropped; the answer is already in Output_ and still leaves.
    Scheduled_.clear();
    Tell(now, "vanishing from the line (--vanish-after)", false);
}

void TBootDevice::ProgramBlock()
{
    // NOR flash: programming can only clear bits, so an unerased cell keeps its zeros.
    const std::size_t address = static_cast<std::size_t>(BlockCounter_) * FrameDataSize;
    for (std::size_t i = 0; i < FrameDataSize; ++i)
        Flash_[address + i] &= Frame_[1 + i];
}

void TBootDevice::Erase()
{
    ++Erases_;
    std::fill(Flash_.begin(), Flash_.begin() + static_cast<std::ptrdiff_t>(Config_.AppSize), 0xFF);
}

void TBootDevice::Restart(TSimTime now)
{
    // As after a power cycle: quiet for one announce interval, losing what
    // arrives meanwhile, then announcing again. The flash keeps its content.
    StopWork(now);
    State_ = TState::Restarting;
    BlockCounter_ = 0;
    EndPending_ = false;
    AnnounceAt_ = now + Config_.AnnounceInterval;
    Tell(now, "restarting (--reannounce-after)", false);
}

void TBootDevice::RestartAtOnce(TSimTime now, const char* why)
{
    // Off and on with no quiet time: the next bytes find a fresh bootloader.
    StopWork(now);
    State_ = TState::Announcing;
    BlockCounter_ = 0;
    EndPending_ = false;
    Tell(now, why, false);
    Announce(now);
}

void TBootDevice::SwitchOffAndOn(TSimTime now, TSimTime quiet, const char* why)
{
    // Told first, so a listener still sees the unit as it was. The flash
    // keeps its content; what the unit was doing is lost.
    Tell(now, why, false);
    StopWork(now);
    Frame_.clear();
    FrameDeadline_ = NoDeadline;
    State_ = TState::Announcing;
    BlockCounter_ = 0;
    EndPending_ = false;
    if (quiet > 0) {
        State_ = TState::Restarting;
        AnnounceAt_ = now + quiet;
        return;
    }
    Announce(now);
}

void TBootDevice::Reply(std::uint8_t letter, const char* why, TSimTime now)
{
    SendFirst(letter, why);
    Said({letter}, now);
}

namespace {

bool IsReply(const TReplyFault& fault, std::uint8_t letter, long nth)
{
    return fault.Letter == letter && fault.Index == nth;
}

} // namespace

void TBootDevice::SendFirst(std::uint8_t byte, const char* why, TOutputKind kind)
{
    const TReplyNoise& noise = Config_.ReplyNoise;
    if (noise.Byte != NoByte && noise.BeforeReply && IsReply(noise.Reply, byte, RepliesSaid_[byte]))
        Send(static_cast<std::uint8_t>(noise.Byte), "noise on the line, just before a reply");
    Output_.push_back(TDeviceOutput{byte, why, kind, true});
}

void TBootDevice::Said(const std::vector<std::uint8_t>& reply, TSimTime now)
{
    const std::uint8_t letter = reply.front();
    const long nth = RepliesSaid_[letter]++;
    const TReplyNoise& noise = Config_.ReplyNoise;
    if (noise.Byte != NoByte && !noise.BeforeReply && IsReply(noise.Reply, letter, nth))
        Schedule(now + noise.Delay, static_cast<std::uint8_t>(noise.Byte), "noise on the line, after a reply");
    const TRepeatReply& repeat = Config_.RepeatReply;
    if (letter == repeat.Letter && nth == repeat.Index) {
        ReplySaidAgain_ = true;
        for (std::uint8_t byte : reply)
            Schedule(now + repeat.Delay, byte, "said again (--repeat-reply)");
    }
    if (IsReply(Config_.RestartAfterReply, letter, nth))
        SwitchOffAndOn(now, Config_.RestartQuiet, "switched off and on right behind that reply");
}

void TBootDevice::NoiseAtFrameStart(TSimTime now)
{
    // The frame that starts once Frame frames are in is frame number Frame, if it completes.
    const TNoiseByte& noise = Config_.NoiseByte;
    // NoiseScheduled_ matters when a frame breaks off: FramesReceived_ has not moved, so the next
    // lead byte would match again.
    if (noise.Byte == NoByte || noise.BeforeAnswer || NoiseScheduled_ || FramesReceived_ != noise.Frame)
        return;
    NoiseScheduled_ = true;
    Schedule(now + noise.Delay, static_cast<std::uint8_t>(noise.Byte), "noise on the line (--noise-byte)");
}

void TBootDevice::NoiseBeforeAnswer(long number)
{
    const TNoiseByte& noise = Config_.NoiseByte;
    // Goes out even if the frame then gets no answer, as with a dropped ack.
    if (noise.Byte != NoByte && noise.BeforeAnswer && number == noise.Frame)
        Send(static_cast<std::uint8_t>(noise.Byte), "noise on the line (--noise-byte)");
}

void TBootDevice::Schedule(TSimTime at, std::uint8_t byte, const char* why)
{
    // Behind everything due at the same time or sooner, so bytes keep the order they were made in.
    auto behind = std::upper_bound(Scheduled_.begin(), Scheduled_.end(), at,
                                   [](TSimTime t, const TScheduledByte& b) { return t < b.At; });
    Scheduled_.insert(behind, TScheduledByte{at, byte, why});
}

void TBootDevice::SendScheduled(TSimTime now)
{
    std::size_t due = 0;
    while (due < Scheduled_.size() && Scheduled_[due].At <= now) {
        Send(Scheduled_[due].Byte, Scheduled_[due].Why);
        ++due;
    }
    Scheduled_.erase(Scheduled_.begin(), Scheduled_.begin() + static_cast<std::ptrdiff_t>(due));
}

void TBootDevice::Send(std::uint8_t byte, const char* why, TOutputKind kind)
{
    // Only the pointer to the reason is stored, so the text must outlive the queued byte; the
    // callers here use string literals.
    Output_.push_back(TDeviceOutput{byte, why, kind});
}

void TBootDevice::Heard(TSimTime now, std::uint8_t byte, const char* reaction)
{
    if (Listener_)
        Listener_->ByteReceived(now, byte, reaction);
}

void TBootDevice::Tell(TSimTime now, const std::string& text, bool warning)
{
    if (Listener_)
        Listener_->Note(now, text, warning);
}
