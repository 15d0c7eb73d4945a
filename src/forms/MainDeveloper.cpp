// TForm1: developer mode, switched on by a marker file on drive C, and its
// template job "-n", which writes an empty firmware container.

#include "Main.h"

#include "Container.h"
#include "Dialogs.h"
#include "Files.h"
#include "MainTexts.h"
#include "Process.h"
#include "StagedFile.h"
#include "TextFormat.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char MarkerFilePath[] = "c:\\test_brenik.txt";
const char DeveloperKeyword[] = "DEVL_SWITCH";
const char TemplatePathFormat[] = "%s\\free.hex";

constexpr int WordSize = 256;  // a word has at most 255 characters

// Reads the next word as "%s " does, into word. A longer word is read to its
// end and comes back empty, so that no part of it can match. False at the
// end of the file.
bool ReadMarkerWord(std::FILE* file, char (&word)[WordSize])
{
    if (std::fscanf(file, "%255s", word) != 1)
        return false;
    int c = std::fgetc(file);
    if (c != EOF && !std::isspace(c)) {
        word[0] = '\0';
        while (c != EOF && !std::isspace(c))
            c = std::fgetc(file);
    }
    return true;
}

[[noreturn]] void FailDeveloperJob(const char* format, const char* text)
{
    char message[512];
    FormatMessageText(message, sizeof message, format, text);
    Dialogs::ShowErrorBox(message);
    Process::End(0);
}

}  // namespace

void TForm1::CheckDeveloperMode()
{
    DeveloperMode = 0;
    std::FILE* file = Files::OpenPath(MarkerFilePath, "r");
    if (file == nullptr)
        return;
    char word[WordSize];
    while (ReadMarkerWord(file, word))
        if (std::strcmp(word, DeveloperKeyword) == 0)
            DeveloperMode = 1;
    std::fclose(file);
}

// The same empty container that the build gives a fresh executable, written
// beside free.hex and put in its place only when whole: a write that fails
// leaves an earlier free.hex as it was.
void TForm1::WriteTemplateContainer()
{
    const std::string directory = Files::CurrentDirectory();
    char path[512];
    if (!FormatText(path, sizeof path, TemplatePathFormat, directory.c_str()))
        FailDeveloperJob(MainTexts::PathTooLongFormat, (directory + "\\free.hex").c_str());

    const std::vector<uint8_t> container = MakeEmptyContainer();
    bool stored = false;
    {
        TStagedFile file;
        stored = file.Open(path) && file.Write(container.data(), container.size()) && file.Close() &&
                 file.PutInPlace();
    }  // a staging file given up is removed now
    if (!stored)
        FailDeveloperJob(MainTexts::TemplateFailedFormat, path);
    Process::End(0);
}
