// The host's model of the exchange on its own, on a clock of its own: the
// waits that fit the unit, the start-over, the check behind the end bytes.
// Each case names the rule of docs/bootloader-exchange.md it shows.

#include "BootExchange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr int64_t Ms = 1000;
constexpr uint8_t Variant = '1';

// An exchange driven as the upload window drives it: bytes arrive in the
// port at a time, the host reads them one by one and looks at its waits.
class TExchangeRig {
public:
    TBootExchange Exchange{Variant};
    int64_t Now = 0;

    // The host writes a command at the current time.
    void Send(TBootCommand command, int32_t bytes = 1, bool opensPage = false)
    {
        Exchange.Sent(command, bytes, static_cast<int32_t>(Port_.size()), Now, opensPage);
    }
    // Bytes reach the port `after` from now.
    void Arrive(const std::string& bytes, int64_t after)
    {
        Now += after;
        Port_ += bytes;
        Exchange.Arrived(static_cast<int32_t>(Port_.size()), Now);
    }
    // The host reads `count` bytes waiting; the verdict on the last.
    TBootVerdict Read(size_t count)
    {
        TBootVerdict verdict = TBootVerdict::Ignore;
        for (size_t i = 0; i < count && !Port_.empty(); ++i) {
            const uint8_t byte = static_cast<uint8_t>(Port_.front());
            Port_.erase(0, 1);
            verdict = Exchange.Take(byte, Now);
        }
        return verdict;
    }
    // Bytes that arrive and are read at once.
    TBootVerdict Receive(const std::string& bytes, int64_t after)
    {
        Arrive(bytes, after);
        return Read(bytes.size());
    }
    TBootVerdict IdleAfter(int64_t after)
    {
        Now += after;
        return Exchange.Idle(Now, true);
    }
    // The exchange up to its erase order out, answered at the line's pace.
    void ToErase()
    {
        Receive("1", 0);
        Send(TBootCommand::AnswerAnnounce);
        Receive("O", 1 * Ms);
        Send(TBootCommand::Erase);
    }
    // And on to its first frame out.
    void ToFirstFrame()
    {
        ToErase();
        Receive("D", 1 * Ms);
        Send(TBootCommand::Program);
        ASSERT_EQ(Receive(std::string("P\x00\x80", 3), 1 * Ms), TBootVerdict::SendFirstBlock);
        Send(TBootCommand::Frame, 18);
    }
    // The frame out answered 'N' after `after`, and the next frame sent.
    void Accept(int64_t after = 5 * Ms, bool nextOpensPage = false)
    {
        ASSERT_EQ(Receive("N", after), TBootVerdict::SendNextBlock);
        Send(TBootCommand::Frame, 18, nextOpensPage);
    }

private:
    std::string Port_;  // arrived, not read yet
};

// Waits that fit the unit: no erase order again while one may run; the
// longest a unit may take, then the start-over.
TEST(BootExchange, AnEraseIsWaitedForAsLongAsAnEraseMayTake)
{
    TExchangeRig rig;
    rig.ToErase();
    EXPECT_EQ(rig.IdleAfter(TBootExchange::EraseWaitMicros - 1), TBootVerdict::Ignore);
    EXPECT_EQ(rig.IdleAfter(1), TBootVerdict::StartOver);
}

// A frame's wait: at least half a second, three times the slowest answer
// seen; a late answer heard after a start-over teaches it.
TEST(BootExchange, AFramesWaitLearnsTheUnitsPageWrites)
{
    TExchangeRig rig;
    rig.ToFirstFrame();
    EXPECT_EQ(rig.IdleAfter(TBootExchange::ShortestFrameWaitMicros - 1), TBootVerdict::Ignore);
    EXPECT_EQ(rig.IdleAfter(1), TBootVerdict::StartOver);
    rig.Send(TBootCommand::Filler, 18);
    rig.Receive("N", 100 * Ms);  // 600 ms after the frame: a page write
    rig.IdleAfter(2 * TBootExchange::FrameWaitMicros);
    rig.Send(TBootCommand::Frame, 18);
    EXPECT_EQ(rig.IdleAfter(3 * 600 * Ms - 1), TBootVerdict::Ignore);
    EXPECT_EQ(rig.IdleAfter(1), TBootVerdict::StartOver);
}

