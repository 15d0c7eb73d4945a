/*
 * Drives a simulated bootloader device byte by byte on a clock the tests move by hand, and checks
 * its answers, flash content, deadlines and listener reports. A test fills a TDeviceConfig, calls
 * Boot, then alternates Feed and Advance, which share the time in Now; answers are drained through
 * Out. Boot must come before the other helpers because it creates the device and consumes its
 * first announce. Advance leaves output waiting, so it has to be read before the next Feed mixes
 * it with new answers. The closing tests check that command-line options end up in the same
 * configuration.
 */
#include "BootDevice.h"
#include "BootFrameSupport.h"
#include "FileSupport.h"
#include "Options.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

TBytes Bytes(const std::string& text)
{
    return TBytes(text.begin(), text.end());
}

// Gives neighbouring blocks different patterns, wrapped to a byte by the cast: block 0 starts 1,
// 8, 15 and block 1 starts 32, 39, 46. A block that lands at the wrong address or with its bytes
// out of order then fails the flash comparison.
TBytes BlockData(int block)
{
    TBytes data(FrameDataSize);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(block * 31 + i * 7 + 1);
    return data;
}

// Keeps the device's reports in arrival order and drops their times. It lives as long as the
// fixture, so a test that boots several devices in a loop keeps adding to the same lists and has
// to look at the last entry, not at a count.
class TRecorder : public TDeviceListener {
public:
    void ByteReceived(TSimTime, std::uint8_t, const char* reaction) override { Reactions.push_back(reaction); }
    void FrameReceived(TSimTime, const TFrameReport& frame) override { Frames.push_back(frame); }
    void Note(TSimTime, const std::string& text, bool warning) override
    {
        (warning ? Warnings : Notes).push_back(text);
    }

    // Bytes the trace calls lost, in a byte's own line or in a note.
    std::size_t Lost() const
    {
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test. Each matching entry counts as one, whatever number its text may mention.
        const auto lost = [](const std::string& text) { return text.rfind("lost", 0) == 0; };
        return static_cast<std::size_t>(std::count_if(Reactions.begin(), Reactions.end(), lost) +
                                        std::count_if(Notes.begin(), Notes.end(), lost));
    }

    std::vector<TFrameReport> Frames;
    std::vector<std::string> Reactions;
    std::vector<std::string> Notes;
    std::vector<std::string> Warnings;
};

class BootDeviceTest : public ::testing::Test {
protected:
    // Replaces any earlier device, so loops can call it again, but Now and Recorder carry over
    // from the previous round. With no listener given, reports go to Recorder; with one given,
    // Recorder stays empty.
    void Boot(const TDeviceConfig& config = TDeviceConfig(), TDeviceListener* listener = nullptr)
    {
        Device.reset(new TBootDevice(config, listener != nullptr ? listener : &Recorder));
        Device->Start(Now);
        // The first announce is expected at once and is taken out here, so later checks start from
        // an empty output. A device that is switched on late cannot be started through this helper
        // for that reason.
        EXPECT_EQ(Out(), TBytes{config.VariantChar});
    }

    // Feeds the bytes at the current time and returns what the device answered.
    TBytes Feed(const TBytes& bytes)
    {
        // The whole sequence arrives at one instant, so no time passes between the bytes of a
        // frame. Anything delayed by more than zero stays pending until a later Advance.
        for (std::uint8_t b : bytes)
            Device->Receive(b, Now);
        // Gives work that falls due at this same instant a chance to run before the output is
        // read.
        Device->Poll(Now);
        return Out();
    }
    TBytes Feed(const std::string& text) { return Feed(Bytes(text)); }

    // What the device sent since the last look; how the line treats each byte goes to Kinds.
    TBytes Out()
    {
        // Takes the output out of the device, so a second call without new activity returns
        // nothing. Kinds describes only the latest call, and since Feed ends here too, it must be
        // checked before the next Feed.
        TBytes bytes;
        Kinds.clear();
        for (const TDeviceOutput& out : Device->TakeOutput()) {
            bytes.push_back(out.Byte);
            Kinds.push_back(out.Kind);
        }
        return bytes;
    }

    // Moves the clock in one jump followed by a single Poll, and does not collect the output.
    // Tests use this in pairs, one microsecond short of a limit and then one more, to pin the
    // exact moment something happens.
    void Advance(TSimTime span)
    {
        Now += span;
        Device->Poll(Now);
    }

    // 'Y', then optionally 'D', then 'P'.
    void Connect(bool erase = true)
    {
        // The ASSERT macros return only from this helper, so after a failure here the calling test
        // still runs on. The immediate 'D' also means that a device with an erase time has to be
        // connected step by step instead.
        ASSERT_EQ(Feed("Y"), Bytes("O"));
        if (erase) {
            ASSERT_EQ(Feed("D"), Bytes("D"));
        }
        // Only the length is checked, 'P' plus two page size bytes, because the page size differs
        // between configurations.
        ASSERT_EQ(Feed("P").size(), 3u);
    }

    // Copies a range of the flash without a bounds check; address plus count must stay within the
    // flash size.
    TBytes FlashAt(std::size_t address, std::size_t count) const
    {
        const auto& flash = Device->Flash();
        return TBytes(flash.begin() + address, flash.begin() + address + count);
    }

    TSimTime Now = 1000;
    // The kind of each byte returned by the last Out, at the same index.
    std::vector<TOutputKind> Kinds;
    TRecorder Recorder;
    std::unique_ptr<TBootDevice> Device;
};

TEST_F(BootDeviceTest, NormalExchangeProgramsTheBlocksInOrder)
{
    TDeviceConfig config;
    // The two bytes differ, so a swapped order would be seen: 0x0102 must go out as 0x01, 0x02.
    config.PageSize = 0x0102;
    Boot(config);
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    EXPECT_EQ(Feed("D"), Bytes("D"));
    EXPECT_EQ(Feed("P"), (TBytes{'P', 0x01, 0x02})) << "page size goes high byte first";

    // Data bytes that look like commands belong to the frame.
    const std::vector<TBytes> blocks = {BlockData(0), Bytes("EEDDPPYY;;;;XXNN"), BlockData(2)};
    for (const TBytes& block : blocks)
        EXPECT_EQ(Feed(Frame(block)), Bytes("N"));
    // One 'E' is not enough to finish; the second one in a row is. Neither gets an answer.
    EXPECT_EQ(Feed("E"), TBytes{});
    EXPECT_FALSE(Device->Finished());
    EXPECT_EQ(Feed("E"), TBytes{});
    EXPECT_TRUE(Device->Finished());

    for (std::size_t n = 0; n < blocks.size(); ++n)
        EXPECT_EQ(FlashAt(n * FrameDataSize, FrameDataSize), blocks[n]) << "block " << n;
    // Three blocks of 16 fill the first 48 bytes. From there to AppSize the flash must read 0xFF,
    // and above AppSize it must still hold the initial fill, which shows that 'D' erases the
    // application area alone.
    const TBytes rest = FlashAt(3 * FrameDataSize, config.AppSize - 3 * FrameDataSize);
    EXPECT_EQ(rest, TBytes(rest.size(), 0xFF)) << "erased, not programmed";
    const TBytes own = FlashAt(config.AppSize, config.FlashSize - config.AppSize);
    EXPECT_EQ(own, TBytes(own.size(), config.InitialFill)) << "the erase leaves the bootloader's area alone";
}

