// The whole program on the portable side, in real time, uploading a HEX file
// into bootsim --pace on COM1: the click handler as a user on Linux runs it.
//   upload_program_rate HEX-FILE DEVICE-DIR [BOOTSIM-OPTIONS...]
// The options go to bootsim as they are (a USB adapter's model, say).
// The device's trace and flash land in DEVICE-DIR (trace.txt, flash.bin);
// the upload-rate script reads its figures from there. Exits 0 when the
// program and the device both ended normally, 1 otherwise.

#include "BootsimProcess.h"
#include "ContainerTestSupport.h"
#include "ProgramRun.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: upload_program_rate HEX-FILE DEVICE-DIR [BOOTSIM-OPTIONS...]\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (hex.empty()) {
        std::fprintf(stderr, "upload_program_rate: cannot read %s\n", argv[1]);
        return 1;
    }
    const fs::path prefix = MakeFreshPrefix();
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(argv[2]);

    TBootsimProcess device;
    const std::vector<std::string> deviceOptions(argv + 3, argv + argc);
    if (!device.Start(argv[2], prefix / "dosdevices" / "com1", deviceOptions)) {
        std::fprintf(stderr, "upload_program_rate: bootsim did not get ready\n");
        return 1;
    }
    const TProgramRun run = RunUploadInRealTime(MakeContainer(hex));
    const int deviceExit = device.WaitForExit(std::chrono::seconds(30));
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
    for (const std::string& box : run.MessageBoxes)
        std::fprintf(stderr, "upload_program_rate: message box: %s\n", box.c_str());
    if (run.ExitCode != 0 || deviceExit != 0 || !run.MessageBoxes.empty()) {
        std::fprintf(stderr, "upload_program_rate: program exit %d, device exit %d\n", run.ExitCode, deviceExit);
        return 1;
    }
    return 0;
}
