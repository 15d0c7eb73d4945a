/*
 * Collects events in memory and formats them only in Close, which the destructor also calls, so
 * the file stays empty until then.
 */
#include "LineTiming.h"

#include <time.h>

namespace {

// Room for the first events of a session, so the record grows seldom.
constexpr std::size_t ReservedEvents = 16384;

} // namespace

TLineTiming::~TLineTiming()
{
    Close();
}

bool TLineTiming::Open(const std::string& path)
{
    File_ = std::fopen(path.c_str(), "w");
    if (File_)
        Events_.reserve(ReservedEvents);
    return File_ != nullptr;
}

TLineTiming::TRawTime TLineTiming::Now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return static_cast<TRawTime>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

bool TLineTiming::Close()
{
    if (!File_)
        return true;
    bool written = true;
    for (const TEvent& e : Events_) {
        const long long tenths = e.At;
        // The clock counts tenths of a microsecond, so 12345 is written as 1234.5.
        const int n = e.Kind == 'R' ? std::fprintf(File_, "R %lld.%lld %zu\n", tenths / 10, tenths % 10, e.Value)
                                    : std::fprintf(File_, "W %lld.%lld %02zX\n", tenths / 10, tenths % 10, e.Value);
        written = written && n > 0;
    }
    // fclose stands first so that the file is closed even after a failed fprintf; its own failure
    // counts too.
    written = std::fclose(File_) == 0 && written;
    File_ = nullptr;
    Events_.clear();
    return written;
}