TEST_F(BootDeviceTest, AnnouncesEveryIntervalUntilAnswered)
{
    TDeviceConfig config;
    config.VariantChar = 'Q';
    config.AnnounceInterval = 100000;
    Boot(config);
    // One microsecond short of the interval nothing may come; the next microsecond brings the
    // announce.
    Advance(99999);
    EXPECT_EQ(Out(), TBytes{});
    Advance(1);
    EXPECT_EQ(Out(), Bytes("Q"));
    EXPECT_EQ(Kinds, std::vector<TOutputKind>{TOutputKind::Announce}) << "an unread one may be discarded";
    Advance(100000);
    EXPECT_EQ(Out(), Bytes("Q"));
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    // Once 'Y' is answered the announce timer is gone and nothing else is pending, so even a long
    // wait yields no output.
    EXPECT_EQ(Device->NextDeadline(), NoDeadline);
    Advance(1000000);
    EXPECT_EQ(Out(), TBytes{});
}

// Programming can only clear bits, as in real flash, so the result is old content AND new data.
// Here 0xA5 & 0xF0 gives 0xA0, and 0xA0 & 0x0F then gives 0x00.
TEST_F(BootDeviceTest, ProgrammingWithoutEraseAndsIntoTheOldContent)
{
    TDeviceConfig config;
    config.InitialFill = 0xA5;
    Boot(config);
    Connect(false);
    EXPECT_EQ(Feed(Frame(TBytes(16, 0xF0))), Bytes("N"));
    EXPECT_EQ(FlashAt(0, 16), TBytes(16, 0xA0));

    // The same block again, after a new 'P', clears more bits; only 'D' sets them.
    Feed("P");
    EXPECT_EQ(Feed(Frame(TBytes(16, 0x0F))), Bytes("N"));
    EXPECT_EQ(FlashAt(0, 16), TBytes(16, 0x00));
    EXPECT_EQ(Feed("D"), Bytes("D"));
    EXPECT_EQ(FlashAt(0, 16), TBytes(16, 0xFF));
}

TEST_F(BootDeviceTest, UnexpectedBytesAreIgnored)
{
    Boot();
    EXPECT_EQ(Feed(TBytes{0x00, 'D', 'P', 'E', ';', 'N', 0xFF}), TBytes{}) << "nothing counts before 'Y'";
    EXPECT_EQ(Device->State(), TBootDevice::TState::Announcing);
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    // Without AnswerAgain a second 'Y' gets no answer, and the device's own reply letters mean
    // nothing to it when received.
    EXPECT_EQ(Feed(TBytes{'Y', 'O', 'N', 'X', 0x00, 0x80, 0xFF}), TBytes{});
    EXPECT_EQ(Feed("D"), Bytes("D"));
    EXPECT_EQ(Feed("P").size(), 3u);
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed(TBytes{'Q', 0x00, 'N'}), TBytes{}) << "stray bytes between frames";
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("N"));
    EXPECT_EQ(FlashAt(16, 16), BlockData(1));
    // Only the two good frames count; the stray bytes between them neither move the counter nor
    // spoil the frame that follows.
    EXPECT_EQ(Device->BlockCounter(), 2);
}

// The two 'E' bytes must follow each other directly. The frame in between cancels the first one,
// so the 'E' after it counts as a first again.
TEST_F(BootDeviceTest, SingleEndByteDoesNotEndProgramming)
{
    Boot();
    Connect();
    EXPECT_EQ(Feed("E"), TBytes{});
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed("E"), TBytes{});
    EXPECT_FALSE(Device->Finished());
    EXPECT_EQ(Feed("E"), TBytes{});
    EXPECT_TRUE(Device->Finished());
    EXPECT_EQ(Feed("YDP"), TBytes{}) << "nothing after the end";
}

TEST_F(BootDeviceTest, IncompleteFrameIsRejectedWhenTheLineGoesQuiet)
{
    TDeviceConfig config;
    config.FrameGap = 20000;
    Boot(config);
    Connect();
    const TBytes frame = Frame(BlockData(0));
    // Ten bytes leave the frame unfinished. The gap runs from the last byte received, so the 'X'
    // is due exactly 20000 microseconds later and not before.
    EXPECT_EQ(Feed(TBytes(frame.begin(), frame.begin() + 10)), TBytes{});
    Advance(19999);
    EXPECT_EQ(Out(), TBytes{});
    Advance(1);
    EXPECT_EQ(Out(), Bytes("X"));
    ASSERT_EQ(Recorder.Frames.size(), 1u);
    EXPECT_EQ(Recorder.Frames[0].Verdict, TFrameVerdict::Incomplete);
    // A rejected piece leaves the block counter where it was and is forgotten, so the full frame
    // is read from its start and goes to address 0.
    EXPECT_EQ(Feed(frame), Bytes("N")) << "the resend is taken as block 0";
    EXPECT_EQ(FlashAt(0, 16), BlockData(0));
}

TEST_F(BootDeviceTest, BlockPastTheApplicationAreaIsRefused)
{
    TDeviceConfig config;
    // Block 2 would cover addresses 32 to 47, but the area ends at 40. The block is refused whole,
    // not written up to the limit.
    config.AppSize = 40;  // two whole blocks and part of a third
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("N"));
    // All-zero data would clear whatever bits are set, so a refused block that was programmed
    // after all would show in the area above AppSize.
    EXPECT_EQ(Feed(Frame(TBytes(16, 0x00))), Bytes("X"));
    EXPECT_EQ(Feed(Frame(TBytes(16, 0x00))), Bytes("X"));
    EXPECT_EQ(Device->BlocksRefused(), 2);
    // A refusal does not move the counter, so the second attempt aims at block 2 again and is
    // refused and warned about again.
    EXPECT_EQ(Device->BlockCounter(), 2);
    EXPECT_EQ(Recorder.Warnings.size(), 2u);
    const TBytes own = FlashAt(config.AppSize, config.FlashSize - config.AppSize);
    EXPECT_EQ(own, TBytes(own.size(), config.InitialFill));
}

// Frames answered 'X' without moving the block counter; the resend goes to the same block.
struct TRejectCase {
    const char* Name;
    // Index, from zero, of the received frame the device treats as corrupt; NoFault turns the
    // fault off.
    long CorruptFrame;
    // False sends the first frame before any 'P', the case where the device is not yet
    // programming.
    bool SendP;
    // Added to the correct checksum, modulo 256; 0 leaves the frame good, so the rejection must
    // have another cause.
    int ChecksumError;
    TFrameVerdict Verdict;
};

// Joins the fixture's helpers with a test parameter, so that each case runs as a test of its own
// with a fresh device and Recorder.
class BootDeviceRejectTest : public BootDeviceTest, public ::testing::WithParamInterface<TRejectCase> {};

TEST_P(BootDeviceRejectTest, AnswersXAndAcceptsTheResend)
{
    const TRejectCase& c = GetParam();
    TDeviceConfig config;
    config.CorruptFrame = c.CorruptFrame;
    Boot(config);
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    EXPECT_EQ(Feed("D"), Bytes("D"));
    if (c.SendP) {
        EXPECT_EQ(Feed("P").size(), 3u);
    }

    TBytes bad = Frame(BlockData(0));
    // Adding 128 to a byte flips only its top bit, so that case fails if the comparison ignores
    // the bit. The cast keeps the sum within a byte.
    bad.back() = static_cast<std::uint8_t>(bad.back() + c.ChecksumError);
    EXPECT_EQ(Feed(bad), Bytes("X"));
    EXPECT_EQ(Device->BlockCounter(), 0);
    // The flash was just erased, so 0xFF throughout shows that nothing of the rejected frame was
    // programmed.
    EXPECT_EQ(FlashAt(0, 16), TBytes(16, 0xFF));
    ASSERT_EQ(Recorder.Frames.size(), 1u);
    EXPECT_EQ(Recorder.Frames[0].Verdict, c.Verdict);

    // The case that left out 'P' sends it now, because the resend would otherwise be rejected for
    // the same reason.
    if (!c.SendP) {
        EXPECT_EQ(Feed("P").size(), 3u);
    }
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(FlashAt(0, 16), BlockData(0));
    EXPECT_EQ(Device->BlockCounter(), 1);
}

