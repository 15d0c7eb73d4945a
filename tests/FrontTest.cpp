// bootload-uploader with one unit: packed releases flashed into bootsim
// and into units the test plays, on the prefix's ports and on device paths,
// cancelled, stopped and continued, inspected, given up on, and refused when
// they are no release or the command line is bad.

#include "FrontTestSupport.h"

namespace {

// COM1 is looked up as the link dosdevices/com1 in the test's folder, so the simulator has to put
// its line there. The firmware has gaps: its last programmed block is 57, and with pages of 256
// bytes (16 blocks of 16 bytes) the 58 blocks from 0 to 57 round up to 4 pages. That is why the
// result line speaks of 64 blocks although fewer hold data.
TEST_F(Front, UploadsAGappedFirmwareOnAPortOfThePrefix)
{
    const fs::path release = Release(Gapped());
    // The simulator starts before the front, because a port that is not there at the open ends the
    // run with exit code 3.
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "dosdevices" / "com1"));
    TFront front(Dir, {release.string(), "--port", "COM1"});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    // The tail of the expected text is cut from the output itself, as the time in it differs from
    // run to run. What follows "Uploaded 64 blocks in " is therefore not checked here. If that
    // text is missing, find returns npos and substr throws std::out_of_range, which fails the test
    // as well.
    EXPECT_EQ(front.Out(),
              "VEXO9_race_update 200822  (1)\n"
              "Upload (waiting for connection)\n"
              "Upload (starting bootloader)\n"
              "Upload (erasing FLASH memory)\n"
              "Upload (programming FLASH memory)\n" +
                  front.Out().substr(front.Out().find("Uploaded 64 blocks in ")));
    EXPECT_EQ(front.Err(), "");
}

TEST_F(Front, ResendsADamagedFrameOnADevicePath)
{
    const fs::path release = Release(BlockRange(0, 20));
    // The simulator damages one frame on purpose. The upload has to get over it and still end with
    // the whole image in flash.
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--corrupt-frame", "5"}));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    // Exactly one resend: none would mean the damaged frame went unnoticed, more would mean that
    // good frames were repeated too.
    EXPECT_EQ(CountTrace(Trace()).Resent, 1);
}