// The start-over: the filler, a quiet line, then 'Y', and the erase
// whether or not 'O' comes; an announce meanwhile is answered at once.
TEST(BootExchange, AStartOverGoesOnFromAQuietLine)
{
    TExchangeRig rig;
    rig.ToFirstFrame();
    ASSERT_EQ(rig.Receive("P", 1 * Ms), TBootVerdict::StartOver);
    rig.Send(TBootCommand::Filler, 18);
    EXPECT_EQ(rig.Receive("X", 5 * Ms), TBootVerdict::Ignore);
    EXPECT_EQ(rig.IdleAfter(TBootExchange::QuietMicros - 1), TBootVerdict::Ignore);
    EXPECT_EQ(rig.IdleAfter(1), TBootVerdict::AnswerAnnounce);
    rig.Send(TBootCommand::AnswerAnnounce);
    EXPECT_EQ(rig.IdleAfter(TBootExchange::ReplyWaitMicros), TBootVerdict::OrderErase);

    TExchangeRig announcing;
    announcing.ToFirstFrame();
    ASSERT_EQ(announcing.Receive("\x01", 5 * Ms), TBootVerdict::StartOver);
    announcing.Send(TBootCommand::Filler, 18);
    EXPECT_EQ(announcing.Receive("1", 2 * Ms), TBootVerdict::AnswerAnnounce);
    EXPECT_EQ(announcing.Exchange.StartOvers(), 1);
}

// What answers nothing while a frame is out: a command's reply that came
// after the frame went (the unit read the frame's data as commands) starts
// over; the same reply waiting before the frame went is said again.
TEST(BootExchange, AReplyToAFramesDataStartsOver)
{
    for (const char* reply : {"O", "D", "P"}) {
        TExchangeRig rig;
        rig.ToFirstFrame();
        EXPECT_EQ(rig.Receive(reply, 1 * Ms), TBootVerdict::StartOver) << reply;
    }
    TExchangeRig repeat;
    repeat.ToErase();
    repeat.Receive("D", 1 * Ms);
    repeat.Send(TBootCommand::Program);
    // The answer and the same said again wait together; the frame goes.
    repeat.Arrive(std::string("P\x00\x80P\x00\x80", 6), 1 * Ms);
    EXPECT_EQ(repeat.Read(3), TBootVerdict::SendFirstBlock);
    repeat.Send(TBootCommand::Frame, 18);
    EXPECT_EQ(repeat.Read(3), TBootVerdict::Ignore);
    EXPECT_EQ(repeat.Receive("N", 5 * Ms), TBootVerdict::SendNextBlock);
}

// A byte one bit from 'N' is 'N'; one bit from 'X' may be either.
TEST(BootExchange, AnAnswerOneBitFromAcceptedIsAccepted)
{
    struct TCase {
        uint8_t Byte;
        TBootVerdict Verdict;
    };
    for (const TCase& c : {TCase{0x4C, TBootVerdict::SendNextBlock}, TCase{0xCE, TBootVerdict::SendNextBlock},
                           TCase{0x5A, TBootVerdict::StartOver}, TCase{0x00, TBootVerdict::StartOver}}) {
        TExchangeRig rig;
        rig.ToFirstFrame();
        EXPECT_EQ(rig.Receive(std::string(1, static_cast<char>(c.Byte)), 5 * Ms), c.Verdict) << int{c.Byte};
    }
}

