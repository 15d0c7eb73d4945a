// Developer mode of the whole program on the portable side: the marker
// file, the template job and the packer, with the executable's file, the
// HEX file and the output in a prefix's drive C.

#include "Container.h"
#include "ContainerTestSupport.h"
#include "Desktop.h"
#include "MessageLoop.h"
#include "Main.h"
#include "Prefix.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The release's name and header both come from the HEX file's name. The six digits become the
// container's version text, and the character before ".hex" is its variant: '1' selects
// VEXO9_race_update, which goes in front, followed by 200822a, v80 and 1.
const char HexName[] = "200822a_VEXO9_v80_1.hex";
const char ReleaseName[] = "VEXO9_race_update_200822a_v80_1.exe";
// A data record with four bytes, then the end record. The first checksum is F2 because
// 04+01+02+03+04 is 0E, and 0E+F2 is 100 in hex, which leaves a zero low byte.
const char HexText[] = ":0400000001020304F2\r\n:00000001FF\r\n";
// A release's firmware whose first line is as long as HexText's: a packer
// that read on behind a new text cut at a line end would load its records.
const char EarlierFirmware[] = ":040000001122334452\r\n:04001000A1A2A3A462\r\n:00000001FF\r\n";

// Copies by iterators, so the zero bytes that fill a container do not end the string.
std::string ToText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An executable's file as the packer sees it: some code, the program's own
// MarkerText, more code, the container and a tail.
std::string ExecutableWith(const std::vector<uint8_t>& container)
{
    std::string exe = "MZ" + std::string(3000, '\x90');
    // This copy begins with the same 25 bytes as a container and comes first in the file. A search
    // that settled for the first marker would stop here, so the packer has to go on to the real
    // container behind it.
    exe += std::string(MarkerText, MarkerTextLength) + std::string(700, '\xCC');
    return exe + ToText(container) + std::string(900, '\x00');
}

// Each test gets a fresh prefix with C:\work, where the program runs, and C:\tools, which holds
// the executable to pack from. Tests reach the files by host paths under drive_c, while the
// program's messages show Windows paths. Developer mode stays off until a test calls SwitchOn,
// because SetUp writes no marker file.
class DeveloperMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefix_ = MakeFreshPrefix();
        mkdir(DriveC("work").c_str(), 0755);
        mkdir(DriveC("tools").c_str(), 0755);
        WriteText(DriveC("tools/uploader.exe"), ExecutableWith(MakeEmptyContainer()));
    }

public:
    // Public because the arrange functions of the failure cases are not members and build their
    // paths through these two.
    std::string DriveC(const std::string& path) const { return prefix_ + "/drive_c/" + path; }
    std::string Work(const std::string& name) const { return DriveC("work/" + name); }

protected:
    void SwitchOn(const std::string& markerText = "DEVL_SWITCH\n") const
    {
        WriteText(DriveC("test_brenik.txt"), markerText);
    }

    // The program started in C:\work with an empty container and these
    // parameters; before runs in its process last, so it may change that.
    TProgramRun Start(std::vector<std::string> parameters, const std::function<void()>& before = [] {}) const
    {
        const std::string work = DriveC("work");
        // The directory, resource and command line are set inside the program's process, so they
        // do not carry over into the test's own.
        return RunProgram([&] {
            if (chdir(work.c_str()) != 0)
                return;
            Desktop::SetResource("HEX_FILE", "HEX", MakeEmptyContainer());
            Desktop::SetExecutableFile("C:\\tools\\uploader.exe");
            Desktop::SetCommandLine(parameters);
            // Closes the form if the run gets as far as the message loop, which would otherwise
            // wait for a user.
            MessageLoop::SetScript([] { Form1->Close(); });
            before();
        });
    }

    std::string prefix_;
};

// Whether developer mode is on shows in what "-n" does.
struct MarkerCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores, as gtest demands.
    const char* label;
    std::string content;
    bool on;
};
// gtest finds this by its name and argument types and prints the label in place of the raw bytes
// of the struct.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.label; }

