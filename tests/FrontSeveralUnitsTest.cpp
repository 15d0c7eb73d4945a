// bootload-uploader with several --port: a session a unit, at once, each in
// a child process; the lines, the closing table, the JSON Lines, a cancel
// and a session that dies.

#include "FrontTestSupport.h"

namespace {

TEST_F(FrontSeveralUnits, FlashesEveryUnitAndTellsWhichOneWasLost)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--vanish-after", "3"}, {}}));
    TFront front(Dir, Arguments(release));
    EXPECT_EQ(front.Wait(), 5) << front.Out() << front.Err();
    EXPECT_EQ(Units[0].WaitForExit(10s), 0);
    EXPECT_EQ(Units[1].WaitForExit(10s), 4);
    EXPECT_EQ(Units[2].WaitForExit(10s), 0);
    EXPECT_TRUE(UnitHoldsTheImage(0));
    EXPECT_TRUE(UnitHoldsTheImage(2));
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                Port(1).string() + " port lost 4/24",
                                                                Port(2).string() + " uploaded 24/24"}))
        << front.Out();
    for (size_t i = 0; i < Units.size(); ++i)
        EXPECT_NE(front.Out().find(Port(i).string() + ": Upload (programming FLASH memory)\n"), std::string::npos);
    EXPECT_EQ(front.Err(), Port(1).string() + ": [Error] Port " + Port(1).string() + " lost !\n");
    EXPECT_EQ(front.Out().find_first_of("\r\x1b"), std::string::npos) << "redrawn off a terminal";
}

// Quiet: the sessions' errors and the closing table, nothing more.
TEST_F(FrontSeveralUnits, QuietShowsOnlyTheErrorsAndTheTable)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--vanish-after", "3"}}));
    std::vector<std::string> args = Arguments(release);
    args.push_back("--quiet");
    TFront front(Dir, args);
    EXPECT_EQ(front.Wait(), 5) << front.Out() << front.Err();
    EXPECT_EQ(front.Out().substr(0, 5), "port ") << front.Out();
    EXPECT_EQ(TableRows("\n" + front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                       Port(1).string() + " port lost 4/24"}))
        << front.Out();
    EXPECT_EQ(front.Err(), Port(1).string() + ": [Error] Port " + Port(1).string() + " lost !\n");
}

// --json with several units: each line a JSON object naming its unit's
// port, the result of each among them; the table goes to stderr.
TEST_F(FrontSeveralUnits, JsonLinesNameEachUnit)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--vanish-after", "3"}}));
    std::vector<std::string> args = Arguments(release);
    args.push_back("--json");
    TFront front(Dir, args);
    EXPECT_EQ(front.Wait(), 5) << front.Out() << front.Err();
    std::istringstream out(front.Out());
    for (std::string line; std::getline(out, line);)
        EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
    const std::pair<size_t, std::string> results[] = {{0, "\"result\":\"uploaded\",\"exit\":0,\"blocks\":24"},
                                                      {1, "\"result\":\"port lost\",\"exit\":5,\"blocks\":4"}};
    for (const auto& [unit, result] : results)
        EXPECT_NE(front.Out().find("{\"event\":\"result\",\"port\":\"" + Port(unit).string() + "\"," + result),
                  std::string::npos)
            << front.Out();
    EXPECT_EQ(TableRows("\n" + front.Err().substr(front.Err().find("port "))),
              (std::vector<std::string>{Port(0).string() + " uploaded 24/24", Port(1).string() + " port lost 4/24"}))
        << front.Err();
}

// The parent resolves an adapter's name, and its sessions and table go by
// the device found.
TEST_F(FrontNamedPorts, SeveralUnitsGoByTheDevicesFound)
{
    const fs::path release = Release(BlockRange(0, 8));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TBootsimProcess other;
    fs::create_directories(Dir / "other");
    ASSERT_TRUE(other.Start(Dir / "other", Dir / "other" / "tty"));
    TFront front(Dir, {release.string(), "--port", "DN02ABCD", "--port", (Dir / "other" / "tty").string()});
    EXPECT_EQ(front.Wait(), 0) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Node("ttyUSB2") + " uploaded 8/8",
                                                                (Dir / "other" / "tty").string() + " uploaded 8/8"}))
        << front.Out();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// Ctrl-C once one unit finished and the other fell silent: the silent
// unit's session sends nothing more, and the table says which is which.
TEST_F(FrontSeveralUnits, CtrlCCancelsTheUnitsStillFlashing)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {"--silent-after", "5"}}));
    TFront front(Dir, Arguments(release));
    ASSERT_TRUE(WaitForOutput(front, Port(0).string() + ": uploaded\n")) << front.Out() << front.Err();
    front.Signal(SIGINT);
    EXPECT_EQ(front.Wait(), 130) << front.Out() << front.Err();
    EXPECT_EQ(Units[0].WaitForExit(10s), 0);
    EXPECT_TRUE(UnitHoldsTheImage(0));
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                Port(1).string() + " cancelled 5/24"}))
        << front.Out();
    const TTraceCount silent = CountTrace(Units[1].Dir / "trace.txt");
    EXPECT_EQ(silent.Frames, 6);
    EXPECT_FALSE(silent.EndSent);
}