// The injected fault aims at frame 0 with a correct checksum, so its 'X' can come only from the
// fault. The lambda makes each Name part of the test's name; names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, BootDeviceRejectTest,
                         ::testing::Values(TRejectCase{"BadChecksum", NoFault, true, 1, TFrameVerdict::BadChecksum},
                                           TRejectCase{"ChecksumOffBy128", NoFault, true, 128,
                                                       TFrameVerdict::BadChecksum},
                                           TRejectCase{"CorruptFrameFault", 0, true, 0, TFrameVerdict::InjectedFault},
                                           TRejectCase{"BeforeP", NoFault, false, 0, TFrameVerdict::BeforeProgram}),
                         [](const ::testing::TestParamInfo<TRejectCase>& info) { return info.param.Name; });

// Rejected frames count too. If the bad frame 1 were left out of the count, the next frame would
// be number 1, pass as good, and the fault would hit the resend instead.
TEST_F(BootDeviceTest, CorruptFrameCountsReceivedFramesFromZero)
{
    TDeviceConfig config;
    config.CorruptFrame = 2;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));    // frame 0
    TBytes bad = Frame(BlockData(1));
    bad.back() ^= 0xFF;
    EXPECT_EQ(Feed(bad), Bytes("X"));                    // frame 1: bad checksum
    Feed(Frame(BlockData(1)));                           // frame 2: the fault
    EXPECT_EQ(Recorder.Frames.back().Verdict, TFrameVerdict::InjectedFault);
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("N"));    // frame 3: the resend
    EXPECT_EQ(FlashAt(16, 16), BlockData(1));
}

TEST_F(BootDeviceTest, DropAckProgramsTheBlockButSendsNothing)
{
    TDeviceConfig config;
    config.DropAck = 1;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    // The block is taken and the counter moves on although no 'N' is sent, which is why the next
    // frame lands at address 32 and not at 16 again.
    EXPECT_EQ(Feed(Frame(BlockData(1))), TBytes{});
    EXPECT_TRUE(Recorder.Frames.back().AckDropped);
    EXPECT_EQ(FlashAt(16, 16), BlockData(1));
    EXPECT_EQ(Feed(Frame(BlockData(2))), Bytes("N"));
    EXPECT_EQ(FlashAt(32, 16), BlockData(2));
}

// After two accepted blocks the device restarts by itself. It loses what arrives until one
// announce interval has passed, then needs a new 'Y' and 'P'.
TEST_F(BootDeviceTest, ReannounceAfterRestartsOnceAndKeepsTheFlash)
{
    TDeviceConfig config;
    config.ReannounceAfter = 2;
    config.AnnounceInterval = 100000;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("N"));
    EXPECT_EQ(Device->State(), TBootDevice::TState::Restarting);
    EXPECT_EQ(Feed(Frame(BlockData(2))), TBytes{}) << "lost while restarting";
    EXPECT_EQ(Feed("Y"), TBytes{});
    Advance(100000);
    EXPECT_EQ(Out(), Bytes("1"));

    // The erase is left out on purpose, so the flash still holds the blocks from before the
    // restart.
    Connect(false);
    EXPECT_EQ(Feed(Frame(BlockData(5))), Bytes("N")) << "programming starts over at block 0";
    EXPECT_EQ(Feed(Frame(BlockData(6))), Bytes("N")) << "only one restart";
    EXPECT_EQ(Device->State(), TBootDevice::TState::Programming);
    // Block 5 is programmed over block 0 without an erase, so the expected content is the AND of
    // both patterns. At index 2, for example, 0x0F & 0xAA gives 0x0A.
    TBytes both = BlockData(0);
    for (std::size_t i = 0; i < both.size(); ++i)
        both[i] &= BlockData(5)[i];
    EXPECT_EQ(FlashAt(0, 16), both);
}

// Frame 1 and whatever follows it get no answer and have no effect: the block stays erased, and
// not even two 'E' bytes finish the device.
TEST_F(BootDeviceTest, SilentAfterAnswersNothingFromThatFrameOn)
{
    TDeviceConfig config;
    config.SilentAfter = 1;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed(Frame(BlockData(1))), TBytes{});
    EXPECT_EQ(Feed("YDP"), TBytes{});
    Advance(10000000);
    EXPECT_EQ(Out(), TBytes{});
    EXPECT_EQ(Feed("EE"), TBytes{});
    EXPECT_FALSE(Device->Finished());
    EXPECT_EQ(FlashAt(16, 16), TBytes(16, 0xFF));
}

TEST_F(BootDeviceTest, AnswerAgainAnswersEveryYAndMovesNothing)
{
    TDeviceConfig config;
    config.AnswerAgain = true;
    config.AnnounceInterval = 100000;
    Boot(config);
    Advance(100000);
    EXPECT_EQ(Out(), Bytes("1"));
    // With AnswerAgain set, the periodic announce is marked Repeat instead of Announce, so its
    // kind tells the line to treat it differently.
    EXPECT_EQ(Kinds, std::vector<TOutputKind>{TOutputKind::Repeat}) << "no announce is discarded";
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    EXPECT_EQ(Feed("Y"), Bytes("O")) << "before any command";
    // Connect starts with another 'Y', which works here only because this device answers 'Y' again
    // each time.
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    EXPECT_EQ(Device->BlockCounter(), 1) << "a 'Y' does not move the counter";
    EXPECT_EQ(FlashAt(0, 16), BlockData(0)) << "nor erase";
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("N")) << "frames are still taken";
    EXPECT_EQ(FlashAt(16, 16), BlockData(1));
    EXPECT_EQ(Feed("EY"), Bytes("O")) << "a 'Y' after a single 'E'";
    EXPECT_EQ(Feed("EE"), TBytes{});
    EXPECT_TRUE(Device->Finished());
    EXPECT_EQ(Feed("Y"), TBytes{}) << "nothing after the end";
}

TEST_F(BootDeviceTest, StraightToProgramAnswersYWithThePageSize)
{
    TDeviceConfig config;
    config.StraightToProgram = true;
    config.PageSize = 0x0203;
    Boot(config);
    // The single 'Y' does the work of 'Y' and 'P' together: the reply is 'P' with the page size,
    // and frames are accepted at once.
    EXPECT_EQ(Feed("Y"), (TBytes{'P', 0x02, 0x03}));
    EXPECT_EQ(Device->State(), TBootDevice::TState::Programming);
    EXPECT_EQ(Feed(Frame(TBytes(16, 0xF0))), Bytes("N"));
    // The flash still holds its initial fill, so the data is ANDed into it and does not replace
    // it.
    EXPECT_EQ(FlashAt(0, 16), TBytes(16, 0xF0 & config.InitialFill)) << "no erase came first";
    EXPECT_EQ(Feed("Y"), TBytes{}) << "a repeated 'Y' is ignored as ever";
    // An explicit erase and 'P' still work afterwards, and the 'P' brings the counter back to
    // block 0.
    EXPECT_EQ(Feed("D"), Bytes("D"));
    EXPECT_EQ(Feed("P").size(), 3u);
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(FlashAt(0, 16), BlockData(0));
}

