#include "SlowAdapter.h"

#include "FormatString.h"
#include "PortTexts.h"
#include "SerialDevices.h"
#include "SystemFiles.h"

bool FindSlowAdapter(const std::string& devicePath, const TSerialRoots& roots, TSlowAdapter& adapter)
{
    TSerialDevice device;
    if (!FindSerialDevice(devicePath, roots, device) || device.LatencyTimerMs <= SlowLatencyTimerMs)
        return false;
    adapter = {device.Path, device.Driver, device.LatencyTimerMs};
    return true;
}

std::string SlowAdapterText(const TSlowAdapter& adapter, int32_t blocks)
{
    const double seconds = static_cast<double>(blocks) * adapter.LatencyTimerMs / 1000.0;
    return FormatString(PortTexts::SlowAdapterFormat, adapter.Path.c_str(), adapter.LatencyTimerMs,
                        adapter.LatencyTimerMs, seconds, blocks, LastPart(adapter.Path).c_str(),
                        adapter.Driver.c_str());
}
