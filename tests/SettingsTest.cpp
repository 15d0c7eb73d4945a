// The settings file through the whole program: what a start restores and
// what closing the main window stores.

#include "ContainerTestSupport.h"
#include "Desktop.h"
#include "MessageLoop.h"
#include "IniText.h"
#include "Main.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

// Each test gets its own empty prefix, so a settings file exists only if the test stores one. The
// usual path is StoreSettings, then StartActAndClose, then checks on the recorded events for what
// was restored and on Stored for what the close wrote back.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { MakeFreshPrefix(); }

    void StoreSettings(const std::string& text) { WriteText(SettingsFilePath(), text); }

    // Reads the file again on every call. A key that is absent yields "<missing>", so it can't be
    // confused with a key stored with an empty value.
    std::string Stored(const std::string& key) const
    {
        std::string value;
        return IniReadString(ReadText(SettingsFilePath()), "BOOTLOADER", key, value) ? value : "<missing>";
    }

    // Starts with a filled container, lets the user act once, then closes the
    // main window; what the window showed is reported as events.
    TProgramRun StartActAndClose(const std::function<void()>& act = [] {},
                                 std::vector<TMonitorBounds> monitors = {{0, 0, 1920, 1080}})
    {
        // The container has to count as filled, otherwise the start is refused with "No HEX
        // included" and the script has no window to look at. An end record alone is enough for
        // that.
        return RunProgram([&] {
            Desktop::SetResource("HEX_FILE", "HEX", MakeContainer(":00000001FF\r\n"));
            Desktop::SetMonitors(monitors);
            MessageLoop::SetScript([act] {
                // The window and port events are recorded before act runs, so they show what the
                // start restored and not what the user's action changed. An act that wants its own
                // effect checked must record a further event.
                Desktop::RecordEvent("window " + std::to_string(Form1->Left()) + "," +
                                     std::to_string(Form1->Top()) + " " + std::to_string(Form1->Width()) + "x" +
                                     std::to_string(Form1->Height()));
                Desktop::RecordEvent("port " + std::to_string(Form1->ComPortIndex) + " [" +
                                     Form1->ComboBoxComPort->Text() + "] " +
                                     std::to_string(Form1->ComboBoxComPort->ItemIndex()));
                act();
                // Closing comes last because it is what stores the settings; whatever act changed
                // is in the file afterwards.
                Form1->Close();
            });
        });
    }
};

bool HasEvent(const TProgramRun& run, const std::string& event)
{
    // The whole event text must match, so a test spells out every number and space of the line.
    return std::find(run.Events.begin(), run.Events.end(), event) != run.Events.end();
}

TEST_F(Settings, FirstRunOpensAtTheDesignedPlaceWithCom1)
{
    const TProgramRun run = StartActAndClose();
    EXPECT_TRUE(HasEvent(run, "window 0,0 427x184")) << ::testing::PrintToString(run.Events);
    EXPECT_TRUE(HasEvent(run, "port 0 [COM1] 0"));
    // The full text pins the key order and the CRLF line ends. The port is stored one higher than
    // its index: index 0, COM1, becomes ComPort=1.
    EXPECT_EQ(ReadText(SettingsFilePath()), "[BOOTLOADER]\r\nLeft=0\r\nTop=0\r\nComPort=1\r\n");
}

struct PortCase {
    const char* name;
    const char* stored;  // "ComPort" value in the file
    const char* shown;   // the port event: index, field text, selected entry
    const char* storedAgain;
};

// Joins the fixture with the parameter interface, so a case can use StartActAndClose and GetParam
// together.
class SettingsPort : public Settings, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SettingsPort, RestoredAndStoredAgain)
{
    const PortCase& c = GetParam();
    StoreSettings(std::string("[BOOTLOADER]\r\nComPort=") + c.stored + "\r\n");
    const TProgramRun run = StartActAndClose();
    EXPECT_TRUE(HasEvent(run, c.shown)) << ::testing::PrintToString(run.Events);
    EXPECT_EQ(Stored("ComPort"), c.storedAgain);
}

