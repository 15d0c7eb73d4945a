#pragma once

#include "Stream.h"

// Reads one line of unscrambled payload text into buffer, which holds
// limit + 1 characters. Returns buffer, or nullptr when the stream had no
// byte left for a new line. A carriage return ends the text but not the
// line; a line longer than limit is cut and its rest read as the next line.
char* ReadContainerLine(char* buffer, int limit, TStream& stream);
