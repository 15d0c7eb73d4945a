/*
 * Both functions format through vsnprintf and differ in how they treat overflow: one empties the
 * buffer and returns false, the other keeps the beginning and marks the cut.
 */
#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char CutMark[] = "...";

}  // namespace

bool FormatText(char* buffer, size_t size, const char* format, ...)
{
    if (size == 0)
        return false;
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    // The length excludes the NUL, so a length equal to size already does not fit.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

void FormatMessageText(char* buffer, size_t size, const char* format, ...)
{
    if (size == 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (length < 0) {
        buffer[0] = '\0';
        return;
    }
    const size_t markLength = sizeof CutMark - 1;
    // With size 10 the mark fills indexes 6 to 8, before the NUL at 9.
    if (static_cast<size_t>(length) >= size && size > markLength)
        std::memcpy(buffer + size - 1 - markLength, CutMark, markLength);
}
