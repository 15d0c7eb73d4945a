#include "TimingRecord.h"

#include <algorithm>
#include <cinttypes>

TTimingRecord::TTimingRecord(size_t room) : Notes_(room) {}

void TTimingRecord::Note(char kind, int64_t micros, int32_t value)
{
    const size_t at = Next_.fetch_add(1, std::memory_order_relaxed);
    if (at >= Notes_.size())
        return;
    Notes_[at] = {micros, value, kind};
}

bool TTimingRecord::Write(std::FILE* file) const
{
    const size_t kept = std::min(Next_.load(), Notes_.size());
    for (size_t i = 0; i < kept; ++i) {
        const TTimingNote& note = Notes_[i];
        if (std::fprintf(file, "%c %" PRId64 " %" PRId32 "\n", note.Kind, note.Micros, note.Value) < 0)
            return false;
    }
    return true;
}

size_t TTimingRecord::Dropped() const
{
    const size_t taken = Next_.load();
    return taken > Notes_.size() ? taken - Notes_.size() : 0;
}