TEST_F(BootDeviceTest, VanishAfterGoesOnceThatFrameIsAnswered)
{
    struct TCase {
        // Index, from zero, of the frame after whose answer the device disappears; good frames are
        // sent up to it.
        long Frame;
        bool Damaged;
        const char* Answer;
    };
    // A good third frame and a damaged first one show that the fault counts received frames,
    // whether accepted or not.
    for (const TCase& c : {TCase{2, false, "N"}, TCase{0, true, "X"}}) {
        SCOPED_TRACE(c.Frame);
        TDeviceConfig config;
        config.VanishAfter = c.Frame;
        Boot(config);
        Connect();
        for (int n = 0; n < c.Frame; ++n)
            EXPECT_EQ(Feed(Frame(BlockData(n))), Bytes("N"));
        TBytes last = Frame(BlockData(static_cast<int>(c.Frame)));
        if (c.Damaged)
            last.back() ^= 0xFF;
        EXPECT_EQ(Feed(last), Bytes(c.Answer)) << "the answer still goes out";
        EXPECT_TRUE(Device->Vanished());
        // With Frame 2 undamaged, blocks 0 to 2 are taken and the counter reads 3. The damaged
        // case is frame 0, so nothing was taken before it and the counter stays 0.
        EXPECT_EQ(Device->BlockCounter(), c.Damaged ? 0 : c.Frame + 1);
        EXPECT_EQ(Feed("YDP"), TBytes{});
        EXPECT_EQ(Feed(Frame(BlockData(9))), TBytes{});
        EXPECT_EQ(Feed("EE"), TBytes{});
        EXPECT_FALSE(Device->Finished());
        // A vanished device has nothing left to do, not even an announce.
        EXPECT_EQ(Device->NextDeadline(), NoDeadline);
    }
}

// From frame 1 on the device no longer takes input but keeps asking for a resend with 'X' each
// millisecond, so the host hears rejections it cannot satisfy.
TEST_F(BootDeviceTest, DeafAfterAsksForTheFrameAgainEveryMillisecond)
{
    TDeviceConfig config;
    config.DeafAfter = 1;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_TRUE(Device->Listening());
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("X"));
    EXPECT_EQ(Recorder.Frames.back().Verdict, TFrameVerdict::NotTaken);
    EXPECT_FALSE(Device->Listening());
    EXPECT_EQ(FlashAt(16, 16), TBytes(16, 0xFF)) << "not programmed";

    for (int n = 0; n < 3; ++n) {  // one every 1000 us, from the answer to frame 1
        Advance(999);
        EXPECT_EQ(Out(), TBytes{});
        Advance(1);
        EXPECT_EQ(Out(), Bytes("X"));
        EXPECT_EQ(Kinds, std::vector<TOutputKind>{TOutputKind::Repeat}) << "lost when the line is full";
    }
    EXPECT_EQ(Feed("EE"), TBytes{});
    EXPECT_FALSE(Device->Finished());
    // The loop ended exactly on an 'X', so the next one is due a full millisecond from now; the
    // 'E' bytes did not shift it.
    EXPECT_EQ(Device->NextDeadline(), Now + 1000);
}

// A reply said again: the K-th one with its letter, whole ('P' with its page
// size), once, the delay after it, and nothing else moves.
struct TRepeatCase {
    const char* Name;
    char Letter;
    // Counted from zero among the replies with this letter. The announce that Boot consumes is
    // number 0 of its letter.
    long Index;
    const char* Script;  // Y, D, P as sent; F a good frame, B a bad one, A one announce interval
    TBytes Reply;        // what the script's last step (the K-th) gets, and is said again
};

class BootDeviceRepeatTest : public BootDeviceTest, public ::testing::WithParamInterface<TRepeatCase> {
protected:
    // Plays one script letter and returns what it produced. A good frame takes its data from the
    // current block counter, so successive 'F' steps send different blocks.
    TBytes Step(char step)
    {
        switch (step) {
        case 'F': return Feed(Frame(BlockData(static_cast<int>(Device->BlockCounter()))));
        case 'B': {
            TBytes bad = Frame(BlockData(0));
            // Inverting all bits always changes the checksum, whatever its value.
            bad.back() ^= 0xFF;
            return Feed(bad);
        }
        // Advance does not collect output, so the announce has to be fetched here.
        case 'A': Advance(AnnounceInterval); return Out();
        default: return Feed(std::string(1, step));
        }
    }

    static constexpr TSimTime AnnounceInterval = 100000;
};

TEST_P(BootDeviceRepeatTest, SaysTheReplyOnceMoreAfterItsDelay)
{
    const TRepeatCase& c = GetParam();
    TDeviceConfig config;
    config.AnnounceInterval = AnnounceInterval;
    // The fields are the letter, the zero-based index of that letter's reply, and the delay in
    // microseconds.
    config.RepeatReply = TRepeatReply{static_cast<std::uint8_t>(c.Letter), c.Index, 5000};
    config.AnswerAgain = true;  // so that a second 'Y' gets its 'O'
    Boot(config);
    const std::string script = c.Script;
    // Plays all steps but the last and drops their answers; the last step must produce the reply
    // under test. A script needs at least one step, since its last letter is read below.
    for (std::size_t n = 0; n + 1 < script.size(); ++n)
        Step(script[n]);
    EXPECT_EQ(Step(script.back()), c.Reply);
    const long counter = Device->BlockCounter();
    const TBootDevice::TState state = Device->State();
    Advance(4999);
    // The repeat is due exactly 5000 microseconds after the reply, so nothing may come one
    // microsecond earlier.
    EXPECT_EQ(Out(), TBytes{});
    Advance(1);
    EXPECT_EQ(Out(), c.Reply);
    // The repeat is output alone: it must not count as a new block, erase or state change.
    EXPECT_EQ(Device->BlockCounter(), counter);
    EXPECT_EQ(Device->State(), state);
    // Playing the last step again gives the next reply of that letter, which gets no repeat of its
    // own.
    EXPECT_EQ(Step(script.back()), c.Reply) << "the next one";
    Advance(5000);
    EXPECT_EQ(Out(), TBytes{}) << "said again once only";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BootDeviceRepeatTest,
    ::testing::Values(TRepeatCase{"SecondAnnounce", '1', 1, "A", Bytes("1")},
                      TRepeatCase{"Ready", 'O', 0, "Y", Bytes("O")},
                      TRepeatCase{"SecondErased", 'D', 1, "YDD", Bytes("D")},
                      TRepeatCase{"ProgrammingWithItsPageSize", 'P', 0, "YDP", TBytes{'P', 0x00, 0x80}},
                      TRepeatCase{"SecondAccepted", 'N', 1, "YDPFF", Bytes("N")},
                      TRepeatCase{"Rejected", 'X', 0, "YDPB", Bytes("X")}),
    [](const ::testing::TestParamInfo<TRepeatCase>& info) { return info.param.Name; });

