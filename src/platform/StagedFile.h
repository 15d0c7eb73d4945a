#pragma once

// A file written beside its final name, "<name>.part", and put in place only
// once it is complete: until then an earlier file of that name keeps its
// content, and a file given up is removed.

#include <cstddef>
#include <cstdio>

class TStagedFile {
public:
    TStagedFile() = default;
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
};
