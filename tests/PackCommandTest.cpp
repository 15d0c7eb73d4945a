// bootload-uploader --pack as a user runs it, from the folder that holds the
// HEX files: the releases it writes, byte for byte, and what it refuses, with
// the Windows program's messages and its own exit codes.

#include "ChildProcess.h"
#include "ContainerTestSupport.h"
#include "FileSupport.h"
#include "FrontTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const char HexText[] = ":0400000001020304F2\r\n:00000001FF\r\n";
const char OtherHexText[] = ":0400000005060708E2\r\n:00000001FF\r\n";
const char Template[] = "tools/uploader.exe";

std::string ToText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An executable's file as the packer sees it: some code, the program's own
// MarkerText, more code, the container and a tail.
std::string ExecutableWith(const std::vector<uint8_t>& container)
{
    std::string exe = "MZ" + std::string(3000, '\x90');
    exe += std::string(MarkerText, MarkerTextLength) + std::string(700, '\xCC');
    return exe + ToText(container) + std::string(900, '\x00');
}

std::string ReleaseOf(const std::string& text, const char* version, char variant)
{
    return ExecutableWith(MakeContainer(text, version, variant));
}

struct TPackCase {
    const char* Name;
    std::function<void(const fs::path& dir)> Arrange;  // beside the template and HexName
    std::vector<std::string> Args;                     // run from the folder, after --pack
    int ExitCode;
    std::string Out;
    std::string Err;
    std::vector<std::pair<std::string, std::string>> Files;  // what the folder holds after, by path
    rlim_t FileSizeLimit = RLIM_INFINITY;                    // the front's, in bytes (ulimit -f)
};

void PrintTo(const TPackCase& c, std::ostream* os) { *os << c.Name; }

class PackCommand : public ::testing::TestWithParam<TPackCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/bootload-pack-XXXXXX";
        Dir = ::mkdtemp(pattern);
        fs::create_directories(Dir / "tools");
        WriteText(Dir / Template, ExecutableWith(MakeEmptyContainer()));
        WriteText(Dir / "200822a_VEXO9_v80_1.hex", HexText);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }

    fs::path Dir;
};

TEST_P(PackCommand, WritesItsReleasesOrRefuses)
{
    const TPackCase& c = GetParam();
    c.Arrange(Dir);
    std::vector<std::string> args{"/usr/bin/env", "-C", Dir.string(), FRONT_PATH, "--pack"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TChildProcess front;
    const rlimit fileSize = {c.FileSizeLimit, c.FileSizeLimit};
    ASSERT_TRUE(front.Start(args, Dir / "front.out", Dir / "front.err", [fileSize] {
        ::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it: a write over the limit kills
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
    }));
    EXPECT_EQ(front.WaitForExit(std::chrono::seconds(20)), c.ExitCode);
    EXPECT_EQ(ReadText(Dir / "front.out"), c.Out);
    EXPECT_EQ(ReadText(Dir / "front.err"), c.Err);
    for (const auto& file : c.Files)
        EXPECT_TRUE(ReadText(Dir / file.first) == file.second) << file.first << " holds other bytes";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Dir))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path() << " was left behind";
}

void None(const fs::path&) {}

void FourVariants(const fs::path& dir)
{
    for (const char* variant : {"2", "3", "0"})
        WriteText(dir / (std::string("200822a_VEXO9_v80_") + variant + ".hex"), HexText);
    fs::create_directories(dir / "out");
}

std::string Cut(const std::string& message) { return message.substr(0, 508) + "..."; }

const std::string LongFolder(600, 'd');

