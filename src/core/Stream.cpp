/*
 * Serves bytes from a borrowed block through one position, which Read advances and Seek sets.
 */
#include "Stream.h"

#include <cstring>

TByteStream::TByteStream(const uint8_t* data, size_t size) : Data_(data), Size_(size) {}

int32_t TByteStream::Read(void* buffer, int32_t count)
{
    if (count <= 0 || Position_ >= Size_)
        return 0;
    // Cannot wrap, as Position_ is below Size_ here. With Size_ 10, Position_ 8 and count 5, n
    // ends up as 2.
    size_t n = Size_ - Position_;
    if (n > static_cast<size_t>(count))
        n = static_cast<size_t>(count);
    std::memcpy(buffer, Data_ + Position_, n);
    Position_ += n;
    return static_cast<int32_t>(n);
}

int32_t TByteStream::Seek(int32_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == soFromCurrent)
        base = static_cast<int64_t>(Position_);
    else if (origin == soFromEnd)
        base = static_cast<int64_t>(Size_);
    // Summed in 64 bits, so a large position plus offset does not overflow.
    int64_t target = base + offset;
    // Like a memory stream: a position behind the end is allowed and reads nothing.
    Position_ = target < 0 ? 0 : static_cast<size_t>(target);
    return static_cast<int32_t>(Position_);
}