// Without --port, the port the Windows program keeps in its settings; the
// settings file is left as it was.
TEST_F(Front, TakesThePortTheSettingsNameAndWritesNoSettings)
{
    const fs::path release = Release(BlockRange(0, 8));
    const fs::path settings = Dir / "drive_c" / "windows" / "VEXO9 update.ini";
    // ComPort=3 has to lead to dosdevices/com3, where the simulator waits. Left and Top mean
    // nothing to the upload, but they and the CRLF line ends must survive, since the file is
    // compared byte for byte at the end.
    const std::string stored = "[BOOTLOADER]\r\nLeft=5\r\nTop=6\r\nComPort=3\r\n";
    WriteBytes(settings, std::vector<uint8_t>(stored.begin(), stored.end()));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "dosdevices" / "com3"));
    // The release is the sole argument, so the port can come from nowhere but the settings file.
    TFront front(Dir, {release.string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
    EXPECT_EQ(ReadText(settings), stored);
}

// A release as the packer makes it from the Windows build: the real
// linker's and resource compiler's layout.
TEST_F(Front, FlashesAReleasePackedFromTheWindowsBuild)
{
    // An empty read counts as no build at all, and the test is skipped rather than failed, so that
    // it can run where the Windows program was not built.
    std::vector<uint8_t> exe = ReadBytes(BOOTLOAD_WIN32_DIR "/BootloadUploader.exe");
    if (exe.empty())
        GTEST_SKIP() << "no Windows build in " BOOTLOAD_WIN32_DIR;
    const std::string hex = HexWithBlocks(Gapped());
    // The firmware is filled into the executable's bytes in memory, and the file is written
    // afterwards. The call must succeed before anything is flashed, or the test would go on with
    // an unfilled program.
    ASSERT_EQ(FillContainer(exe.data(), static_cast<int32_t>(exe.size()), reinterpret_cast<const uint8_t*>(hex.data()),
                            static_cast<int32_t>(hex.size()), '1', "200822a_VEXO9_v81_1.hex"),
              FillOk);
    // This release does not come from Release(), so the container that the flash is compared with
    // is set by hand, from the same hex text that was packed.
    Container = MakeContainer(hex);
    const fs::path release = Dir / "VEXO9_race_update_200822a_v81_1.exe";
    WriteBytes(release, exe);
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    // The title line is 30 characters long with its newline: 17 for the name, a space, 6 for the
    // version, two spaces, 3 for "(1)" and the newline. The version shown is 200822, without the
    // letter that follows it in the packed hex file's name.
    EXPECT_EQ(front.Out().substr(0, 30), "VEXO9_race_update 200822  (1)\n");
    EXPECT_TRUE(FlashHoldsTheImage());
}

// The cancel takes effect at the loop's next round: the frames that round's
// ticks sent (a few catching up at most) and then nothing, no end bytes.
TEST_F(Front, CtrlCWhileProgrammingSendsNothingMore)
{
    // 1008 blocks are the most a release can hold, so the upload still has a long way to go when
    // the cancel comes after about 20 frames.
    const fs::path release = Release(BlockRange(0, 1008));
    TPlayedUnit unit(Dir / "line");
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_TRUE(unit.PlayUntil(20));
    front.Signal(SIGINT);
    // The test plays the unit itself, so this count holds the frames it has read so far. Frames
    // already on their way are read by the next call, which is what the allowance of 5 below is
    // for: with 20 counted here, up to 25 pass.
    const int framesAtSignal = unit.Frames;
    // The unit keeps playing after the signal. Frames sent too late are then read and counted
    // instead of being left unseen on the line.
    ASSERT_TRUE(unit.PlayUntilEnded(front));
    EXPECT_EQ(front.Wait(), 130);
    EXPECT_NE(front.Out().find("Cancelled: nothing more was sent\n"), std::string::npos) << front.Out();
    EXPECT_LE(unit.Frames, framesAtSignal + 5);
    EXPECT_EQ(unit.EndBytes, 0);
}

// The session's own preparation fails: its message, once, and exit code 1.
TEST_F(Front, BadHexEndsTheSessionWithItsMessage)
{
    const fs::path release = Dir / "release.exe";
    WriteBytes(release, MakePeImage(MakeContainer(":0400000001020304F0\n:00000001FF\n")).Bytes);
    TPlayedUnit unit(Dir / "line");
    // The unit is not played here, it merely provides a line that can be opened. The front has to
    // fail without waiting for a unit to announce itself, or Wait would not see exit code 1.
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(front.Err(), "[Error] Checksum error (line:1) !\n");
}

// A session that went wrong, or whose surroundings did: what the unit's
// flash holds, what the host wrote to it, the exit code and the message.
struct TFault {
    // Used as the test's name by the instantiation below, so it may hold letters and digits only
    // and must differ from the other rows' names.
    const char* Name;
    TUnitPlay Play;
    // Runs in the front's process before the program itself, so closed descriptors and the like do
    // not touch the test's own process. Empty when the front starts in the ordinary way.
    std::function<void()> InChild;  // how the front's process starts
    // 0 stands for no signal, and the unit is then simply played until the front ends.
    int Signal;                     // sent once the unit stopped the line
    int ExitCode;
    // An empty text needs no special case in the test, since find("") succeeds on any string. The
    // rows whose standard output is closed or has no reader use it, as nothing can be read there.
    std::string Said;               // in the output or the errors ("%s": the line); empty: not looked at
    std::string Opening;            // what the host wrote before the first frame
    int Frames;                     // the frames the host wrote
    // Counted in blocks of 16 bytes. It can be less than Frames: a unit that vanishes while
    // programming was sent 4 frames but holds 3 blocks.
    int Programmed;                 // the blocks the unit holds
    bool End;                       // the end bytes came after the frames
};

class FrontFault : public Front, public ::testing::WithParamInterface<TFault> {};

// A closed 0, 1 or 2 matters beyond the lost stream: open() returns the lowest free descriptor, so
// the port could get that number, and text meant for the output or the errors would then go down
// the line to the unit.
void CloseDescriptor(int fd) { ::close(fd); }

// Standard output into a pipe nobody reads any more.
void OutputIntoAPipeWithoutReader()
{
    // The pipe is made in the front's own process, so once the read end is closed here no other
    // process holds one. A write to descriptor 1 then raises SIGPIPE or fails with EPIPE. With the
    // read end still open the text would just settle in the pipe's buffer and the case would test
    // nothing.
    int pipeEnds[2];
    if (::pipe(pipeEnds) == 0) {
        ::close(pipeEnds[0]);
        ::dup2(pipeEnds[1], 1);
    }
}

// Plays one row of the table: starts the front, sends the signal if there is one, plays the unit
// to the end, then compares the exit code, the message, the exact bytes on the line and the blocks
// programmed. Comparing the bytes also catches output that strayed into the port.
TEST_P(FrontFault, EndsWithWhatTheUnitGot)
{
    const TFault& fault = GetParam();
    const fs::path release = Release(BlockRange(0, 8));
    TPlayedUnit unit(Dir / "line", fault.Play);
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()}, fault.InChild);
    if (fault.Signal != 0) {
        // The release has 8 blocks, so 1000 frames can't be reached. The call comes back because
        // the unit stopped the line, which the next check confirms. The signal thus arrives while
        // the front's write is waiting, not between two writes.
        ASSERT_TRUE(unit.PlayUntil(1000));
        ASSERT_TRUE(unit.LineStopped);
        front.Signal(fault.Signal);
    }
    ASSERT_TRUE(unit.PlayUntilEnded(front)) << "the front did not end";
    EXPECT_EQ(front.Wait(), fault.ExitCode) << front.Out() << front.Err();
    std::string said = fault.Said;
    // Only the first "%s" is replaced, which is enough for the messages in the table.
    if (said.find("%s") != std::string::npos)
        said.replace(said.find("%s"), 2, (Dir / "line").string());
    EXPECT_NE((front.Out() + front.Err()).find(said), std::string::npos) << front.Out() << front.Err();
    // The programming time is the real one, however the unit came to programming.
    const size_t uploaded = front.Out().find("Uploaded 8 blocks in ");
    // Offset 21 is the length of "Uploaded 8 blocks in ", so atof starts at the number. It returns
    // 0.0 where no number can be read, and that fails the check too.
    if (uploaded != std::string::npos) {
        EXPECT_GT(std::atof(front.Out().c_str() + uploaded + 21), 0.0) << front.Out();
    }
    const std::vector<uint8_t> image = ImageOfContainer(Container);
    // What the host wrote is rebuilt from the row: the opening bytes, the first Frames frames of
    // the image and, if End is set, the end bytes. One byte more, less or out of order fails the
    // test.
    EXPECT_EQ(unit.Received, Exchange(fault.Opening, image, fault.Frames, fault.End));
    // The unit's blocks are compared with the image from its start, for instance the first 48
    // bytes for 3 blocks.
    EXPECT_EQ(unit.Programmed, std::vector<uint8_t>(image.begin(), image.begin() + fault.Programmed * 16));
}

