#pragma once

// The packer's job: a copy of a template executable whose firmware container
// carries an Intel HEX file, named after the variant and the HEX file's
// name. The Windows program's developer mode runs it on its own executable
// and shows a failure in its error box; bootload-uploader --pack runs it on
// the template it is given and prints the failure. The HEX text is tested
// first, as an upload would load it, since a container filled from a release
// keeps the earlier firmware behind the new text. The copy is written beside
// its final name and put in place only when complete, so a failed pack
// leaves no new file and an earlier release of that name unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// How the packer reaches its files; the caller decides how a path is read:
// the Windows program by its Windows paths, the terminal front by host
// paths as they are given.
class TPackFiles {
public:
    virtual ~TPackFiles() = default;
    // An input file opened for reading ("rb"); null when it does not open.
    virtual std::FILE* OpenInput(const char* path) = 0;
    // Creates the output beside path; false when it cannot be created.
    virtual bool StageOutput(const char* path) = 0;
    // True when all size bytes were written.
    virtual bool WriteOutput(const void* data, size_t size) = 0;
    // Closes the output; false when what was written may not be stored.
    virtual bool CloseOutput() = 0;
    // Renames the closed output onto its path.
    virtual bool PutOutputInPlace() = 0;
    // Removes an output not put in place.
    virtual void DiscardOutput() = 0;
};

struct TPackJob {
    const char* HexName = "";             // as given: tested, opened, and naming the release
    const char* TemplatePath = "";        // the executable that is copied
    const char* OutputFolder = nullptr;   // null: the release's bare name, in the current folder
};

// What went wrong, by kind; each kind has its messages.
enum TPackResult : int32_t {
    PackOk = 0,
    PackBadName = 1,           // the HEX file's name fails its test
    PackTemplateNotRead = 2,   // the template's path is too long, or it does not open or read whole
    PackHexNotRead = 3,        // the HEX file's path is too long, or it does not open or read whole
    PackHexTooLong = 4,        // more text than a container holds
    PackHexRefused = 5,        // a text whose loaded image is wrong or could depend on what follows it
    PackNoContainer = 6,       // the template holds no firmware container
    PackOutputNotWritten = 7,  // the release cannot be created, written whole or put in place
};

constexpr size_t PackTextSize = 512;  // each path and message, NUL included

struct TPackOutcome {
    TPackResult Result = PackOk;
    char Message[PackTextSize] = {};     // the failure's message; empty on success
    char OutputPath[PackTextSize] = {};  // the release written, or the one that failed
};

// Runs one packing. When it returns, its input files are closed, its memory
// is given back and an output that was not completed is removed.
TPackOutcome PackRelease(const TPackJob& job, TPackFiles& files);