class MarkerFile : public DeveloperMode, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerFile, SwitchesDeveloperModeByTheWholeKeyword)
{
    SwitchOn(GetParam().content);
    const TProgramRun run = Start({"-n"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.EndedByProgram);
    // With the mode on, "-n" writes the template and ends silently. With it off the parameter is
    // ignored, start-up goes on, and the empty container in the resource brings up the message.
    if (GetParam().on) {
        EXPECT_TRUE(run.MessageBoxes.empty());
        EXPECT_TRUE(FileExists(Work("free.hex")));
    } else {
        EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"No HEX included"});
        EXPECT_FALSE(FileExists(Work("free.hex")));
    }
}

// The keyword must match a whole word, in this case, with spaces, tabs or line ends around it. The
// two long cases sit on either side of a limit: 255 letters and a space leave the keyword a word
// of its own, but without the space it is the end of one word of 266 characters and must not
// count.
INSTANTIATE_TEST_SUITE_P(
    DeveloperMode, MarkerFile,
    ::testing::Values(MarkerCase{"Alone", "DEVL_SWITCH\n", true},
                      MarkerCase{"AmongWordsOnALaterLine", "release maker\n\tone DEVL_SWITCH two\r\nthree", true},
                      MarkerCase{"WithoutLineEnd", "DEVL_SWITCH", true},
                      MarkerCase{"AfterAWordOf255", std::string(255, 'w') + " DEVL_SWITCH", true},
                      MarkerCase{"Empty", "", false},
                      MarkerCase{"PartOfALongerWord", "xDEVL_SWITCH DEVL_SWITCHx", false},
                      MarkerCase{"OtherCase", "devl_switch Devl_Switch", false},
                      // read as one word, not cut into 255 characters and the keyword
                      MarkerCase{"EndOfAWordOver255", std::string(255, 'w') + "DEVL_SWITCH", false}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.label); });

TEST_F(DeveloperMode, WithoutMarkerFileEveryParameterIsIgnored)
{
    WriteText(Work(HexName), HexText);
    // Either parameter would start a job if the mode were on, so each gets a run of its own.
    for (const char* parameter : {"-n", HexName}) {
        const TProgramRun run = Start({parameter});
        EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"No HEX included"}) << parameter;
    }
    EXPECT_FALSE(FileExists(Work("free.hex")));
    EXPECT_FALSE(FileExists(Work(ReleaseName)));
}

TEST_F(DeveloperMode, WithoutParameterStartUpGoesOn)
{
    SwitchOn();
    const TProgramRun run = Start({});
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"No HEX included"});
}

TEST_F(DeveloperMode, TemplateIsTheEmptyContainerAndReplacesAnEarlierOne)
{
    SwitchOn();
    // Longer than the 131104 bytes of a container, so an overwrite in place that did not shorten
    // the file would leave a tail of 'e' and fail the comparison.
    WriteText(Work("free.hex"), std::string(200000, 'e'));
    // The first parameter picks the job: the HEX name behind "-n" is not looked at, and no such
    // file exists here.
    const TProgramRun run = Start({"-n", HexName});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.EndedByProgram);
    EXPECT_TRUE(run.MessageBoxes.empty());
    EXPECT_EQ(ReadText(Work("free.hex")), ToText(MakeEmptyContainer()));
    EXPECT_FALSE(FileExists(SettingsFilePath()));
}

TEST_F(DeveloperMode, TemplateThatCannotBeWrittenIsReported)
{
    SwitchOn();
    // A directory of that name cannot be replaced by a file, which makes the write fail even when
    // the tests run as root.
    mkdir(Work("free.hex").c_str(), 0755);
    const TProgramRun run = Start({"-n"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"Template file can't be written ! \nC:\\work\\free.hex"});
}

