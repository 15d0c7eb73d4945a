// The upload session in process: the window's ticks against a scripted
// device, from the image's preparation to the end bytes.

#include "Desktop.h"
#include "MessageLoop.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string TenBlocks = HexWithBlocks(BlockRange(0, 10));

class UploadSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        Desktop::Reset();
        Application->Initialize();
    }
};

// --- the exchange: one reply taken for each command, nothing unasked answered --

// The device's replies arrive one at a time, each after the session's answer
// to the one before could have crossed the line.
struct TExchangeCase {
    const char* name;
    std::string replies;
    std::string sent;
};

class UploadExchange : public UploadSession, public ::testing::WithParamInterface<TExchangeCase> {};

TEST_P(UploadExchange, AnswersWhatTheUnitAsks)
{
    const TExchangeCase& c = GetParam();
    TSessionRig rig(HexWithBlocks(BlockRange(0, 3)));
    rig.Port.DeviceSends(c.replies);
    rig.Drain();
    rig.Ticks(3);
    EXPECT_EQ(rig.Port.Log, c.sent);
    EXPECT_FALSE(rig.Window->Session.LineTooNoisy());
}

INSTANTIATE_TEST_SUITE_P(
    Session, UploadExchange,
    ::testing::Values(
        TExchangeCase{"Normal", "1ODP\x00\x10NNN"s, "YDP[01][02][03]EE"},
        TExchangeCase{"StraightToProgramming", "1P\x00\x10NNN"s, "Y[01][02][03]EE"},
        TExchangeCase{"RejectedFrameSentAgain", "1ODP\x00\x10NXN"s "N"s, "YDP[01][02][02][03]EE"},
        // Nothing is out before the announce: replies get no answer.
        TExchangeCase{"RepliesBeforeTheAnnounce", "ODP\x00\x10NX"s, ""},
        // An announce after the 'Y' could cross the line is answered again:
        // the unit did not hear it, or started over; a unit that heard the
        // first takes no harm from a second.
        TExchangeCase{"AnnouncedAgainWithoutReplying", "111ODP\x00\x10NNN"s, "YYYDP[01][02][03]EE"},
        // Between the erase and the first frame the program order sets the
        // unit's count whatever came before it.
        TExchangeCase{"ReadyAndErasedSaidTwiceBeforeTheFirstFrame", "1ODDOP\x00\x10NNN"s, "YDP[01][02][03]EE"},
        // A 'P' said again once the frame could reach the unit may answer a
        // data byte of it: the unit's count started over.
        TExchangeCase{"PageSizeSaidAgainLate", "1ODP\x00\x10P\x00\x10"s, "YDP[01][ff]"},
        TExchangeCase{"AcknowledgementsBeforeTheFirstFrame", "1ODNXP\x00\x10NNN"s, "YDP[01][02][03]EE"},
        // One announce during programming may be noise: the frame out keeps
        // its answer. Two are a restart: the session starts over.
        TExchangeCase{"OneAnnounceDuringProgramming", "1ODP\x00\x10N1NN"s, "YDP[01][02][03]EE"},
        TExchangeCase{"RestartedWhileProgramming", "1ODP\x00\x10N11ODP\x00\x10NNN"s, "YDP[01][02]YDP[01][02][03]EE"},
        // Whatever the unit says once frames go out and no repeat explains
        // it, the session starts over: the filler goes out.
        TExchangeCase{"ReadyDuringProgramming", "1ODP\x00\x10NO"s, "YDP[01][02][ff]"},
        TExchangeCase{"ErasedDuringProgramming", "1ODP\x00\x10ND"s, "YDP[01][02][ff]"},
        TExchangeCase{"ProgrammingDuringProgramming", "1ODP\x00\x10NP\x00\x10"s, "YDP[01][02][ff]"},
        TExchangeCase{"GarbledAnswer", "1ODP\x00\x10N\x00"s, "YDP[01][02][ff]"},
        // One bit from 'N' is 'N' ('X' is three away); one bit from 'X' may
        // be either.
        TExchangeCase{"OneBitFromAccepted", "1ODP\x00\x10N\x4CN"s, "YDP[01][02][03]EE"},
        TExchangeCase{"OneBitFromRejected", "1ODP\x00\x10N\x5A"s, "YDP[01][02][ff]"},
        TExchangeCase{"StrayReadyAtAUnitStraightInProgramming", "1P\x00\x10NO"s, "Y[01][02][ff]"},
        TExchangeCase{"RestartedUnitReadyAfterAnnouncing", "1ODP\x00\x10N1O"s, "YDP[01][02][ff]"},
        TExchangeCase{"GarbledWhileErasing", "1O\x45"s, "YD[ff]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that wait in the port together with the reply answered left the
// unit before it could hear the answer: they answer nothing.
struct TQueuedCase {
    const char* name;
    std::string queued;   // waiting in the port together at the first poll
    std::string replies;  // then sent one at a time
    std::string sent;
};

class UploadQueued : public UploadSession, public ::testing::WithParamInterface<TQueuedCase> {};

TEST_P(UploadQueued, OneAnswerForWhatWaitsTogether)
{
    const TQueuedCase& c = GetParam();
    TSessionRig rig(HexWithBlocks(BlockRange(0, 3)));
    rig.Tick();
    rig.Port.DeviceQueues(c.queued);
    rig.Port.DeviceSends(c.replies);
    rig.Drain();
    rig.Ticks(3);
    EXPECT_EQ(rig.Port.Log, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Session, UploadQueued,
    ::testing::Values(
        TQueuedCase{"AnnouncesQueuedAtTheStart", "11111", "ODP\x00\x10NNN"s, "YDP[01][02][03]EE"},
        TQueuedCase{"RepliesQueuedWithTheAnnounce", "1OD", "ODP\x00\x10NNN"s, "YDP[01][02][03]EE"},
        TQueuedCase{"NoiseLeavesTheAnnounceBehindIt", "\x00Z1"s, "ODP\x00\x10NNN"s, "YDP[01][02][03]EE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies that come in the port together during programming.
TEST_F(UploadSession, RepeatedAcknowledgementSendsOneFrame)
{
    TSessionRig rig(HexWithBlocks(BlockRange(0, 3)));
    rig.Port.DeviceSends("1ODP\x00\x10"s);
    rig.Drain();
    rig.Port.DeviceQueues("NN");
    rig.Ticks(5);
    EXPECT_EQ(rig.Port.Log, "YDP[01][02]");
    EXPECT_EQ(rig.Window->Session.BlockIndex, 1);
    EXPECT_FALSE(rig.Window->Session.LineTooNoisy());
}

// An 'X' right behind the 'N' answered: one of them answers the frame
// before, and the unit may hold that frame elsewhere than the session
// thinks. The session starts over; no box, no end bytes.
TEST_F(UploadSession, ConflictingAnswersStartOver)
{
    TSessionRig rig(HexWithBlocks(BlockRange(0, 3)));
    rig.Window->Show();
    rig.Port.DeviceSends("1ODP\x00\x10N"s);
    rig.Drain();
    ASSERT_EQ(rig.Port.Log, "YDP[01][02]");
    rig.Port.DeviceQueues("NX");
    rig.Ticks(3);
    EXPECT_EQ(rig.Port.Log, "YDP[01][02][03][ff]");
    EXPECT_FALSE(rig.Window->Session.LineTooNoisy());
    EXPECT_FALSE(rig.Window->Session.EndBytesSent());
    EXPECT_TRUE(rig.Window->Visible());
    EXPECT_TRUE(Desktop::MessageBoxes().empty());
}

// A command byte lost on the line is asked for by nobody: 'Y' and 'P' go
// again after a quarter of a second unanswered; the erase never does while
// one may still run, nor a frame, as one the unit did get would be
// programmed twice.
struct TResendCase {
    const char* name;
    std::string replies;
    std::string sentAgain;  // after the replies, when nothing more comes
};

class UploadResend : public UploadSession, public ::testing::WithParamInterface<TResendCase> {};

TEST_P(UploadResend, UnansweredCommandGoesAgain)
{
    const TResendCase& c = GetParam();
    TSessionRig rig(HexWithBlocks(BlockRange(0, 3)));
    rig.Port.DeviceSends(c.replies);
    rig.Drain();
    const std::string before = rig.Port.Log;
    rig.Ticks(20);  // 200 ms
    EXPECT_EQ(rig.Port.Log, before);
    rig.Ticks(10);
    EXPECT_EQ(rig.Port.Log, before + c.sentAgain);
}

INSTANTIATE_TEST_SUITE_P(Session, UploadResend,
                         ::testing::Values(TResendCase{"AnswerToTheAnnounce", "1", "Y"},
                                           TResendCase{"EraseNever", "1O", ""}, TResendCase{"Program", "1OD", "P"},
                                           TResendCase{"FrameNever", "1ODP\x00\x10"s, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The page size is waited for however late it comes.
TEST_F(UploadSession, LatePageSizeIsWaitedFor)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1ODP");
    rig.Drain();
    rig.Ticks(100);  // a second
    EXPECT_EQ(rig.Port.Log, "YDP");
    rig.Port.DeviceQueues("\x00"s);
    rig.Ticks(50);
    rig.Port.DeviceQueues("\x80"s);
    rig.Tick();
    EXPECT_EQ(rig.Port.Log, "YDP[01]");
    EXPECT_EQ(rig.Window->Session.PageSize, 128);
    EXPECT_EQ(rig.Window->Session.BlockCount, 16);
}

// What the session tells its observers, in order, however the unit comes
// to programming: first, as it is added, the stage as it stands.
class TRecordingObserver : public TUploadObserver {
public:
    void StageEntered(int32_t state, const TUploadTexts& texts) override
    {
        Events.push_back("stage " + std::to_string(state) + " " + texts.Caption);
    }
    void FirstFrameSent() override { Events.push_back("first frame"); }
    void BlocksAcknowledged(int32_t done, int32_t count) override
    {
        Events.push_back("blocks " + std::to_string(done) + "/" + std::to_string(count));
    }
    void SessionEnded(TUploadEnd how) override { Events.push_back("ended " + std::to_string(static_cast<int>(how))); }

    std::vector<std::string> Events;
};

TEST_F(UploadSession, ObserversHearStagesBlocksAndTheEnd)
{
    const std::vector<std::string> programming = {"first frame", "blocks 0/2", "blocks 1/2", "blocks 2/2", "ended 0"};
    for (const auto& [replies, stages] :
         {std::pair<std::string, std::vector<std::string>>{"1ODP\x00\x10NN"s,
                                                           {"stage 3 Upload (starting bootloader)",
                                                            "stage 4 Upload (erasing FLASH memory)",
                                                            "stage 5 Upload (programming FLASH memory)"}},
          {"1P\x00\x10NN"s, {"stage 3 Upload (starting bootloader)", "stage 5 Upload (programming FLASH memory)"}}}) {
        TSessionRig rig(HexWithBlocks(BlockRange(0, 2)));
        TRecordingObserver observer;
        rig.Window->AddObserver(&observer);
        rig.Window->Show();
        rig.Port.DeviceSends(replies);
        rig.Drain();
        rig.Ticks(30);  // the moment after the end bytes
        std::vector<std::string> expected = {"stage 1 Upload (waiting for connection)"};
        expected.insert(expected.end(), stages.begin(), stages.end());
        expected.insert(expected.end(), programming.begin(), programming.end());
        EXPECT_EQ(observer.Events, expected) << replies.size();
        EXPECT_EQ(rig.Window->Caption(), "Upload (programming FLASH memory)");
    }
}

// Cancel as a call ends the modal loop as the button does.
TEST_F(UploadSession, CancelEndsTheModalLoop)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1O");
    MessageLoop::SetScript([&] {
        if (rig.Window->Caption() == "Upload (erasing FLASH memory)")
            rig.Window->Cancel();
    });
    EXPECT_EQ(rig.Window->ShowModal(), mrCancel);
    EXPECT_EQ(rig.Port.Log, "YD");
}

TEST_F(UploadSession, StagesSetTheirLabels)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1");
    rig.Tick();
    EXPECT_EQ(rig.Window->LabelInfo->Caption(), "Start of Bootloader...");
    EXPECT_EQ(rig.Window->LabelInfo1->Caption(), "5) Wait until succesfully uploaded...");
    EXPECT_EQ(rig.Window->LabelInfo2->Caption(), "         Don't cancel !");
    rig.Port.DeviceSends("O");
    rig.Tick();
    EXPECT_EQ(rig.Window->LabelInfo->Caption(), "Erasing FLASH memory...");
    rig.Port.DeviceSends("D");
    rig.Tick();
    EXPECT_EQ(rig.Window->LabelInfo->Caption(), "Programming FLASH memory...");
    EXPECT_EQ(rig.Window->LabelInfo1->Caption(), "5) Wait until succesfully uploaded...");
    EXPECT_EQ(rig.Window->LabelInfo2->Caption(), "         Don't cancel !");
}

TEST_F(UploadSession, WindowWaitsWithTheWaitingTextsAndAnEmptyBar)
{
    TSessionRig rig(TenBlocks);
    rig.Ticks(50);
    EXPECT_EQ(rig.Window->Caption(), "Upload (waiting for connection)");
    EXPECT_EQ(rig.Window->LabelInfo->Caption(), "Waiting for connection...");
    EXPECT_EQ(rig.Window->LabelInfo1->Caption(), "4) Switch off and on ingnition...");
    EXPECT_EQ(rig.Window->LabelInfo2->Caption(), "If no reaction - try repeatly and for longer time");
    EXPECT_EQ(rig.Window->ProgressBar->Position(), 0);
    EXPECT_EQ(rig.Port.Log, "");
}

TEST_F(UploadSession, IdleAndFailedStatesLeaveTheDeviceAlone)
{
    for (int32_t state : {0, -1}) {
        TSessionRig rig(TenBlocks);
        rig.Window->Session.UploadState = state;
        rig.Port.DeviceSends("1ODN");
        rig.Ticks(10);
        EXPECT_EQ(rig.Port.Log, "") << "state " << state;
        EXPECT_EQ(rig.Port.Unread(), 4u) << "state " << state;
        EXPECT_EQ(rig.Window->Session.UploadState, state);
    }
}

// --- ticks --------------------------------------------------------------------

TEST_F(UploadSession, FirstTickPreparesAndPolls)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1");
    rig.Tick();
    EXPECT_EQ(rig.Window->Session.UploadState, 3);
    EXPECT_EQ(rig.Window->Session.BlockCount, 10);
    EXPECT_EQ(rig.Port.Log, "Y");
}

TEST_F(UploadSession, WaitingBytesAreHandledOneATickInOrder)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1OD");
    rig.Tick();
    EXPECT_EQ(rig.Port.Log, "Y");
    rig.Tick();
    EXPECT_EQ(rig.Port.Log, "YD");
    rig.Tick();
    EXPECT_EQ(rig.Port.Log, "YDP");
    EXPECT_EQ(rig.Window->Session.UploadState, 5);
}

TEST_F(UploadSession, AnnounceAgainStartsTheBootloaderTextsOver)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1ODP\x00\x80NN11"s);
    rig.Drain();
    EXPECT_EQ(rig.Port.Log, "YDP[01][02][03]Y");
    EXPECT_EQ(rig.Window->Session.UploadState, 3);
    EXPECT_EQ(rig.Window->Caption(), "Upload (starting bootloader)");
    EXPECT_EQ(rig.Window->LabelInfo->Caption(), "Start of Bootloader...");
}

// --- blocks, pages and the end -------------------------------------------------

// Answers every frame with 'N' until the end bytes, as a device that takes
// everything; returns the number of frames.
int RunToTheEnd(TSessionRig& rig, uint16_t pageSize)
{
    rig.Port.DeviceSends(std::string("1OD") + "P" + static_cast<char>(pageSize >> 8) +
                         static_cast<char>(pageSize & 0xFF));
    rig.Drain();
    for (int guard = 0; guard < 2000 && rig.Window->Visible(); ++guard) {
        if (rig.Port.Log.size() >= 2 && rig.Port.Log.compare(rig.Port.Log.size() - 2, 2, "EE") == 0)
            break;
        rig.Port.DeviceSends("N");
        rig.Tick();
    }
    return static_cast<int>(rig.Port.Frames.size());
}

struct TPagingCase {
    const char* name;
    std::vector<int> blocks;  // the programmed blocks
    uint16_t pageSize;
    int32_t framesSent;  // blocks 0 to framesSent - 1, one frame each
};

class UploadPaging : public UploadSession, public ::testing::WithParamInterface<TPagingCase> {};

TEST_P(UploadPaging, SendsEveryBlockOfWholePagesAndEnds)
{
    const TPagingCase& c = GetParam();
    TSessionRig rig(HexWithBlocks(c.blocks));
    rig.Window->Show();
    const int frames = RunToTheEnd(rig, c.pageSize);
    rig.Ticks(30);  // the moment after the end bytes
    EXPECT_EQ(frames, c.framesSent);
    EXPECT_EQ(rig.Window->Session.BlockCount, c.framesSent);
    EXPECT_EQ(rig.Window->Session.PageSize, c.pageSize);
    EXPECT_TRUE(rig.Port.ChecksumsRight);
    ASSERT_GE(rig.Port.Log.size(), 2u);
    EXPECT_EQ(rig.Port.Log.substr(rig.Port.Log.size() - 2), "EE");
    EXPECT_FALSE(rig.Window->Visible()) << "the window asks to close after the end bytes";
    // Frame n holds image block n, and nothing from outside the image.
    for (int n = 0; n < frames; ++n)
        ASSERT_EQ(0, std::memcmp(rig.Port.Frames[static_cast<size_t>(n)].data() + 1,
                                 rig.Window->Session.FlashImage.Image + n * 16, 16))
            << "frame " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Session, UploadPaging,
    ::testing::Values(TPagingCase{"Hundred256", BlockRange(0, 100), 256, 112},
                      TPagingCase{"Hundred128", BlockRange(0, 100), 128, 104},
                      TPagingCase{"Page40IsTwoBlocks", BlockRange(0, 101), 40, 102},
                      TPagingCase{"WholePagesUnchanged", BlockRange(0, 96), 128, 96},
                      TPagingCase{"PageZeroNoRounding", BlockRange(0, 100), 0, 100},
                      TPagingCase{"PageBelowOneBlock", BlockRange(0, 100), 15, 100},
                      TPagingCase{"PageOfOneBlock", BlockRange(0, 99), 16, 99},
                      TPagingCase{"RoundingCappedAtTheImage", BlockRange(0, 1000), 512, 1008},
                      TPagingCase{"LargestPage", BlockRange(0, 3), 65535, 1008},
                      TPagingCase{"FullImage", BlockRange(0, 1008), 128, 1008},
                      TPagingCase{"GapBeforeTheLastBlock", {0, 1, 2, 50}, 16, 51},
                      TPagingCase{"OnlyTheLastBlock", {1007}, 128, 1008},
                      TPagingCase{"OneBlock", {0}, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The bar shows the block just acknowledged, never 100 before the end.
TEST_F(UploadSession, ProgressFollowsTheAcknowledgedBlocks)
{
    for (const auto& [blocks, last] : {std::pair{8, 87}, std::pair{112, 99}}) {
        TSessionRig rig(HexWithBlocks(BlockRange(0, blocks)));
        rig.Port.DeviceSends("1ODP\x00\x00"s);
        rig.Drain();
        int highest = 0;
        while (rig.Port.Log.find("EE") == std::string::npos) {
            rig.Port.DeviceSends("N");
            rig.Tick();
            highest = std::max(highest, rig.Window->ProgressBar->Position());
        }
        EXPECT_EQ(rig.Window->ProgressBar->Position(), last) << blocks << " blocks";
        EXPECT_EQ(highest, last);
    }
}

TEST_F(UploadSession, ErasedBlockHasChecksumF0)
{
    const uint8_t erased[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(TUpload::BlockChecksum(erased, 16), 0x0FF0);

    TSessionRig rig(HexWithBlocks({0, 2}));  // block 1 is a gap
    rig.Port.DeviceSends("1ODP\x00\x00N"s);
    rig.Drain();
    ASSERT_EQ(rig.Port.Frames.size(), 2u);
    EXPECT_EQ(rig.Port.Frames[1][1], 0xFF);
    EXPECT_EQ(rig.Port.Frames[1][17], 0xF0);
}

// --- a failed preparation --------------------------------------------------------

struct TPrepareFailure {
    const char* name;
    std::string hexText;
    const char* message;
};

class UploadPrepareFailure : public UploadSession, public ::testing::WithParamInterface<TPrepareFailure> {};

// The box's own loop delivers ticks: they must find the state failed already,
// or the failure would show again from inside its own box.
TEST_P(UploadPrepareFailure, ShowsItsMessageOnceAndCloses)
{
    const TPrepareFailure& c = GetParam();
    TSessionRig rig(c.hexText);
    rig.Window->Show();
    rig.Port.DeviceSends("1");
    rig.Tick();
    EXPECT_EQ(rig.Window->Session.UploadState, -1);
    EXPECT_EQ(Desktop::MessageBoxes(), std::vector<std::string>{c.message});
    EXPECT_FALSE(rig.Window->Visible());
    rig.Ticks(5);
    EXPECT_EQ(Desktop::MessageBoxes().size(), 1u);
    EXPECT_EQ(rig.Port.Log, "");
}

INSTANTIATE_TEST_SUITE_P(
    Session, UploadPrepareFailure,
    ::testing::Values(TPrepareFailure{"Empty", ":00000001FF\n", "Empty hex file !"},
                      TPrepareFailure{"OnlyErasedBytes", ":02000000FFFF00\n:00000001FF\n", "Empty hex file !"},
                      TPrepareFailure{"BadChecksum", ":0200000011220A\n:00000001FF\n",
                                      "Checksum error (line:1) !"},
                      TPrepareFailure{"UnknownRecordType", ":00000003FD\n:00000001FF\n", "Unknown rectype (line:1) !"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// --- the window shown modally ----------------------------------------------------

namespace {

enum class TUserEnds { CancelButton, EscapeKey, CloseBox };

struct TCancelCase {
    const char* name;
    std::string deviceSends;  // before the user acts
    const char* stageCaption;
    TUserEnds how;
};

class UploadCancel : public UploadSession, public ::testing::WithParamInterface<TCancelCase> {};

// The user ends the window once the stage shows; the device then sends on,
// and nothing more goes to it.
TEST_P(UploadCancel, EndsTheLoopAndSendsNothingMore)
{
    const TCancelCase& c = GetParam();
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends(c.deviceSends);
    std::string sentWhenEnded;
    bool ended = false;
    MessageLoop::SetScript([&] {
        if (ended || rig.Window->Caption() != c.stageCaption || !rig.Port.Incoming.empty())
            return;
        ended = true;
        sentWhenEnded = rig.Port.Log;
        rig.Port.DeviceSends("1ODNNNN");
        switch (c.how) {
        case TUserEnds::CancelButton:
            rig.Window->ButtonCancel->Click();
            break;
        case TUserEnds::EscapeKey:
            rig.Window->UserPressedEscape();
            break;
        case TUserEnds::CloseBox:
            rig.Window->TForm::Close();  // what the frame's close box asks
            break;
        }
    });
    EXPECT_EQ(rig.Window->ShowModal(), mrCancel);
    ASSERT_TRUE(ended);
    EXPECT_EQ(rig.Port.Log, sentWhenEnded);
    EXPECT_FALSE(rig.Window->Visible());
}

INSTANTIATE_TEST_SUITE_P(
    Session, UploadCancel,
    ::testing::Values(TCancelCase{"WaitingByCancel", "", "Upload (waiting for connection)", TUserEnds::CancelButton},
                      TCancelCase{"ErasingByCancel", "1O", "Upload (erasing FLASH memory)", TUserEnds::CancelButton},
                      TCancelCase{"ProgrammingByCancel", "1ODP\x00\x80N"s, "Upload (programming FLASH memory)",
                                  TUserEnds::CancelButton},
                      TCancelCase{"ProgrammingByEscape", "1ODP\x00\x80N"s, "Upload (programming FLASH memory)",
                                  TUserEnds::EscapeKey},
                      TCancelCase{"ErasingByCloseBox", "1O", "Upload (erasing FLASH memory)", TUserEnds::CloseBox}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadSession, FinishedUploadEndsTheModalLoopAsCancelDoes)
{
    TSessionRig rig(HexWithBlocks({0, 1}));
    rig.Port.DeviceSends("1ODP\x00\x00NN"s);
    MessageLoop::SetScript([] {});
    EXPECT_EQ(rig.Window->ShowModal(), mrCancel);
    EXPECT_EQ(rig.Port.Log, "YDP[01][02]EE");
}

// While an upload window borrows the main window's things, the main window
// cannot be closed; afterwards it can.
TEST_F(UploadSession, MainWindowStaysWhileTheUploadWindowIsShown)
{
    TForm main(nullptr);
    Application->MainForm = &main;
    int mainCloses = 0;
    main.OnClose = [&](TObject*, TCloseAction&) { ++mainCloses; };
    main.Show();

    TSessionRig rig(TenBlocks);
    int rounds = 0;
    MessageLoop::SetScript([&] {
        if (++rounds == 1)
            main.Close();
        else
            rig.Window->ButtonCancel->Click();
    });
    rig.Window->ShowModal();
    EXPECT_EQ(mainCloses, 0);
    EXPECT_TRUE(main.Visible());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(main.Enabled());

    main.Close();
    EXPECT_EQ(mainCloses, 1);
    EXPECT_TRUE(Application->Terminated());
    Application->MainForm = nullptr;
}

}  // namespace