// A unit that goes straight to programming gets "Y" as its opening, the others "YDP". The
// unplugged unit holds all 8 blocks, yet the end bytes could not reach it, so the result is a lost
// port (5) and not a success. SIGTERM, SIGINT and SIGHUP all give 130, not a code for each signal.
// Where a standard stream is closed or its reader gone, the upload has to finish as if nothing had
// happened: 8 frames, the end bytes and exit code 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontFault,
    ::testing::Values(
        TFault{"StraightToProgramming", {StraightToProgram}, {}, 0, 0, "Uploaded 8 blocks in ", "Y", 8, 8, true},
        TFault{"FloodOfN", {StraightToProgram, 8}, {}, 0, 0, "Uploaded 8 blocks in ", "Y", 8, 8, true},
        TFault{"UnpluggedAfterTheLastN", {"O", 1, -1, 7, true}, {}, 0, 5, "[Error] Port %s lost !\n", "YDP", 8, 8,
               false},
        TFault{"VanishedWhileProgramming", {"O", 1, 3}, {}, 0, 5, "[Error] Port %s lost !\n", "YDP", 4, 3, false},
        TFault{"TermWhileAWriteWaits", {"O", 1, -1, 3}, {}, SIGTERM, 130, "Cancelled: nothing more was sent\n",
               "YDP", 4, 4, false},
        TFault{"IntWhileAWriteWaits", {"O", 1, -1, 3}, {}, SIGINT, 130, "Cancelled: nothing more was sent\n", "YDP",
               4, 4, false},
        TFault{"HupWhileAWriteWaits", {"O", 1, -1, 3}, {}, SIGHUP, 130, "Cancelled: nothing more was sent\n", "YDP",
               4, 4, false},
        TFault{"InputClosed", {}, [] { CloseDescriptor(0); }, 0, 0, "Uploaded 8 blocks in ", "YDP", 8, 8, true},
        TFault{"OutputClosed", {}, [] { CloseDescriptor(1); }, 0, 0, "", "YDP", 8, 8, true},
        TFault{"OutputReaderGone", {}, OutputIntoAPipeWithoutReader, 0, 0, "", "YDP", 8, 8, true}),
    [](const ::testing::TestParamInfo<TFault>& info) { return std::string(info.param.Name); });

// With its errors closed, a message shown while the port is open goes
// nowhere, not into the unit.
TEST_F(Front, AMessageWithErrorsClosedStaysOffTheLine)
{
    const fs::path release = Dir / "release.exe";
    // The checksum F0 is wrong (F2 would fit), so the session has an error to show while it holds
    // the port.
    WriteBytes(release, MakePeImage(MakeContainer(":0400000001020304F0\n:00000001FF\n")).Bytes);
    TPlayedUnit unit(Dir / "line");
    // With descriptor 2 free, a later open() can be given that number. If it were the port's, the
    // error text would be written to the unit.
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()}, [] { CloseDescriptor(2); });
    ASSERT_TRUE(unit.PlayUntilEnded(front));
    EXPECT_EQ(front.Wait(), 1);
    // Nothing at all may reach the unit, neither the message nor the first byte of an opening,
    // although the unit was played until the front ended.
    EXPECT_EQ(unit.Received, "");
}

// Ctrl-Z, the shell taking the terminal back in line mode, and fg: the
// upload goes on by itself, and the terminal ends as the shell left it.
TEST_F(Front, GoesOnAfterAStopAndAContinue)
{
    const fs::path release = Release(BlockRange(0, 64));
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and O_CLOEXEC
    // closes this end in a program started later. grantpt and unlockpt must both succeed before
    // the other end can be opened by its name.
    const int terminal = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    // ptsname returns a pointer to static storage that a later call may overwrite, so the name is
    // copied at once.
    const std::string keys = ::ptsname(terminal);
    TPlayedUnit unit(Dir / "line");
    // The order matters: setsid makes the process the leader of a session without a terminal, and
    // on Linux the terminal it then opens without O_NOCTTY becomes that session's controlling
    // terminal. The lambda holds its own copy of the name.
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()}, [keys] {
        ::setsid();
        ::dup2(::open(keys.c_str(), O_RDWR), 0);  // the session's controlling terminal
    });
    // Four of the 64 frames are enough to be in the middle of programming, with plenty left to
    // send after the continue.
    ASSERT_TRUE(unit.PlayUntil(4));
    // SIGSTOP can't be caught or ignored, so the front gets no chance to put the terminal in order
    // before it stops. What is needed has to happen after the continue.
    front.Signal(SIGSTOP);
    // kill() returns before the stop has surely taken effect. Without this wait the front could
    // still be running while the terminal's mode is changed below.
    ASSERT_TRUE(front.WaitUntilStopped());
    const int shell = ::open(keys.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios lineMode = {};
    ASSERT_EQ(::tcgetattr(shell, &lineMode), 0);
    // In line mode (ICANON) a read from the terminal waits for a whole line. A front that counted
    // on the mode it had before the stop could hang in such a read and leave the unit without
    // frames.
    lineMode.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(shell, TCSANOW, &lineMode), 0);
    front.Signal(SIGCONT);
    ASSERT_TRUE(unit.PlayUntilEnded(front)) << "the upload stalled after the continue";
    EXPECT_EQ(front.Wait(), 0) << front.Err();
    // All 64 frames in order, with one opening and one set of end bytes: the stop neither lost a
    // frame nor caused one to be sent twice, nor did it start the session over.
    EXPECT_EQ(unit.Received, Exchange("YDP", ImageOfContainer(Container), 64, true));
    termios after = {};
    ASSERT_EQ(::tcgetattr(shell, &after), 0);
    // Both bits must still be set once the front has ended. The mask leaves the other local flags
    // out of the comparison.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
    ::close(shell);
    ::close(terminal);
}

// A disk that fills while the image is written: a file already there keeps
// what it held, and nothing is left beside it. The full disk is played by a
// file-size limit with SIGXFSZ ignored; the same limit set by a shell
// (ulimit -f), which leaves that signal to kill, ends the same way.
class FrontImageOut : public Front, public ::testing::WithParamInterface<bool> {};