TEST_F(DeveloperMode, TemplateOntoAFullDiskKeepsTheEarlierOne)
{
    SwitchOn();
    WriteText(Work("free.hex"), "the earlier template");
    const TProgramRun run = Start({"-n"}, [] {
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored the write fails instead, as on a full disk, and the program can
        // report it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100000, 100000};  // less than a container
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{"Template file can't be written ! \nC:\\work\\free.hex"});
    const std::string kept = ReadText(Work("free.hex"));
    EXPECT_TRUE(kept == "the earlier template") << "free.hex holds " << kept.size() << " other bytes";
    // The new template must not be left behind half written under its staging name either.
    EXPECT_FALSE(FileExists(Work("free.hex.part")));
}

TEST_F(DeveloperMode, TemplatePathOver511CharactersIsRefused)
{
    SwitchOn();
    std::string deep = Work("");
    std::string windows = "C:\\work";
    // Three levels are needed because common file systems allow at most 255 bytes in one name. The
    // Windows path comes to 7 + 3 * 201 = 610 characters, and "\free.hex" makes it 619, well over
    // 511.
    for (int level = 0; level < 3; ++level) {
        const std::string part(200, static_cast<char>('a' + level));
        deep += part + "/";
        windows += "\\" + part;
        mkdir(deep.c_str(), 0755);
    }
    const TProgramRun run = RunProgram([&] {
        if (chdir(deep.c_str()) != 0)
            return;
        Desktop::SetResource("HEX_FILE", "HEX", MakeEmptyContainer());
        Desktop::SetCommandLine({"-n"});
    });
    EXPECT_EQ(run.ExitCode, 0);
    const std::string message = "Path too long ! \n" + windows + "\\free.hex";
    // A message box text is cut to 511 characters as well: the first 508 and three dots.
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{message.substr(0, 508) + "..."});
    EXPECT_FALSE(FileExists(deep + "free.hex"));
}

TEST_F(DeveloperMode, TemplateJobIsExactlyDashSmallN)
{
    SwitchOn();
    // Anything other than "-n" itself is taken for a HEX file name and fails the name check. Both
    // report position 19, although neither is that long.
    for (const char* parameter : {"-N", "-nx"}) {
        const TProgramRun run = Start({parameter});
        EXPECT_EQ(run.MessageBoxes,
                  std::vector<std::string>{std::string("Bad file format ! Position 19:\n") + parameter});
    }
    EXPECT_FALSE(FileExists(Work("free.hex")));
}

