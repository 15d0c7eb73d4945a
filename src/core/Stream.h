#pragma once

#include <cstddef>
#include <cstdint>

// Origins for TStream::Seek, numbered as the Win32 file functions number them.
enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// A readable, seekable byte stream: what the container readers need of the
// resource stream, so the core can be driven by tests from plain memory.
class TStream {
public:
    virtual ~TStream() = default;
    virtual int32_t Read(void* buffer, int32_t count) = 0;  // bytes read, 0 at the end
    virtual int32_t Seek(int32_t offset, TSeekOrigin origin) = 0;  // new position
};

// A stream over bytes that someone else owns and keeps alive.
class TByteStream : public TStream {
public:
    TByteStream(const uint8_t* data, size_t size);
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, TSeekOrigin origin) override;
    size_t Size() const { return Size_; }

private:
    const uint8_t* Data_;
    size_t Size_;
    size_t Position_ = 0;
};
