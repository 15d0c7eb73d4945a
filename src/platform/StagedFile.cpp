#include "StagedFile.h"

#include "Files.h"
#include "TextFormat.h"

TStagedFile::~TStagedFile()
{
    if (File_ != nullptr)
        std::fclose(File_);
    if (Staged_)
        Files::RemovePath(StagingPath_);
}

bool TStagedFile::Open(const char* finalPath)
{
    if (!FormatText(FinalPath_, sizeof FinalPath_, "%s", finalPath) ||
        !FormatText(StagingPath_, sizeof StagingPath_, "%s.part", finalPath))
        return false;
    File_ = Files::OpenPath(StagingPath_, "wb");
    Staged_ = File_ != nullptr;
    return Staged_;
}

bool TStagedFile::Write(const void* data, size_t size)
{
    return File_ != nullptr && std::fwrite(data, 1, size, File_) == size;
}

bool TStagedFile::Close()
{
    if (File_ == nullptr)
        return false;
    const bool stored = std::fclose(File_) == 0;
    File_ = nullptr;
    return stored;
}

bool TStagedFile::PutInPlace()
{
    if (!Staged_ || File_ != nullptr || !Files::ReplacePath(StagingPath_, FinalPath_))
        return false;
    Staged_ = false;
    return true;
}
