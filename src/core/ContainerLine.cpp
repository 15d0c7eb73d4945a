/*
 * Unscrambles payload bytes one at a time into text lines. The scrambler's position carries over
 * between calls, so lines must be read in sequence.
 */
#include "ContainerLine.h"

#include "Scrambler.h"

#include <cstdint>

char* ReadContainerLine(char* buffer, int limit, TStream& stream)
{
    int position = 0;
    for (;;) {
        uint8_t scrambled = 0;
        if (stream.Read(&scrambled, 1) != 1) {
            buffer[position] = '\0';
            return position > 0 ? buffer : nullptr;
        }
        // Line ends are unscrambled too, to stay in step with the payload offset.
        const char c = static_cast<char>(UnscrambleByte(scrambled));
        if (c == '\n') {
            buffer[position] = '\0';
            return buffer;
        }
        buffer[position] = c == '\r' ? '\0' : c;
        ++position;
        // A text of exactly limit characters returns before its line feed is read; the next call
        // then yields an empty line.
        if (position >= limit) {
            buffer[limit] = '\0';
            return buffer;
        }
    }
}