std::string BadLine(const std::string& what)
{
    return "bootload-uploader: " + what + "\nTry 'bootload-uploader --help'\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackCommand,
    ::testing::Values(
        TPackCase{"FourVariantsOfOneVersion", FourVariants,
                  {"200822a_VEXO9_v80_1.hex", "200822a_VEXO9_v80_2.hex", "200822a_VEXO9_v80_3.hex",
                   "200822a_VEXO9_v80_0.hex", "--template", Template, "--out", "out"},
                  0,
                  "out/VEXO9_race_update_200822a_v80_1.exe\n"
                  "out/Flux_Cube_update_200822a_v80_2.exe\n"
                  "out/QANT3_update_200822a_v80_3.exe\n"
                  "out/VEXO9_update_200822a_v80_0.exe\n",
                  "",
                  {{"out/VEXO9_race_update_200822a_v80_1.exe", ReleaseOf(HexText, "200822", '1')},
                   {"out/Flux_Cube_update_200822a_v80_2.exe", ReleaseOf(HexText, "200822", '2')},
                   {"out/QANT3_update_200822a_v80_3.exe", ReleaseOf(HexText, "200822", '3')},
                   {"out/VEXO9_update_200822a_v80_0.exe", ReleaseOf(HexText, "200822", '0')}}},
        // Positions 20 on are not tested; the release replaces an earlier one.
        TPackCase{"PlusVariantBAndAnyTailIntoTheCurrentFolder",
                  [](const fs::path& d) {
                      WriteText(d / "210101a+VEXO9_v80_B second try.hex", HexText);
                      WriteText(d / "VEXO9_update_210101a_v80_B.exe", "the earlier release");
                  },
                  {"--template", Template, "210101a+VEXO9_v80_B second try.hex"},
                  0,
                  "VEXO9_update_210101a_v80_B.exe\n",
                  "",
                  {{"VEXO9_update_210101a_v80_B.exe", ReleaseOf(HexText, "210101", 'B')}}},
        // A repack from a release keeps the earlier firmware's tail behind the new text.
        TPackCase{"FromAnEarlierRelease",
                  [](const fs::path& d) {
                      WriteText(d / Template, ReleaseOf(std::string(3000, 'E'), "200101", '2'));
                  },
                  {"200822a_VEXO9_v80_1.hex", "--template", Template},
                  0,
                  "VEXO9_race_update_200822a_v80_1.exe\n",
                  "",
                  {{"VEXO9_race_update_200822a_v80_1.exe",
                    ReleaseOf(HexText + std::string(3000 - (sizeof HexText - 1), 'E'), "200822", '1')}}},
        // Host paths as given: a backslash or a drive is part of a Linux name.
        TPackCase{"HostPathsAsGiven",
                  [](const fs::path& d) {
                      WriteText(d / "C:\\tools\\uploader.exe", ExecutableWith(MakeEmptyContainer()));
                      fs::create_directories(d / "out\\a");
                  },
                  {"200822a_VEXO9_v80_1.hex", "--template", "C:\\tools\\uploader.exe", "--out", "out\\a/"},
                  0,
                  "out\\a/VEXO9_race_update_200822a_v80_1.exe\n",
                  "",
                  {{"out\\a/VEXO9_race_update_200822a_v80_1.exe", ReleaseOf(HexText, "200822", '1')}}},
        // The name is tested as it is given, a folder in front included.
        TPackCase{"NameWithAFolder",
                  [](const fs::path& d) {
                      fs::create_directories(d / "hex");
                      WriteText(d / "hex/200822a_VEXO9_v80_1.hex", HexText);
                  },
                  {"hex/200822a_VEXO9_v80_1.hex", "--template", Template},
                  10,
                  "",
                  "[Error] Bad file format ! Position 19:\nhex/200822a_VEXO9_v80_1.hex\n",
                  {}},
        TPackCase{"NoTemplate", [](const fs::path& d) { fs::remove(d / Template); },
                  {"200822a_VEXO9_v80_1.hex", "--template", Template},
                  11,
                  "",
                  "[Error] Exe file can't be open ! \ntools/uploader.exe\n",
                  {}},
        TPackCase{"NoHexFile", None,
                  {"200822a_VEXO9_v80_2.hex", "--template", Template},
                  12,
                  "",
                  "[Error] Hex file can't be open ! \n200822a_VEXO9_v80_2.hex\n",
                  {}},
        // A folder or a pipe where a file belongs does not open, as on Windows;
        // a pipe without a writer does not hold the packer up.
        TPackCase{"HexNameIsAFolder", [](const fs::path& d) { fs::create_directory(d / "200822a_VEXO9_v80_2.hex"); },
                  {"200822a_VEXO9_v80_2.hex", "--template", Template},
                  12,
                  "",
                  "[Error] Hex file can't be open ! \n200822a_VEXO9_v80_2.hex\n",
                  {}},
        TPackCase{"HexNameIsAPipe", [](const fs::path& d) { ::mkfifo((d / "200822a_VEXO9_v80_2.hex").c_str(), 0644); },
                  {"200822a_VEXO9_v80_2.hex", "--template", Template},
                  12,
                  "",
                  "[Error] Hex file can't be open ! \n200822a_VEXO9_v80_2.hex\n",
                  {}},
        TPackCase{"TemplateIsAFolder", None,
                  {"200822a_VEXO9_v80_1.hex", "--template", "tools"},
                  11,
                  "",
                  "[Error] Exe file can't be open ! \ntools\n",
                  {}},
        TPackCase{"HexLongerThanThePayload",
                  [](const fs::path& d) { WriteText(d / "200822a_VEXO9_v80_1.hex", std::string(PayloadSize + 1, ':')); },
                  {"200822a_VEXO9_v80_1.hex", "--template", Template},
                  13,
                  "",
                  "[Error] HEX file too long 131073 bytes (at most 131072)\n",
                  {}},
        // Refused texts keep an earlier release of that name as it was.
        TPackCase{"HexWithoutEndRecord",
                  [](const fs::path& d) {
                      WriteText(d / "200822a_VEXO9_v80_1.hex", ":0400000001020304F2\r\n");
                      WriteText(d / "VEXO9_race_update_200822a_v80_1.exe", "the earlier release");
                  },
                  {"200822a_VEXO9_v80_1.hex", "--template", Template},
                  14,
                  "",
                  "[Error] Hex file has no end record ! \n200822a_VEXO9_v80_1.hex\n",
                  {{"VEXO9_race_update_200822a_v80_1.exe", "the earlier release"}}},
        TPackCase{"HexNotLoaded",
                  [](const fs::path& d) { WriteText(d / "200822a_VEXO9_v80_1.hex", ":0400000001020304F2\r\n:000000"); },
                  {"200822a_VEXO9_v80_1.hex", "--template", Template},
                  14,
                  "",
                  "[Error] Hex file can't be loaded ! \nError in file (line:2, char:8) !\n200822a_VEXO9_v80_1.hex\n",
                  {}},
        TPackCase{"OnlyMarkerText",
                  [](const fs::path& d) {
                      WriteText(d / Template, "MZ" + std::string(MarkerText) + std::string(200000, 'c'));
                  },
                  {"200822a_VEXO9_v80_1.hex", "--template", Template},
                  15,
                  "",
                  "[Error] EXE SYNC error\n",
                  {}},
        TPackCase{"NoOutputFolder", None,
                  {"200822a_VEXO9_v80_1.hex", "--template", Template, "--out", "nowhere"},
                  16,
                  "",
                  "[Error] Output file can't be open ! \nnowhere/VEXO9_race_update_200822a_v80_1.exe\n",
                  {}},
        // Its path does not fit: the message is cut as the Windows program's box cuts it.
        TPackCase{"OutputFolderTooLong", None,
                  {"200822a_VEXO9_v80_1.hex", "--template", Template, "--out", LongFolder},
                  16,
                  "",
                  "[Error] Output file can't be open ! \n\n",
                  {}},
        TPackCase{"TemplatePathTooLong", None,
                  {"200822a_VEXO9_v80_1.hex", "--template", LongFolder},
                  11,
                  "",
                  "[Error] " + Cut("Path too long ! \n" + LongFolder) + "\n",
                  {}},
        // Every file is tried; the first refusal's code is the exit code.
        TPackCase{"SeveralRefusedTheFirstCodeWins", None,
                  {"--template", Template, "200822A_VEXO9_v80_1.hex", "200822a_VEXO9_v80_3.hex",
                   "200822a_VEXO9_v80_1.hex"},
                  10,
                  "VEXO9_race_update_200822a_v80_1.exe\n",
                  "[Error] Bad file format ! Position 7:\n200822A_VEXO9_v80_1.hex\n"
                  "[Error] Hex file can't be open ! \n200822a_VEXO9_v80_3.hex\n",
                  {{"VEXO9_race_update_200822a_v80_1.exe", ReleaseOf(HexText, "200822", '1')}}},
        // Position 8 and what follows position 19 are no part of a release's
        // name: a second HEX file of that name is refused, the first one's
        // release kept, and the others are still packed.
        TPackCase{"TwoHexFilesOfOneRelease",
                  [](const fs::path& d) {
                      FourVariants(d);
                      WriteText(d / "200822a+VEXO9_v80_1.hex", OtherHexText);
                  },
                  {"200822a_VEXO9_v80_1.hex", "200822a+VEXO9_v80_1.hex", "200822a_VEXO9_v80_1.hex",
                   "200822a_VEXO9_v80_2.hex", "--template", Template, "--out", "out"},
                  17,
                  "out/VEXO9_race_update_200822a_v80_1.exe\n"
                  "out/Flux_Cube_update_200822a_v80_2.exe\n",
                  "[Error] Release out/VEXO9_race_update_200822a_v80_1.exe already packed from "
                  "200822a_VEXO9_v80_1.hex ! \n200822a+VEXO9_v80_1.hex\n"
                  "[Error] Release out/VEXO9_race_update_200822a_v80_1.exe already packed from "
                  "200822a_VEXO9_v80_1.hex ! \n200822a_VEXO9_v80_1.hex\n",
                  {{"out/VEXO9_race_update_200822a_v80_1.exe", ReleaseOf(HexText, "200822", '1')},
                   {"out/Flux_Cube_update_200822a_v80_2.exe", ReleaseOf(HexText, "200822", '2')}}},
        // Only a release written counts: after a refusal, the next HEX file of that name is packed.
        TPackCase{"OneReleaseAfterARefusal",
                  [](const fs::path& d) {
                      WriteText(d / "200822a_VEXO9_v80_1.hex", ":0400000001020304F2\r\n");
                      WriteText(d / "200822a_VEXO9_v80_1 fixed.hex", OtherHexText);
                  },
                  {"200822a_VEXO9_v80_1.hex", "200822a_VEXO9_v80_1 fixed.hex", "--template", Template},
                  14,
                  "VEXO9_race_update_200822a_v80_1.exe\n",
                  "[Error] Hex file has no end record ! \n200822a_VEXO9_v80_1.hex\n",
                  {{"VEXO9_race_update_200822a_v80_1.exe", ReleaseOf(OtherHexText, "200822", '1')}}},
        // A file-size limit (ulimit -f) is taken as a full disk: its message
        // and code, an earlier release as it was and no part file left.
        TPackCase{"ReleaseOverTheFileSizeLimit",
                  [](const fs::path& d) { WriteText(d / "VEXO9_race_update_200822a_v80_1.exe", "the earlier release"); },
                  {"200822a_VEXO9_v80_1.hex", "--template", Template},
                  16,
                  "",
                  "[Error] EXE store error\n",
                  {{"VEXO9_race_update_200822a_v80_1.exe", "the earlier release"}},
                  4096},
        // Values after '=', and the HEX files after "--", as the rest of the front takes them.
        TPackCase{"ValuesAfterEquals", [](const fs::path& d) { fs::create_directories(d / "out"); },
                  {"--template=" + std::string(Template), "--out=out", "--", "200822a_VEXO9_v80_1.hex"},
                  0,
                  "out/VEXO9_race_update_200822a_v80_1.exe\n",
                  "",
                  {{"out/VEXO9_race_update_200822a_v80_1.exe", ReleaseOf(HexText, "200822", '1')}}},
        // A bad command line: one line of what is wrong, then where to read more.
        TPackCase{"NoTemplateNamed", None, {"200822a_VEXO9_v80_1.hex"}, 2, "", BadLine("--pack needs --template EXE"), {}},
        TPackCase{"NoHexNamed", None, {"--template", Template}, 2, "", BadLine("--pack needs a HEX file"), {}},
        TPackCase{"TemplateTwice", None, {"--template", Template, "--template=" + std::string(Template), "x.hex"}, 2,
                  "", BadLine("--template is given twice"), {}},
        TPackCase{"EmptyOut", None, {"x.hex", "--template", Template, "--out", ""}, 2, "",
                  BadLine("--out needs a value"), {}},
        TPackCase{"EmptyTemplateAfterEquals", None, {"x.hex", "--template="}, 2, "",
                  BadLine("--template needs a value"), {}},
        TPackCase{"PackWithAValue", None, {"x.hex", "--pack=yes", "--template", Template}, 2, "",
                  BadLine("--pack takes no value"), {}},
        TPackCase{"FlashOption", None, {"x.hex", "--template", Template, "--port=COM1"}, 2, "",
                  BadLine("unknown option --port"), {}}),
    [](const ::testing::TestParamInfo<TPackCase>& info) { return std::string(info.param.Name); });

}  // namespace