// A unit's session that dies by a signal is a failure of its own, worse
// than another unit's upload.
TEST_F(FrontSeveralUnits, ASessionKilledIsAFailureOfItsOwn)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}}));
    const fs::path mutePort = Dir / "mute" / "tty";
    TMuteUnit mute(mutePort);
    std::vector<std::string> args = Arguments(release);
    args.insert(args.end(), {"--port", mutePort.string()});
    TFront front(Dir, args);
    ASSERT_TRUE(WaitForOutput(front, Port(0).string() + ": uploaded\n")) << front.Out() << front.Err();
    // Killed after it answered an announce, before any block went out.
    ASSERT_TRUE(mute.AnnounceUntil(front, mutePort.string() + ": Upload (starting bootloader)\n")) << front.Out();
    const pid_t session = SessionOnPort(mutePort);
    ASSERT_GT(session, 0);
    ::kill(session, SIGKILL);
    EXPECT_EQ(front.Wait(), 6) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                mutePort.string() + " died 0/0"}))
        << front.Out();
}

// A unit that never announced itself was sent nothing: its row says 0/0,
// though its session counted the blocks it would send as soon as it began
// (long before the other unit is flashed).
TEST_F(FrontSeveralUnits, AUnitThatNeverAnnouncedShowsNoBlocks)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}}));
    const fs::path silentPort = Dir / "silent" / "tty";
    TMuteUnit silent(silentPort);
    std::vector<std::string> args = Arguments(release);
    args.insert(args.end(), {"--port", silentPort.string()});
    TFront front(Dir, args);
    ASSERT_TRUE(WaitForOutput(front, Port(0).string() + ": uploaded\n")) << front.Out() << front.Err();
    front.Signal(SIGINT);
    EXPECT_EQ(front.Wait(), 130) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()), (std::vector<std::string>{Port(0).string() + " uploaded 24/24",
                                                                silentPort.string() + " cancelled 0/0"}))
        << front.Out();
}

// A cancel while one unit's session is stopped (SIGSTOP) reaches it too:
// the front does not wait for someone to continue it, and both units are
// cancelled.
class FrontSeveralUnitsCancel : public FrontSeveralUnits, public ::testing::WithParamInterface<int> {};

TEST_P(FrontSeveralUnitsCancel, ReachesAStoppedSession)
{
    const fs::path release = Release(BlockRange(0, 24));
    const std::vector<fs::path> ports{Dir / "mute0" / "tty", Dir / "mute1" / "tty"};
    TMuteUnit running(ports[0]);
    TMuteUnit stopped(ports[1]);
    TFront front(Dir, {release.string(), "--port", ports[0].string(), "--port", ports[1].string()});
    for (const fs::path& port : ports)
        ASSERT_TRUE(WaitForOutput(front, port.string() + ": Upload (waiting for connection)\n")) << front.Out();
    const pid_t session = SessionOnPort(ports[1]);
    ASSERT_GT(session, 0);
    ::kill(session, SIGSTOP);
    ASSERT_TRUE(WaitUntilStopped(session));
    front.Signal(GetParam());
    const int exitCode = front.Wait();
    if (exitCode < 0)
        ::kill(session, SIGKILL);  // still stopped, its parent alive: not to outlive the test
    EXPECT_EQ(exitCode, 130) << front.Out() << front.Err();
    // Their blocks are left out: a cancel may come before a session counted them.
    const std::vector<std::string> rows = TableRows(front.Out());
    ASSERT_EQ(rows.size(), ports.size()) << front.Out();
    for (size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(rows[i].substr(0, rows[i].rfind(' ')), ports[i].string() + " cancelled") << front.Out();
}

INSTANTIATE_TEST_SUITE_P(Signals, FrontSeveralUnitsCancel, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup");
                         });

// On a terminal, a line a unit redrawn in place, each cut to the terminal's
// width (a line that wrapped would throw the redraw off), then the table.
TEST_F(FrontSeveralUnits, DrawsALineAUnitThatFitsTheTerminal)
{
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(StartUnits({{}, {}}));
    int exitCode = -1;
    const std::string shown = DrawnOnATerminal(Dir, Arguments(release), 60, exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    int unitLines = 0;
    for (size_t end = shown.find("\x1b[K"); end != std::string::npos; end = shown.find("\x1b[K", end + 1)) {
        const size_t start = shown.find_last_of("\n", end) + 1;
        std::string line = shown.substr(start, end - start);
        // Back up over the unit lines, and clear below them for a message.
        for (const char* move : {"\x1b[2A", "\x1b[J"})
            if (line.compare(0, std::strlen(move), move) == 0)
                line.erase(0, std::strlen(move));
        EXPECT_LT(line.size(), 60u) << line;
        ++unitLines;
    }
    EXPECT_GE(unitLines, 4);  // drawn at least twice
    EXPECT_EQ(TableRows(shown),
              (std::vector<std::string>{Port(0).string() + " uploaded 24/24", Port(1).string() + " uploaded 24/24"}))
        << shown;
}

// Two sessions on one line would garble both units: refused before any starts.
TEST_F(FrontSeveralUnits, RefusesAPortGivenTwice)
{
    const fs::path release = Release(BlockRange(0, 4));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string(), "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 2);
    EXPECT_EQ(front.Err(), BadLine("one session a port: " + (Dir / "line").string() + " is given twice"));
}

// --timeout holds for each of several units: silent ports give up in
// time, each row saying no unit came.
TEST_F(FrontSeveralUnits, GivesUpOnEverySilentPortInTime)
{
    const fs::path release = Release(BlockRange(0, 4));
    const std::vector<fs::path> ports{Dir / "mute0" / "tty", Dir / "mute1" / "tty"};
    TMuteUnit first(ports[0]);
    TMuteUnit second(ports[1]);
    TFront front(Dir, {release.string(), "--timeout", "1", "--port", ports[0].string(), "--port", ports[1].string()});
    EXPECT_EQ(front.Wait(15s), 8) << front.Out() << front.Err();
    EXPECT_EQ(TableRows(front.Out()),
              (std::vector<std::string>{ports[0].string() + " no unit 0/0", ports[1].string() + " no unit 0/0"}))
        << front.Out();
}

}  // namespace