// A reply sooner than the line can carry it is held; with nothing behind
// it for half the wait it answers, and the link counts as fast.
TEST(BootExchange, AReplyTooSoonIsTakenWhenNothingFollows)
{
    TExchangeRig rig;
    rig.ToFirstFrame();
    EXPECT_EQ(rig.Receive("N", 100), TBootVerdict::Ignore);
    EXPECT_FALSE(rig.Exchange.LinkFasterThanLine());
    EXPECT_EQ(rig.IdleAfter(TBootExchange::ShortestFrameWaitMicros / 2), TBootVerdict::SendNextBlock);
    EXPECT_TRUE(rig.Exchange.LinkFasterThanLine());
    rig.Send(TBootCommand::Frame, 18);
    EXPECT_EQ(rig.Receive("N", 100), TBootVerdict::SendNextBlock);

    // A second answer behind it: the first was said too soon to count.
    TExchangeRig repeat;
    repeat.ToFirstFrame();
    repeat.Accept();
    EXPECT_EQ(repeat.Receive("N", 100), TBootVerdict::Ignore);
    EXPECT_EQ(repeat.Receive("X", 5 * Ms), TBootVerdict::SendBlockAgain);
}

// The end is checked: a lone reply behind the end bytes says an end byte
// was taken for a command; the last answer said again, or talk, does not.
TEST(BootExchange, TheEndBytesAreCheckedForAReply)
{
    struct TCase {
        const char* Name;
        std::string After;  // a byte a millisecond, from 2 ms after the end bytes
        TBootVerdict Verdict;
    };
    for (const TCase& c : {TCase{"nothing", "", TBootVerdict::Finish}, TCase{"an erase answer", "D", TBootVerdict::StartOver},
                           TCase{"a page size", std::string("P\x00\x80", 3), TBootVerdict::StartOver},
                           TCase{"the last answer again", "N", TBootVerdict::Finish},
                           TCase{"firmware talk", "CDEFG", TBootVerdict::Finish}}) {
        TExchangeRig rig;
        rig.ToFirstFrame();
        ASSERT_EQ(rig.Receive("N", 5 * Ms), TBootVerdict::SendNextBlock);
        rig.Send(TBootCommand::End, 2);
        rig.Now += 1 * Ms;
        for (char byte : c.After)
            rig.Receive(std::string(1, byte), 1 * Ms);
        TBootVerdict verdict = TBootVerdict::Ignore;
        for (int ms = 0; ms < 400 && verdict == TBootVerdict::Ignore; ++ms)
            verdict = rig.IdleAfter(1 * Ms);
        EXPECT_EQ(verdict, c.Verdict) << c.Name;
    }
}

// Bounded attempts: the noisy-line stop after the last start-over, or
// after one in which the unit said nothing at all.
TEST(BootExchange, StartOversAreBounded)
{
    TExchangeRig rig;
    rig.ToFirstFrame();
    for (int n = 1; n <= TBootExchange::MaxStartOvers; ++n) {
        ASSERT_EQ(rig.Receive("\x01", 5 * Ms), TBootVerdict::StartOver) << n;
        rig.Send(TBootCommand::Frame, 18);
    }
    EXPECT_EQ(rig.Receive("\x01", 5 * Ms), TBootVerdict::StopTooNoisy);
    EXPECT_EQ(rig.Receive("N", 5 * Ms), TBootVerdict::Ignore);

    TExchangeRig silent;
    silent.ToFirstFrame();
    ASSERT_EQ(silent.IdleAfter(TBootExchange::FrameWaitMicros), TBootVerdict::StartOver);
    silent.Send(TBootCommand::Filler, 18);
    ASSERT_EQ(silent.IdleAfter(TBootExchange::QuietMicros), TBootVerdict::AnswerAnnounce);
    silent.Send(TBootCommand::AnswerAnnounce);
    ASSERT_EQ(silent.IdleAfter(TBootExchange::ReplyWaitMicros), TBootVerdict::OrderErase);
    silent.Send(TBootCommand::Erase);
    EXPECT_EQ(silent.IdleAfter(TBootExchange::EraseWaitMicros), TBootVerdict::StopTooNoisy);
}

