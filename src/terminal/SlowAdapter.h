#pragma once

// A USB adapter whose latency timer stays long after the low-latency
// request holds every block's one-byte answer that long: said once, with
// what it costs and how to lower it for good.

#include "SerialRoots.h"

#include <cstdint>
#include <string>

// Above this the adapter costs the upload noticeably.
constexpr int SlowLatencyTimerMs = 2;

// The warning for the port at devicePath, or empty when its adapter has no
// latency timer or a short one. blocks: what the session will send.
std::string SlowAdapterWarning(const std::string& devicePath, int32_t blocks, const TSerialRoots& roots);
