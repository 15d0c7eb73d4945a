#pragma once

// A USB adapter whose latency timer stays long after the low-latency
// request holds every block's one-byte answer that long: said once, with
// what it costs and how to lower it for good.

#include "SerialRoots.h"

#include <cstdint>
#include <string>

// Above this the adapter costs the upload noticeably.
constexpr int SlowLatencyTimerMs = 2;

// The adapter behind devicePath whose latency timer is above
// SlowLatencyTimerMs: its node, driver and timer; false when there is none.
struct TSlowAdapter {
    std::string Path;
    std::string Driver;
    int LatencyTimerMs = 0;
};
bool FindSlowAdapter(const std::string& devicePath, const TSerialRoots& roots, TSlowAdapter& adapter);
std::string SlowAdapterText(const TSlowAdapter& adapter, int32_t blocks);

// The warning for the port at devicePath, or empty when its adapter has no
// latency timer or a short one. blocks() gives what the session will send;
// it is asked only for a slow adapter (it costs a parse of the firmware).
template <class TBlocks>
std::string SlowAdapterWarning(const std::string& devicePath, const TSerialRoots& roots, TBlocks blocks)
{
    TSlowAdapter adapter;
    return FindSlowAdapter(devicePath, roots, adapter) ? SlowAdapterText(adapter, blocks()) : std::string();
}
