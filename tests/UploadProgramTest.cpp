// The whole program on the portable side, in real time, uploading into the
// simulated device over a pty on COM1: the click handler from the port's
// opening to its closing, as a user on Linux would run it.

#include "BootsimProcess.h"
#include "Main.h"
#include "ProgramRun.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::vector<int> GappedBlocks()
{
    std::vector<int> blocks = BlockRange(0, 40);
    blocks.push_back(57);  // the last programmed block, far past the used count
    return blocks;
}

bool HasEvent(const TProgramRun& run, const std::string& event)
{
    return std::find(run.Events.begin(), run.Events.end(), event) != run.Events.end();
}

size_t EventIndex(const TProgramRun& run, const std::string& event)
{
    return static_cast<size_t>(std::find(run.Events.begin(), run.Events.end(), event) - run.Events.begin());
}

class UploadProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        Prefix = MakeFreshPrefix();
        fs::create_directories(fs::path(Prefix) / "dosdevices");
        DeviceDir = fs::path(Prefix) / "device";
        fs::create_directories(DeviceDir);
        Container = MakeContainer(HexWithBlocks(GappedBlocks()));
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(Prefix, ignored);
    }

    std::string Prefix;
    fs::path DeviceDir;
    std::vector<uint8_t> Container;
    TBootsimProcess Device;
};

TEST_F(UploadProgram, GappedFirmwareLandsInTheDevicesFlash)
{
    ASSERT_TRUE(Device.Start(DeviceDir, fs::path(Prefix) / "dosdevices" / "com1"));
    const TProgramRun run = RunUploadInRealTime(Container);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.MessageBoxes.empty()) << ::testing::PrintToString(run.MessageBoxes);
    ASSERT_EQ(Device.WaitForExit(std::chrono::seconds(10)), 0);

    const std::vector<uint8_t> flash = ReadBytes(DeviceDir / "flash.bin");
    const std::vector<uint8_t> image = ImageOfContainer(Container);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(HasEvent(run, "show Upload (waiting for connection)")) << ::testing::PrintToString(run.Events);
    EXPECT_TRUE(HasEvent(run, "hide Upload (programming FLASH memory)"));
}

size_t CountLines(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The unit switched on before Upload: its announces queue in the line while
// the window comes up, and it answers every 'Y' with 'O', as some units do.
// One 'Y' for the queue keeps its block count with the session's.
TEST_F(UploadProgram, AnnouncesQueuedBeforeUploadGetOneAnswer)
{
    ASSERT_TRUE(Device.Start(DeviceDir, fs::path(Prefix) / "dosdevices" / "com1",
                             {"--answer-again", "--announce-ms", "20"}));
    const fs::path trace = DeviceDir / "trace.txt";
    constexpr size_t Queued = 5;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountLines(ReadText(trace), "  announce") < Queued && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(CountLines(ReadText(trace), "  announce"), Queued);

    const TProgramRun run = RunUploadInRealTime(Container);
    EXPECT_EQ(run.ExitCode, 0);
    ASSERT_EQ(Device.WaitForExit(std::chrono::seconds(10)), 0);
    const std::vector<uint8_t> flash = ReadBytes(DeviceDir / "flash.bin");
    const std::vector<uint8_t> image = ImageOfContainer(Container);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // An announce may cross the 'Y' on the line and get its own; never one each.
    EXPECT_LE(CountLines(ReadText(trace), "host> 59 'Y'"), 2u) << ReadText(trace);
}

// A close request while the upload window borrows the container stream is
// ignored; the upload finishes, and the main window closes afterwards.
TEST_F(UploadProgram, MainWindowCloseDuringTheSessionIsIgnored)
{
    ASSERT_TRUE(Device.Start(DeviceDir, fs::path(Prefix) / "dosdevices" / "com1"));
    const TProgramRun run = RunUploadInRealTime(Container, [] {
        static bool asked = false;
        if (!asked) {
            asked = true;
            Form1->Close();
        }
    });
    ASSERT_EQ(Device.WaitForExit(std::chrono::seconds(10)), 0);
    const size_t hidden = EventIndex(run, "hide Upload (programming FLASH memory)");
    const size_t released = EventIndex(run, "resource-release HEX_FILE");
    ASSERT_LT(hidden, run.Events.size()) << ::testing::PrintToString(run.Events);
    ASSERT_LT(released, run.Events.size());
    EXPECT_LT(hidden, released);
    EXPECT_EQ(std::count(run.Events.begin(), run.Events.end(), "resource-release HEX_FILE"), 1);
}

}  // namespace