// Frames lost at the start of a page, unanswered or read as commands: from
// the second on, the next pages wait for the unit's page write, longer each
// time. A garbled answer or a restart there teaches nothing.
TEST(BootExchange, FramesLostAtPageStartsMakePagesWait)
{
    TExchangeRig rig;
    rig.ToFirstFrame();
    rig.Accept(5 * Ms, true);
    ASSERT_EQ(rig.IdleAfter(TBootExchange::FrameWaitMicros), TBootVerdict::StartOver);
    EXPECT_EQ(rig.Exchange.PageGapMicros(), 0);
    rig.Send(TBootCommand::Frame, 18, true);
    ASSERT_EQ(rig.Receive("D", 2 * Ms), TBootVerdict::StartOver);
    EXPECT_EQ(rig.Exchange.PageGapMicros(), TBootExchange::FirstPageGapMicros);
    rig.Send(TBootCommand::Frame, 18, true);
    ASSERT_EQ(rig.Receive("P", 2 * Ms), TBootVerdict::StartOver);
    EXPECT_EQ(rig.Exchange.PageGapMicros(), 2 * TBootExchange::FirstPageGapMicros);
    for (const char* teachesNothing : {"\x01", "O"}) {
        rig.Send(TBootCommand::Frame, 18, true);
        ASSERT_EQ(rig.Receive(teachesNothing, 5 * Ms), TBootVerdict::StartOver);
        EXPECT_EQ(rig.Exchange.PageGapMicros(), 2 * TBootExchange::FirstPageGapMicros) << teachesNothing;
    }
}

// 'Y' said four times while the unit stopped announcing: it heard one, and
// its 'O' was lost. While it announces, 'Y' goes on.
TEST(BootExchange, AYesHeardWithoutItsReadyGoesOnToTheErase)
{
    TExchangeRig rig;
    rig.Receive("1", 0);
    rig.Send(TBootCommand::AnswerAnnounce);
    for (int n = 1; n < 4; ++n) {
        ASSERT_EQ(rig.IdleAfter(TBootExchange::ReplyWaitMicros), TBootVerdict::SayAgain) << n;
        rig.Send(TBootCommand::AnswerAnnounce);
    }
    EXPECT_EQ(rig.IdleAfter(TBootExchange::ReplyWaitMicros), TBootVerdict::OrderErase);

    TExchangeRig announcing;
    announcing.Receive("1", 0);
    announcing.Send(TBootCommand::AnswerAnnounce);
    for (int n = 1; n < 6; ++n) {
        announcing.Receive("1", TBootExchange::ReplyWaitMicros / 2);
        ASSERT_EQ(announcing.IdleAfter(TBootExchange::ReplyWaitMicros / 2), TBootVerdict::SayAgain) << n;
        announcing.Send(TBootCommand::AnswerAnnounce);
    }
}

// A frame refused again and again: the unit no longer hears.
TEST(BootExchange, AFrameRefusedSixteenTimesStartsOver)
{
    TExchangeRig rig;
    rig.ToFirstFrame();
    rig.Accept();
    for (int n = 1; n < TBootExchange::MaxRejections; ++n) {
        ASSERT_EQ(rig.Receive("X", 5 * Ms), TBootVerdict::SendBlockAgain) << n;
        rig.Send(TBootCommand::Frame, 18);
    }
    EXPECT_EQ(rig.Receive("X", 5 * Ms), TBootVerdict::StartOver);
}

// One announce while a command is out may be noise before a long page
// write or erase: the command keeps its answer. With none for a second
// after it, the unit started again and announced once.
TEST(BootExchange, AnAnnounceThenSilenceIsARestart)
{
    TExchangeRig rig;
    rig.ToErase();
    EXPECT_EQ(rig.Receive("1", 1 * Ms), TBootVerdict::Ignore);
    EXPECT_EQ(rig.IdleAfter(TBootExchange::AnnouncedWaitMicros - 1), TBootVerdict::Ignore);
    EXPECT_EQ(rig.IdleAfter(1), TBootVerdict::StartOver);

    TExchangeRig slow;
    slow.ToFirstFrame();
    slow.Accept();
    slow.Receive("1", 1 * Ms);
    EXPECT_EQ(slow.Receive("N", 400 * Ms), TBootVerdict::SendNextBlock);
}

}  // namespace
