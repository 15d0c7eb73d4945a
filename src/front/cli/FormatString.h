#pragma once

// A text formatted to whatever length it comes to: the names in the
// front's messages come from the command line, and a message cut short
// would name another file or port.

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline std::string FormatString(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list measured;
    va_copy(measured, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);  // room for the terminator vsnprintf writes
        std::vsnprintf(&text[0], text.size(), format, arguments);
        text.resize(static_cast<size_t>(length));
    }
    va_end(arguments);
    return text;
}