TEST_P(FrontImageOut, OntoAFullDiskKeepsTheFileThere)
{
    // False starts the front with SIGXFSZ ignored, so a write past the limit fails with EFBIG.
    // True leaves the default action, which kills the process: exit code 1 with a message can then
    // be reached only if the front itself deals with the signal.
    const bool signalKills = GetParam();
    const fs::path release = Release(Gapped());
    const fs::path image = Dir / "image";
    // The old content is what a front writing straight into the file would destroy, since opening
    // it for writing would cut it to nothing before the disk turned out to be full.
    WriteText(image, "the image of before");
    TFront front(Dir, {release.string(), "--image-out", image.string()}, [signalKills] {
        // The soft and the hard limit are both 4096 bytes. The image has to be longer than that,
        // or the write would succeed. The limit applies to files, so the front's messages still
        // get through a pipe.
        const rlimit fileSize = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        ::signal(SIGXFSZ, signalKills ? SIG_DFL : SIG_IGN);
    });
    EXPECT_EQ(front.Wait(), 1);
    EXPECT_EQ(front.Err(), "[Error] Output file can't be open ! \n" + image.string() + "\n");
    EXPECT_EQ(ReadText(image), "the image of before");
    // image.part is the name under which a half-written image would be left over.
    EXPECT_FALSE(fs::exists(Dir / "image.part"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontImageOut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The name follows the parameter: true is the shell's limit with the
                             // signal left to kill, false the full disk with the signal ignored.
                             return std::string(info.param ? "FileSizeLimit" : "FullDisk");
                         });

// The version comes from the release: it reaches the terminal escaped.
TEST_F(Front, ShowsTheReleasesTextEscaped)
{
    // ESC ] 0 ; text BEL is the sequence by which terminals set their window's title. Printed raw,
    // the release could change the user's terminal. In the literal, the hex escape ends at "]",
    // which is no hex digit.
    Container = MakeContainer(HexWithBlocks({0}), "\x1b]0;x\a", '1');
    WriteBytes(Dir / "release.exe", MakePeImage(Container).Bytes);
    TFront info(Dir, {(Dir / "release.exe").string(), "--info"});
    ASSERT_EQ(info.Wait(), 0) << info.Err();
    // The text is compared up to the block counts, which are not this test's concern. The version
    // occurs twice, in the title and in its own line, and has to be escaped in both: ESC as \x1b
    // and BEL as \x07.
    EXPECT_EQ(info.Out().substr(0, info.Out().find("used blocks")),
              "VEXO9_race_update \\x1b]0;x\\x07  (1)\n"
              "variant: 1 (VEXO9_race_update)\n"
              "version: \\x1b]0;x\\x07\n");
}

// Checks what --info and --image-out foretell against a real session: the number of frames in the
// simulator's trace and the bytes in its flash.
TEST_F(Front, InfoAndImageOutAgreeWithWhatTheSessionSends)
{
    const fs::path release = Release(Gapped());
    TFront info(Dir, {release.string(), "--info", "--page-size", "256", "--image-out", (Dir / "image").string()});
    ASSERT_EQ(info.Wait(), 0) << info.Err();
    // Block 57 lies at 57 * 16 = 912 = 0x0390. A page of 256 bytes holds 16 blocks, so blocks 0 to
    // 57 take 4 pages and the session sends 4 * 16 = 64 blocks. The 41 used blocks are fewer,
    // because the gaps are sent as well.
    EXPECT_EQ(info.Out(),
              "VEXO9_race_update 200822  (1)\n"
              "variant: 1 (VEXO9_race_update)\n"
              "version: 200822\n"
              "used blocks: 41 of 1008\n"
              "last programmed block: 57 (address 0x0390)\n"
              "blocks a session sends for a page of 256 bytes: 64\n");
    EXPECT_EQ(ReadBytes(Dir / "image"), ImageOfContainer(Container));

    // The simulator gets the page size that --info was asked about, otherwise the two block counts
    // could not be compared. The front is not told it in this run.
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--page-size", "256"}));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_EQ(CountTrace(Trace()).Frames, 64);
    const std::vector<uint8_t> image = ReadBytes(Dir / "image");
    const std::vector<uint8_t> flash = ReadBytes(Dir / "device" / "flash.bin");
    // The flash may be longer than the image but not shorter: std::equal below reads as many bytes
    // from the flash as the image has, and would run past the end of a shorter one.
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// What is refused: the exit code and the message, exactly.
struct TRefusal {
    const char* Name;
    // A function and not a finished list, because the table is built before any test has its
    // folder. It also creates the files that its case needs, just before the front starts.
    std::function<std::vector<std::string>(const fs::path& dir)> Setup;  // the arguments
    int ExitCode;
    // The whole error output is compared, so a second message or a missing newline fails the case.
    std::string Message;  // the error output, "%s" standing for the test's folder
};

// The fixture adds nothing but the parameter, and every test of the table gets a fresh folder from
// Front.
class FrontRefusal : public Front, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(FrontRefusal, ExitsWithItsCodeAndMessage)
{
    // Setup runs while the arguments are being built, so its files are in place when the front
    // starts.
    TFront front(Dir, GetParam().Setup(Dir));
    EXPECT_EQ(front.Wait(), GetParam().ExitCode);
    EXPECT_EQ(front.Err(), InFolder(GetParam().Message, Dir));
}

// The exit codes tell the stages apart: 2 for the command line, 4 for the release, 3 for the port
// and 1 for hex text that can't be used. Many rows with code 2 name an r.exe that does not exist.
// If the release were opened before the command line had been checked, they would end with 4
// instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontRefusal,
    ::testing::Values(
        TRefusal{"NoRelease", [](const fs::path&) { return std::vector<std::string>{}; }, 2, BadLine("no release named")},
        TRefusal{"UnknownOption", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--fast"}; }, 2,
                 BadLine("unknown option --fast")},
        TRefusal{"UnknownOptionWithAValue",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--fast=1"}; }, 2,
                 BadLine("unknown option --fast")},
        TRefusal{"UnknownShortOption", [](const fs::path&) { return std::vector<std::string>{"r.exe", "-hx"}; }, 2,
                 BadLine("unknown option -hx")},
        // The options a unit's parent passes its session are none of a user's.
        TRefusal{"ReportFdFromAUser",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--report-fd", "1"}; }, 2,
                 BadLine("unknown option --report-fd")},
        TRefusal{"AfterUnitFromAUser", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--after-unit"}; },
                 2, BadLine("unknown option --after-unit")},
        TRefusal{"FlagWithAValue", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--info=yes"}; },
                 2, BadLine("--info takes no value")},
        TRefusal{"BadPageSize",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--info", "--page-size", "70000"}; },
                 2, BadLine("--page-size takes a number of bytes from 0 to 65535, not 70000")},
        TRefusal{"BadPageSizeAfterEquals",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--info", "--page-size=-1"}; }, 2,
                 BadLine("--page-size takes a number of bytes from 0 to 65535, not -1")},
        TRefusal{"CountWithoutStation", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--count=2"}; },
                 2, BadLine("--count needs --station")},
        TRefusal{"ReportWithoutStation",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--report", "r.txt"}; }, 2,
                 BadLine("--report needs --station")},
        TRefusal{"NoUnits",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--station", "--count", "0"}; }, 2,
                 BadLine("--count takes a number of units from 1, not 0")},
        TRefusal{"NoTimeout", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--timeout=0"}; }, 2,
                 BadLine("--timeout takes a number of seconds from 1 to 1000000000, not 0")},
        TRefusal{"EndlessTimeout",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--timeout=9223372036854775807"}; },
                 2, BadLine("--timeout takes a number of seconds from 1 to 1000000000, not 9223372036854775807")},
        // Taken, as far as the release that is not there.
        TRefusal{"StationOptions",
                 [](const fs::path& d) {
                     // The missing release is what ends this run, with code 4. Had one of the
                     // station's options been refused, the code would be 2.
                     return std::vector<std::string>{"--station", "--count=3", "--report", (d / "report").string(),
                                                     "--timeout=9", "--json", (d / "release.exe").string()};
                 },
                 4, "[Error] Release can't be open ! \n%s/release.exe\nno such file\n"},
        // After --, an option's name is the release's.
        TRefusal{"ReleaseAfterTheOptionsEnd",
                 [](const fs::path&) { return std::vector<std::string>{"--", "--info"}; }, 4,
                 "[Error] Release can't be open ! \n--info\nno such file\n"},
        TRefusal{"PackAfterTheOptionsEnd", [](const fs::path&) { return std::vector<std::string>{"--", "--pack"}; },
                 4, "[Error] Release can't be open ! \n--pack\nno such file\n"},
        TRefusal{"SecondReleaseAfterTheOptionsEnd",
                 [](const fs::path&) { return std::vector<std::string>{"--info", "--", "a.exe", "-b.exe"}; }, 2,
                 BadLine("one release at a time: -b.exe")},
        TRefusal{"BadPort", [](const fs::path& d) { return WithARelease(d, {"--port", "COM0"}); }, 2,
                 BadLine("a port is COMn (n from 1), a device path or an adapter's name, not COM0")},
        // Each way of giving the port reaches the open.
        TRefusal{"PortAfterEquals",
                 [](const fs::path& d) { return WithARelease(d, {"--port=" + (d / "no-such-tty").string()}); }, 3,
                 NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)},
        TRefusal{"ShortPort",
                 [](const fs::path& d) { return WithARelease(d, {"-p", (d / "no-such-tty").string()}); }, 3,
                 NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)},
        TRefusal{"ShortPortJoined",
                 [](const fs::path& d) { return WithARelease(d, {"-p" + (d / "no-such-tty").string()}); }, 3,
                 NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)},
        TRefusal{"PortIsADirectory",
                 [](const fs::path& d) {
                     // A folder can be there under the port's name and still be no port, so the
                     // message differs from that for a missing device.
                     fs::create_directory(d / "folder");
                     return WithARelease(d, {"--port", (d / "folder").string()});
                 },
                 3, NotOpened("%s/folder", "%s/folder", "not a serial port")},
        TRefusal{"PortIsAFile",
                 [](const fs::path& d) {
                     // An ordinary file could be opened and written to, so opening it without an
                     // error is not enough to take it for a port.
                     WriteText(d / "file", "");
                     return WithARelease(d, {"--port", (d / "file").string()});
                 },
                 3, NotOpened("%s/file", "%s/file", "not a serial port")},
        TRefusal{"MissingFile", [](const fs::path& d) { return std::vector<std::string>{(d / "release.exe").string()}; },
                 4, "[Error] Release can't be open ! \n%s/release.exe\nno such file\n"},
        TRefusal{"ReleaseBelowAFile",
                 [](const fs::path& d) {
                     // The path goes through a file as if it were a folder, which the system
                     // reports as ENOTDIR. The expected text comes from strerror, so it fits the C
                     // library's own wording.
                     WriteText(d / "file", "");
                     return std::vector<std::string>{(d / "file" / "release.exe").string()};
                 },
                 4, "[Error] Release can't be open ! \n%s/file/release.exe\n" + std::string(std::strerror(ENOTDIR)) +
                        "\n"},
        TRefusal{"NotAnExecutable",
                 [](const fs::path& d) { return std::vector<std::string>{WriteRelease(d, {'h', 'i'}).string()}; }, 4,
                 "[Error] Not a Windows executable ! \n%s/release.exe\n"},
        TRefusal{"DamagedExecutable",
                 [](const fs::path& d) {
                     std::vector<uint8_t> bytes = MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes;
                     // Cut to 768 bytes, the file still passes as an executable but lacks data
                     // that its headers refer to. That is why the message is "Damaged executable"
                     // and not "Not a Windows executable".
                     bytes.resize(0x300);
                     return std::vector<std::string>{WriteRelease(d, bytes).string()};
                 },
                 4, "[Error] Damaged executable ! \n%s/release.exe\n"},
        TRefusal{"NoContainer",
                 [](const fs::path& d) {
                     // A sound executable whose one resource goes by another type and name, so the
                     // search for HEX_FILE comes back empty.
                     return std::vector<std::string>{WriteRelease(d, MakePeImage({1, 2}, "ICON", "MAIN").Bytes).string()};
                 },
                 4, "[Error] Resource HEX_FILE \n wasn't found !\n"},
        TRefusal{"ShortContainer",
                 [](const fs::path& d) {
                     // Parentheses, not braces: this is a container of 20 bytes with the value 1,
                     // below the minimum of 32. Braces would make one of two bytes.
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(std::vector<uint8_t>(20, 1)).Bytes).string()};
                 },
                 4, "[Error] Firmware container too short: 20 bytes (at least 32)\n"},
        TRefusal{"EmptyContainer",
                 [](const fs::path& d) {
                     // The container is well formed but holds no firmware, which is a different
                     // case from a missing or a short one and has its own message.
                     return std::vector<std::string>{WriteRelease(d, MakePeImage(MakeEmptyContainer()).Bytes).string()};
                 },
                 4, "[Error] No HEX included\n"},
        TRefusal{"BadHex",
                 [](const fs::path& d) {
                     // The release itself is sound, so the run gets as far as the hex text and
                     // ends with 1 and not 4. --info shows the error without any port.
                     const std::vector<uint8_t> bad = MakeContainer(":0400000001020304F0\n:00000001FF\n");
                     return std::vector<std::string>{WriteRelease(d, MakePeImage(bad).Bytes).string(), "--info"};
                 },
                 1, "[Error] Checksum error (line:1) !\n"},
        TRefusal{"ReleaseIsADirectory",
                 [](const fs::path& d) {
                     // The folder bears the release's name, since a folder can be opened for
                     // reading on Linux and would fail only at the read.
                     fs::create_directory(d / "release.exe");
                     return std::vector<std::string>{(d / "release.exe").string()};
                 },
                 4, "[Error] Release can't be open ! \n%s/release.exe\na folder, not a file\n"},
        TRefusal{"ReleaseIsAFifo",
                 [](const fs::path& d) {
                     ::mkfifo((d / "release.exe").c_str(), 0644);
                     // Opening a pipe for reading waits until someone opens it for writing, and
                     // nobody does here. A front that simply opened it would hang and not report
                     // anything.
                     return std::vector<std::string>{(d / "release.exe").string()};
                 },
                 4, "[Error] Release can't be open ! \n%s/release.exe\na pipe or a socket, not a file\n"},
        TRefusal{"ReleaseIsADevice", [](const fs::path&) { return std::vector<std::string>{"/dev/zero"}; }, 4,
                 "[Error] Release can't be open ! \n/dev/zero\na device, not a file\n"},
        TRefusal{"ReleaseTooLarge",
                 [](const fs::path& d) {
                     // It starts from a valid release, so that its size is the one reason left to
                     // refuse it.
                     std::vector<uint8_t> bytes = MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes;
                     WriteRelease(d, bytes);
                     // 64 << 20 is 67108864 bytes, that is 64 MiB, and the file is one byte
                     // longer. Growing it leaves a hole, so the test hardly needs any disk space.
                     fs::resize_file(d / "release.exe", (uintmax_t{64} << 20) + 1);  // sparse
                     return std::vector<std::string>{(d / "release.exe").string()};
                 },
                 4, "[Error] Release too large ! \n%s/release.exe\n"},
        // Settings that are no file read as none: the Windows program's default port.
        TRefusal{"SettingsAreAFifo",
                 [](const fs::path& d) {
                     ::mkfifo((d / "drive_c" / "windows" / "VEXO9 update.ini").c_str(), 0644);
                     // The link leads to a device that does not exist. The failed open then names
                     // COM1 in its message, which shows that the default port was chosen and that
                     // the pipe did not block the front.
                     fs::create_symlink(d / "no-such-tty", d / "dosdevices" / "com1");
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string()};
                 },
                 3, NotOpened("COM1", "%s/dosdevices/com1", NoSuchDevice)},
        TRefusal{"SettingsAreADevice",
                 [](const fs::path& d) {
                     // /dev/zero has no end, so reading the settings from it until the end of the
                     // file would go on for ever.
                     fs::create_symlink("/dev/zero", d / "drive_c" / "windows" / "VEXO9 update.ini");
                     fs::create_symlink(d / "no-such-tty", d / "dosdevices" / "com1");
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string()};
                 },
                 3, NotOpened("COM1", "%s/dosdevices/com1", NoSuchDevice)},
        TRefusal{"EmptyPort",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--port", ""}; }, 2,
                 BadLine("--port needs a value")},
        TRefusal{"EmptyPortAfterEquals", [](const fs::path&) { return std::vector<std::string>{"r.exe", "--port="}; },
                 2, BadLine("--port needs a value")},
        TRefusal{"ShortPortWithoutValue", [](const fs::path&) { return std::vector<std::string>{"r.exe", "-p"}; }, 2,
                 BadLine("-p needs a value")},
        TRefusal{"EmptyImageOut",
                 [](const fs::path&) { return std::vector<std::string>{"r.exe", "--image-out", ""}; }, 2,
                 BadLine("--image-out needs a value")},
        TRefusal{"EmptyRelease", [](const fs::path&) { return std::vector<std::string>{"", "--info"}; }, 2,
                 BadLine("an empty release name")},
        TRefusal{"PortNotThere",
                 [](const fs::path& d) {
                     // The release is good, so the run gets to opening the port, and the missing
                     // device is the one thing that stops it.
                     return std::vector<std::string>{
                         WriteRelease(d, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes).string(), "--port",
                         (d / "no-such-tty").string()};
                 },
                 3, NotOpened("%s/no-such-tty", "%s/no-such-tty", NoSuchDevice)}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return std::string(info.param.Name); });

