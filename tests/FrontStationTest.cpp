// bootload-uploader --station on one port, its unit played by the test:
// --json, --quiet, --count against --timeout, and the report's adapter.

#include "FrontTestSupport.h"

namespace {

// A station on one port, its unit played by the test.
class FrontStation : public Front {
protected:
    // Runs the station with the options until it ends, the unit playing throughout.
    int RunStation(const std::vector<std::string>& options, TUnitPlay play = {})
    {
        const fs::path release = Release(BlockRange(0, 8));
        fs::remove(Dir / "line");  // the line of the run before
        TPlayedUnit unit(Dir / "line", play);
        std::vector<std::string> args{release.string(), "--station", "--port", (Dir / "line").string()};
        args.insert(args.end(), options.begin(), options.end());
        TFront front(Dir, args);
        const bool ended = unit.PlayUntilEnded(front, 30s);
        Out = front.Out();
        Err = front.Err();
        return ended ? front.Wait() : -1;
    }

    std::string Out;
    std::string Err;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// --json: stdout holds the unit's JSON Lines alone, the station's lines go
// to stderr; --quiet: no word of waiting, the unit's line and the summary.
TEST_F(FrontStation, TakesJsonAndQuiet)
{
    ASSERT_EQ(RunStation({"--count", "1", "--json"}), 0) << Out << Err;
    const std::string port = "\"port\":\"" + (Dir / "line").string() + "\"";
    for (const std::string& line : Lines(Out))
        EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
    EXPECT_EQ(Lines(Out).front(),
              "{\"event\":\"stage\"," + port + ",\"state\":1,\"caption\":\"Upload (waiting for connection)\"}");
    EXPECT_EQ(Lines(Out).back().rfind("{\"event\":\"result\"," + port + ",\"result\":\"uploaded\",\"exit\":0,\"blocks\":8,", 0),
              0u)
        << Out;
    EXPECT_NE(Err.find((Dir / "line").string() + ": waiting for a unit\n"), std::string::npos) << Err;
    EXPECT_NE(Err.find("\nstation: 1 flashed, 0 failed\n"), std::string::npos) << Err;

    ASSERT_EQ(RunStation({"--count", "1", "--quiet"}), 0) << Out << Err;
    const std::vector<std::string> lines = Lines(Out);
    ASSERT_EQ(lines.size(), 2u) << Out;
    EXPECT_NE(lines[0].find("  200822  uploaded  8/8 blocks  "), std::string::npos) << Out;
    EXPECT_EQ(lines[1], "station: 1 flashed, 0 failed");
}

// A station asked for two units that times out after one did not do its
// job: it says so, and exits with the time-out's code.
TEST_F(FrontStation, ShortOfItsCountIsATimeOut)
{
    EXPECT_EQ(RunStation({"--count", "2", "--timeout", "1"}), 8) << Out << Err;
    EXPECT_NE(Out.find("(flashed 1, failed 0)\n"
                       "station: 1 flashed, 0 failed\n"
                       "station: fewer units than --count 2: no unit announced itself in time\n"),
              std::string::npos)
        << Out;
}

// Without --count a station that times out on every port has done its job.
TEST_F(FrontStation, WithoutACountATimeOutEndsIt)
{
    EXPECT_EQ(RunStation({"--timeout", "1"}), 0) << Out << Err;
    EXPECT_NE(Out.find("\nstation: 1 flashed, 0 failed\n"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("fewer units"), std::string::npos) << Out;
}

// The record names the USB adapter the system's sysfs shows behind the port.
TEST_F(FrontNamedPorts, StationRecordNamesTheAdapter)
{
    const fs::path release = Release(BlockRange(0, 8));
    TPlayedUnit unit(Dir / "line");
    TFront front(Dir, {release.string(), "--station", "--count", "1", "--port", "DN02ABCD", "--report",
                       (Dir / "report.jsonl").string()});
    ASSERT_TRUE(unit.PlayUntilEnded(front, 30s));
    ASSERT_EQ(front.Wait(), 0) << front.Out() << front.Err();
    EXPECT_NE(ReadText(Dir / "report.jsonl").find("\"adapter\":\"FT232R USB UART\""), std::string::npos)
        << ReadText(Dir / "report.jsonl");
}

}  // namespace
