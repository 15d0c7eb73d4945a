// The upload session in process: the window's ticks against a scripted
// device, from the image's preparation to the end bytes.

#include "Desktop.h"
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

// --- the reaction table: every device byte in every state from 2 to 5 -----

struct TReactionCase {
    const char* name;
    int32_t state;
    std::string deviceSends;
    std::string sent;
    int32_t stateAfter;
    std::string caption;  // empty: the caption of the waiting stage stays
};

class UploadReaction : public UploadSession, public ::testing::WithParamInterface<TReactionCase> {};

TEST_P(UploadReaction, AnswersTheByteWhateverTheState)
{
    const TReactionCase& c = GetParam();
    TSessionRig rig(TenBlocks);
    rig.Tick();
    ASSERT_EQ(rig.Window->UploadState, 2);
    rig.Window->UploadState = c.state;
    rig.Port.DeviceSends(c.deviceSends);
    rig.Tick();
    EXPECT_EQ(rig.Port.Log, c.sent);
    EXPECT_EQ(rig.Window->UploadState, c.stateAfter);
    EXPECT_EQ(rig.Window->Caption(), c.caption.empty() ? "Upload (waiting for connection)" : c.caption);
    EXPECT_EQ(rig.Port.Unread(), 0u);
}

std::vector<TReactionCase> ReactionCases()
{
    std::vector<TReactionCase> cases;
    for (int32_t state = 2; state <= 5; ++state) {
        const std::string s = std::to_string(state);
        cases.push_back({"Announce", state, "1", "Y", 3, "Upload (starting bootloader)"});
        cases.push_back({"Ready", state, "O", "D", 4, "Upload (erasing FLASH memory)"});
        cases.push_back({"Erased", state, "D", "P", 5, "Upload (programming FLASH memory)"});
        cases.push_back({"PageSize", state, "P\x00\x80"s, "[01]", state, ""});
        // No frame is out: an acknowledgement is stale, and no frame goes out on it.
        cases.push_back({"AcceptedWithNoFrameOut", state, "N", "", state, ""});
        cases.push_back({"RejectedWithNoFrameOut", state, "X", "", state, ""});
        cases.push_back({"Other", state, "Q", "", state, ""});
        cases.push_back({"Erase", state, "E", "", state, ""});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Session, UploadReaction, ::testing::ValuesIn(ReactionCases()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "InState" + std::to_string(info.param.state);
                         });

// --- input that waits behind a reply ----------------------------------------

// The device answers each command once and waits: bytes queued behind the
// reply the session answers left the device before it heard the answer, and
// answering them would send commands it never asked for.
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
        TQueuedCase{"RepliesQueuedTogether", "1OD", "ODP\x00\x10NNN"s, "YDP[01][02][03]EE"},
        TQueuedCase{"PageSizeKeptWithItsP", "P\x00\x10P\x00\x10"s, "NNN", "[01][02][03]EE"},
        TQueuedCase{"AcknowledgementsQueued", "P\x00\x10"s, "NNN", "[01][02][03]EE"},
        TQueuedCase{"NoiseLeavesTheReplyBehindIt", "\x00Z1"s, "ODP\x00\x10NNN"s, "YDP[01][02][03]EE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies that come again, one at a time: a device that answers every
// command repeats what the session sent twice. Once programming is ordered
// a repeated 'O' or 'D' gets nothing: it would erase the blocks sent so far
// or restart the device's block count behind the session's back.
INSTANTIATE_TEST_SUITE_P(
    Repeated, UploadQueued,
    ::testing::Values(
        TQueuedCase{"AnnounceCrossedTheAnswer", "", "11ODP\x00\x10NNN"s, "YDP[01][02][03]EE"},
        TQueuedCase{"AnnouncedAgainWithoutReplying", "", "111ODP\x00\x10NNN"s, "YYDP[01][02][03]EE"},
        TQueuedCase{"ReadyAndErasedSaidTwice", "", "11OODDP\x00\x10NNN"s, "YDDP[01][02][03]EE"},
        TQueuedCase{"ReadyAfterProgrammingOrdered", "", "1ODOP\x00\x10NONN"s, "YDP[01][02][03]EE"},
        TQueuedCase{"ErasedAfterProgrammingOrdered", "", "1ODDP\x00\x10NDNN"s, "YDP[01][02][03]EE"},
        TQueuedCase{"RestartedWhileProgramming", "", "1ODP\x00\x10N1ODP\x00\x10NNN"s,
                    "YDP[01][02]YDP[01][02][03]EE"}),
    [](const auto& info) { return std::string(info.param.name); });

// An announce that crossed the 'Y' on the line waits in the port with the
// device's reply behind it: the reply is kept and answered, or a unit that
// answers the first 'Y' only would wait for ever.
TEST_F(UploadSession, ReplyBehindACrossingAnnounceIsAnswered)
{
    TSessionRig rig(HexWithBlocks(BlockRange(0, 3)));
    rig.Port.DeviceSends("1");
    rig.Ticks(2);
    ASSERT_EQ(rig.Port.Log, "Y");
    rig.Port.DeviceQueues("1O");
    rig.Ticks(2);
    EXPECT_EQ(rig.Port.Log, "YD");
    EXPECT_EQ(rig.Window->UploadState, 4);
}

TEST_F(UploadSession, QueuedAcknowledgementsSendOneFrame)
{
    TSessionRig rig(HexWithBlocks(BlockRange(0, 3)));
    rig.Port.DeviceSends("1ODP\x00\x10"s);
    rig.Drain();
    rig.Port.DeviceQueues("NNN");
    rig.Ticks(5);
    EXPECT_EQ(rig.Port.Log, "YDP[01][02]");
    EXPECT_EQ(rig.Window->BlockIndex, 1);
    EXPECT_EQ(rig.Port.Discarded, 2);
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

// A variant character that is also a command letter gets both answers, the
// announce first.
TEST_F(UploadSession, VariantEqualToACommandLetterIsAnnounceFirst)
{
    TSessionRig rig(TenBlocks, 'O');
    rig.Port.DeviceSends("O");
    rig.Tick();
    EXPECT_EQ(rig.Port.Log, "YD");
    EXPECT_EQ(rig.Window->UploadState, 4);
    EXPECT_EQ(rig.Window->Caption(), "Upload (erasing FLASH memory)");
}

TEST_F(UploadSession, IdleAndFailedStatesLeaveTheDeviceAlone)
{
    for (int32_t state : {0, -1}) {
        TSessionRig rig(TenBlocks);
        rig.Window->UploadState = state;
        rig.Port.DeviceSends("1ODN");
        rig.Ticks(10);
        EXPECT_EQ(rig.Port.Log, "") << "state " << state;
        EXPECT_EQ(rig.Port.Unread(), 4u) << "state " << state;
        EXPECT_EQ(rig.Window->UploadState, state);
    }
}

// --- ticks --------------------------------------------------------------------

TEST_F(UploadSession, FirstTickPreparesAndPolls)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1");
    rig.Tick();
    EXPECT_EQ(rig.Window->UploadState, 3);
    EXPECT_EQ(rig.Window->BlockCount, 10);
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
    EXPECT_EQ(rig.Window->UploadState, 5);
}

TEST_F(UploadSession, AnnounceAgainStartsTheBootloaderTextsOver)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1ODP\x00\x80NN1"s);
    rig.Drain();
    EXPECT_EQ(rig.Port.Log, "YDP[01][02][03]Y");
    EXPECT_EQ(rig.Window->UploadState, 3);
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
    EXPECT_EQ(frames, c.framesSent);
    EXPECT_EQ(rig.Window->BlockCount, c.framesSent);
    EXPECT_EQ(rig.Window->PageSize, c.pageSize);
    EXPECT_TRUE(rig.Port.ChecksumsRight);
    ASSERT_GE(rig.Port.Log.size(), 2u);
    EXPECT_EQ(rig.Port.Log.substr(rig.Port.Log.size() - 2), "EE");
    EXPECT_FALSE(rig.Window->Visible()) << "the window asks to close after the end bytes";
    // Frame n holds image block n, and nothing from outside the image.
    for (int n = 0; n < frames; ++n)
        ASSERT_EQ(0, std::memcmp(rig.Port.Frames[static_cast<size_t>(n)].data() + 1,
                                 rig.Window->FlashImage.Image + n * 16, 16))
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

TEST_F(UploadSession, RejectedBlockIsSentAgain)
{
    TSessionRig rig(TenBlocks);
    rig.Port.DeviceSends("1ODP\x00\x80NXXN"s);
    rig.Drain();
    EXPECT_EQ(rig.Port.Log, "YDP[01][02][02][02][03]");
    EXPECT_EQ(rig.Window->BlockIndex, 2);
}

TEST_F(UploadSession, SecondPageSizeStartsAgainFromBlockZero)
{
    TSessionRig rig(HexWithBlocks(BlockRange(0, 100)));
    rig.Port.DeviceSends("1ODP\x01\x00NNP\x00\x80N"s);
    rig.Drain();
    EXPECT_EQ(rig.Port.Log, "YDP[01][02][03][01][02]");
    EXPECT_EQ(rig.Window->BlockCount, 112);  // 112 is already whole 128-byte pages
    EXPECT_EQ(rig.Window->PageSize, 128);
}

// 'N' and 'X' answer a frame: before the first frame, and after the device
// announced itself again, they get no frame, and no end bytes.
TEST_F(UploadSession, AcknowledgementWithNoFrameOutIsIgnored)
{
    TSessionRig single(HexWithBlocks({0}));
    single.Window->Show();
    single.Port.DeviceSends("NXN");
    single.Ticks(5);
    EXPECT_EQ(single.Port.Log, "");
    EXPECT_FALSE(single.Window->EndBytesSent);
    EXPECT_TRUE(single.Window->Visible());

    TSessionRig restarted(TenBlocks);
    restarted.Port.DeviceSends("1ODP\x00\x80N1NXODP\x00\x80N"s);
    restarted.Drain();
    EXPECT_EQ(restarted.Port.Log, "YDP[01][02]YDP[01][02]");
}

// A page-size byte that never comes: no block leaves on a guessed size, and
// the next complete 'P' starts the programming.
TEST_F(UploadSession, MissingPageSizeByteWaitsForTheNextStart)
{
    for (const std::string& partial : {std::string("P"), "P\x01"s}) {
        TSessionRig rig(TenBlocks);
        rig.Port.DeviceSends("1OD" + partial);
        rig.Drain();
        rig.Ticks(5);
        EXPECT_EQ(rig.Port.Log, "YDP");
        EXPECT_EQ(rig.Window->PageSize, 0);
        EXPECT_EQ(rig.Window->BlockCount, 10);
        rig.Port.DeviceSends("P\x00\x80"s);
        rig.Drain();
        EXPECT_EQ(rig.Port.Log, "YDP[01]");
        EXPECT_EQ(rig.Window->BlockCount, 16);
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
    EXPECT_EQ(rig.Window->UploadState, -1);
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
    Desktop::SetScript([&] {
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
    Desktop::SetScript([] {});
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
    Desktop::SetScript([&] {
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
