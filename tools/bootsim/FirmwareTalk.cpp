/*
 * Writes a rising byte value to the device's end of the line on a fixed 3 ms schedule until time
 * runs out or stop is set.
 */
#include "FirmwareTalk.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds ByteInterval{3};

}  // namespace

bool TalkAsFirmware(const TSerialLine& line, long ms, TLineNoise& noise, const volatile std::sig_atomic_t& stop)
{
    using TClock = std::chrono::steady_clock;
    const auto end = TClock::now() + std::chrono::milliseconds(ms);
    auto next = TClock::now();
    uint8_t value = 0;
    uint8_t arrives = noise.Cross(value);  // drawn once, however often the write is tried
    while (!stop && next < end) {
        const ssize_t written = write(line.Device.Get(), &arrives, 1);
        if (written < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (written == 1)
            arrives = noise.Cross(++value);  // wraps: every value, again and again
        // Counting from the last due time, not from the wake-up, keeps late wake-ups from adding
        // up over the run.
        next += ByteInterval;
        std::this_thread::sleep_until(next);
    }
    return true;
}
