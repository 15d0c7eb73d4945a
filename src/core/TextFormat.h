#pragma once

#include <cstddef>

// Texts built in fixed buffers. A text that does not fit is never cut
// silently: a path is refused whole, a message shows where it was cut.

// Formats into buffer (size bytes, NUL included). False when the text did
// not fit; the buffer then holds an empty text, so a cut path is never used.
bool FormatText(char* buffer, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Formats a message into buffer; a message that does not fit ends in "...".
void FormatMessageText(char* buffer, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