// The index is the stored number minus one, and storing adds one again. "0x0A" and "$b" are read
// as 10 and 11 and come back in decimal. 25 gives index 24, which has no entry, so the field is
// empty, yet the number survives. The lowest integer wraps to 2147483647 on the way in and back
// again on the way out.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsPort,
    ::testing::Values(PortCase{"Com3", "3", "port 2 [COM3] 2", "3"},
                      PortCase{"Com20", "20", "port 19 [COM20] 19", "20"},
                      PortCase{"ZeroKeepsTheDesignedText", "0", "port -1 [ComboBoxComPort] -1", "0"},
                      PortCase{"BeyondTheList", "25", "port 24 [] -1", "25"},
                      PortCase{"Hexadecimal", "0x0A", "port 9 [COM10] 9", "10"},
                      PortCase{"DollarHex", "$b", "port 10 [COM11] 10", "11"},
                      PortCase{"NotANumberGivesTheDefault", "COM4", "port 0 [COM1] 0", "1"},
                      PortCase{"LowestInteger", "-2147483648", "port 2147483647 [] -1", "-2147483648"}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST_F(Settings, ChoosingAPortTakesEffectAtOnceAndIsStoredAtClose)
{
    // The index is recorded inside act, before the close, which shows that the choice counts
    // without waiting for the window to close. Index 19 is then stored as 20.
    const TProgramRun run = StartActAndClose([] {
        Form1->ComboBoxComPort->UserChanged(19, "COM20");
        Desktop::RecordEvent("index " + std::to_string(Form1->ComPortIndex));
    });
    EXPECT_TRUE(HasEvent(run, "index 19"));
    EXPECT_EQ(Stored("ComPort"), "20");
}

TEST_F(Settings, TypingIntoThePortFieldChoosesNoEntry)
{
    // Typed text comes with entry -1, and -1 plus one is stored as 0. The text itself is not kept.
    const TProgramRun run = StartActAndClose([] { Form1->ComboBoxComPort->UserChanged(-1, "COM7x"); });
    EXPECT_EQ(Stored("ComPort"), "0");
}

TEST_F(Settings, PositionIsRestoredAndFittedOntoAMonitor)
{
    // At 1800 a window 427 wide would end at 2227, beyond the monitor's 1920, so it moves left to
    // 1920 - 427 = 1493. The top fits and stays at 100. The close stores the fitted position, not
    // the one read.
    StoreSettings("[BOOTLOADER]\r\nLeft=1800\r\nTop=100\r\n");
    const TProgramRun run = StartActAndClose();
    EXPECT_TRUE(HasEvent(run, "window 1493,100 427x184")) << ::testing::PrintToString(run.Events);
    EXPECT_EQ(Stored("Left"), "1493");
    EXPECT_EQ(Stored("Top"), "100");
}

TEST_F(Settings, PositionOnAMonitorThatIsGoneMovesToTheNearestOne)
{
    // Both coordinates lie outside the only monitor: left is pulled back to 1493 and the negative
    // top is raised to 0.
    StoreSettings("[BOOTLOADER]\r\nLeft=2500\r\nTop=-40\r\n");
    const TProgramRun run = StartActAndClose([] {}, {{0, 0, 1920, 1080}});
    EXPECT_TRUE(HasEvent(run, "window 1493,0 427x184")) << ::testing::PrintToString(run.Events);
}

TEST_F(Settings, HugeStoredPositionLandsOnAMonitor)
{
    // The extreme integers would overflow if the width were simply added to them. The window ends
    // up on the right-hand monitor, whose edge is 1920 + 1280 = 3200, so left is 3200 - 427 =
    // 2773.
    StoreSettings("[BOOTLOADER]\r\nLeft=2147483647\r\nTop=-2147483648\r\n");
    const TProgramRun run = StartActAndClose([] {}, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
    EXPECT_TRUE(HasEvent(run, "window 2773,0 427x184")) << ::testing::PrintToString(run.Events);
}

TEST_F(Settings, WindowLargerThanTheMonitorIsShrunk)
{
    // The designed 427x184 is cut in both directions to the monitor's 400x150, with the corner at
    // 0,0.
    const TProgramRun run = StartActAndClose([] {}, {{0, 0, 400, 150}});
    EXPECT_TRUE(HasEvent(run, "window 0,0 400x150")) << ::testing::PrintToString(run.Events);
}

// A settings file that cannot be written is reported, and the window still
// closes and the program ends normally.
TEST_F(Settings, FailedWriteIsShownAndTheWindowStillCloses)
{
    mkdir(SettingsFilePath().c_str(), 0755);  // a directory in the file's place cannot be written
    const TProgramRun run = StartActAndClose();
    EXPECT_EQ(run.ExitCode, 0);
    // False tells this ordinary end by closing from a start that the program itself breaks off, as
    // it does when it refuses a container.
    EXPECT_FALSE(run.EndedByProgram);
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"Unable to write to VEXO9 update.ini"});
    EXPECT_TRUE(HasEvent(run, "ini-write-failed VEXO9 update.ini"));
    EXPECT_FALSE(HasEvent(run, "ini-write BOOTLOADER Top=0")) << "keys after the failed one are not written";
    EXPECT_TRUE(HasEvent(run, "hide VEXO9_race_update 200822  (1)"));
}

}  // namespace
