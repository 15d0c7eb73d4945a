#pragma once

// When the session touched the line, noted in memory set aside before the
// session starts and written out after it, so that noting costs a clock
// read and a store. Notes may come from two threads (the exe's timer and
// its window); once the room is used up, later notes are counted, not kept.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

struct TTimingNote {
    int64_t Micros = 0;
    int32_t Value = 0;
    char Kind = 0;
};

class TTimingRecord {
public:
    explicit TTimingRecord(size_t room);

    void Note(char kind, int64_t micros, int32_t value);
    // One "KIND MICROS VALUE" line a note, in the order they were taken;
    // false when a write failed.
    bool Write(std::FILE* file) const;
    size_t Dropped() const;

private:
    std::vector<TTimingNote> Notes_;
    std::atomic<size_t> Next_{0};
};
