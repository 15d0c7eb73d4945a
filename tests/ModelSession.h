#pragma once

// The upload window run against the model line on its simulated clock, as
// the grid and the session fuzzer run it.

#include "ModelLine.h"
#include "SessionTestSupport.h"

#include <algorithm>

constexpr int64_t ModelMillisecond = 1000;
// The Linux front's longest wait without input (SessionIdleWait).
constexpr int64_t FrontIdleWait = 50 * ModelMillisecond;

// The line time of `blocks` blocks with their waits and page writes, twice
// over (a start-over starts at block 0 again), two announce periods (a unit
// that announces once counts the host's wait after an announce), two
// erases and the host's listen after the end bytes (as long again), the
// unit's own delays and half a second.
inline int64_t ModelRunBound(const TUnitBehaviour& unit, int32_t blocks)
{
    const int64_t blocksPerPage = std::max(1, unit.PageSize / 16);
    const int64_t block = 19 * unit.ByteMicros + unit.ProgramMicros + 2 * unit.AdapterLatency + ModelMillisecond +
                          unit.PageWriteMicros / blocksPerPage + 1;
    const int64_t period = unit.AnnounceEvery > 0 ? unit.AnnounceEvery : TBootExchange::AnnouncedWaitMicros;
    return 2 * blocks * block + 2 * period + 3 * unit.EraseMicros + unit.PageSizeDelay + unit.RestartQuiet +
           500 * ModelMillisecond;
}

// Shows the window and ticks it as a host does: the exe every millisecond;
// the Linux front, which wakes on input, at once while bytes wait, and
// without input a whole idle wait after its last tick. Runs until the
// window closes or the line's clock reaches `limit`, then lets what is
// still on its way land. Returns when the run ended on the line's clock.
inline int64_t RunOnModelLine(TSessionRig& rig, TModelLine& line, int64_t limit, bool wakesOnInput)
{
    rig.Window->Show();
    const int64_t gap = wakesOnInput ? FrontIdleWait : ModelMillisecond;
    int64_t nextTick = 0;
    while (rig.Window->Visible() && line.Now < limit) {
        int64_t next = std::min(nextTick, line.NextEvent());
        if (wakesOnInput && line.InputCount() > 0)
            next = std::min(next, line.Now + 20);
        line.Now = std::max(line.Now, next);
        line.RunUntil(line.Now);
        const bool tickDue = line.Now >= nextTick;
        if (tickDue || (wakesOnInput && line.InputCount() > 0)) {
            nextTick = line.Now + gap;
            rig.Tick();
        }
    }
    const int64_t endedAt = line.Now;
    line.RunUntil(line.Now + 2000 * ModelMillisecond);  // a page write or an erase still under way
    return endedAt;
}
