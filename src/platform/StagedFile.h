#pragma once

// A file written beside its final name, "<name>.part", and put in place only
// once it is complete: until then an earlier file of that name keeps its
// content, and a file given up is removed.

#include "ReleasePacker.h"

#include <cstddef>
#include <cstdio>
#include <optional>

// How a staged file's paths are read: as Windows names them, the program's
// own files (Files.h); or as the host names them, unchanged, for the
// terminal front on Linux, whose rename replaces a file.
enum class TStagedPaths { Windows, Host };

class TStagedFile {
public:
    TStagedFile() = default;
    explicit TStagedFile(TStagedPaths paths) : Paths_(paths) {}
    ~TStagedFile();  // removes a file not put in place
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // Creates the staging file for a final path; false when it does not open
    // or the paths do not fit.
    bool Open(const char* finalPath);
    // True when all size bytes were written.
    bool Write(const void* data, size_t size);
    // Closes the staging file; false when what was written may not be stored.
    bool Close();
    // Renames the closed staging file onto the final path.
    bool PutInPlace();

private:
    static constexpr size_t PathSize = 512;
    char FinalPath_[PathSize] = {};
    char StagingPath_[PathSize] = {};
    std::FILE* File_ = nullptr;
    bool Staged_ = false;  // a staging file exists that is not in place
    TStagedPaths Paths_ = TStagedPaths::Windows;
};

// The packer's files, its inputs and its staged output read by one kind of path.
class TStagedPackFiles final : public TPackFiles {
public:
    explicit TStagedPackFiles(TStagedPaths paths) : Paths_(paths) {}
    std::FILE* OpenInput(const char* path) override;
    bool StageOutput(const char* path) override;
    bool WriteOutput(const void* data, size_t size) override { return Output_ && Output_->Write(data, size); }
    bool CloseOutput() override { return Output_ && Output_->Close(); }
    bool PutOutputInPlace() override { return Output_ && Output_->PutInPlace(); }
    void DiscardOutput() override { Output_.reset(); }

private:
    TStagedPaths Paths_;
    std::optional<TStagedFile> Output_;
};
