// TForm1: the packer, run on the running executable's own file with the
// HEX file's name as its parameter. Its paths are Windows paths, as the
// program's other files; a failure shows its message.

#include "Main.h"

#include "Dialogs.h"
#include "Files.h"
#include "Process.h"
#include "ReleasePacker.h"
#include "StagedFile.h"

#include <string>

void TForm1::PackFirmware(const char* name)
{
    const std::string exePath = Files::ExecutablePath();
    TPackJob job;
    job.HexName = name;
    job.TemplatePath = exePath.c_str();
    TStagedPackFiles files(TStagedPaths::Windows);
    const TPackOutcome outcome = PackRelease(job, files);  // its files are closed when it returns
    if (outcome.Result != PackOk)
        Dialogs::ShowErrorBox(outcome.Message);
    Process::End(0);
}
