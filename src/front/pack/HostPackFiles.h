#pragma once

// The packer's files as bootload-uploader --pack reaches them: host paths
// as they are given. Only a regular file opens as an input: a folder or a
// pipe named where the template or a HEX file belongs is one that does not
// open, as the Windows program says of a folder, and a pipe without a
// writer does not hold the packer up. The release is staged beside its name.

#include "ReleasePacker.h"
#include "StagedFile.h"

class THostPackFiles final : public TPackFiles {
public:
    std::FILE* OpenInput(const char* path) override;
    bool StageOutput(const char* path) override { return Output_.StageOutput(path); }
    bool WriteOutput(const void* data, size_t size) override { return Output_.WriteOutput(data, size); }
    bool CloseOutput() override { return Output_.CloseOutput(); }
    bool PutOutputInPlace() override { return Output_.PutOutputInPlace(); }
    void DiscardOutput() override { Output_.DiscardOutput(); }

private:
    TStagedPackFiles Output_{TStagedPaths::Host};
};