// Quiet, on a terminal as well: no stages and no progress drawn, the
// result line alone.
TEST_F(Front, QuietSaysOnlyTheResult)
{
    // 24 blocks give a session with several stages and some progress, all of which has to stay
    // hidden.
    const fs::path release = Release(BlockRange(0, 24));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    // Starts as -1, which no successful run gives, so a call that did not fill it in fails the
    // check below.
    int exitCode = -1;
    const std::string shown =
        DrawnOnATerminal(Dir, {release.string(), "--quiet", "--port", (Dir / "line").string()}, 80, exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    // The text is compared up to " in ", as the time after it differs from run to run.
    EXPECT_EQ(shown.substr(0, shown.find(" in ")), "Uploaded 24 blocks") << shown;
    // One newline means one line. Together with the absence of escape characters it shows that
    // nothing was drawn and wiped away again.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// A bench in CI cannot wait for ever: --timeout gives up on a silent line.
TEST_F(Front, GivesUpWhenNoUnitAnnouncesInTime)
{
    const fs::path release = Release(BlockRange(0, 4));
    // The line can be opened but stays silent, so the run gets past the port's errors (3) and ends
    // by the time-out.
    TSilentLine line(Dir / "line");
    TFront front(Dir, {release.string(), "--timeout", "1", "--port", (Dir / "line").string()});
    // Code 8 is kept for a unit that did not announce itself. One that falls silent during
    // programming ends with 7 instead.
    EXPECT_EQ(front.Wait(), 8) << front.Err();
    EXPECT_NE(front.Out().find("No unit announced itself in time."), std::string::npos) << front.Out();
}

// --json: stdout holds only JSON Lines, the stages, progress and the
// result; the title and the texts for people go to stderr.
TEST_F(Front, JsonLinesForScripts)
{
    const fs::path release = Release(BlockRange(0, 40));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line"));
    TFront front(Dir, {release.string(), "--json", "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    std::istringstream out(front.Out());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // An assertion and not an expectation: front() and back() below are undefined on an empty
    // vector.
    ASSERT_GE(lines.size(), 5u) << front.Out();
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
    const std::string port = "\"port\":\"" + (Dir / "line").string() + "\"";
    // The first line has to be a stage already. A title printed to standard output ahead of it
    // would fail here.
    EXPECT_EQ(lines.front(),
              "{\"event\":\"stage\"," + port + ",\"state\":1,\"caption\":\"Upload (waiting for connection)\"}");
    EXPECT_NE(front.Out().find("\"state\":5,\"caption\":\"Upload (programming FLASH memory)\""), std::string::npos);
    // The last progress line has to reach the full count, 40 of 40. The comparison stops before
    // the values that depend on time.
    EXPECT_NE(front.Out().find("{\"event\":\"progress\"," + port + ",\"blocks\":40,\"count\":40,"), std::string::npos);
    // The start of the last line, up to its blocks. What follows varies from run to run, so the
    // check is for a prefix.
    const std::string result = "{\"event\":\"result\"," + port + ",\"result\":\"uploaded\",\"exit\":0,\"blocks\":40,";
    EXPECT_EQ(lines.back().rfind(result, 0), 0u) << lines.back();
    EXPECT_NE(front.Err().find("VEXO9_race_update"), std::string::npos) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// Line errors: a reply to a frame's data makes the session start over, and
// it says so to people and to scripts; a unit that says nothing through a
// whole start-over ends with the noisy-line stop, exit 7.
TEST_F(Front, LineErrorsStartOverAndSaySo)
{
    const fs::path release = Release(BlockRange(0, 40));
    // The simulator puts one stray byte on the line while frames are being sent, which the front
    // has to take for a line error and not for a proper reply.
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--noise-byte", "0x44:10:1"}));
    TFront front(Dir, {release.string(), "--json", "--port", (Dir / "line").string()});
    ASSERT_EQ(front.Wait(), 0) << front.Err();
    const std::string port = "\"port\":\"" + (Dir / "line").string() + "\"";
    // The count and the text both say one start-over. A session that started over repeatedly
    // before it got through would fail here, even with a complete flash.
    EXPECT_NE(front.Out().find("{\"event\":\"started-over\"," + port +
                               ",\"times\":1,\"text\":\"line errors: started over 1 time\"}"),
              std::string::npos)
        << front.Out();
    EXPECT_NE(front.Err().find("\n  line errors: started over 1 time\n"), std::string::npos) << front.Err();
    ASSERT_EQ(Device.WaitForExit(10s), 0);
    EXPECT_TRUE(FlashHoldsTheImage());
}

// The counterpart of the test before: there the unit answers again after the start-over and the
// upload succeeds, here it stays silent and the front has to stop instead of starting over without
// end.
TEST_F(Front, AUnitSilentThroughAStartOverIsTheNoisyLineStop)
{
    const fs::path release = Release(BlockRange(0, 40));
    ASSERT_TRUE(Device.Start(Dir / "device", Dir / "line", {"--silent-after", "3"}));
    TFront front(Dir, {release.string(), "--port", (Dir / "line").string()});
    EXPECT_EQ(front.Wait(), 7) << front.Out() << front.Err();
    EXPECT_NE(front.Err().find("Line too noisy, upload stopped !"), std::string::npos) << front.Err();
    // Exit code and message are not enough: the output must not claim a success either.
    EXPECT_EQ(front.Out().find("Uploaded"), std::string::npos) << front.Out();
}

// In a unit's session, started by its parent with the mark in its
// environment, the internal options are options.
TEST_F(Front, AUnitSessionTakesTheInternalOptions)
{
    // The variable is set in the front's process, not in the test's, so later tests still start as
    // a user would. Without it the same options are refused as unknown, as the table of refusals
    // checks.
    const auto unitSession = [] { ::setenv("BOOTLOAD_UNIT_SESSION", "1", 1); };
    // The complaint about the value shows that the option itself was recognised. For a user the
    // message would be "unknown option --report-fd".
    TFront badFd(Dir, {"r.exe", "--report-fd=x"}, unitSession);
    EXPECT_EQ(badFd.Wait(), 2);
    EXPECT_EQ(badFd.Err(), BadLine("--report-fd takes a descriptor's number, not x"));
    // Both options are valid here, so the run goes on to the release and ends with 4 because it is
    // missing. A refused option would give 2.
    TFront afterUnit(Dir, {(Dir / "r.exe").string(), "--after-unit", "--report-fd", "1"}, unitSession);
    EXPECT_EQ(afterUnit.Wait(), 4);
    EXPECT_EQ(afterUnit.Err(), "[Error] Release can't be open ! \n" + (Dir / "r.exe").string() + "\nno such file\n");
}

// Root opens any file: there is no refusal to show then.
TEST_F(Front, AReleaseItMayNotReadSaysPermissionDenied)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const fs::path release = WriteRelease(Dir, MakePeImage(MakeContainer(HexWithBlocks({0}))).Bytes);
    // Without any permission bits even the owner can't open the file. Deleting it depends on the
    // folder's permissions, so the test's folder can still be cleared.
    fs::permissions(release, fs::perms::none);
    TFront front(Dir, {release.string()});
    EXPECT_EQ(front.Wait(), 4);
    EXPECT_EQ(front.Err(), "[Error] Release can't be open ! \n" + release.string() + "\npermission denied\n");
}

// --json: however early a run ends, each of its ports gets its one result
// line, which names how it ended.
struct TJsonEnd {
    // Becomes the test's name, so letters and digits only, and unlike those of the other rows.
    const char* Name;
    std::function<std::vector<std::string>(const fs::path& dir)> Setup;  // the arguments beside --json
    int ExitCode;
    // One entry for each expected result line, in the order in which the ports were given.
    std::vector<std::string> Results;  // each result line's start up to its blocks, "%s" standing for the folder
};

class FrontJsonEnd : public Front, public ::testing::WithParamInterface<TJsonEnd> {};

// Builds the start of a result line and stops after the blocks, because what follows is not fixed.
// The blocks are 0, as none of these runs gets as far as sending a frame.
std::string ResultStart(const std::string& port, const std::string& result, int exitCode)
{
    return "{\"event\":\"result\",\"port\":\"" + port + "\",\"result\":\"" + result +
           "\",\"exit\":" + std::to_string(exitCode) + ",\"blocks\":0,";
}

// The unit is never played, it is there so that "line" exists for the rows that name it. The test
// keeps the result lines, leaves other events aside and compares number, order and beginning.
TEST_P(FrontJsonEnd, GivesEachPortItsResultLine)
{
    TPlayedUnit unit(Dir / "line");
    std::vector<std::string> args = GetParam().Setup(Dir);
    args.push_back("--json");
    // With the system's root moved to the test's folder, adapters plugged into the machine can't
    // be found. A name like A50285BI then fails in the same way wherever the test runs.
    TFront front(Dir, args, [this] { ::setenv("BOOTLOAD_SYSTEM_ROOT", Dir.c_str(), 1); });  // no adapters
    EXPECT_EQ(front.Wait(), GetParam().ExitCode) << front.Err();
    std::istringstream out(front.Out());
    std::vector<std::string> results;
    for (std::string line; std::getline(out, line);)
        if (line.find("\"event\":\"result\"") != std::string::npos)
            results.push_back(line);
    // The sizes have to agree before the loop, which uses the same index for both lists. It also
    // catches a port that got two result lines or none.
    ASSERT_EQ(results.size(), GetParam().Results.size()) << front.Out();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].rfind(InFolder(GetParam().Results[i], Dir), 0), 0u) << results[i];
}

// Puts a file that is plain text ahead of the given arguments, in the release's place. The
// arguments are taken by value, so the caller's list stays as it was.
std::vector<std::string> WithText(const fs::path& dir, std::vector<std::string> args)
{
    WriteText(dir / "text.txt", "not a release\n");
    args.insert(args.begin(), (dir / "text.txt").string());
    return args;
}

// The port in a result line is the one given, even if the run ended before it was looked at.
// Without --port and without settings it is COM1. A port given twice to a station gets two lines,
// one for each time it was named. In "%s/line" the folder is filled in when the test runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontJsonEnd,
    ::testing::Values(
        TJsonEnd{"NotARelease", [](const fs::path& d) { return WithText(d, {"-p", (d / "line").string()}); }, 4,
                 {ResultStart("%s/line", "not a release", 4)}},
        TJsonEnd{"NoReleaseOnTheSettingsPort",
                 [](const fs::path& d) { return std::vector<std::string>{(d / "release.exe").string()}; }, 4,
                 {ResultStart("COM1", "not a release", 4)}},
        TJsonEnd{"NotAReleaseOnSeveralPorts",
                 [](const fs::path& d) { return WithText(d, {"-p", (d / "line").string(), "-p", "COM2"}); }, 4,
                 {ResultStart("%s/line", "not a release", 4), ResultStart("COM2", "not a release", 4)}},
        TJsonEnd{"PortNotThere", [](const fs::path& d) { return WithARelease(d, {"-p", (d / "no-such-tty").string()}); },
                 3, {ResultStart("%s/no-such-tty", "port not opened", 3)}},
        TJsonEnd{"NoAdapterOfThatName", [](const fs::path& d) { return WithARelease(d, {"-p", "A50285BI"}); }, 3,
                 {ResultStart("A50285BI", "port not opened", 3)}},
        TJsonEnd{"BadPort", [](const fs::path& d) { return WithARelease(d, {"-p", "COM0"}); }, 2,
                 {ResultStart("COM0", "bad command line", 2)}},
        TJsonEnd{"StationPortTwice",
                 [](const fs::path& d) { return WithARelease(d, {"--station", "-p", "COM2", "-p", "COM2"}); }, 2,
                 {ResultStart("COM2", "bad command line", 2), ResultStart("COM2", "bad command line", 2)}},
        TJsonEnd{"NotPrepared",
                 [](const fs::path& d) {
                     // The same wrong checksum as before, F0 where F2 would fit. The release can
                     // be read, so the result is "not prepared" with code 1 and not "not a
                     // release" with 4.
                     const std::vector<uint8_t> bad = MakeContainer(":0400000001020304F0\n:00000001FF\n");
                     return std::vector<std::string>{WriteRelease(d, MakePeImage(bad).Bytes).string(), "-p",
                                                     (d / "line").string()};
                 },
                 1, {ResultStart("%s/line", "not prepared", 1)}}),
    [](const ::testing::TestParamInfo<TJsonEnd>& info) { return std::string(info.param.Name); });

}  // namespace