// The release is the executable's file with its container filled, byte for
// byte; the HEX text goes in as it is, whatever follows its end record.
TEST_F(DeveloperMode, PackWritesTheReleaseAndShowsNothing)
{
    SwitchOn();
    const std::string text = std::string(HexText) + "not a record\n\x01\x02";
    WriteText(Work(HexName), text);
    // The HEX name comes first here, so the packer runs and the "-n" behind it has no effect; no
    // free.hex may appear.
    const TProgramRun run = Start({HexName, "-n"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.EndedByProgram);
    EXPECT_TRUE(run.MessageBoxes.empty());
    EXPECT_EQ(ReadText(Work(ReleaseName)), ExecutableWith(MakeContainer(text, "200822", '1')));
    EXPECT_FALSE(FileExists(Work(std::string(ReleaseName) + ".part")));
    EXPECT_FALSE(FileExists(Work("free.hex")));
    EXPECT_FALSE(FileExists(SettingsFilePath()));
}

TEST_F(DeveloperMode, RepackFromAReleaseKeepsTheEarlierTail)
{
    SwitchOn();
    const std::string earlier(3000, 'E');
    WriteText(DriveC("tools/uploader.exe"), ExecutableWith(MakeContainer(earlier, "200101", '2')));
    WriteText(Work("210101a+VEXO9_v80_B.hex"), HexText);
    const TProgramRun run = Start({"210101a+VEXO9_v80_B.hex"});
    EXPECT_TRUE(run.MessageBoxes.empty());
    // The expected container starts as the earlier one with the new version and variant. The
    // header and the 34 bytes of the new text are then copied over it, so the last 2966 bytes of
    // the earlier 3000 stay as they were. The "- 1" leaves out the literal's closing NUL.
    std::vector<uint8_t> expected = MakeContainer(earlier, "210101", 'B');
    const std::vector<uint8_t> repacked = MakeContainer(HexText, "210101", 'B');
    std::copy(repacked.begin(), repacked.begin() + PayloadOffset + sizeof HexText - 1, expected.begin());
    EXPECT_EQ(ReadText(Work("VEXO9_update_210101a_v80_B.exe")), ExecutableWith(expected));
}

// Every failure shows its message, ends with exit code 0, leaves no new
// output and keeps an earlier release of that name as it was.
struct FailureCase {
    const char* label;
    std::string name;
    std::function<void(const DeveloperMode&)> arrange;  // in the test, before the start
    std::function<void()> inChild;                       // in the program's process
    std::string message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class PackFailure : public DeveloperMode, public ::testing::WithParamInterface<FailureCase> {
public:
    // The first 19 characters form a valid name, so the run gets past the name check and fails on
    // the length of 619.
    static std::string LongName() { return std::string("200822a_VEXO9_v80_1") + std::string(600, 'h'); }
};

TEST_P(PackFailure, ShowsItsMessageAndLosesNothing)
{
    const FailureCase& c = GetParam();
    SwitchOn();
    WriteText(Work(HexName), HexText);
    WriteText(Work(ReleaseName), "the earlier release");
    // Runs after the default files are written, so a case can remove or replace them.
    c.arrange(*this);
    const TProgramRun run = Start({c.name}, c.inChild);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.EndedByProgram);
    EXPECT_EQ(run.MessageBoxes, std::vector<std::string>{c.message});
    struct stat info;
    // One case puts a directory in the release's place, which has no text to compare.
    if (stat(Work(ReleaseName).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        EXPECT_EQ(ReadText(Work(ReleaseName)), "the earlier release");
    }
    // A directory here was made by the case that blocks the staged output. A regular file would be
    // a leftover of the failed run.
    if (stat(Work(std::string(ReleaseName) + ".part").c_str(), &info) == 0) {
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << "a staged output remained";
    }
}

std::string CutMessage(const std::string& message) { return message.substr(0, 508) + "..."; }

// Packing from a release, which carries EarlierFirmware, a HEX file holding text.
std::function<void(const DeveloperMode&)> HexIntoARelease(const std::string& text)
{
    // Keeps its own copy of text, because the function is called when the test runs, long after
    // the argument is gone.
    return [text](const DeveloperMode& t) {
        WriteText(t.DriveC("tools/uploader.exe"), ExecutableWith(MakeContainer(EarlierFirmware, "200101", '1')));
        WriteText(t.Work(HexName), text);
    };
}

// Some inputs are exact to the character. The NUL case gives its length, 35, because a plain
// string would end at the NUL after 19. ":000000" has 7 characters, so the error is at the missing
// 8th. In ":0000FE011" the sum is FE+01=FF and the checksum should be 01; the lone digit 1 has the
// same value, so only the record's length, 10 characters in place of 11, gives it away.
INSTANTIATE_TEST_SUITE_P(
    DeveloperMode, PackFailure,
    ::testing::Values(
        FailureCase{"BadName", "200822A_VEXO9_v80_1.hex", [](const DeveloperMode&) {}, [] {},
                    "Bad file format ! Position 7:\n200822A_VEXO9_v80_1.hex"},
        FailureCase{"NoExecutable", HexName,
                    [](const DeveloperMode& t) { unlink(t.DriveC("tools/uploader.exe").c_str()); }, [] {},
                    "Exe file can't be open ! \nC:\\tools\\uploader.exe"},
        FailureCase{"ExecutablePathTooLong", HexName, [](const DeveloperMode&) {},
                    [] { Desktop::SetExecutableFile("C:\\" + std::string(600, 'p')); },
                    CutMessage("Path too long ! \nC:\\" + std::string(600, 'p'))},
        FailureCase{"NoHexFile", HexName, [](const DeveloperMode& t) { unlink(t.Work(HexName).c_str()); },
                    [] {}, std::string("Hex file can't be open ! \n") + HexName},
        FailureCase{"HexPathTooLong", PackFailure::LongName(), [](const DeveloperMode&) {}, [] {},
                    CutMessage("Path too long ! \n" + PackFailure::LongName())},
        FailureCase{"OutputDoesNotOpen", HexName,
                    [](const DeveloperMode& t) { mkdir(t.Work(std::string(ReleaseName) + ".part").c_str(), 0755); },
                    [] {}, std::string("Output file can't be open ! \n") + ReleaseName},
        FailureCase{"HexLongerThanThePayload", HexName,
                    [](const DeveloperMode& t) { WriteText(t.Work(HexName), std::string(PayloadSize + 1, ':')); },
                    [] {}, "HEX file too long 131073 bytes (at most 131072)"},
        FailureCase{"EmptyHexIntoARelease", HexName, HexIntoARelease(""), [] {},
                    std::string("Hex file has no end record ! \n") + HexName},
        FailureCase{"HexCutAtALineEndIntoARelease", HexName, HexIntoARelease(":0400000001020304F2\r\n"), [] {},
                    std::string("Hex file has no end record ! \n") + HexName},
        FailureCase{"HexCutInsideARecordIntoARelease", HexName,
                    HexIntoARelease(":0400000001020304F2\r\n:000000"), [] {},
                    std::string("Hex file can't be loaded ! \nError in file (line:2, char:8) !\n") + HexName},
        FailureCase{"BareCarriageReturn", HexName, HexIntoARelease(":0400000001020304F2\r:00000001FF\r\n"), [] {},
                    std::string("Hex file has CR without LF (line:1) ! \n") + HexName},
        FailureCase{"NulByte", HexName, HexIntoARelease(std::string(":0400000001020304F2\0\r\n:00000001FF\r\n", 35)),
                    [] {}, std::string("Hex file has NUL byte (line:1) ! \n") + HexName},
        FailureCase{"EndRecordCutShort", HexName, HexIntoARelease(":0400000001020304F2\r\n:0000FE011"), [] {},
                    std::string("Hex file end record cut short (line:2) ! \n") + HexName},
        FailureCase{"OnlyMarkerText", HexName,
                    [](const DeveloperMode& t) {
                        // More bytes follow than a container has, so the refusal cannot come from
                        // the file being too short, only from the lack of a real container.
                        WriteText(t.DriveC("tools/uploader.exe"), "MZ" + std::string(MarkerText) + std::string(200000, 'c'));
                    },
                    [] {}, "EXE SYNC error"},
        FailureCase{"ShortWrite", HexName, [](const DeveloperMode&) {},
                    [] {
                        std::signal(SIGXFSZ, SIG_IGN);
                        // Less than the container alone, so writing the release breaks off part
                        // way and the staged file has to be removed.
                        const rlimit limit{100000, 100000};
                        setrlimit(RLIMIT_FSIZE, &limit);
                    },
                    "EXE store error"},
        FailureCase{"ReleaseNameTaken", HexName,
                    [](const DeveloperMode& t) {
                        unlink(t.Work(ReleaseName).c_str());
                        mkdir(t.Work(ReleaseName).c_str(), 0755);
                        // With a file inside, the directory cannot be removed as an empty one
                        // could, so the finished output cannot take its name. The message is the
                        // same as for an output that does not open.
                        WriteText(t.Work(std::string(ReleaseName) + "/inside"), "x");
                    },
                    [] {}, std::string("Output file can't be open ! \n") + ReleaseName}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

}  // namespace