TEST_F(BootDeviceTest, NoiseByteGoesItsDelayAfterTheFramesFirstByteWhateverTheDeviceDoes)
{
    TDeviceConfig config;
    // The fields are the byte, the zero-based frame, the delay in microseconds and whether it goes
    // just before the answer. 0x58 is 'X', so the host sees a false rejection in the middle of
    // frame 1.
    config.NoiseByte = TNoiseByte{0x58, 1, 1000, false};
    config.SilentAfter = 2;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    const TBytes frame = Frame(BlockData(1));
    // Only the first byte of the frame is sent, since the delay runs from it and not from the
    // frame's end.
    EXPECT_EQ(Feed(TBytes(frame.begin(), frame.begin() + 1)), TBytes{});
    Advance(999);
    EXPECT_EQ(Out(), TBytes{});
    Advance(1);
    EXPECT_EQ(Out(), Bytes("X")) << "in the middle of the frame";
    // The device sent the byte but its receiver is unaffected: the remaining bytes complete the
    // same frame, which is programmed and answered as usual.
    EXPECT_EQ(Feed(TBytes(frame.begin() + 1, frame.end())), Bytes("N")) << "the frame is not disturbed";
    EXPECT_EQ(FlashAt(16, 16), BlockData(1));
    EXPECT_EQ(Feed(Frame(BlockData(2))), TBytes{}) << "silent from frame 2";
    Advance(1000);
    EXPECT_EQ(Out(), TBytes{}) << "once only";
}

TEST_F(BootDeviceTest, NoiseByteBeforeTheAnswerGoesAheadOfItEvenWhenThereIsNone)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        TDeviceConfig config;
        // With the last field true the byte goes out directly ahead of the answer to frame 1,
        // giving "1N". When the device is silent from that frame, the byte still goes out alone.
        config.NoiseByte = TNoiseByte{'1', 1, 0, true};
        config.SilentAfter = silent ? 1 : NoFault;
        Boot(config);
        Connect();
        EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
        EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes(silent ? "1" : "1N"));
        if (!silent) {
            EXPECT_EQ(Feed(Frame(BlockData(2))), Bytes("N"));
        }
    }
}

// The restart comes behind the 'N' of block 1 and goes straight to announcing, with no quiet time.
// Bytes of the host's next frame are then read as commands, not as data.
TEST_F(BootDeviceTest, RestartAfterAckAnnouncesAtOnceAndTakesTheNextFrameAsAFreshUnit)
{
    TDeviceConfig config;
    config.RestartAfterAck = 1;
    config.AnnounceInterval = 100000;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("N1")) << "the second 'N', then an announce at once";
    EXPECT_EQ(Device->State(), TBootDevice::TState::Announcing);
    Advance(100000);
    EXPECT_EQ(Out(), Bytes("1")) << "at its cadence";
    EXPECT_EQ(FlashAt(0, 16), BlockData(0)) << "the flash is kept";
    EXPECT_EQ(FlashAt(16, 16), BlockData(1));

    // The host's next frame: a 'Y' in its data is the answer to the announce,
    // and the 'D' behind it an erase.
    TBytes data(16, 0x00);
    data[3] = 'Y';
    data[6] = 'D';
    const TBytes frame = Frame(data);
    // The checksum is the byte sum of the data, 89 + 68 = 157 or 0x9D, which is no command. Only
    // the 'Y' and 'D' can therefore cause answers, in that order.
    ASSERT_EQ(frame.back(), 'Y' + 'D');
    EXPECT_EQ(Feed(frame), Bytes("OD"));
    EXPECT_EQ(FlashAt(0, 16), TBytes(16, 0xFF));
    EXPECT_EQ(Feed("P").size(), 3u);
    EXPECT_EQ(Feed(Frame(BlockData(5))), Bytes("N")) << "block 0 again";
    EXPECT_EQ(Feed(Frame(BlockData(6))), Bytes("N")) << "only one restart";
    EXPECT_EQ(FlashAt(0, 16), BlockData(5));
    EXPECT_EQ(Device->State(), TBootDevice::TState::Programming);
}

TEST_F(BootDeviceTest, PageSizeDelayHoldsTheTwoBytesBehindTheP)
{
    TDeviceConfig config;
    config.PageSizeDelay = 300000;
    Boot(config);
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    // The 'P' goes out at once and only the page size waits, so the host sees a reply that stops
    // after its first byte for 300 milliseconds.
    EXPECT_EQ(Feed("P"), Bytes("P"));
    Advance(299999);
    EXPECT_EQ(Out(), TBytes{});
    Advance(1);
    EXPECT_EQ(Out(), (TBytes{0x00, 0x80}));
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
}

// With AnnounceOnce the device falls silent after one announce per start. The reset caused by the
// first 'Y' counts as a new start and so brings another announce in both rounds.
TEST_F(BootDeviceTest, AnnounceOnceAndResetOnFirstY)
{
    for (const bool once : {true, false}) {
        SCOPED_TRACE(once);
        TDeviceConfig config;
        config.AnnounceOnce = once;
        config.ResetOnFirstY = true;
        config.AnnounceInterval = 100000;
        Boot(config);
        Advance(100000);
        EXPECT_EQ(Out(), once ? TBytes{} : Bytes("1"));
        EXPECT_EQ(Feed("Y"), Bytes("1")) << "the 'Y' resets the unit: it announces again at once";
        EXPECT_EQ(Device->State(), TBootDevice::TState::Announcing);
        Advance(100000);
        EXPECT_EQ(Out(), once ? TBytes{} : Bytes("1"));
        // The repeating device has just announced, so its next announce is a whole interval away;
        // the other one has no timer left.
        EXPECT_EQ(Device->NextDeadline(), once ? NoDeadline : Now + 100000);
        EXPECT_EQ(Feed("Y"), Bytes("O")) << "only the first 'Y' resets it";
        EXPECT_EQ(Feed("P").size(), 3u);
        EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    }
}

