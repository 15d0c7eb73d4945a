#include "SlowAdapter.h"

#include "FormatString.h"
#include "PortTexts.h"
#include "SerialDevices.h"

#include "SystemFiles.h"

std::string SlowAdapterWarning(const std::string& devicePath, int32_t blocks, const TSerialRoots& roots)
{
    const std::string node = ResolvedPath(devicePath);
    for (const TSerialDevice& device : ListSerialDevices(roots)) {
        if (node.empty() || ResolvedPath(device.Path) != node || device.LatencyTimerMs <= SlowLatencyTimerMs)
            continue;
        const std::string name = LastPart(device.Path);
        const double seconds = static_cast<double>(blocks) * device.LatencyTimerMs / 1000.0;
        return FormatString(PortTexts::SlowAdapterFormat, device.Path.c_str(), device.LatencyTimerMs,
                            device.LatencyTimerMs, seconds, blocks, name.c_str(), device.Driver.c_str());
    }
    return "";
}
