/*
 * Holds one process-wide record, null until StartFromEnvironment makes it; while it is null Note
 * does nothing, and the file is opened only in Finish, which writes the notes out.
 */
#include "Timing.h"

#include "TimingRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Room for about three minutes of a session at a thousand ticks a second.
constexpr size_t NoteRoom = 1 << 19;

std::unique_ptr<TTimingRecord> Record;
std::string RecordPath;

}  // namespace

namespace Timing {

void StartFromEnvironment()
{
    const char* path = std::getenv("BOOTLOAD_TIMING");
    if (path == nullptr || *path == '\0')
        return;
    RecordPath = path;
    Record = std::make_unique<TTimingRecord>(NoteRoom);
}

bool Recording() { return Record != nullptr; }

void Note(char kind, int32_t value)
{
    if (Record)
        Record->Note(kind, RawMicros(), value);
}

bool Finish(std::string& error)
{
    if (!Record)
        return true;
    // Leaves Record null, so recording ends even when the file fails, and a second Finish returns
    // true.
    std::unique_ptr<TTimingRecord> record = std::move(Record);
    std::FILE* file = std::fopen(RecordPath.c_str(), "w");
    if (file == nullptr) {
        error = RecordPath + ": " + std::strerror(errno);
        return false;
    }
    const bool written = record->Write(file);
    // Closes even after a failed write; buffered output can also fail only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = RecordPath + ": could not be written";
        return false;
    }
    // The file is written and kept, but dropped notes still make the result false.
    if (record->Dropped() > 0)
        error = RecordPath + ": " + std::to_string(record->Dropped()) + " notes did not fit and are missing";
    return record->Dropped() == 0;
}

}  // namespace Timing
