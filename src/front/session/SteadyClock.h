#pragma once

// The steady clock in milliseconds: the deadlines and times of the waits on
// a port (a session's timeout, the announce gate, a station's retries) count
// on it, so that a change of the wall clock moves none of them.

#include <cstdint>

int64_t SteadyMs();