// A unit switched off and on by a fault of its own: at a frame's completion
// or right behind the nth reply of a letter, quiet for a while or not.
TEST_F(BootDeviceTest, SwitchedOffAndOnByAFrameOrAReply)
{
    struct TCase {
        const char* Name;
        // Restart as the frame with this zero-based index completes, in place of its answer;
        // NoFault turns this trigger off.
        long AtFrame;
        // The letter whose reply triggers the restart, with AfterIndex counting such replies from
        // zero; NoByte turns this trigger off.
        int AfterLetter;
        long AfterIndex;
        TSimTime Quiet;
        const char* LastAnswers;  // to frames 0, 1 and 2, fed one by one
    };
    // When the restart is immediate, frame 2 reaches an announcing device. Its data runs 63, 70,
    // 77 and on in steps of 7 without ever hitting 'Y' (89), so it is ignored and adds no answer.
    // In the last case AnnounceOnce never lets a second announce happen, so the trigger does not
    // fire and three 'N' arrive.
    const std::vector<TCase> cases = {
        {"as frame 1 completes, at once", 1, NoByte, 0, 0, "N1"},
        {"after N #1, at once", NoFault, 'N', 1, 0, "NN1"},
        {"after N #1, quiet 20 ms", NoFault, 'N', 1, 20000, "NN"},
        {"after the second announce", NoFault, '1', 1, 0, "NNN"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDeviceConfig config;
        config.AnnounceOnce = true;
        config.RestartAtFrame = c.AtFrame;
        config.RestartAfterReply = {c.AfterLetter, c.AfterIndex};
        config.RestartQuiet = c.Quiet;
        Boot(config);
        Connect();
        TBytes answers;
        for (int block = 0; block < 3; ++block) {
            const TBytes out = Feed(Frame(BlockData(block)));
            answers.insert(answers.end(), out.begin(), out.end());
        }
        EXPECT_EQ(answers, Bytes(c.LastAnswers));
        // With a quiet time the device is off first and announces only when the time is up, so the
        // '1' is missing from the collected answers and comes here.
        if (c.Quiet > 0) {
            EXPECT_EQ(Device->State(), TBootDevice::TState::Restarting);
            EXPECT_EQ(Feed("Y"), TBytes{}) << "lost while off";
            Advance(c.Quiet);
            EXPECT_EQ(Out(), Bytes("1"));
        }
        const bool restarted = c.AfterLetter != '1';
        EXPECT_EQ(Device->State(), restarted ? TBootDevice::TState::Announcing : TBootDevice::TState::Programming);
        EXPECT_EQ(FlashAt(0, 16), BlockData(0)) << "the flash is kept";
        // A second round through 'Y' and 'P' shows that the trigger is spent: the frame is
        // answered normally.
        if (restarted) {
            EXPECT_EQ(Feed("Y"), Bytes("O"));
            EXPECT_EQ(Feed("P").size(), 3u);
            EXPECT_EQ(Feed(Frame(BlockData(9))), Bytes("N")) << "once only";
        }
    }
}

// A restart behind the very first announce sets the next announce's time.
TEST_F(BootDeviceTest, RestartRightBehindAnAnnounceIsQuietForItsTime)
{
    TDeviceConfig config;
    config.AnnounceOnce = true;
    config.RestartAfterReply = {'1', 0};
    config.RestartQuiet = 30000;
    Boot(config);
    // The trigger is the announce that Boot consumes, so the device is already quiet here and its
    // next announce is due when the quiet time ends. AnnounceOnce does not suppress it, as it
    // belongs to the new start.
    EXPECT_EQ(Device->NextDeadline(), Now + 30000);
    Advance(30000);
    EXPECT_EQ(Out(), Bytes("1"));
    EXPECT_EQ(Device->NextDeadline(), NoDeadline);
}

TEST_F(BootDeviceTest, NoiseByteWithTheNthReplyOfALetter)
{
    struct TCase {
        const char* Name;
        int Letter;
        long Index;
        TSimTime Delay;
        bool Before;
        TBytes Answers;  // to "Y", "D", "P" and two frames, fed one by one
        TBytes Later;    // 5 ms after
    };
    // The frames are fed at one instant, so a delay of 0 puts the byte among the answers, while
    // the 2000 microsecond delay shows only in Later. Two frames produce N #0 and N #1, so a
    // trigger on N #5 never fires.
    const std::vector<TCase> cases = {
        {"just before N #1", 'N', 1, 0, true, {'O', 'D', 'P', 0, 0x80, 'N', '?', 'N'}, {}},
        {"with O #0", 'O', 0, 0, false, {'O', '?', 'D', 'P', 0, 0x80, 'N', 'N'}, {}},
        {"2 ms after P #0", 'P', 0, 2000, false, {'O', 'D', 'P', 0, 0x80, 'N', 'N'}, {'?'}},
        {"with N #5, never said", 'N', 5, 0, false, {'O', 'D', 'P', 0, 0x80, 'N', 'N'}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDeviceConfig config;
        config.ReplyNoise = {'?', {c.Letter, c.Index}, c.Delay, c.Before};
        Boot(config);
        TBytes answers;
        // The handshake is fed step by step, not through Connect, because its answers are part of
        // what is compared.
        for (const TBytes& bytes : {Bytes("Y"), Bytes("D"), Bytes("P"), Frame(BlockData(0)), Frame(BlockData(1))}) {
            const TBytes out = Feed(bytes);
            answers.insert(answers.end(), out.begin(), out.end());
        }
        EXPECT_EQ(answers, c.Answers);
        Advance(5000);
        EXPECT_EQ(Out(), c.Later);
        EXPECT_EQ(Device->BlocksProgrammed(), 2) << "the noise moves nothing";
    }
}

// Only a reply's first byte is marked as one: what a line that garbles the
// nth reply of a letter counts.
TEST_F(BootDeviceTest, RepliesAreMarkedApartFromNoiseAndRepeats)
{
    // Both extra outputs imitate real replies, a repeated 'P' and a noise 'N', so their letters
    // alone cannot tell them from the real ones.
    TDeviceConfig config;
    config.RepeatReply = {'P', 0, 0};
    config.NoiseByte = {'N', 0, 0, true};
    Boot(config);
    Feed("Y");
    // Receive is called directly, since Feed would discard the StartsReply marks and poll between
    // the 'P' and the frame.
    Device->Receive('P', Now);
    Device->Receive(FrameLead, Now);
    // Sixteen zero data bytes and the checksum, which is 0 for them, complete a valid frame.
    for (std::uint8_t byte : TBytes(17, 0))
        Device->Receive(byte, Now);
    Device->Poll(Now);
    TBytes bytes;
    std::vector<bool> starts;
    for (const TDeviceOutput& out : Device->TakeOutput()) {
        bytes.push_back(out.Byte);
        starts.push_back(out.StartsReply);
    }
    // In order: the real 'P' with its page size, the noise 'N' ahead of the answer, the real 'N',
    // then the repeated 'P' reply. Only the first and the fifth byte begin a real reply.
    EXPECT_EQ(bytes, (TBytes{'P', 0, 0x80, 'N', 'N', 'P', 0, 0x80}));
    EXPECT_EQ(starts, (std::vector<bool>{true, false, false, false, true, false, false, false}));
    EXPECT_TRUE(Device->ReplySaidAgain());
}

// Programming a block takes its time: busy, hearing every byte whatever
// --busy-hears says, the 'N' when done, then the page write if the block
// ends a page.
TEST_F(BootDeviceTest, ProgramTimeDelaysTheAnswerAndLosesNothing)
{
    for (const bool ackBeforeWrite : {false, true}) {
        SCOPED_TRACE(ackBeforeWrite ? "answered before the write" : "answered after it");
        TDeviceConfig config;
        // A page of 16 bytes is one block, so each block is followed by a page write: 3000
        // microseconds of programming, then 20000 of writing.
        config.PageSize = 16;
        config.ProgramTime = 3000;
        config.PageWriteTime = 20000;
        config.AckBeforeWrite = ackBeforeWrite;
        // This receiver would keep only two bytes during a page write; the three sent during
        // programming must survive all the same.
        config.BusyHearing = TBusyHearing::LastTwo;
        config.AnswerAgain = true;
        Boot(config);
        Connect();
        EXPECT_EQ(Feed(Frame(BlockData(0))), TBytes{});
        EXPECT_TRUE(Device->Busy());
        EXPECT_EQ(Feed("YYY"), TBytes{}) << "held, all three";
        Advance(3000);
        // Programming is over but the write has just begun, so the 'N' is out only if it is sent
        // before the write.
        EXPECT_EQ(Out(), ackBeforeWrite ? Bytes("N") : TBytes{});
        EXPECT_EQ(Feed("Y"), TBytes{}) << "held during the write";
        Advance(20000);
        // AnswerAgain gives each held 'Y' its own 'O', which makes the bytes countable: three from
        // the programming time and one from the write.
        EXPECT_EQ(Out(), Bytes(ackBeforeWrite ? "OOOO" : "NOOOO")) << "none lost to the write's overrun";
        EXPECT_FALSE(Device->Busy());
        EXPECT_EQ(FlashAt(0, 16), BlockData(0));
    }
}

TEST_F(BootDeviceTest, SwitchedOnLateLosesWhatCameBefore)
{
    TDeviceConfig config;
    config.SwitchedOnAt = 50000;
    // Built by hand because Boot expects an announce at once, while this device stays silent until
    // 50000. The times are given directly to Start, Receive and Poll, without Now.
    Device.reset(new TBootDevice(config, &Recorder));
    Device->Start(0);
    EXPECT_EQ(Out(), TBytes{});
    // Arrives while the device is off and must be gone for good: at 50000 only the announce comes,
    // with no 'O' behind it.
    Device->Receive('Y', 10000);
    Device->Poll(49999);
    EXPECT_EQ(Out(), TBytes{});
    Device->Poll(50000);
    EXPECT_EQ(Out(), Bytes("1"));
    Device->Receive('Y', 51000);
    EXPECT_EQ(Out(), Bytes("O"));
}

TEST_F(BootDeviceTest, EraseTakesItsTimeAndDAnswersWhenItIsDone)
{
    TDeviceConfig config;
    config.EraseTime = 300000;
    config.BusyHearing = TBusyHearing::None;
    Boot(config);
    EXPECT_EQ(Feed("Y"), Bytes("O"));
    EXPECT_EQ(Feed("D"), TBytes{});
    EXPECT_TRUE(Device->Busy());
    // While the erase runs the deadline is its end, which tells the caller when to poll for the
    // 'D'.
    EXPECT_EQ(Device->NextDeadline(), Now + 300000);
    Advance(299999);
    EXPECT_EQ(Out(), TBytes{});
    Advance(1);
    EXPECT_EQ(Out(), Bytes("D"));
    EXPECT_FALSE(Device->Busy());
    EXPECT_EQ(FlashAt(0, 16), TBytes(16, 0xFF));

    // A byte that comes the moment the erase ends finds it over, its 'D' said
    // first, and is taken by a unit that hears nothing while busy.
    EXPECT_EQ(Feed("D"), TBytes{});
    // Now is moved without a Poll, so the first thing the device sees is the 'P' itself. Receive
    // has to finish the erase and say 'D' before it judges the byte; otherwise the 'P' would be
    // lost as heard while busy.
    Now += 300000;
    EXPECT_EQ(Feed("P"), (TBytes{'D', 'P', 0x00, 0x80}));
}

// The page is written after its last block: a page of PageSize / 16 blocks,
// every block below 16; that block's 'N' after the write or before it.
struct TPageWriteCase {
    const char* Name;
    std::uint16_t PageSize;
    bool AckBeforeWrite;
};

class BootDevicePageWriteTest : public BootDeviceTest, public ::testing::WithParamInterface<TPageWriteCase> {};

TEST_P(BootDevicePageWriteTest, WritesEachPageAfterItsLastBlock)
{
    const TPageWriteCase& c = GetParam();
    constexpr TSimTime write = 10000;
    TDeviceConfig config;
    config.PageSize = c.PageSize;
    config.PageWriteTime = write;
    config.AckBeforeWrite = c.AckBeforeWrite;
    Boot(config);
    ASSERT_EQ(Feed("Y"), Bytes("O"));
    ASSERT_EQ(Feed("D"), Bytes("D"));
    ASSERT_EQ(Feed("P").size(), 3u);
    // Repeats the device's page rule: 32 / 16 gives two blocks per page, while 8 / 16 gives 0 and
    // is raised to 1, so every block ends a page.
    const int blocksPerPage = std::max(1, c.PageSize / 16);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const TBytes answer = Feed(Frame(BlockData(n)));
        // With two blocks per page, blocks 0 and 2 only fill the page and are answered at once;
        // blocks 1 and 3 complete it and start the write.
        if ((n + 1) % blocksPerPage != 0) {
            EXPECT_EQ(answer, Bytes("N"));
            EXPECT_FALSE(Device->Busy());
            continue;
        }
        EXPECT_EQ(answer, c.AckBeforeWrite ? Bytes("N") : TBytes{});
        EXPECT_TRUE(Device->Busy());
        Advance(write - 1);
        EXPECT_EQ(Out(), TBytes{});
        Advance(1);
        // The 'N' of a page's last block comes exactly once, either before the write or when it
        // ends.
        EXPECT_EQ(Out(), c.AckBeforeWrite ? TBytes{} : Bytes("N"));
        EXPECT_FALSE(Device->Busy());
    }
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(FlashAt(static_cast<std::size_t>(n) * 16, 16), BlockData(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, BootDevicePageWriteTest,
    ::testing::Values(TPageWriteCase{"TwoBlocksAnsweredAfterTheWrite", 32, false},
                      TPageWriteCase{"TwoBlocksAnsweredBeforeTheWrite", 32, true},
                      TPageWriteCase{"BelowABlockEveryBlockIsWritten", 8, false}),
    [](const ::testing::TestParamInfo<TPageWriteCase>& info) { return info.param.Name; });

TEST_F(BootDeviceTest, AFrameRightBehindAnEarlyAckWaitsForThePageWrite)
{
    TDeviceConfig config;
    config.PageSize = 16;
    config.PageWriteTime = 10000;
    config.AckBeforeWrite = true;
    Boot(config);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    // The receiver hears everything by default, so the whole frame is kept during the write and is
    // judged only when the write ends. Its 'N' comes at that moment, and its own page write begins
    // there too, needing a second 10000 microseconds.
    EXPECT_EQ(Feed(Frame(BlockData(1))), TBytes{}) << "held while the page is written";
    Advance(10000);
    EXPECT_EQ(Out(), Bytes("N")) << "taken once the write is done";
    EXPECT_TRUE(Device->Busy()) << "and its own page written";
    Advance(10000);
    EXPECT_FALSE(Device->Busy());
    EXPECT_EQ(FlashAt(16, 16), BlockData(1));
}

// Bytes sent during an erase, 'P' 'Q' 'E' 'E', as each receiver keeps them.
struct THearingCase {
    const char* Name;
    TBusyHearing Hearing;
    // What comes out when the erase ends: its 'D', then the answers to the bytes that were kept.
    TBytes AfterErase;
    bool Finished;
    // How many of the four bytes the receiver dropped, as counted by the recorder.
    std::size_t Lost;
};

class BootDeviceHearingTest : public BootDeviceTest, public ::testing::WithParamInterface<THearingCase> {};

TEST_P(BootDeviceHearingTest, ActsOnWhatItKeptOnceTheEraseIsDone)
{
    const THearingCase& c = GetParam();
    TDeviceConfig config;
    config.EraseTime = 100000;
    config.BusyHearing = c.Hearing;
    Boot(config);
    ASSERT_EQ(Feed("Y"), Bytes("O"));
    ASSERT_EQ(Feed("D"), TBytes{});
    // All four bytes arrive during the erase. A receiver that keeps only the last two loses 'P'
    // and 'Q' but still has both 'E' bytes, so the device finishes although it never saw the 'P'.
    EXPECT_EQ(Feed("PQEE"), TBytes{});
    EXPECT_FALSE(Device->Finished());
    Advance(100000);
    EXPECT_EQ(Out(), c.AfterErase);
    EXPECT_EQ(Device->Finished(), c.Finished);
    EXPECT_EQ(Recorder.Lost(), c.Lost) << "each lost byte in the trace";
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, BootDeviceHearingTest,
    ::testing::Values(THearingCase{"AllKeepsEveryByte", TBusyHearing::All, {'D', 'P', 0x00, 0x80}, true, 0},
                      THearingCase{"LastTwoKeepsTheEndBytes", TBusyHearing::LastTwo, {'D'}, true, 2},
                      THearingCase{"NoneLosesThemAll", TBusyHearing::None, {'D'}, false, 4}),
    [](const ::testing::TestParamInfo<THearingCase>& info) { return info.param.Name; });

TEST_F(BootDeviceTest, FrameGapCountsFromWhenTheUnitLooksAgain)
{
    for (const bool completed : {true, false}) {
        SCOPED_TRACE(completed);
        TDeviceConfig config;
        config.EraseTime = 200000;
        config.FrameGap = 50000;
        Boot(config);
        ASSERT_EQ(Feed("Y"), Bytes("O"));
        // 'P' comes before 'D' here, so the device is already programming and reads the bytes sent
        // during the erase as the start of a frame.
        ASSERT_EQ(Feed("P").size(), 3u);
        ASSERT_EQ(Feed("D"), TBytes{});
        const TBytes frame = Frame(BlockData(0));
        // Half of the frame is heard while the device is busy. The gap is only 50000 microseconds
        // against an erase of 200000, yet it must not count until the erase is done.
        EXPECT_EQ(Feed(TBytes(frame.begin(), frame.begin() + 9)), TBytes{});
        Advance(199999);
        EXPECT_EQ(Out(), TBytes{}) << "no 'X' while erasing, though the gap is long past";
        Advance(1);
        EXPECT_EQ(Out(), Bytes("D"));
        // One microsecond before the new gap ends the frame is still open: the remaining bytes
        // complete it as usual, and one more microsecond of quiet rejects it.
        Advance(49999);
        EXPECT_EQ(Out(), TBytes{});
        if (completed) {
            EXPECT_EQ(Feed(TBytes(frame.begin() + 9, frame.end())), Bytes("N"));
            EXPECT_EQ(FlashAt(0, 16), BlockData(0));
        } else {
            Advance(1);
            EXPECT_EQ(Out(), Bytes("X"));
            EXPECT_EQ(Recorder.Frames.back().Verdict, TFrameVerdict::Incomplete);
        }
    }
}

// The trace names what each byte did and how each frame was judged; a
// refused block is a warning on stderr as well, the trace being a file.
TEST_F(BootDeviceTest, TraceTellsWhatBytesDidAndWhyABlockWasRefused)
{
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/bootdevice-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace.txt";
    TTrace trace;
    ASSERT_TRUE(trace.Open(path));
    TDeviceConfig config;
    // Room for two blocks only; the third, at address 32 or 0x0020, is the one to be refused.
    config.AppSize = 32;
    Boot(config, &trace);
    Connect();
    EXPECT_EQ(Feed(Frame(BlockData(0))), Bytes("N"));
    EXPECT_EQ(Feed("Q"), TBytes{});
    EXPECT_EQ(Feed(Frame(BlockData(1))), Bytes("N"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Feed(Frame(BlockData(2))), Bytes("X"));
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    // The trace has to be closed before it is read back, so that all of its lines are in the file.
    trace.Close();

    const std::string text = ReadText(path);
    EXPECT_NE(text.find("host> 51 'Q'  ignored (unexpected)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  past the application area, block 2 at 0x0020\n"), std::string::npos) << text;
    EXPECT_NE(warnings.find("bootsim: refused block 2"), std::string::npos) << warnings;
    std::filesystem::remove_all(dir);
}

// The options that shape the device reach its configuration.
TEST(BootDeviceOptions, ValuesReachTheDevice)
{
    struct TCase {
        const char* Option;
        const char* Value;
        long Expected;
        // Picks the configuration field to compare, converted to long so that one table can hold
        // fields of different types. Lambdas without captures convert to this pointer type.
        long (*Read)(const TDeviceConfig&);
    };
    // Times are given in milliseconds and stored in microseconds, so 20 becomes 20000. The fill
    // value is also accepted in hexadecimal.
    const TCase cases[] = {
        {"--corrupt-frame", "3", 3, [](const TDeviceConfig& d) { return d.CorruptFrame; }},
        {"--app-size", "32", 32, [](const TDeviceConfig& d) { return static_cast<long>(d.AppSize); }},
        {"--initial-fill", "0x3C", 0x3C, [](const TDeviceConfig& d) { return static_cast<long>(d.InitialFill); }},
        {"--announce-ms", "20", 20000, [](const TDeviceConfig& d) { return static_cast<long>(d.AnnounceInterval); }},
        {"--restart-after-ack", "0", 0, [](const TDeviceConfig& d) { return d.RestartAfterAck; }},
        {"--page-size-delay-ms", "300", 300000,
         [](const TDeviceConfig& d) { return static_cast<long>(d.PageSizeDelay); }},
        {"--erase-ms", "60000", 60000000, [](const TDeviceConfig& d) { return static_cast<long>(d.EraseTime); }},
        {"--page-write-ms", "7", 7000, [](const TDeviceConfig& d) { return static_cast<long>(d.PageWriteTime); }},
        {"--busy-hears", "last2", static_cast<long>(TBusyHearing::LastTwo),
         [](const TDeviceConfig& d) { return static_cast<long>(d.BusyHearing); }},
        {"--busy-hears", "none", static_cast<long>(TBusyHearing::None),
         [](const TDeviceConfig& d) { return static_cast<long>(d.BusyHearing); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Option);
        std::string program = "bootsim", option = c.Option, value = c.Value;
        // The parser takes writable character pointers, so the strings are local copies that live
        // as long as argv. The null entry ends the list, as in a real main.
        char* argv[] = {program.data(), option.data(), value.data(), nullptr};
        // Fresh options for each case, so a value set by an earlier row cannot make a later one
        // pass.
        TSimOptions options;
        std::string error;
        ASSERT_EQ(ParseOptions(3, argv, options, error), TParseResult::Run) << error;
        EXPECT_EQ(c.Read(options.Device), c.Expected);
    }
}

// The faults that take three fields, and the flags of a unit that announces once.
TEST(BootDeviceOptions, FaultFieldsReachTheDevice)
{
    // The announce letter 'Q' exists only with the variant that follows, so the repeat must not be
    // judged against the default variant while options are still being read.
    std::vector<std::string> args = {"bootsim",        "--repeat-reply", "Q:100:1", "--variant",
                                     "Q",              "--noise-byte",   "0x31:200:answer", "--announce-once",
                                     "--reset-on-first-y", "--ack-before-write"};
    // These pointers lead into the strings of args, so args must not be changed or resized after
    // this.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    TSimOptions options;
    std::string error;
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error), TParseResult::Run) << error;
    const TDeviceConfig& d = options.Device;
    EXPECT_EQ(d.RepeatReply.Letter, 'Q') << "the variant's announce, the variant given after";
    EXPECT_EQ(d.RepeatReply.Index, 100);
    EXPECT_EQ(d.RepeatReply.Delay, 1000);
    EXPECT_EQ(d.NoiseByte.Byte, 0x31);
    EXPECT_EQ(d.NoiseByte.Frame, 200);
    EXPECT_TRUE(d.NoiseByte.BeforeAnswer);
    EXPECT_TRUE(d.AnnounceOnce);
    EXPECT_TRUE(d.ResetOnFirstY);
    EXPECT_TRUE(d.AckBeforeWrite);
    EXPECT_EQ(d.BusyHearing, TBusyHearing::All) << "the default";

    // The third field may also be a number, a delay in milliseconds in place of the word "answer".
    // The byte is given in decimal this time.
    std::string program = "bootsim", option = "--noise-byte", value = "88:5:1";
    char* timed[] = {program.data(), option.data(), value.data(), nullptr};
    TSimOptions other;
    ASSERT_EQ(ParseOptions(3, timed, other, error), TParseResult::Run) << error;
    EXPECT_EQ(other.Device.NoiseByte.Byte, 88);
    EXPECT_EQ(other.Device.NoiseByte.Frame, 5);
    EXPECT_EQ(other.Device.NoiseByte.Delay, 1000);
    EXPECT_FALSE(other.Device.NoiseByte.BeforeAnswer);
}

} // namespace
