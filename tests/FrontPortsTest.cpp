// bootload-uploader's ports: where the port comes from when --port names
// none, and adapters named in a system tree laid out as sysfs (listed,
// matched by name, refused when a name is ambiguous or given twice).

#include "FrontTestSupport.h"

namespace {

// The port a session takes when --port names none: $BOOTLOAD_PORT, an
// empty one counting as unset, then the settings'. Every port named leads
// nowhere, so the message says which one was taken.
struct TPortSource {
    const char* Name;
    std::vector<std::string> Options;
    std::string Environment;
    std::string Taken;   // the port, as the message names it
    std::string Device;  // the device behind it
};

class FrontPortSource : public Front, public ::testing::WithParamInterface<TPortSource> {};

TEST_P(FrontPortSource, IsTheFirstThatNamesOne)
{
    const std::string stored = "[BOOTLOADER]\r\nComPort=3\r\n";
    WriteBytes(Dir / "drive_c" / "windows" / "VEXO9 update.ini", std::vector<uint8_t>(stored.begin(), stored.end()));
    fs::create_symlink(Dir / "no-such-tty", Dir / "dosdevices" / "com3");
    std::vector<std::string> options;
    for (const std::string& option : GetParam().Options)
        options.push_back(InFolder(option, Dir));
    const std::string environment = InFolder(GetParam().Environment, Dir);
    TFront front(Dir, WithARelease(Dir, options),
                 [environment] { ::setenv("BOOTLOAD_PORT", environment.c_str(), 1); });
    EXPECT_EQ(front.Wait(), 3);
    EXPECT_EQ(front.Err(), NotOpened(InFolder(GetParam().Taken, Dir), InFolder(GetParam().Device, Dir), NoSuchDevice));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontPortSource,
    ::testing::Values(TPortSource{"OptionFirst", {"--port", "%s/option-tty"}, "%s/environment-tty", "%s/option-tty",
                                  "%s/option-tty"},
                      TPortSource{"EnvironmentBeforeSettings", {}, "%s/environment-tty", "%s/environment-tty",
                                  "%s/environment-tty"},
                      TPortSource{"EmptyEnvironmentIsUnset", {}, "", "COM3", "%s/dosdevices/com3"}),
    [](const ::testing::TestParamInfo<TPortSource>& info) { return std::string(info.param.Name); });

TEST_F(Front, ListsNoPortsWhereThereAreNone)
{
    const fs::path system = Dir / "no-system";
    TFront front(Dir, {"--list-ports"}, [system] { ::setenv("BOOTLOAD_SYSTEM_ROOT", system.c_str(), 1); });
    EXPECT_EQ(front.Wait(), 0);
    EXPECT_EQ(front.Out(), "");
    EXPECT_EQ(front.Err(), "bootload-uploader: no serial ports found\n");
}

TEST_F(FrontNamedPorts, ListsEveryAdapterWithoutARelease)
{
    TFront front(Dir, {"--list-ports"});
    EXPECT_EQ(front.Wait(), 0);
    EXPECT_EQ(front.Out(), ListLine("ttyUSB0", "A50285BI") + "\n" + ListLine("ttyUSB1", "A50285BI") + "\n" +
                               ListLine("ttyUSB2", "DN02ABCD", "missing") + "\n");
    EXPECT_EQ(front.Err(), "");
}

// A list that a full disk cut short is no list: it says so, exit 1.
TEST_F(FrontNamedPorts, SaysWhenTheListCannotBeWritten)
{
    TFront front(Dir, {"--list-ports"}, [] { ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), 1); });
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(front.Err(), "bootload-uploader: the list of ports cannot be written: No space left on device\n");
}

TEST_F(FrontNamedPorts, FlashesTheAdapterItsSerialNumberNames)
{
    const fs::path release = Release(BlockRange(0, 8));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TFront front(Dir, {release.string(), "--port", "DN02ABCD"});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// A name of several adapters is refused with them all; one of none is a
// port not opened; one found names its node from then on. With several
// ports, every name is resolved before any session starts.
TEST_F(FrontNamedPorts, SaysWhatANameCameTo)
{
    const fs::path release = Release(BlockRange(0, 8));
    TFront several(Dir, {release.string(), "--port", "a50285bi"});
    EXPECT_EQ(several.Wait(), 2);
    EXPECT_EQ(several.Err(), "bootload-uploader: a50285bi matches 2 serial ports; give one by its path:\n  " +
                                 ListLine("ttyUSB0", "A50285BI") + "\n  " + ListLine("ttyUSB1", "A50285BI") + "\n");
    TFront none(Dir, {release.string(), "--port", "0403:6015"});
    EXPECT_EQ(none.Wait(), 3);
    EXPECT_EQ(none.Err(), "bootload-uploader: no serial port matches 0403:6015\n");
    TFront gone(Dir, {release.string(), "-p", "0403:6001:dn02abcd"});
    EXPECT_EQ(gone.Wait(), 3);
    EXPECT_EQ(gone.Err(), NotOpened(Node("ttyUSB2"), Node("ttyUSB2"), NoSuchDevice));
    TFront oneOfSeveral(Dir, {release.string(), "--port", (Dir / "no-such-tty").string(), "--port", "0403:6015"});
    EXPECT_EQ(oneOfSeveral.Wait(), 3);
    EXPECT_EQ(oneOfSeveral.Err(), "bootload-uploader: no serial port matches 0403:6015\n");
    EXPECT_EQ(oneOfSeveral.Out(), "VEXO9_race_update 200822  (1)\n");  // no session, no table
}

// However a device is named, it takes one session: its serial number, its
// by-id link, its node and where the node leads are one port.
TEST_F(FrontNamedPorts, RefusesOneDeviceNamedTwice)
{
    const fs::path release = Release(BlockRange(0, 8));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    for (const std::string& other : {Tree.Path(ById), Node("ttyUSB2"), (Dir / "line").string()}) {
        TFront front(Dir, {release.string(), "--port", "DN02ABCD", "--port", other});
        EXPECT_EQ(front.Wait(), 2) << other;
        EXPECT_EQ(front.Err(), BadLine("one session a port: DN02ABCD and " + other + " are the same port"));
    }
}

// A relative path with a slash that is there is a path, flashed as given;
// a name without a slash stays an adapter's even beside a file of that
// name, and one with a slash that names nothing as well.
TEST_F(FrontNamedPorts, TakesARelativePathThatIsThereAsAPath)
{
    const fs::path release = Release(BlockRange(0, 8));
    fs::create_directories(Dir / "two");
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "two" / "a1"));
    const fs::path dir = Dir;
    const auto inTheFolder = [dir] { (void)!::chdir(dir.c_str()); };
    TFront path(Dir, {release.string(), "-p", "two/a1"}, inTheFolder);
    ASSERT_EQ(path.Wait(), 0) << path.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    WriteText(Dir / "A50285BI", "");
    TFront name(Dir, {release.string(), "-p", "A50285BI"}, inTheFolder);
    EXPECT_EQ(name.Wait(), 2);
    EXPECT_EQ(name.Err().rfind("bootload-uploader: A50285BI matches 2 serial ports", 0), 0u) << name.Err();
    TFront nothing(Dir, {release.string(), "-p", "two/b1"}, inTheFolder);
    EXPECT_EQ(nothing.Wait(), 3);
    EXPECT_EQ(nothing.Err(), "bootload-uploader: no serial port matches two/b1\n");
}

}  // namespace
