/*
 * Writes output under a temporary name and renames it once finished, in the order Open, Write,
 * Close, PutInPlace. File_ tells whether the staging file is open and Staged_ whether it still
 * awaits its rename, so the destructor can clean up after a stop at any step.
 */
#include "StagedFile.h"

#include "Files.h"
#include "TextFormat.h"

namespace {

std::FILE* OpenByPath(TStagedPaths paths, const char* path, const char* mode)
{
    return paths == TStagedPaths::Host ? std::fopen(path, mode) : Files::OpenPath(path, mode);
}

bool RemoveByPath(TStagedPaths paths, const char* path)
{
    return paths == TStagedPaths::Host ? std::remove(path) == 0 : Files::RemovePath(path);
}

bool ReplaceByPath(TStagedPaths paths, const char* from, const char* to)
{
    return paths == TStagedPaths::Host ? std::rename(from, to) == 0 : Files::ReplacePath(from, to);
}

}  // namespace

TStagedFile::~TStagedFile()
{
    // Closed before removal, since Windows normally refuses to delete an open file.
    if (File_ != nullptr)
        std::fclose(File_);
    if (Staged_)
        RemoveByPath(Paths_, StagingPath_);
}

bool TStagedFile::Open(const char* finalPath)
{
    // Of the 512 bytes, ".part" and the terminator take 6, which leaves 506 for the final path.
    if (!FormatText(FinalPath_, sizeof FinalPath_, "%s", finalPath) ||
        !FormatText(StagingPath_, sizeof StagingPath_, "%s.part", finalPath))
        return false;
    File_ = OpenByPath(Paths_, StagingPath_, "wb");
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
    // Closing flushes buffered data, so a full disk may show only here. The pointer is cleared
    // even on failure, as it cannot be used after fclose.
    const bool stored = std::fclose(File_) == 0;
    File_ = nullptr;
    return stored;
}

bool TStagedFile::PutInPlace()
{
    // If the rename fails, Staged_ stays true and the destructor removes the staging file.
    if (!Staged_ || File_ != nullptr || !ReplaceByPath(Paths_, StagingPath_, FinalPath_))
        return false;
    Staged_ = false;
    return true;
}

std::FILE* TStagedPackFiles::OpenInput(const char* path) { return OpenByPath(Paths_, path, "rb"); }

bool TStagedPackFiles::StageOutput(const char* path)
{
    // Replacing an earlier output destroys it, which removes its staging file unless it was put in
    // place.
    Output_.emplace(Paths_);
    return Output_->Open(path);
}
